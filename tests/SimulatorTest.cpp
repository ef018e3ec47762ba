#include "simulator/SimServer.h"

#include "client/WirelaceClient.h"
#include "client/WirelaceWrappers.h"
#include "simulator/SimEventParser.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using VymDataTypes::EventRec;
using VymWirelace::WirelaceClient;

namespace {

// ---- Reading event requests ----

struct SplitCase {
    std::string line;
    std::vector<std::string> words;
};

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, SplitsAtBlanksAndKeepsQuotedWordsTogether) {
    EXPECT_EQ(SimEventParser::SplitWords(GetParam().line), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCases,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"   \t ", {}},
                      SplitCase{"event TrialStart 1 0", {"event", "TrialStart", "1", "0"}},
                      SplitCase{"  event\t\"Trial Start\"  1 0\r",
                                {"event", "Trial Start", "1", "0"}},
                      SplitCase{"event \"\" 1 0", {"event", "", "1", "0"}},
                      SplitCase{"event \"open ended", {"event", "open ended"}}));

struct EventCase {
    std::string line;
    bool valid;
    SimEvent event;
};

class EventCases : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventCases, ParsesStringIdAndTtl) {
    const EventCase& c = GetParam();
    SimEvent event;
    std::string error;
    EXPECT_EQ(SimEventParser::ParseEvent(SimEventParser::SplitWords(c.line), 1, event, error),
              c.valid);
    if (c.valid) {
        EXPECT_EQ(event.text, c.event.text);
        EXPECT_EQ(event.id, c.event.id);
        EXPECT_EQ(event.ttl, c.event.ttl);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventCases,
    ::testing::Values(
        EventCase{"event Reward 2 0", true, {"Reward", 2, 0}},
        EventCase{"event \"Trial Start\" 65535 65535", true, {"Trial Start", 65535, 65535}},
        EventCase{"-SimulateEvent x 0 7", true, {"x", 0, 7}},
        EventCase{"event Reward 2", false, {}}, EventCase{"event Reward 2 0 9", false, {}},
        EventCase{"event Reward 65536 0", false, {}}, EventCase{"event Reward -1 0", false, {}},
        EventCase{"event Reward 2 x", false, {}}, EventCase{"event Reward 2x 0", false, {}}));

TEST(SimEventParser, MakesTheRecordWithLatin1TextCutTo127Bytes) {
    EventRec record =
        SimEventParser::MakeRecord({"Caf\xC3\xA9 \xE4\xB8\xAD", 513, 258}, 1234567890123ull);
    EXPECT_EQ(Value(record.timeStamp), 1234567890123ull);
    EXPECT_EQ(Value(record.eventID), 513);
    EXPECT_EQ(Value(record.ttlValue), 258);
    EXPECT_STREQ(record.eventString, "Caf\xE9 ?");
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(bytes[14], 0x01);  // little-endian 513 at offset 14
    EXPECT_EQ(bytes[15], 0x02);
    EXPECT_EQ(bytes[16], 0x02);  // 258 at offset 16
    EXPECT_EQ(bytes[17], 0x01);

    EventRec longest = SimEventParser::MakeRecord({std::string(300, 'y'), 0, 0}, 0);
    EXPECT_EQ(strnlen(longest.eventString, sizeof longest.eventString), 127u);
}

// ---- The server core ----

class SimServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client.SetLogFileName(temp.File("wirelace.txt").c_str());
        client.SetCallbackFunctionEV(&EventRecorder::Callback, &recorder);
    }
    void StartAndConnect() {
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
        ASSERT_NE(server.Port(), 0);
        ASSERT_TRUE(
            client.ConnectToServer((L"127.0.0.1:" + std::to_wstring(server.Port())).c_str(), true));
    }

    TempDir temp;
    SimServer server;
    EventRecorder recorder;
    WirelaceClient client;
};

TEST_F(SimServerTest, DefaultObjectsHaveAnEventObjectThatIsNotTheFirst) {
    auto objects = SimServer::DefaultObjects();
    ASSERT_GE(objects.size(), 2u);
    EXPECT_NE(objects[0].type, "EventAcqEnt");
    EXPECT_EQ(objects[1].type, "EventAcqEnt");
}

TEST_F(SimServerTest, RecordsEveryCommandWithItsTimeAndTellsTheObserver) {
    std::mutex lock;
    std::vector<std::string> observed;
    server.SetCommandObserver([&](const std::string& command) {
        std::lock_guard guard(lock);
        observed.push_back(command);
    });
    StartAndConnect();
    auto before = std::chrono::system_clock::now();
    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-StartRecording", reply));
    EXPECT_EQ(reply, L"OK: -StartRecording");
    ASSERT_TRUE(SendCommand(client, L"-SetDataDirectory \"C:\\data dir\"", reply));
    auto after = std::chrono::system_clock::now();
    auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].text, "-StartRecording");
    EXPECT_EQ(commands[1].text, "-SetDataDirectory \"C:\\data dir\"");
    for (const auto& command : commands) {
        EXPECT_GE(command.time, before);
        EXPECT_LE(command.time, after);
    }
    std::lock_guard guard(lock);
    EXPECT_EQ(observed, (std::vector<std::string>{commands[0].text, commands[1].text}));
}

TEST_F(SimServerTest, SimulateEventWithBadArgumentsAnswersWithAnErrorAndSendsNothing) {
    StartAndConnect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-SimulateEvent Reward two 0", reply));
    EXPECT_EQ(reply.rfind(L"ERROR: ", 0), 0u);
    ASSERT_TRUE(SendCommand(client, L"-SimulateEvent Reward 2 0", reply));
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() == 1; }));
    EXPECT_STREQ(recorder.Records()[0].eventString, "Reward");
}

TEST_F(SimServerTest, EventsGoToEveryClientWithAnOpenStream) {
    StartAndConnect();
    EventRecorder otherEventRecorder, closedEventRecorder;
    WirelaceClient other, notStreaming;
    other.SetCallbackFunctionEV(&EventRecorder::Callback, &otherEventRecorder);
    notStreaming.SetCallbackFunctionEV(&EventRecorder::Callback, &closedEventRecorder);
    std::wstring address = L"127.0.0.1:" + std::to_wstring(server.Port());
    ASSERT_TRUE(other.ConnectToServer(address.c_str(), true));
    ASSERT_TRUE(notStreaming.ConnectToServer(address.c_str(), true));
    ASSERT_TRUE(client.OpenStream(L"Events"));
    ASSERT_TRUE(other.OpenStream(L"Events"));
    server.EmitEvent("Both", 1, 2);
    ASSERT_TRUE(WaitFor(
        [&] { return recorder.Records().size() == 1 && otherEventRecorder.Records().size() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(closedEventRecorder.Records().empty());
}

TEST_F(SimServerTest, DemoScheduleCyclesThroughItsEvents) {
    StartAndConnect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    server.StartDemo(20ms);
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() >= 5; }));
    auto records = recorder.Records();
    const char* expected[] = {"TrialStart", "Stimulus", "Reward", "TrialEnd", "TrialStart"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(records[i].eventString, expected[i]);
    EXPECT_EQ(Value(records[0].eventID), 1);
}

TEST_F(SimServerTest, StoppingWithClientsConnectedDisconnectsThem) {
    StartAndConnect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    server.Stop();
    std::wstring reply;
    EXPECT_TRUE(WaitFor([&] { return !SendCommand(client, L"-After", reply); }));
    EXPECT_NE(ReadFileBytes(temp.Path() / "wirelace.txt").find("closed the connection"),
              std::string::npos);
}

TEST_F(SimServerTest, StartFailsOnAPortInUseAndOnABadAddress) {
    StartAndConnect();
    SimServer second;
    std::string error;
    EXPECT_FALSE(second.Start("127.0.0.1", server.Port(), error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    EXPECT_FALSE(second.Start("not-an-address", 0, error));
    EXPECT_NE(error.find("bad bind address"), std::string::npos) << error;
}

#ifndef _WIN32

// ---- The zelvane-sim command ----

class SimProcess {
  public:
    explicit SimProcess(std::vector<std::string> arguments) {
        int input[2], output[2];
        if (pipe(input) != 0 || pipe(output) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            close(input[1]);
            close(output[0]);
            std::vector<char*> argv{const_cast<char*>(ZELVANE_SIM_PATH)};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(ZELVANE_SIM_PATH, argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        toChild = input[1];
        fromChild = output[0];
    }
    ~SimProcess() {
        if (toChild >= 0) close(toChild);
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fromChild >= 0) close(fromChild);
    }
    // One line of standard output without its end, or "" after the limit.
    std::string ReadLine(std::chrono::milliseconds limit = 5s) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto newline = pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd watch{fromChild, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            ssize_t size = read(fromChild, buffer, sizeof buffer);
            if (size <= 0) return "";
            pending.append(buffer, static_cast<std::size_t>(size));
        }
    }
    void WriteLine(const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(write(toChild, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The exit code, or -1 when it has not ended within the limit.
    int Wait(std::chrono::milliseconds limit = 5s) {
        int status = 0;
        bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) return -1;
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    bool exited = false;
    std::string pending;
};

TEST(ZelvaneSim, ListensAnswersPrintsCommandsAndTakesEventsFromStandardInput) {
    SimProcess sim({"--port", "0"});
    const std::string prefix = "listening on 127.0.0.1:";
    std::string first = sim.ReadLine();
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    std::string port = first.substr(prefix.size());
    ASSERT_TRUE(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos)
        << first;
    std::wstring address = L"127.0.0.1:" + std::to_wstring(std::stoi(port));

    TempDir temp;
    EventRecorder recorder;
    WirelaceClient client;
    client.SetCallbackFunctionEV(&EventRecorder::Callback, &recorder);
    ASSERT_TRUE(client.ConnectToServer(address.c_str(), true));
    std::vector<std::wstring> names, types;
    ASSERT_TRUE(GetDASObjectsAndTypes(client, names, types));
    ASSERT_GE(types.size(), 2u);
    EXPECT_NE(types[0], L"EventAcqEnt");

    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-Hello \"big world\"", reply));
    EXPECT_EQ(reply, L"OK: -Hello \"big world\"");
    EXPECT_EQ(sim.ReadLine(), "command: -Hello \"big world\"");

    ASSERT_TRUE(client.OpenStream(L"Events"));
    sim.WriteLine("event \"Trial Start\" 12 34");
    sim.WriteLine("nonsense that is reported on standard error");
    sim.WriteLine("event Reward 2 0");
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() == 2; }));
    auto records = recorder.Records();
    EXPECT_STREQ(records[0].eventString, "Trial Start");
    EXPECT_EQ(Value(records[0].eventID), 12);
    EXPECT_EQ(Value(records[0].ttlValue), 34);
    EXPECT_STREQ(records[1].eventString, "Reward");

    sim.WriteLine("quit");
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(ZelvaneSim, RefusesUnknownOptions) {
    for (std::vector<std::string> arguments : {std::vector<std::string>{"--bogus"},
                                               {"--port", "70000"},
                                               {"--port"},
                                               {"--port", "12x"}}) {
        SimProcess sim(arguments);
        EXPECT_EQ(sim.Wait(), 2) << arguments[0];
    }
}

#endif

}  // namespace
