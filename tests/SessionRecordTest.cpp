// The session record on the real road: the simulator's core on a free loopback
// port, the real client, the event table's workers, and the record written to a
// real file and read back. Every line of a run names its run; every run ends
// once (dropped runs too, with their reason); the stamps of a run follow its
// road; command lines carry the reply's status. The run statistics hear the same
// road beside the record.
#include "record/SessionRecord.h"

#include "core/EventCallback.h"
#include "core/EventProcessor.h"
#include "core/RunObserverList.h"
#include "core/RunStatistics.h"
#include "simulator/SimServer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct SessionRecordTest : ::testing::Test {
    TempDir directory;
    SimServer server;
    VymWirelace::WirelaceClient client;
    SessionRecord record;
    RunStatistics statistics;
    RunObserverList observers{&record, &statistics};
    EventProcessor table{client};
    LogCapture log;

    void SetUp() override {
        // The simulator's answers, except a failure (status 1) for "-Jam".
        server.SetCommandHandler([](const std::string& command, const SimServer::Reply& reply) {
            if (command == "-Jam") return reply(false, "error jammed");
            reply(true, "OK: " + command);
        });
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
        std::wstring reason;
        ASSERT_EQ(record.Open(RecordPath().wstring(), reason), 0);
        table.SetRunObserver(&observers);
        client.SetCallbackFunctionEV(EventCallback, &table);
        const std::wstring name = L"127.0.0.1:" + std::to_wstring(server.Port());
        ASSERT_TRUE(client.ConnectToServer(name.c_str(), true));
    }
    void TearDown() override {
        client.SetCallbackFunctionEV(nullptr, nullptr);
        client.DisconnectFromServer();
        table.RemoveAllEvents();
        table.SetRunObserver(nullptr);
    }

    std::filesystem::path RecordPath() const { return directory.Path() / "record.jsonl"; }
    void Match(int times = 1) {
        VymDataTypes::EventRec record{};
        for (int i = 0; i < times; ++i) table.ProcessEventRecords(&record, 1);
    }
    // Waits until the record holds count lines of type.
    bool WaitForLines(const char* type, size_t count) {
        return WaitFor([&] { return Lines(type).size() >= count; }, 10s);
    }
    std::vector<Json> Lines(const char* type = nullptr) const {
        std::vector<Json> lines;
        std::ifstream file(RecordPath());
        for (std::string text; std::getline(file, text);) {
            // A line still being written (the file is read while the runs go on)
            // has no end yet: it is read at the next look.
            if (file.eof()) break;
            const Json line = Json::parse(text, nullptr, false);
            if (!type || line.value("type", "") == type) lines.push_back(line);
        }
        return lines;
    }
    // The lines of every run, by (event, run), in the file's order.
    std::map<std::pair<int, int>, std::vector<Json>> Runs() const {
        std::map<std::pair<int, int>, std::vector<Json>> runs;
        for (const Json& line : Lines()) {
            if (!line.contains("run")) continue;
            runs[{line.at("event").get<int>(), line.at("run").get<int>()}].push_back(line);
        }
        return runs;
    }
};

std::vector<int> RunNumbers(const std::vector<Json>& lines) {
    std::vector<int> numbers;
    for (const Json& line : lines) numbers.push_back(line.at("run").get<int>());
    return numbers;
}

TEST_F(SessionRecordTest, StampsOfEveryRunFollowItsRoad) {
    // Event 0's first command goes out from the reading thread while its worker
    // is idle; event 1's list opens with a pause, so its worker sends; event 2's
    // commands after the first are written by the client as the replies come.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    for (const wchar_t* command : {L"-A", L"-delay 2", L"-B"})
        ASSERT_EQ(table.AddResponse(0, command), 0);
    for (const wchar_t* command : {L"-delay 1", L"-C"}) ASSERT_EQ(table.AddResponse(1, command), 0);
    for (const wchar_t* command : {L"-D", L"-E", L"-F"})
        ASSERT_EQ(table.AddResponse(2, command), 0);
    ASSERT_TRUE(client.OpenStream(L"Events"));
    constexpr int kEvents = 30;
    for (int i = 0; i < kEvents; ++i) {
        server.EmitEvent("Trial", static_cast<std::uint16_t>(i), 0);
        // Now and then the next record comes while the runs are still going.
        if (i % 3 == 0) {
            ASSERT_TRUE(WaitForLines("complete", 3u * static_cast<size_t>(i + 1)));
        }
    }
    ASSERT_TRUE(WaitForLines("complete", 3 * kEvents));

    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 3u * kEvents);
    for (const auto& [key, lines] : runs) {
        SCOPED_TRACE(testing::Message() << "event " << key.first << " run " << key.second);
        ASSERT_EQ(lines.front().at("type"), "match");
        ASSERT_EQ(lines.back().at("type"), "complete");
        const Json& match = lines.front();
        const auto firstCommand = std::find_if(lines.begin(), lines.end(), [](const Json& line) {
            return line.at("type") == "command";
        });
        ASSERT_NE(firstCommand, lines.end());
        const std::vector<std::uint64_t> stamps = {match.at("record_us"), match.at("received_us"),
                                                   match.at("time_us"), firstCommand->at("time_us"),
                                                   firstCommand->at("reply_us")};
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()))
            << stamps[0] << " " << stamps[1] << " " << stamps[2] << " " << stamps[3] << " "
            << stamps[4];
        // Every command leaves after the reply before it and before its own.
        std::uint64_t previousReply = 0;
        for (const Json& line : lines) {
            if (line.at("type") != "command") continue;
            EXPECT_GE(line.at("time_us").get<std::uint64_t>(), previousReply) << line.dump();
            EXPECT_LE(line.at("time_us").get<std::uint64_t>(),
                      line.at("reply_us").get<std::uint64_t>())
                << line.dump();
            previousReply = line.at("reply_us").get<std::uint64_t>();
        }
    }
    // Each event's matches number its runs in order.
    std::vector<Json> firstEventMatches;
    for (const Json& line : Lines("match"))
        if (line.at("event") == 0) firstEventMatches.push_back(line);
    std::vector<int> expected(kEvents);
    for (int i = 0; i < kEvents; ++i) expected[i] = i;
    EXPECT_EQ(RunNumbers(firstEventMatches), expected);
}

// A run in progress, three waiting; the waiting ones are dropped with the
// reason, the run in progress completes, and the next match is run 4.
class DroppedRunTest : public SessionRecordTest,
                       public ::testing::WithParamInterface<std::pair<DropReason, const char*>> {};

TEST_P(DroppedRunTest, DroppedRunsEndOnceWithTheirReasonAndNumbersGoOn) {
    const auto [reason, reasonName] = GetParam();
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-A"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 300"), 0);
    Match(4);
    ASSERT_TRUE(WaitForLines("command", 1));
    table.DropPendingRuns(reason);
    ASSERT_TRUE(WaitForLines("complete", 1));
    Match();
    ASSERT_TRUE(WaitForLines("complete", 2));

    const std::vector<Json> dropped = Lines("dropped");
    EXPECT_EQ(RunNumbers(dropped), (std::vector<int>{1, 2, 3}));
    for (const Json& line : dropped) EXPECT_EQ(line.at("reason"), reasonName);
    EXPECT_EQ(RunNumbers(Lines("match")), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(RunNumbers(Lines("command")), (std::vector<int>{0, 4}));
    EXPECT_EQ(RunNumbers(Lines("delay")), (std::vector<int>{0, 4}));
    EXPECT_EQ(RunNumbers(Lines("complete")), (std::vector<int>{0, 4}));

    const RunCounts counts = statistics.Take(1).events[0];
    EXPECT_EQ(counts.matches, 5u);
    EXPECT_EQ(counts.completed, 2u);
    EXPECT_EQ(counts.dropped, 3u);
    EXPECT_EQ(counts.RunsInProgress(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Reasons, DroppedRunTest,
                         ::testing::Values(std::pair{DropReason::Stop, "stop"},
                                           std::pair{DropReason::Disconnect, "disconnect"},
                                           std::pair{DropReason::Lost, "lost"},
                                           std::pair{DropReason::NoWorker, "no-thread"}),
                         [](const auto& info) {
                             std::string name = info.param.second;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(SessionRecordTest, TheWorkerEndingDropsTheRunsStillWaiting) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-A"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 60000"), 0);
    Match(3);
    ASSERT_TRUE(WaitForLines("command", 1));
    table.RemoveAllEvents();
    EXPECT_EQ(RunNumbers(Lines("stopped")), std::vector<int>{0});
    EXPECT_EQ(RunNumbers(Lines("dropped")), (std::vector<int>{1, 2}));
    EXPECT_EQ(Lines("dropped").front().at("reason"), "stop");
}

TEST_F(SessionRecordTest, CommandLinesCarryTheReplyStatus) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Fine"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Jam"), 0);
    Match();
    ASSERT_TRUE(WaitForLines("complete", 1));
    client.DisconnectFromServer();
    Match();  // nothing is answered now
    ASSERT_TRUE(WaitForLines("complete", 2));

    const std::vector<Json> commands = Lines("command");
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].at("status"), 0);
    EXPECT_EQ(commands[1].at("status"), 1);
    EXPECT_EQ(commands[1].at("reply"), "error jammed");
    for (const Json& unanswered : {commands[2], commands[3]}) {
        EXPECT_EQ(unanswered.at("sent"), false);
        EXPECT_TRUE(unanswered.at("status").is_null());
    }
    // The log says what it always said.
    EXPECT_TRUE(log.Contains(L"Command: -Jam was successfully sent.  reply: error jammed"));
    const RunCounts counts = statistics.Take(1).events[0];
    EXPECT_EQ(counts.commands, 4u);
    EXPECT_EQ(counts.failedCommands, 3u);
}

// What the record's failure handler was told, from whichever thread.
class FailureMessages {
  public:
    SessionRecord::FailureHandler Handler() {
        return [this](const std::wstring& message) {
            std::lock_guard guard(lock);
            messages.push_back(message);
        };
    }
    std::vector<std::wstring> Messages() const {
        std::lock_guard guard(lock);
        return messages;
    }

  private:
    mutable std::mutex lock;
    std::vector<std::wstring> messages;
};

// A record that cannot be written at all: the first line's failure is told once,
// to the handler and as an ERROR line of the log, and the runs go on, counted.
TEST_F(SessionRecordTest, ARecordOnAFullDeviceIsToldOnceAndTheRunsGoOn) {
    FailureMessages told;
    record.SetFailureHandler(told.Handler());
    std::wstring reason;
    ASSERT_EQ(record.Open(L"/dev/full", reason), 0);
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Fine"), 0);
    Match(3);
    ASSERT_TRUE(WaitFor([&] { return statistics.Take(1).events[0].completed == 3; }, 10s));

    const std::wstring message =
        L"The session record /dev/full cannot be written: No space left on device. It ends at "
        L"its last whole line; the session goes on without it.";
    EXPECT_EQ(told.Messages(), std::vector<std::wstring>{message});
    EXPECT_EQ(log.Messages(LOG_ERROR), std::vector<std::wstring>{message});
    EXPECT_EQ(record.WriteError(), ENOSPC);
    // A match, a command and the end of each run.
    EXPECT_EQ(record.LinesLost(), 9);
}

// A disk that fills up during the session: the record ends at its last whole
// line, and the failure is told once however many lines follow.
TEST_F(SessionRecordTest, ARecordThatFillsTheDiskEndsAtItsLastWholeLine) {
    FailureMessages told;
    record.SetFailureHandler(told.Handler());
    std::wstring reason;
    ASSERT_EQ(record.Open(RecordPath().wstring(), reason), 0);
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Fine"), 0);
    constexpr rlim_t kRoom = 1000;
    {
        FileSizeLimit limit(kRoom);
        ASSERT_TRUE(limit.Active());
        Match(20);
        ASSERT_TRUE(WaitFor([&] { return statistics.Take(1).events[0].completed == 20; }, 10s));
    }
    EXPECT_EQ(record.WriteError(), EFBIG);
    EXPECT_EQ(told.Messages().size(), 1u);
    const std::string bytes = ReadFileBytes(RecordPath());
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(bytes.size(), kRoom);
    EXPECT_EQ(bytes.back(), '\n');
    const std::vector<Json> lines = Lines();
    for (const Json& line : lines) EXPECT_FALSE(line.is_discarded());
    EXPECT_EQ(static_cast<long long>(lines.size()) + record.LinesLost(), 60);
}

}  // namespace
