#include "core/EventProcessor.h"

#include "client/WirelaceWrappers.h"
#include "core/EventCallback.h"
#include "core/ResponseContainer.h"
#include "core/RunObserver.h"
#include "simulator/SimServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartialRunObserver.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The threads of this process, as the kernel lists them.
std::size_t ThreadCount() {
    const std::filesystem::path tasks = "/proc/self/task";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks),
                                                  std::filesystem::directory_iterator()));
}

// The whole road of an event: a simulator on a free loopback port, the real client
// connected to it with the table's callback registered, and the table's workers
// sending through that client.
struct ServerFixture : ::testing::Test {
    SimServer server;
    VymWirelace::WirelaceClient client;
    EventProcessor table{client};
    LogCapture log;

    void SetUp() override {
        std::string error;
        server.KeepCommands(1000);
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
        client.SetCallbackFunctionEV(EventCallback, &table);
        const std::wstring name = L"127.0.0.1:" + std::to_wstring(server.Port());
        ASSERT_TRUE(client.ConnectToServer(name.c_str(), true));
    }
    void TearDown() override {
        client.CloseStream(L"Events");
        client.DisconnectFromServer();
    }

    void Match(int times = 1) {
        VymDataTypes::EventRec record{};
        for (int i = 0; i < times; ++i) table.ProcessEventRecords(&record, 1);
    }
    std::vector<std::string> ReceivedCommands() const {
        std::vector<std::string> texts;
        for (const ReceivedCommand& command : server.Commands()) texts.push_back(command.text);
        return texts;
    }
    // The commands the server has received so far, once everything sent before
    // this call has arrived: a last command of the test's own follows them on
    // the same connection, and is left out.
    std::vector<std::string> CommandsSentSoFar() {
        std::wstring reply;
        EXPECT_TRUE(SendCommand(client, L"-AllRead", reply));
        std::vector<std::string> texts = ReceivedCommands();
        EXPECT_FALSE(texts.empty());
        if (!texts.empty()) {
            EXPECT_EQ(texts.back(), "-AllRead");
            texts.pop_back();
        }
        return texts;
    }
    size_t CompleteRuns() const {
        const std::vector<std::wstring> messages = log.Messages(LOG_NOTICE);
        return static_cast<size_t>(
            std::count(messages.begin(), messages.end(), L"Response execution complete"));
    }
};

using ExecutionAgainstServerTest = ServerFixture;

TEST_F(ExecutionAgainstServerTest, CommandsArriveInListOrderAndUnchanged) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    const std::vector<std::wstring> commands = {L"-StartRecording ", L"-delay 10 ",
                                                L"-SetMark  \"trial  1\"  7 ", L"-StopRecording"};
    for (const std::wstring& command : commands) ASSERT_EQ(table.AddResponse(0, command), 0);
    Match();
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 1; }));
    EXPECT_EQ(ReceivedCommands(),
              (std::vector<std::string>{"-StartRecording ", "-SetMark  \"trial  1\"  7 ",
                                        "-StopRecording"}));
    EXPECT_TRUE(log.Contains(
        L"Command: -StartRecording  was successfully sent.  reply: OK: -StartRecording "));
    EXPECT_TRUE(log.Messages(LOG_ERROR).empty());
}

TEST_F(ExecutionAgainstServerTest, ThreeMatchesGiveThreeCompleteRunsInARow) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-A"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 30"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-B"), 0);
    Match(3);
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 3; }));
    // Runs of one event never overlap: each run's commands come before the next run's.
    EXPECT_EQ(ReceivedCommands(), (std::vector<std::string>{"-A", "-B", "-A", "-B", "-A", "-B"}));
    EXPECT_TRUE(WaitFor([&] { return table.GetPendingRuns(0) == 0; }));
}

TEST_F(ExecutionAgainstServerTest, ListsOfDifferentEventsRunAtTheSameTime) {
    for (const wchar_t* name : {L"slow", L"fast"}) ASSERT_EQ(table.AddEvent(name, L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 500"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-SlowDone"), 0);
    ASSERT_EQ(table.AddResponse(1, L"-FastDone"), 0);
    VymDataTypes::EventRec slow{}, fast{};
    std::strcpy(slow.eventString, "slow");
    std::strcpy(fast.eventString, "fast");
    table.ProcessEventRecords(&slow, 1);
    table.ProcessEventRecords(&fast, 1);
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 2; }));
    EXPECT_EQ(ReceivedCommands(), (std::vector<std::string>{"-FastDone", "-SlowDone"}));
}

TEST_F(ExecutionAgainstServerTest, RemovingAnEventDuringAPauseSendsNothingMore) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Before"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 60000"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-After"), 0);
    Match(2);
    ASSERT_TRUE(WaitFor([&] { return server.CommandCount() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(table.RemoveAllEvents(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(CommandsSentSoFar(), std::vector<std::string>{"-Before"});
    EXPECT_EQ(CompleteRuns(), 0u);
}

// The command after -A is armed to leave the moment -A's reply is read; a stop
// while that reply is on its way keeps it home, and the removal that follows
// waits for the reply without sending anything more.
TEST_F(ExecutionAgainstServerTest, StoppingWhileAReplyIsOnItsWaySendsNothingMore) {
    ResponseContainer container(client);
    container.SetEventString(L"Trial");
    for (const wchar_t* command : {L"-A", L"-B", L"-C"})
        ASSERT_EQ(container.AddResponse(command), 0);
    ASSERT_EQ(container.InitResponseContainer(), 0);
    server.SetHoldReplies(true);
    container.RequestRun();
    ASSERT_TRUE(WaitFor([&] { return server.HeldReplyCount() == 1; }));
    container.RequestStop();
    server.SetHoldReplies(false);
    ASSERT_TRUE(WaitFor([&] {
        return log.Contains(
            L"Response execution stopped before its end, EventString: Trial, commands left: 2");
    }));
    EXPECT_TRUE(log.Contains(L"Command: -A was successfully sent.  reply: OK: -A"));
    EXPECT_EQ(CommandsSentSoFar(), std::vector<std::string>{"-A"});
}

// A server's reply is shown on one line of the log: what it holds cannot start
// a line of its own, and a long one is cut with its length.
TEST_F(ExecutionAgainstServerTest, AReplyCannotForgeALogLine) {
    const std::string forged = "OK\r\n-*  ERROR  *- forged\x1b[2J";
    server.SetCommandHandler([&](const std::string& command, const SimServer::Reply& reply) {
        reply(true, command == "-Long" ? forged + std::string(1000000, 'x') : forged);
    });
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Short"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Long"), 0);
    Match();
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 1; }));
    const std::wstring shown = L"OK\\r\\n-*  ERROR  *- forged\\x1b[2J";
    EXPECT_TRUE(log.Contains(L"Command: -Short was successfully sent.  reply: " + shown));
    EXPECT_TRUE(log.Contains(L"Command: -Long was successfully sent.  reply: " + shown +
                             std::wstring(200 - 28, L'x') + L"... (1000028 characters)"));
    for (const std::wstring& message : log.Messages()) {
        EXPECT_EQ(message.find_first_of(L"\r\n\x1b"), std::wstring::npos);
        EXPECT_LT(message.size(), 400u);
    }
    EXPECT_TRUE(log.Messages(LOG_ERROR).empty());
}

// The command after a pause is made ready before the pause; what goes out is
// still what the list holds when the pause ends, on the connection there is then.
TEST_F(ExecutionAgainstServerTest,
       TheCommandAfterAPauseIsTheListsAndGoesOutOnTheConnectionOfItsTime) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    for (const wchar_t* command : {L"-A", L"-delay 300", L"-B", L"-C"})
        ASSERT_EQ(table.AddResponse(0, command), 0);
    const std::wstring name = L"127.0.0.1:" + std::to_wstring(server.Port());

    Match();
    ASSERT_TRUE(WaitFor([&] { return server.CommandCount() == 1; }));
    ASSERT_EQ(table.SetResponse(0, 3, L"-Changed"), 0);
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 1; }));
    EXPECT_EQ(ReceivedCommands(), (std::vector<std::string>{"-A", "-B", "-Changed"}));

    // Reconnected during the pause, once -A's reply is in.
    const auto repliesToA = [&] {
        const auto messages = log.Messages(LOG_NOTICE);
        return std::count(messages.begin(), messages.end(),
                          L"Command: -A was successfully sent.  reply: OK: -A");
    };
    Match();
    ASSERT_TRUE(WaitFor([&] { return repliesToA() == 2; }));
    client.DisconnectFromServer();
    ASSERT_TRUE(client.ConnectToServer(name.c_str(), true));
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 2; }));
    EXPECT_EQ(ReceivedCommands(),
              (std::vector<std::string>{"-A", "-B", "-Changed", "-A", "-B", "-Changed"}));
    EXPECT_TRUE(log.Messages(LOG_ERROR).empty());
}

TEST_F(ExecutionAgainstServerTest, EventFromTheServerRunsTheMatchingList) {
    ASSERT_EQ(table.AddEvent(L"TrialStart", L"1", L""), 0);
    ASSERT_EQ(table.AddEvent(L"Reward", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Trial"), 0);
    ASSERT_EQ(table.AddResponse(1, L"-Reward"), 0);
    ASSERT_TRUE(client.OpenStream(L"Events"));
    ASSERT_TRUE(WaitFor([&] { return server.OpenStreamCount() == 1; }));
    server.EmitEvent("trialstart", 1, 5);
    server.EmitEvent("TrialStart", 2, 5);  // another ID: no match
    server.EmitEvent("Reward", 9, 9);
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 2; }));
    std::vector<std::string> received = ReceivedCommands();
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"-Reward", "-Trial"}));
    const std::vector<std::wstring> matches = log.Messages(LOG_NOTICE);
    EXPECT_EQ(
        std::count_if(matches.begin(), matches.end(),
                      [](const std::wstring& m) { return m.rfind(L"Event Match Found", 0) == 0; }),
        2);
}

// Notes, when the match line is written, whether the server already has the
// run's first command (it waits a little for the server to read it).
class MatchLineWatch : public LogCapture {
  public:
    explicit MatchLineWatch(const SimServer& server) : server(server) {}
    void AddLogMessage(const std::wstring& line) override {
        if (line.find(L"Event Match Found") != std::wstring::npos)
            commandBeforeMatchLine = WaitFor([&] { return server.CommandCount() > 0; }, 2s);
        LogCapture::AddLogMessage(line);
    }
    std::atomic<bool> commandBeforeMatchLine{false};

  private:
    const SimServer& server;
};

// The server is not kept waiting for the log: an idle event's first command is
// on the wire before its match line is written.
TEST_F(ExecutionAgainstServerTest, TheFirstCommandGoesOutBeforeTheMatchLine) {
    MatchLineWatch watch(server);
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-First"), 0);
    Match();
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::wstring> messages = watch.Messages(LOG_NOTICE);
        return std::count(messages.begin(), messages.end(), L"Response execution complete") == 1;
    }));
    EXPECT_TRUE(watch.commandBeforeMatchLine);
    EXPECT_EQ(ReceivedCommands(), std::vector<std::string>{"-First"});
}

// Whatever the list opens with, and whether its run starts at once or waits for
// the one before it, the lines come in the same order.
TEST_F(ExecutionAgainstServerTest, LinesKeepTheirOrderWhateverTheListOpensWith) {
    const std::wstring match =
        L"Event Match Found, executing response. Timestamp: 0, EventString: , ID: 0, TTL, 0";
    struct Case {
        std::vector<std::wstring> list;
        std::vector<std::wstring> runLines;  // after the match line
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases = {
        {{L"-A", L"-B"},
         {L"Sending response command: -A", L"Command: -A was successfully sent.  reply: OK: -A",
          L"Sending response command: -B", L"Command: -B was successfully sent.  reply: OK: -B",
          L"Response execution complete"},
         {"-A", "-B"}},
        {{L"-delay 1", L"-B"},
         {L"Command: 1 was successfully processed.", L"Sending response command: -B",
          L"Command: -B was successfully sent.  reply: OK: -B", L"Response execution complete"},
         {"-B"}},
        {{L"-Mark \"open", L"-B"},
         {L"CommandProcessor::ParseCommandString() - Error Processing command string, unable to "
          L"find matching double quotes. command string: open",
          L"Sending response command: -B", L"Command: -B was successfully sent.  reply: OK: -B",
          L"Response execution complete"},
         {"-B"}},
        // The next command goes out as soon as a reply is in or a pause is over;
        // the lines about what came before still come first.
        {{L"-A", L"-delay 1", L"-B", L"-C", L"-delay 0", L"-delay 1", L"-D"},
         {L"Sending response command: -A", L"Command: -A was successfully sent.  reply: OK: -A",
          L"Command: 1 was successfully processed.", L"Sending response command: -B",
          L"Command: -B was successfully sent.  reply: OK: -B", L"Sending response command: -C",
          L"Command: -C was successfully sent.  reply: OK: -C",
          L"Command: 0 was successfully processed.", L"Command: 1 was successfully processed.",
          L"Sending response command: -D", L"Command: -D was successfully sent.  reply: OK: -D",
          L"Response execution complete"},
         {"-A", "-B", "-C", "-D"}},
        {{L"-A", L"-Mark \"open", L"-B"},
         {L"Sending response command: -A", L"Command: -A was successfully sent.  reply: OK: -A",
          L"CommandProcessor::ParseCommandString() - Error Processing command string, unable to "
          L"find matching double quotes. command string: open",
          L"Sending response command: -B", L"Command: -B was successfully sent.  reply: OK: -B",
          L"Response execution complete"},
         {"-A", "-B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list[0]);
        ASSERT_EQ(table.RemoveAllEvents(), 0);
        ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
        for (const std::wstring& command : c.list) ASSERT_EQ(table.AddResponse(0, command), 0);
        const size_t commandsBefore = server.CommandCount();
        log.Clear();
        Match();
        ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 1; }));
        std::vector<std::wstring> expected = {match};
        expected.insert(expected.end(), c.runLines.begin(), c.runLines.end());
        EXPECT_EQ(log.Messages(), expected);

        // A second match during the run: its run starts when the first ends, and
        // its lines follow the first run's.
        log.Clear();
        Match(2);
        ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 2; }));
        std::vector<std::wstring> messages = log.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], match);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), match), 2);
        messages.erase(std::remove(messages.begin(), messages.end(), match), messages.end());
        expected.assign(c.runLines.begin(), c.runLines.end());
        expected.insert(expected.end(), c.runLines.begin(), c.runLines.end());
        EXPECT_EQ(messages, expected);

        std::vector<std::string> commands;
        for (int run = 0; run < 3; ++run)
            commands.insert(commands.end(), c.commands.begin(), c.commands.end());
        const std::vector<std::string> received = ReceivedCommands();
        EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<long>(commandsBefore),
                                           received.end()),
                  commands);
    }
}

TEST_F(ExecutionAgainstServerTest, LostServerMakesEachSendFailAndRunsStillComplete) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-One"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Two"), 0);
    server.Stop();
    Match();
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 1; }, 30s));
    EXPECT_EQ(
        log.Messages(LOG_ERROR),
        (std::vector<std::wstring>{
            L"Error sending command: -One, please see the Wirelace logfile for more information",
            L"Error sending command: -Two, please see the Wirelace logfile for more information"}));
}

// Hears how each run ends, to see that every counted run ends exactly once.
class RunEnds : public PartialRunObserver {
  public:
    void OnComplete(int, std::uint64_t run, std::uint64_t) override { Ended(run, "complete"); }
    void OnStopped(int, std::uint64_t run, int, std::uint64_t) override { Ended(run, "stopped"); }
    void OnDropped(int, std::uint64_t run, DropReason, std::uint64_t) override {
        Ended(run, "dropped");
    }
    std::vector<std::string> EndsOf(std::uint64_t run) const {
        std::lock_guard guard(lock);
        auto found = ends.find(run);
        return found == ends.end() ? std::vector<std::string>{} : found->second;
    }

  private:
    void Ended(std::uint64_t run, const char* how) {
        std::lock_guard guard(lock);
        ends[run].push_back(how);
    }
    mutable std::mutex lock;
    std::map<std::uint64_t, std::vector<std::string>> ends;
};

// A stop that falls after a run's first command has gone out, before the run is
// counted, still ends that run, once: it is seen through as a stopped run.
TEST_F(ExecutionAgainstServerTest, AStopBetweenTheFirstCommandAndTheCountStillEndsTheRun) {
    RunEnds ends;
    {
        ResponseContainer container(client);
        ASSERT_EQ(container.AddResponse(L"-A"), 0);
        ASSERT_EQ(container.AddResponse(L"-B"), 0);
        container.SetRunObserver(&ends, 0);
        container.InitResponseContainer();
        container.RequestRun();
        // The worker is there and idle when the next match comes.
        ASSERT_TRUE(WaitFor([&] { return ends.EndsOf(0).size() == 1; }));
        container.RequestRun([&](std::uint64_t) { container.RequestStop(); });
        EXPECT_TRUE(WaitFor([&] { return ends.EndsOf(1).size() == 1; }));
    }
    EXPECT_EQ(ends.EndsOf(0), std::vector<std::string>{"complete"});
    EXPECT_EQ(ends.EndsOf(1), std::vector<std::string>{"stopped"});
    EXPECT_EQ(ReceivedCommands(), (std::vector<std::string>{"-A", "-B", "-A"}));
}

// A worker idle for longer than its limit ends, and the next match makes a new
// one after its first command has left: runs go on as before, and a burst of
// distinct events leaves no threads behind once they are idle.
TEST_F(ExecutionAgainstServerTest, IdleWorkersEndAndComeBackWithTheNextMatch) {
    constexpr int kEvents = 200;
    const std::size_t before = ThreadCount();
    table.SetIdleWorkerLimit(100ms);
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_EQ(table.AddEvent(L"E" + std::to_wstring(i), L"", L""), 0);
        ASSERT_EQ(table.AddResponse(i, L"-Mark"), 0);
    }
    const auto matchAll = [&] {
        VymDataTypes::EventRec record{};
        for (int i = 0; i < kEvents; ++i) {
            const std::string name = "E" + std::to_string(i);
            std::strcpy(record.eventString, name.c_str());
            table.ProcessEventRecords(&record, 1);
        }
    };
    matchAll();
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == kEvents; }, 60s));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= before + 2; }, 30s))
        << ThreadCount() << " threads, " << before << " before";
    matchAll();
    ASSERT_TRUE(WaitFor([&] { return CompleteRuns() == 2 * kEvents; }, 60s));
    EXPECT_EQ(server.CommandCount(), static_cast<size_t>(2 * kEvents));
    EXPECT_TRUE(log.Messages(LOG_ERROR).empty());
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= before + 2; }, 30s));
}

}  // namespace
