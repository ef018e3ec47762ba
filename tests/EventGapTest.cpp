// A client that falls behind a burst of events: the real client and the real
// simulator core on loopback, and clients written by hand that stop reading.
#include "client/WirelaceClient.h"

#include "simulator/SimServer.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "wirelace/FrameCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using VymWirelace::FrameCodec;
using VymWirelace::WirelaceClient;

namespace {

// More than the server's backlog and both sockets' buffers on loopback hold.
constexpr std::uint64_t kBurst = 150000;

// The server's lines, for a test to wait for one.
class ServerLines {
  public:
    void Attach(SimServer& server) {
        server.SetLogSink([this](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
    }
    bool Has(const std::string& part) const {
        std::lock_guard guard(lock);
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

  private:
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

// Holds the client's reading thread in its first callback until released, as a
// client busy with something else would.
struct SlowReader {
    static void Records(void* context, VymDataTypes::EventRec*, int count, const wchar_t*) {
        auto* self = static_cast<SlowReader*>(context);
        while (!self->released.load()) std::this_thread::sleep_for(1ms);
        self->records += static_cast<std::uint64_t>(count);
    }
    static void Missed(void* context, std::uint64_t count) {
        static_cast<SlowReader*>(context)->missed += count;
    }

    std::atomic<bool> released{false};
    std::atomic<std::uint64_t> records{0};
    std::atomic<std::uint64_t> missed{0};
};

class EventGapTest : public ::testing::Test {
  protected:
    void Start() {
        lines.Attach(server);
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    }
    void Burst() {
        for (std::uint64_t event = 0; event < kBurst; ++event) server.EmitEvent("Burst", 1, 1);
    }

    TempDir temp;
    ServerLines lines;
    SimServer server;
};

TEST_F(EventGapTest, AClientThatFallsBehindKeepsItsConnectionAndIsToldWhatItMissed) {
    server.SetStallTimeout(120s);  // however long the burst takes under a sanitizer
    Start();
    SlowReader reader;
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    client.SetCallbackFunctionEV(&SlowReader::Records, &reader);
    client.SetEventsMissedCallback(&SlowReader::Missed, &reader);
    ASSERT_TRUE(
        client.ConnectToServer((L"127.0.0.1:" + std::to_wstring(server.Port())).c_str(), true));
    ASSERT_TRUE(client.OpenStream(L"Events"));
    Burst();
    ASSERT_TRUE(WaitFor([&] { return server.SkippedEventCount() > 0; }, 60s));
    reader.released = true;
    // Every event is either delivered or told of, and nothing is told twice.
    ASSERT_TRUE(WaitFor([&] { return reader.records + reader.missed >= kBurst; }, 60s))
        << reader.records << " delivered, " << reader.missed << " missed";
    EXPECT_EQ(reader.records + reader.missed, kBurst);
    EXPECT_EQ(reader.missed, server.SkippedEventCount());
    EXPECT_GT(reader.records, 0u);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(lines.Has("fell behind")) << "the server says so too";
    EXPECT_NE(ReadFileBytes(temp.Path() / "wirelace.txt").find("this client read too slowly"),
              std::string::npos);
}

TEST_F(EventGapTest, AClientThatTakesNothingIsClosedAfterTheStallTimeout) {
    server.SetStallTimeout(300ms);
    Start();
    RawClient raw;
    ASSERT_TRUE(raw.Connect(server.Port(), FrameCodec::HelloPayload("raw test client", "")));
    ASSERT_TRUE(raw.OpenStream("Events"));
    Burst();
    ASSERT_TRUE(WaitFor([&] { return lines.Has("client does not read; dropped"); }, 60s));
    EXPECT_GT(server.SkippedEventCount(), 0u) << "kept beyond its backlog until it stalled";
    EXPECT_TRUE(raw.WaitForClose(10s));
}

// An older client knows no skip notices: it is closed when its backlog is full,
// as before, and nothing is left out for it in silence.
TEST_F(EventGapTest, AnOlderClientIsClosedWhenItFallsBehind) {
    Start();
    RawClient raw;
    ASSERT_TRUE(raw.Connect(server.Port()));
    ASSERT_TRUE(raw.OpenStream("Events"));
    Burst();
    ASSERT_TRUE(WaitFor([&] { return lines.Has("client does not read; dropped"); }, 60s));
    EXPECT_EQ(server.SkippedEventCount(), 0u);
}

}  // namespace
