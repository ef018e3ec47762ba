#include "core/ResponseContainer.h"

#include "core/EventProcessor.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartialRunObserver.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

const std::wstring kComplete = L"Response execution complete";

size_t CountOf(const std::vector<std::wstring>& messages, const std::wstring& message) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

// A table with one event whose worker runs against a client that is not connected.
struct UnconnectedFixture : ::testing::Test {
    VymWirelace::WirelaceClient client;
    EventProcessor table{client};
    LogCapture log;

    void SetUp() override { ASSERT_EQ(table.AddEvent(L"", L"", L""), 0); }

    void Match(int times = 1) {
        for (int i = 0; i < times; ++i) {
            VymDataTypes::EventRec record{};
            table.ProcessEventRecords(&record, 1);
        }
    }
    bool WaitForRuns(size_t runs, std::chrono::milliseconds timeout = 10s) {
        return WaitFor([&] { return CountOf(log.Messages(), kComplete) >= runs; }, timeout);
    }
    // Everything after the match lines, in order.
    std::vector<std::wstring> RunMessages() const {
        std::vector<std::wstring> messages;
        for (const std::wstring& m : log.Messages())
            if (m.rfind(L"Event Match Found", 0) != 0) messages.push_back(m);
        return messages;
    }
};

using ResponseExecutionTest = UnconnectedFixture;

TEST_F(ResponseExecutionTest, EmptyListRunsOncePerMatch) {
    Match(3);
    ASSERT_TRUE(WaitForRuns(3));
    EXPECT_EQ(RunMessages(), std::vector<std::wstring>(3, kComplete));
    EXPECT_TRUE(WaitFor([&] { return table.GetPendingRuns(0) == 0; }));
}

TEST_F(ResponseExecutionTest, SendingWhileNotConnectedLogsEachFailureAndCompletes) {
    ASSERT_EQ(table.AddResponse(0, L"-StartRecording "), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Mark \"trial 1\""), 0);
    Match();
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(RunMessages(), (std::vector<std::wstring>{
                                 L"Sending response command: -StartRecording ",
                                 L"Error sending command: -StartRecording , please see the "
                                 L"Wirelace logfile for more information",
                                 L"Sending response command: -Mark \"trial 1\"",
                                 L"Error sending command: -Mark \"trial 1\", please see the "
                                 L"Wirelace logfile for more information",
                                 kComplete,
                             }));
}

TEST_F(ResponseExecutionTest, DelayCommands) {
    const std::wstring invalidCount =
        L"Error processing -delay command, there is an invalid number of arguments.  Please see "
        L"the "
        L"Tarsion reference guide for more information on the command.";
    auto notNumeric = [](const std::wstring& argument) {
        return L"Error processing -delay command, argument 2(" + argument +
               L") must be a numeric value.  Please see the Tarsion reference guide for more "
               L"information on the command.";
    };
    const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> cases = {
        {L"-delay 5", {L"Command: 5 was successfully processed."}},
        {L"-DELAY 5", {L"Command: 5 was successfully processed."}},
        {L"-Delay 5 ", {L"Command: 5 was successfully processed."}},
        {L"-delay 1.9", {L"Command: 1.9 was successfully processed."}},
        {L"-delay", {invalidCount}},
        {L"-delay 5 00", {invalidCount}},
        {L"-delay abc", {notNumeric(L"abc")}},
        {L"-delay -5", {notNumeric(L"-5")}},
        {L"-delay \"5",
         {L"CommandProcessor::ParseCommandString() - Error Processing command string, "
          L"unable to find matching double quotes. command string: 5"}},
        {L"   ", {}},  // one empty word: sent as it stands
    };
    for (const auto& [command, expected] : cases) {
        ASSERT_EQ(table.AddResponse(0, command), 0);
        log.Clear();
        Match();
        ASSERT_TRUE(WaitForRuns(1));
        std::vector<std::wstring> messages = RunMessages();
        messages.pop_back();  // "Response execution complete"
        if (command == L"   ") {
            EXPECT_EQ(messages.size(), 2u);  // its send and its failure
        } else {
            EXPECT_EQ(messages, expected);
        }
        ASSERT_EQ(table.RemoveResponse(0, 0), 0);
    }
}

TEST_F(ResponseExecutionTest, DelayReallyPauses) {
    ASSERT_EQ(table.AddResponse(0, L"-delay 200 "), 0);
    const auto start = std::chrono::steady_clock::now();
    Match();
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
}

TEST_F(ResponseExecutionTest, RemovingAnEventCutsALongPauseShort) {
    ASSERT_EQ(table.AddResponse(0, L"-delay 60000"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-NeverSent"), 0);
    Match();
    ASSERT_TRUE(WaitFor([&] { return table.GetPendingRuns(0) == 1; }));
    // Most often the stop finds the worker in its pause; when it comes before,
    // the worker ends the run at the same place, with the same line.
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(table.RemoveEvent(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(CountOf(log.Messages(), kComplete), 0u);
    for (const std::wstring& m : log.Messages())
        EXPECT_EQ(m.find(L"-NeverSent"), std::wstring::npos);
}

TEST(ResponseStopTest, StoppingTheWorkerCutsALongPauseShort) {
    VymWirelace::WirelaceClient client;
    LogCapture log;
    ResponseContainer container(client);
    container.SetEventString(L"Trial");
    ASSERT_EQ(container.AddResponse(L"-delay 60000"), 0);
    ASSERT_EQ(container.AddResponse(L"-NeverSent"), 0);
    ASSERT_EQ(container.InitResponseContainer(), 0);
    container.RequestRun();
    ASSERT_TRUE(WaitFor([&] { return container.GetPendingRuns() == 1; }));
    // Most often the stop finds the worker in its pause; when it comes before,
    // the worker ends the run at the same place, with the same line.
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    container.RequestStop();
    // The pause ends on the stop itself, while the container still exists.
    ASSERT_TRUE(WaitFor([&] {
        return log.Contains(
            L"Response execution stopped before its end, EventString: Trial, commands left: 2");
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (const std::wstring& m : log.Messages())
        EXPECT_EQ(m.find(L"-NeverSent"), std::wstring::npos);
}

TEST_F(ResponseExecutionTest, ResponsesAppendedDuringARunRunInTheSameRun) {
    ASSERT_EQ(table.AddResponse(0, L"-delay 1000"), 0);
    Match();
    // The run has begun with the match, and its pause holds it for a second.
    ASSERT_EQ(table.GetPendingRuns(0), 1);
    ASSERT_EQ(table.AddResponse(0, L"-Appended"), 0);
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(CountOf(log.Messages(), L"Sending response command: -Appended"), 1u);
}

TEST_F(ResponseExecutionTest, MatchDuringARunGivesOneMoreRunAfterIt) {
    ASSERT_EQ(table.AddResponse(0, L"-delay 200"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 0"), 0);
    // The first run begins with its match: the second match comes during it.
    Match();
    Match();
    ASSERT_TRUE(WaitForRuns(2));
    // The runs follow each other: never a pause of the second run before the end of the first.
    EXPECT_EQ(RunMessages(),
              (std::vector<std::wstring>{L"Command: 200 was successfully processed.",
                                         L"Command: 0 was successfully processed.", kComplete,
                                         L"Command: 200 was successfully processed.",
                                         L"Command: 0 was successfully processed.", kComplete}));
}

TEST(ResponseStopTest, ARunCutShortNamesItsEventAndWhatWasLeft) {
    VymWirelace::WirelaceClient client;
    LogCapture log;
    {
        EventProcessor table(client);
        ASSERT_EQ(table.AddEvent(L"Trial", L"", L""), 0);
        ASSERT_EQ(table.AddEvent(L"Other", L"", L""), 0);
        ASSERT_EQ(table.SetEventString(0, L"TrialStart"), 0);
        for (const wchar_t* command : {L"-delay 0", L"-delay 10000", L"-A", L"-B"})
            ASSERT_EQ(table.AddResponse(0, command), 0);
        ASSERT_EQ(table.AddResponse(1, L"-delay 10000"), 0);
        VymDataTypes::EventRec record{};
        std::memcpy(record.eventString, "TRIALSTART", 10);
        table.ProcessEventRecords(&record, 1);
        ASSERT_TRUE(
            WaitFor([&] { return log.Contains(L"Command: 0 was successfully processed."); }));
        // Most often into the long pause; a stop before it ends the run at the
        // same place.
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(table.RemoveEvent(0), 0);
        EXPECT_EQ(log.Messages(LOG_NOTICE).back(),
                  L"Response execution stopped before its end, EventString: TrialStart, commands "
                  L"left: 3");
    }
    // The idle worker of "Other" ended without a line.
    EXPECT_EQ(CountOf(log.Messages(),
                      L"Response execution stopped before its end, EventString: Other, "
                      L"commands left: 1"),
              0u);
}

TEST_F(ResponseExecutionTest, DroppingPendingRunsKeepsTheRunInProgress) {
    ASSERT_EQ(table.AddResponse(0, L"-delay 0"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 300"), 0);
    Match(4);
    // The first run has begun: its first pause is over.
    ASSERT_TRUE(WaitFor([&] { return log.Contains(L"Command: 0 was successfully processed."); }));
    table.DropPendingRuns(DropReason::Stop);
    EXPECT_EQ(table.GetPendingRuns(0), 1);
    EXPECT_EQ(
        log.Messages(LOG_WARNING),
        (std::vector<std::wstring>{
            L"Monitoring stopped; 3 pending runs of the responses of EventString:  were dropped"}));
    ASSERT_TRUE(WaitForRuns(1));
    // Nothing is left to run once the run in progress has ended.
    ASSERT_TRUE(WaitFor([&] { return table.GetPendingRuns(0) == 0; }));
    EXPECT_EQ(CountOf(log.Messages(), kComplete), 1u);
    table.DropPendingRuns(DropReason::Stop);  // nothing left to drop: no line
    EXPECT_EQ(log.Messages(LOG_WARNING).size(), 1u);
}

// The ends of the runs an observer heard, as "complete 0", "stopped 1", ...
class RunEndNames : public PartialRunObserver {
  public:
    void OnComplete(int, std::uint64_t run, std::uint64_t) override { Add("complete", run); }
    void OnStopped(int, std::uint64_t run, int, std::uint64_t) override { Add("stopped", run); }
    void OnDropped(int, std::uint64_t run, DropReason, std::uint64_t) override {
        Add("dropped", run);
    }
    std::vector<std::string> Ends() {
        std::lock_guard guard(lock);
        return ends;
    }

  private:
    void Add(const char* kind, std::uint64_t run) {
        std::lock_guard guard(lock);
        ends.push_back(std::string(kind) + " " + std::to_string(run));
    }
    std::mutex lock;
    std::vector<std::string> ends;  // guarded by lock
};

// The end of a session that keeps the table (the window's Disconnect): the run in
// its pause is cut short, the one waiting is dropped, the lists stay, and the next
// match runs again under the next number.
TEST_F(ResponseExecutionTest, StoppingTheRunsInProgressKeepsTheTableAndNumbersOn) {
    RunEndNames observer;
    table.SetRunObserver(&observer);
    ASSERT_EQ(table.AddResponse(0, L"-delay 0"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 60000"), 0);
    Match(2);
    ASSERT_TRUE(WaitFor([&] { return log.Contains(L"Command: 0 was successfully processed."); }));
    EXPECT_EQ(table.GetBusyEventCount(), 1);
    table.StopRunsInProgress();
    EXPECT_EQ(table.GetBusyEventCount(), 0);
    EXPECT_EQ(observer.Ends(), (std::vector<std::string>{"stopped 0", "dropped 1"}));
    EXPECT_TRUE(
        log.Contains(L"Response execution stopped before its end, EventString: , "
                     L"commands left: 1"));

    ASSERT_EQ(table.SetResponse(0, 1, L"-delay 1"), 0);
    Match();
    ASSERT_TRUE(WaitForRuns(1));
    ASSERT_TRUE(WaitFor([&] { return observer.Ends().size() == 3; }));
    EXPECT_EQ(observer.Ends().back(), "complete 2");
    table.SetRunObserver(nullptr);
}

#if defined(__linux__)
// The threads of this process, as the kernel lists them.
std::size_t ThreadCount() {
    const std::filesystem::path tasks = "/proc/self/task";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks),
                                                  std::filesystem::directory_iterator()));
}

// A worker starts with its event's first match: loading a large table costs no
// threads, and each event that matches gets one worker of its own.
TEST(ResponseWorkerTest, ALargeTableStartsAWorkerOnlyForAnEventThatMatches) {
    VymWirelace::WirelaceClient client;
    LogCapture log;
    EventProcessor table(client);
    const std::size_t before = ThreadCount();
    constexpr int kEvents = 20000;
    for (int i = 0; i < kEvents; ++i)
        ASSERT_EQ(table.AddEvent(L"E" + std::to_wstring(i), L"", L""), 0);
    EXPECT_EQ(ThreadCount(), before);

    VymDataTypes::EventRec record{};
    std::strcpy(record.eventString, "E7");
    table.ProcessEventRecords(&record, 1);
    table.ProcessEventRecords(&record, 1);
    EXPECT_TRUE(WaitFor([&] { return CountOf(log.Messages(), kComplete) == 2; }));
    EXPECT_EQ(ThreadCount(), before + 1);
    table.RemoveAllEvents();
    // The worker has ended; the kernel lists its thread until it has wound down.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before; }));
}

// With no room left for a thread's stack, the worker is not created: the error
// is logged for each match that needed it, the program goes on and the event
// stays in the table. Ends
// the process: 0 when all of that held.
[[noreturn]] void MatchWithoutRoomForAWorkerAndExit() {
    VymWirelace::WirelaceClient client;
    LogCapture log;
    EventProcessor table(client);
    if (table.AddEvent(L"Tight", L"", L"") != 0) std::_Exit(3);
    // Room for small allocations, none for an 8 MB stack.
    std::size_t pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%zu", &pages) != 1) std::_Exit(4);
    std::fclose(statm);
    const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (4 << 20);
    const rlimit tight{limit, limit};
    if (setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(5);
    VymDataTypes::EventRec record{};
    std::strcpy(record.eventString, "Tight");
    table.ProcessEventRecords(&record, 1);
    table.ProcessEventRecords(&record, 1);
    // Each match tries again, and each failure is told.
    const std::wstring failure =
        L"ResponseContainer::InitResponseContainer() - Error, unable to create response "
        L"processing thread";
    const std::vector<std::wstring> expected{failure, failure};
    std::_Exit(log.Messages(LOG_ERROR) == expected && table.GetEventCount() == 1 ? 0 : 6);
}

TEST(ResponseWorkerTest, AWorkerThatCannotBeCreatedIsReportedAndTheEventStays) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer needs address space of its own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MatchWithoutRoomForAWorkerAndExit(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(ResponseContainerTest, AContainerWithoutWorkerCountsButNeverRuns) {
    VymWirelace::WirelaceClient client;
    LogCapture log;
    {
        ResponseContainer container(client);
        container.RequestRun();
        container.RequestRun();
        EXPECT_EQ(container.GetPendingRuns(), 2);
    }
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
