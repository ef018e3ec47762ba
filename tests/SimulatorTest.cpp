/*
 * Checks the simulated server from the inside out: the event parser by direct calls, then a server
 * in this process, then the simulator program as a child process. The server tests use real
 * loopback connections on a port the system picks (port 0), so runs side by side do not collide. A
 * client has to open a stream before an event is emitted, or the event passes it by. Records,
 * disconnects and log lines arrive on their own time, so the tests wait for a condition before
 * they look, and what callbacks share with the test is locked or atomic.
 */
#include "simulator/SimServer.h"

#include "client/WirelaceClient.h"
#include "client/WirelaceWrappers.h"
#include "simulator/SimEventParser.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventRecorder.h"
#ifndef _WIN32
#include "tests/support/RawClient.h"
#endif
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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// The edges are in the last rows: a carriage return at the end counts as a blank, an empty pair of
// quotes gives an empty word and not none, and a quote that is never closed runs to the end of the
// line.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCases,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"   \t ", {}},
                      SplitCase{"event TrialStart 1 0", {"event", "TrialStart", "1", "0"}},
                      SplitCase{"  event\t\"Trial Start\"  1 0\r",
                                {"event", "Trial Start", "1", "0"}},
                      SplitCase{"event \"\" 1 0", {"event", "", "1", "0"}},
                      SplitCase{"event \"open ended", {"event", "open ended"}}));

// The event is compared for accepted lines alone, so the refused rows leave it empty.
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
    // The 1 is the index of the first argument: word 0 names the command and is passed over, which
    // lets the same parser read both an event line and a -SimulateEvent command.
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

// Exactly three arguments are taken. The id and the TTL value each have 16 bits: 65535 is the last
// value accepted, while 65536, -1 and a number with a letter after it (2x) are refused, not
// wrapped or cut short.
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
    // The two bytes C3 A9 are one character that Latin-1 has, and become the single byte E9. The
    // three bytes E4 B8 AD are one character it lacks, and become one question mark, not three.
    // Bytes that are no UTF-8 at all count singly, so C0 80 gives two question marks.
    EventRec record =
        SimEventParser::MakeRecord({"Caf\xC3\xA9 \xE4\xB8\xAD", 513, 258}, 1234567890123ull);
    EXPECT_EQ(Value(record.timeStamp), 1234567890123ull);
    EXPECT_EQ(Value(record.eventID), 513);
    EXPECT_EQ(Value(record.ttlValue), 258);
    EXPECT_STREQ(record.eventString, "Caf\xE9 ?");
    // Bytes that are not UTF-8 (a lone continuation byte, an overlong NUL) are
    // not passed on as they are.
    EXPECT_STREQ(SimEventParser::MakeRecord({"a\x80"
                                             "b\xC0\x80"
                                             "c",
                                             0, 0},
                                            0)
                     .eventString,
                 "a?b??c");
    // Reading the fields back cannot show where they lie in memory, so the bytes are checked too.
    // 513 is 0x0201 and 258 is 0x0102: the two bytes of each differ, so a swapped order would
    // show.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(bytes[14], 0x01);  // little-endian 513 at offset 14
    EXPECT_EQ(bytes[15], 0x02);
    EXPECT_EQ(bytes[16], 0x02);  // 258 at offset 16
    EXPECT_EQ(bytes[17], 0x01);

    // The 128th byte is left for the closing zero. strnlen stops at the end of the array, so a
    // missing zero would give a wrong count and not a read beyond the record.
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
    // Kept out of SetUp so that a test can first set the server's limit, handler, observer or log
    // sink, and then start it.
    void StartAndConnect() {
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
        ASSERT_NE(server.Port(), 0);
        ASSERT_TRUE(
            client.ConnectToServer((L"127.0.0.1:" + std::to_wstring(server.Port())).c_str(), true));
    }

    // Members are destroyed from the last to the first: the client goes before the recorder its
    // callback points to, before the server, and before the directory that holds its log file. A
    // new order here would change that.
    TempDir temp;
    SimServer server;
    EventRecorder recorder;
    WirelaceClient client;
};

// A client that simply took the first object, without looking at the types, would get the wrong
// one from this list.
TEST_F(SimServerTest, DefaultObjectsHaveAnEventObjectThatIsNotTheFirst) {
    auto objects = SimServer::DefaultObjects();
    ASSERT_GE(objects.size(), 2u);
    EXPECT_NE(objects[0].type, "EventAcqEnt");
    EXPECT_EQ(objects[1].type, "EventAcqEnt");
}

TEST_F(SimServerTest, RecordsEveryCommandWithItsTimeAndTellsTheObserver) {
    // Without this call Commands() would stay empty, as keeping commands is off by default.
    server.KeepCommands(10);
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
    // There is no wait here: a command has to be kept, and the observer told, before its reply
    // reaches the client.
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

TEST_F(SimServerTest, KeepsNoCommandsUnlessAskedAndThenOnlyTheLastOnes) {
    StartAndConnect();
    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-One", reply));
    EXPECT_TRUE(server.Commands().empty());
    server.KeepCommands(2);
    for (const wchar_t* command : {L"-Two", L"-Three", L"-Four"})
        ASSERT_TRUE(SendCommand(client, command, reply));
    auto kept = server.Commands();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, "-Three");
    EXPECT_EQ(kept[1].text, "-Four");
    // The limit of 2 pushed -Two out of the kept commands, but the count is separate from them: it
    // holds these three and also -One, sent before keeping began.
    EXPECT_EQ(server.CommandCount(), 4u);
}

TEST_F(SimServerTest, ACommandHandlerMayAnswerLaterFromAnotherThread) {
    std::mutex lock;
    std::vector<std::thread> answering;  // guarded by lock
    // The reply is taken by value and copied into the thread, because the handler has returned
    // long before the answer is given 20 ms later.
    server.SetCommandHandler([&](const std::string& command, SimServer::Reply reply) {
        std::lock_guard guard(lock);
        answering.emplace_back([command, reply] {
            std::this_thread::sleep_for(20ms);
            reply(false, "later: " + command);
        });
    });
    StartAndConnect();
    std::wstring reply;
    // The handler answers with false, yet SendCommand returns true: its result says that a reply
    // came, not that the command succeeded.
    ASSERT_TRUE(SendCommand(client, L"-Slow", reply));
    EXPECT_EQ(reply, L"later: -Slow");
    // The threads must be joined before the vector goes, since destroying a joinable std::thread
    // ends the program. Holding the lock meanwhile cannot block them, as they do not take it.
    std::lock_guard guard(lock);
    for (std::thread& thread : answering) thread.join();
}

TEST_F(SimServerTest, ClosesConnectionsBeyondTheLimit) {
    server.SetMaxClients(2);
    StartAndConnect();
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(server.Port());
    WirelaceClient second, third;
    ASSERT_TRUE(second.ConnectToServer(address.c_str(), true));
    EXPECT_FALSE(third.ConnectToServer(address.c_str(), true));
    EXPECT_EQ(server.SessionCount(), 2);
    second.DisconnectFromServer();
    // The server learns of the disconnect a little later than the client, so the third client
    // waits for the free place; trying at once could meet the limit again.
    ASSERT_TRUE(WaitFor([&] { return server.SessionCount() == 1; }));
    EXPECT_TRUE(third.ConnectToServer(address.c_str(), true));
}

TEST_F(SimServerTest, SimulateEventWithBadArgumentsAnswersWithAnErrorAndSendsNothing) {
    StartAndConnect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-SimulateEvent Reward two 0", reply));
    // rfind with start position 0 tests for a prefix without searching the rest of the text. The
    // error is an ordinary reply, so the call before it still returns true.
    EXPECT_EQ(reply.rfind(L"ERROR: ", 0), 0u);
    ASSERT_TRUE(SendCommand(client, L"-SimulateEvent Reward 2 0", reply));
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() == 1; }));
    EXPECT_STREQ(recorder.Records()[0].eventString, "Reward");
}

TEST_F(SimServerTest, EventsGoToEveryClientWithAnOpenStream) {
    StartAndConnect();
    // Declared before the clients that point to them, so that they are destroyed after those
    // clients.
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
    ASSERT_TRUE(WaitFor([&] {
        return recorder.Records().size() == 1 && otherEventRecorder.Records().size() == 1;
    }));
    // That nothing arrives cannot be waited for as a condition, so a stray record gets 50 ms to
    // turn up before the check.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(closedEventRecorder.Records().empty());
}

TEST_F(SimServerTest, DemoScheduleCyclesThroughItsEvents) {
    StartAndConnect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    server.StartDemo(20ms);
    // The schedule has four events, so the fifth record shows that it starts over. The demo keeps
    // running, hence at least five and not exactly five; the checks then work on a copy.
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
    // The client may not have noticed the closed connection yet, so commands are tried until one
    // fails.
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
    // The same object and the same error string serve for a second try, so the message has to be
    // about this failure and not the last one.
    EXPECT_FALSE(second.Start("not-an-address", 0, error));
    EXPECT_NE(error.find("bad bind address"), std::string::npos) << error;
}

#ifndef _WIN32

// ---- Clients that stop reading ----

// A client that opens a stream and then reads nothing is dropped once its backlog
// passes the limit, in the middle of sending an event; the server goes on serving
// the client that reads.
TEST_F(SimServerTest, DropsAClientThatStopsReadingWhileEventsFlowAndServesTheOthers) {
    // Atomic because the sink sets it while the test's thread reads it in the loop below.
    std::atomic<bool> dropped{false};
    server.SetLogSink([&](const std::string& line) {
        if (line.find("client does not read; dropped") != std::string::npos) dropped = true;
    });
    StartAndConnect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    RawClient stalled;
    ASSERT_TRUE(stalled.Connect(server.Port()));
    ASSERT_TRUE(stalled.OpenStream("Events"));
    ASSERT_TRUE(stalled.OpenStream("Events2"));  // two streams: the drop comes mid-loop
    const std::string padding(100, 'x');
    // In batches that the reading client takes in before the next one.
    std::size_t emitted = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // How much must be sent before the drop depends on the socket buffers as well as the server's
    // limit, so the loop runs until the drop or the deadline and not for a fixed count.
    while (!dropped && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 1000; ++i) server.EmitEvent(padding, 1, 2);
        emitted += 1000;
        // Without this wait the reading client could fall behind as well and be dropped in its
        // turn. The result is not checked: if the wait times out, the next batch goes out and the
        // deadline decides.
        WaitFor([&] { return dropped || recorder.Count() >= emitted; });
    }
    ASSERT_TRUE(dropped.load());
    EXPECT_TRUE(stalled.WaitForClose(10s));
    EXPECT_TRUE(WaitFor([&] { return server.SessionCount() == 1; }));
    // One stream is left out of three: both streams of the dropped client went with it.
    EXPECT_EQ(server.OpenStreamCount(), 1);
    server.EmitEvent("After", 3, 4);
    EXPECT_TRUE(WaitFor([&] {
        auto records = recorder.Records();
        // Thousands of padding records may come first, so the last record is the one to look at.
        return !records.empty() && std::string(records.back().eventString) == "After";
    }));
}

// ---- The zelvane-sim command ----

ChildProcess StartSim(std::vector<std::string> arguments) {
    return ChildProcess(ZELVANE_SIM_PATH, std::move(arguments));
}

// Opens count plain TCP connections to port, from 127.0.0.1 and the next hosts
// of 127/8 in turn (hosts of them); each stays open until the object goes.
struct RawConnections {
    std::vector<int> sockets;
    // The hosts take turns: 30 connections from 8 hosts give the first six hosts four each and the
    // last two three each, so none reaches a fifth.
    RawConnections(int port, int count, int hosts = 1) {
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            // INADDR_LOOPBACK is in host byte order, so the host's offset is added before htonl;
            // added afterwards it would change the wrong byte on a little-endian machine. With 8
            // hosts, i = 9 gives offset 1. The source port stays 0, which lets the system choose
            // it.
            source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(i % hosts));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A connect can succeed while the program has not accepted it, since the system
            // completes it in the listen queue. That is how connections can pile up in front of a
            // program that has run out of descriptors.
            if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                sockets.push_back(fd);
            else
                close(fd);
        }
    }
    ~RawConnections() {
        for (int fd : sockets) close(fd);
    }
};

TEST(ZelvaneSim, ListensAnswersPrintsCommandsAndTakesEventsFromStandardInput) {
    ChildProcess sim = StartSim({"--port", "0"});
    const int port = sim.ReadListeningPort();
    ASSERT_NE(port, 0);
    std::wstring address = L"127.0.0.1:" + std::to_wstring(port);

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
    // A bad line must not end the reading of standard input: the Reward event after it still has
    // to arrive.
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
    // The type is spelled out in the first list so that the loop can deduce its element type; the
    // bare braces after it are then converted. Each list is given to a process of its own, which
    // has to exit with 2 by itself.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"--bogus"},
                                               {"--port", "70000"},
                                               {"--port"},
                                               {"--port", "12x"},
                                               {"--max-clients", "0"},
                                               {"--max-clients", "many"}}) {
        ChildProcess sim = StartSim(arguments);
        EXPECT_EQ(sim.Wait(), 2) << arguments[0];
    }
}

TEST(ZelvaneSim, ServesAtMostMaxClientsAndClosesTheOthers) {
    ChildProcess sim = StartSim({"--port", "0", "--max-clients", "1"});
    const int port = sim.ReadListeningPort();
    ASSERT_NE(port, 0);
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(port);
    WirelaceClient first, second;
    ASSERT_TRUE(first.ConnectToServer(address.c_str(), true));
    EXPECT_FALSE(second.ConnectToServer(address.c_str(), true));
    EXPECT_TRUE(sim.WaitForError("1 clients connected already"));
    first.DisconnectFromServer();
    // The place is free once the simulator has noticed the disconnect, so the second client holds
    // back until the note about it appears.
    EXPECT_TRUE(sim.WaitForError("client disconnected"));
    EXPECT_TRUE(second.ConnectToServer(address.c_str(), true));
}

// Without descriptors left every accept fails at once; the simulator waits 100 ms
// between tries instead of spinning, so its notes come about ten a second. The
// crowd comes from eight hosts: a host's fifth connection still to greet would
// push out its first, and never use the descriptors up.
TEST(ZelvaneSim, PausesBetweenFailedAccepts) {
    // The shell lowers the limit for itself and exec puts the simulator in its place, so the limit
    // of 20 holds there and not in the test, and the child's pipes and exit status are the
    // simulator's own. The 30 connections below are more than 20 descriptors can serve.
    const std::string command =
        std::string("ulimit -n 20 && exec '") + ZELVANE_SIM_PATH + "' --port 0";
    ChildProcess sim("/bin/sh", {"-c", command});
    const int port = sim.ReadListeningPort();
    ASSERT_NE(port, 0);
    RawConnections crowd(port, 30, 8);
    ASSERT_TRUE(sim.WaitForError("accept failed"));
    // The clock is read before the length of the text, so the measured time covers at least the
    // stretch in which notes are counted. Notes written before that point are left out.
    const auto start = std::chrono::steady_clock::now();
    const std::size_t before = sim.ErrorText().size();
    std::string during;
    // Only its own notes count: a sanitizer's build may write lines of its own
    // to the same stream while the descriptors are used up.
    const auto failures = [&] {
        // Kept outside the lambda so that a failed check can print the very text that was counted.
        during = sim.ErrorText().substr(before);
        std::ptrdiff_t count = 0;
        for (std::size_t at = during.find("accept failed"); at != std::string::npos;
             at = during.find("accept failed", at + 1))
            ++count;
        return count;
    };
    // It keeps trying, however slowly a loaded machine lets it...
    ASSERT_TRUE(WaitFor([&] { return failures() >= 3; }, 30s)) << during;
    // ...and fails at most once a pause (100 ms), the first of them at once.
    const auto seen = failures();
    // Read after the count, so that a slow machine makes the allowance larger and never too small.
    // The division drops the remainder: 350 ms gives 3, plus 2, so 5 notes are allowed, where one
    // at once and one after each pause make 4.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LE(seen, elapsed / 100ms + 2) << during;
}

#endif

}  // namespace
