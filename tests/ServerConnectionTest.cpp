// The link to the server when the server goes away, driven from this test's
// thread as the window drives it from its own: the handlers only note the news,
// and the test hands it on (ConnectionLost, FinishReconnect). The server is the
// simulator's core on one loopback port, stopped and started again.
#include "core/ServerConnection.h"

#include "core/EventProcessor.h"
#include "simulator/SimServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartialRunObserver.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the connection's handlers reported, from the client's and the retry thread.
class News {
  public:
    void Lost(const std::wstring& reason) {
        std::lock_guard guard(lock);
        losses.push_back(reason);
    }
    void Resumed() {
        std::lock_guard guard(lock);
        ++resumed;
    }
    size_t Losses() const {
        std::lock_guard guard(lock);
        return losses.size();
    }
    std::wstring Loss(size_t n) const {
        std::lock_guard guard(lock);
        return losses.at(n);
    }
    int ResumedCount() const {
        std::lock_guard guard(lock);
        return resumed;
    }

  private:
    mutable std::mutex lock;
    std::vector<std::wstring> losses;
    int resumed = 0;
};

std::unique_ptr<SimServer> StartServer(unsigned short port) {
    auto server = std::make_unique<SimServer>();
    std::string error;
    return server->Start("127.0.0.1", port, error) ? std::move(server) : nullptr;
}

size_t CountMessages(const LogCapture& log, int level, const std::wstring& message) {
    const std::vector<std::wstring> messages = log.Messages(level);
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

// The retries get through, but that connection ends too before the news that
// monitoring resumed is handed on: the loss is not lost, and the retries go on
// until a connection lasts.
TEST(ServerConnectionTest, AResumedConnectionThatEndsBeforeItsNewsIsRetriedAgain) {
    LogCapture log;
    auto server = StartServer(0);
    ASSERT_TRUE(server);
    const unsigned short port = server->Port();
    const std::wstring name = L"127.0.0.1:" + std::to_wstring(port);

    VymWirelace::WirelaceClient client;
    client.SetTimeouts(2000, 2000);
    EventProcessor table(client);
    ServerConnection connection(client, table);
    News news;
    connection.SetLostHandler([&](const std::wstring& reason) { news.Lost(reason); });
    connection.SetResumedHandler([&] { news.Resumed(); });
    ASSERT_EQ(connection.Connect(name), 0);
    ASSERT_EQ(connection.StartMonitoring(), 0);

    server.reset();
    ASSERT_TRUE(WaitFor([&] { return news.Losses() == 1; }));
    EXPECT_EQ(connection.ConnectionLost(news.Loss(0)), ServerConnection::LossOutcome::Reconnecting);

    server = StartServer(port);
    ASSERT_TRUE(server);
    ASSERT_TRUE(WaitFor([&] { return news.ResumedCount() == 1; }, 10s));
    server.reset();
    ASSERT_TRUE(WaitFor([&] { return news.Losses() == 2; }));
    EXPECT_EQ(connection.ConnectionLost(news.Loss(1)), ServerConnection::LossOutcome::Ignored);
    EXPECT_FALSE(connection.FinishReconnect());
    EXPECT_TRUE(connection.IsReconnecting());
    // One ERROR line for each loss (the server closed the connection both times).
    ASSERT_EQ(news.Loss(0), news.Loss(1));
    EXPECT_EQ(
        CountMessages(log, LOG_ERROR, L"Connection to server(" + name + L") lost: " + news.Loss(1)),
        2u);
    const std::wstring restored =
        L"Connection to server(" + name + L") restored, events monitoring has been resumed.";
    EXPECT_EQ(CountMessages(log, LOG_NOTICE, restored), 0u);

    server = StartServer(port);
    ASSERT_TRUE(server);
    ASSERT_TRUE(WaitFor([&] { return news.ResumedCount() == 2; }, 10s));
    EXPECT_TRUE(connection.FinishReconnect());
    EXPECT_TRUE(connection.IsMonitoring());
    EXPECT_FALSE(connection.IsReconnecting());
    EXPECT_EQ(CountMessages(log, LOG_NOTICE, restored), 1u);
    connection.StopMonitoring();
    connection.Disconnect();
}

// Hears only whether monitoring is on.
class MonitoringLines : public PartialRunObserver {
  public:
    void OnMonitoring(bool on, std::uint64_t) override { lines.push_back(on); }

    std::vector<bool> lines;  // the owner's thread only
};

// A stream that will not close (the server no longer knows its object): an owner
// ending its session ends monitoring all the same, in the log and for the observer.
TEST(ServerConnectionTest, MonitoringThatCannotBeStoppedIsGivenUp) {
    LogCapture log;
    auto server = StartServer(0);
    ASSERT_TRUE(server);
    VymWirelace::WirelaceClient client;
    client.SetTimeouts(2000, 300);
    MonitoringLines observer;
    EventProcessor table(client);
    table.SetRunObserver(&observer);
    ServerConnection connection(client, table);
    ASSERT_EQ(connection.Connect(L"127.0.0.1:" + std::to_wstring(server->Port())), 0);
    ASSERT_EQ(connection.StartMonitoring(), 0);
    server->SetObjects({});
    EXPECT_EQ(connection.StopMonitoring(), -1);
    EXPECT_TRUE(connection.IsMonitoring());
    connection.GiveUpMonitoring();
    connection.Disconnect();
    EXPECT_FALSE(connection.IsMonitoring());
    EXPECT_EQ(observer.lines, (std::vector<bool>{true, false}));
    EXPECT_EQ(CountMessages(log, LOG_NOTICE, L"Events monitoring has been turned off."), 1u);
    table.SetRunObserver(nullptr);
}

}  // namespace
