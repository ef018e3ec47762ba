/*
 * Runs WirelaceClient against small TCP servers that stay silent, answer late, flood it, break
 * frames, skip batches or stall, and checks what the client returns, how long it takes and what it
 * logs. A test hands RawServer a behaviour, which runs on the server's own thread over the one
 * accepted socket and reads and writes frames with the helpers here. The greeting has to be
 * answered before a connect succeeds. Promises, atomics and mutexes carry state between the
 * threads. Each server is declared before its client, so the client is destroyed first and the
 * server's thread can end.
 */
#include "client/WirelaceClient.h"

#include "client/WirelaceWrappers.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "wirelace/FrameCodec.h"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using VymWirelace::FrameCodec;
using VymWirelace::FrameHeader;
using VymWirelace::MessageType;
using VymWirelace::WirelaceClient;

namespace {

using Bytes = std::vector<std::uint8_t>;
using asio::ip::tcp;

struct RawFrame {
    MessageType type = MessageType::Reply;
    std::uint32_t requestId = 0;
    std::string payload;
};

// Blocks until a whole frame is in. It returns false when the peer closes, a read fails or the
// header is rejected. The type and id are already overwritten when only the payload read fails, so
// the frame is usable only after true.
bool ReadFrame(tcp::socket& socket, RawFrame& frame) {
    std::uint8_t header[FrameCodec::kHeaderSize];
    std::error_code error;
    asio::read(socket, asio::buffer(header), error);
    FrameHeader decoded;
    std::string reason;
    if (error || !FrameCodec::DecodeHeader(header, decoded, reason)) return false;
    frame.type = decoded.type;
    frame.requestId = decoded.requestId;
    // The string is sized first because asio reads exactly as many bytes as the buffer holds. A
    // payload length of 0 makes the next read succeed without reading anything.
    frame.payload.resize(decoded.payloadLength);
    asio::read(socket, asio::buffer(frame.payload), error);
    return !error;
}

// Write errors are dropped: a client may hang up on a bad frame before all bytes are out, and the
// tests judge the client's side only.
void Write(tcp::socket& socket, const Bytes& bytes) {
    std::error_code ignored;
    asio::write(socket, asio::buffer(bytes), ignored);
}

// The id has to be the one read from the request, since the client matches a reply to its waiting
// call by that id.
void Reply(tcp::socket& socket, std::uint32_t requestId, const std::string& text) {
    Write(socket,
          FrameCodec::Encode(MessageType::Reply, requestId, FrameCodec::ReplyPayload(true, text)));
}

// Consumes the client's first frame, which has to be a Hello. Behaviours call this first, because
// ConnectToServer does not succeed until the greeting has its reply.
bool AnswerGreeting(tcp::socket& socket) {
    RawFrame hello;
    if (!ReadFrame(socket, hello) || hello.type != MessageType::Hello) return false;
    Reply(socket, hello.requestId, "raw test server");
    return true;
}

// Builds a frame without payload whose header may lie. It encodes a valid empty Reply, then
// overwrites the type at byte 3 and the length, low byte first, at bytes 8 to 11. A length of
// 0xFFFFFFF0 becomes F0 FF FF FF, with no payload behind it, so the client has to judge the header
// alone.
Bytes Header(std::uint8_t type, std::uint32_t id, std::uint32_t length) {
    Bytes frame = FrameCodec::Encode(MessageType::Reply, id, {});
    frame[3] = type;
    for (int i = 0; i < 4; ++i) frame[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return frame;
}

// A TCP server written for one test: it accepts one client and runs the given
// behaviour on the blocking socket, then reads until the client goes.
class RawServer {
  public:
    using Behaviour = std::function<void(tcp::socket&)>;

    // Port 0 lets the system pick a free port, which is read back for Address(). The acceptor is
    // listening before the thread starts, so a client may connect as soon as the constructor
    // returns.
    explicit RawServer(Behaviour behaviour)
        : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port(acceptor.local_endpoint().port()) {
        // The behaviour is captured by value because the constructor's parameter is gone while the
        // thread still runs. Whatever the behaviour itself captured by reference has to outlive
        // the server.
        thread = std::thread([this, behaviour] {
            tcp::socket socket(io);
            std::error_code error;
            acceptor.accept(socket, error);
            if (error || stopping) return;
            behaviour(socket);
            // Reading on keeps the connection open after the behaviour returns, so silence is not
            // mistaken for a close. It also drains what the client still sends. A behaviour that
            // closed the socket itself skips the loop.
            char sink[4096];
            while (socket.is_open() && !error) socket.read_some(asio::buffer(sink), error);
        });
    }
    // The flag is set before the poke, so a thread woken from accept by it leaves without running
    // the behaviour. If a client was accepted, the thread ends only once that client has closed
    // its connection, and the join waits for that.
    ~RawServer() {
        stopping = true;
        tcp::socket poke(io);  // wakes an accept that nobody answered
        std::error_code ignored;
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ignored);
        thread.join();
    }
    std::wstring Address() const { return L"127.0.0.1:" + std::to_wstring(port); }

  private:
    // The declaration order matters: the acceptor is built from io, and the port is read from the
    // acceptor. The thread is started in the constructor's body, when every member is ready.
    asio::io_context io;
    tcp::acceptor acceptor;
    unsigned short port;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// GoogleTest builds a new fixture for each test, so every test has its own temporary folder and
// log.
class RobustnessTest : public ::testing::Test {
  protected:
    // Reads the file anew on each call. The name has to match the one the tests pass to
    // SetLogFileName.
    std::string Log() const { return ReadFileBytes(temp.Path() / "wirelace.txt"); }

    TempDir temp;
};

TEST_F(RobustnessTest, AServerThatNeverAnswersTheGreetingFailsTheConnectWithinItsTimeout) {
    // The empty behaviour accepts the connection and then only reads, so the TCP connect succeeds
    // and just the greeting's answer is missing.
    RawServer server([](tcp::socket&) {});
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    client.SetTimeouts(500, 500);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.ConnectToServer(server.Address().c_str(), true));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the client really waited for its 500 ms timeout instead of
    // failing for another reason; the upper one shows that it did not wait much longer.
    EXPECT_GE(elapsed, 400ms);
    EXPECT_LT(elapsed, 2s);
    EXPECT_NE(Log().find("did not answer the greeting"), std::string::npos) << Log();
}

TEST_F(RobustnessTest, AServerThatNeverRepliesFailsTheCommandWithinTheReplyTimeout) {
    RawServer server([](tcp::socket& socket) {
        AnswerGreeting(socket);
        RawFrame command;
        ReadFrame(socket, command);  // and never a word
    });
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    // The first value limits the connect and the second the wait for a reply. Only the second is
    // short here, so a slow greeting cannot fail the test.
    client.SetTimeouts(2000, 500);
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    std::wstring reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendCommand(client, L"-Hello", reply));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 450ms);
    EXPECT_LT(elapsed, 2s);
    EXPECT_NE(Log().find("No reply from"), std::string::npos) << Log();
    // A command that timed out must not leave its buffer counted as outstanding.
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

TEST_F(RobustnessTest, AReplyAfterTheTimeoutIsDroppedAndTheConnectionStays) {
    RawServer server([](tcp::socket& socket) {
        AnswerGreeting(socket);
        RawFrame command;
        ReadFrame(socket, command);
        // Twice the client's reply timeout of 300 ms, so the call has given up by the time this
        // reply goes out.
        std::this_thread::sleep_for(600ms);
        Reply(socket, command.requestId, "too late");
        if (ReadFrame(socket, command)) Reply(socket, command.requestId, "in time");
    });
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    client.SetTimeouts(2000, 300);
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    std::wstring reply;
    EXPECT_FALSE(SendCommand(client, L"-First", reply));
    // The first call fails at about 300 ms and this pause ends at about 800 ms, after the late
    // reply sent at about 600 ms. The second command therefore starts with the server already
    // waiting for it and has its own full 300 ms.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(SendCommand(client, L"-Second", reply));
    EXPECT_EQ(reply, L"in time");
    EXPECT_NE(Log().find("arrived after its caller stopped waiting"), std::string::npos) << Log();
}

// A server that floods the client with replies to requests nobody made writes a
// few lines and a count of the rest, and the client still serves real commands.
TEST_F(RobustnessTest, AFloodOfUnknownRepliesWritesOnlyAFewLines) {
    constexpr int kFlood = 100000;
    RawServer server([](tcp::socket& socket) {
        AnswerGreeting(socket);
        Bytes flood;
        for (int i = 0; i < kFlood; ++i) {
            // The ids run from 1000000 to 1099999. The test relies on the client's own few
            // requests using ids outside that range, or a flood reply would be taken for a real
            // one.
            Bytes frame = FrameCodec::Encode(MessageType::Reply, 1000000 + i,
                                             FrameCodec::ReplyPayload(true, "nobody asked"));
            flood.insert(flood.end(), frame.begin(), frame.end());
        }
        // The whole flood goes out before the command is read, so the real reply lies behind all
        // 100000 others in the stream and the client has to work through them to reach it.
        Write(socket, flood);
        RawFrame command;
        if (ReadFrame(socket, command)) Reply(socket, command.requestId, "after the flood");
    });
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    client.SetTimeouts(2000, 5000);
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-Real", reply));
    EXPECT_EQ(reply, L"after the flood");
    // The log is read only after the disconnect, so the line that counts the left-out replies may
    // be written as late as that.
    client.DisconnectFromServer();
    const std::string log = Log();
    const auto lines = std::count(log.begin(), log.end(), '\n');
    EXPECT_LT(lines, 100) << log.substr(0, 2000);
    EXPECT_NE(log.find("more lines about replies that nobody was waiting for were left out"),
              std::string::npos)
        << log.substr(0, 2000);
}

struct BadServerCase {
    const char* name;
    Bytes answer;         // sent in answer to the first command
    bool closeAfter;      // then the server closes its end
    const char* logPart;  // expected in the client's log
};

class BadServerCases : public RobustnessTest,
                       public ::testing::WithParamInterface<BadServerCase> {};

// The call fails well before the reply timeout, the client is disconnected, and
// its log says why.
TEST_P(BadServerCases, DisconnectCleanlyWithALogLine) {
    // The reference stays valid on the server's thread, because GoogleTest keeps the parameter for
    // the whole test and the server is joined before the test body ends.
    const BadServerCase& c = GetParam();
    RawServer server([&c](tcp::socket& socket) {
        AnswerGreeting(socket);
        RawFrame command;
        if (!ReadFrame(socket, command)) return;
        Bytes answer = c.answer;
        // The table cannot know the command's id, so it is written here into bytes 4 to 7, low
        // byte first. Without it, a malformed reply might be dropped as one nobody waits for.
        // Garbage and answers shorter than 8 bytes go out as they are.
        if (answer.size() >= 8 && answer[0] == 'W' && answer[1] == 'L') {
            for (int i = 0; i < 4; ++i)
                answer[4 + i] = static_cast<std::uint8_t>(command.requestId >> (8 * i));
        }
        Write(socket, answer);
        if (c.closeAfter) {
            std::error_code ignored;
            socket.close(ignored);
        }
    });
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    // The reply timeout of 10 s is far above the 3 s allowed below, so a failure by timeout cannot
    // pass for a detected bad frame.
    client.SetTimeouts(2000, 10000);
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    std::wstring reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendCommand(client, L"-Go", reply));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    auto afterwards = std::chrono::steady_clock::now();
    // The second command must fail at once, which shows that the client already knows the
    // connection is gone and does not wait for a reply.
    EXPECT_FALSE(SendCommand(client, L"-Again", reply));
    EXPECT_LT(std::chrono::steady_clock::now() - afterwards, 100ms);
    EXPECT_NE(Log().find(c.logPart), std::string::npos) << Log();
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

// The id 0 is a placeholder that the test overwrites with the id of the command.
Bytes WithPayload(MessageType type, Bytes payload) {
    return FrameCodec::Encode(type, 0, payload);
}

// Keep has to be below the size of the bytes; a larger value would pad them with zeros instead of
// cutting them.
Bytes Truncated(Bytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// The count, written low byte first, and the room for records are independent, so a batch can
// claim more than it carries. The record bytes are all zero.
Bytes BatchWithCount(std::uint32_t count, std::size_t recordBytes) {
    Bytes payload{1, 0, 'E'};
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    payload.resize(payload.size() + recordBytes);
    return WithPayload(MessageType::EventBatch, payload);
}

// The cases cover the header, the payload and the end of the connection. Type 0x55 is logged as
// decimal 85. ClosedMidHeader sends 5 bytes and ClosedMidPayload 40 bytes of a frame with a
// 100-byte payload, each followed by a close. EventBatchShortOfItsCount claims 2 records but
// carries only 184 bytes for them. Goodbye holds an escape byte, which has to reach the log as the
// visible text \x1b rather than as a control character.
INSTANTIATE_TEST_SUITE_P(
    Table, BadServerCases,
    ::testing::Values(
        BadServerCase{"Garbage",
                      Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e', '!', '!'}, false,
                      "bad frame magic"},
        BadServerCase{"OversizedLength", Header(0x81, 0, 0xFFFFFFF0u), false, "oversized frame"},
        BadServerCase{"JustOverTheLimit", Header(0x81, 0, FrameCodec::kMaxPayload + 1), false,
                      "oversized frame"},
        BadServerCase{"UnknownMessageType", Header(0x55, 0, 0), false, "unknown message type 85"},
        BadServerCase{"ClosedMidHeader", Bytes{'W', 'L', 1, 0x81, 0}, true,
                      "in the middle of a frame"},
        BadServerCase{"ClosedMidPayload",
                      Truncated(WithPayload(MessageType::Reply, Bytes(100, 0)), 40), true,
                      "in the middle of a frame"},
        BadServerCase{"ClosedBeforeReplying", Bytes{}, true, "closed the connection"},
        BadServerCase{"ReplyWithUnknownStatus", WithPayload(MessageType::Reply, Bytes{9, 'x'}),
                      false, "Malformed Reply"},
        BadServerCase{"EventBatchShortOfItsCount", BatchWithCount(2, 184), false,
                      "Malformed event batch"},
        BadServerCase{"RequestTypeFromTheServer", WithPayload(MessageType::Command, Bytes{'x'}),
                      false, "Unexpected message type Command"},
        BadServerCase{"Goodbye",
                      FrameCodec::EncodeText(MessageType::Goodbye, 0, "going away\x1b[2J"), false,
                      "closed the connection: going away\\x1b[2J"},
        BadServerCase{"SkipNoticeOfTheWrongSize",
                      WithPayload(MessageType::EventsSkipped, Bytes(8, 1)), false,
                      "Malformed skip notice"}),
    [](const ::testing::TestParamInfo<BadServerCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and each name has to be
        // unique within the table.
        return std::string(info.param.name);
    });

TEST_F(RobustnessTest, GarbageInsteadOfAGreetingFailsTheConnectAtOnce) {
    RawServer server([](tcp::socket& socket) {
        RawFrame hello;
        ReadFrame(socket, hello);
        Write(socket, Bytes(64, 0xEE));
    });
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    // Both timeouts are 5 s, so failing within 2 s shows that the bad bytes ended the connect, not
    // a timeout.
    client.SetTimeouts(5000, 5000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.ConnectToServer(server.Address().c_str(), true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_NE(Log().find("bad frame magic"), std::string::npos) << Log();
}

TEST_F(RobustnessTest, ACommandTooLargeForAFrameIsRefusedWithoutSending) {
    RawServer server([](tcp::socket& socket) { AnswerGreeting(socket); });
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    std::wstring reply;
    // One character over the largest payload, so the command cannot fit into a frame however it is
    // encoded.
    EXPECT_FALSE(SendCommand(client, std::wstring(FrameCodec::kMaxPayload + 1, L'x'), reply));
    EXPECT_NE(Log().find("exceeds the frame limit"), std::string::npos) << Log();
}

// The thread that reads replies and records never waits for a write: while another
// thread is stuck writing to a server that has stopped reading, a command armed to
// follow a reply is left to its caller, the reply itself is taken at once, and a
// command that must not wait is refused at once instead of queueing behind the
// stuck one.
TEST_F(RobustnessTest, WhileAWriteIsStuckTheReaderNeverWaitsToSend) {
    // Two signals order the threads. The first lets the server answer -First once the writer is
    // stuck; the second ends the server's behaviour after the checks.
    std::promise<void> stuck;
    std::promise<void> finished;
    std::shared_future<void> writerStuck = stuck.get_future().share();
    std::shared_future<void> testFinished = finished.get_future().share();
    RawServer server([&](tcp::socket& socket) {
        AnswerGreeting(socket);
        RawFrame first;
        ReadFrame(socket, first);
        writerStuck.wait();  // and from here on reads nothing
        Reply(socket, first.requestId, "first");
        // While this waits, nothing drains the socket, so the writer stays stuck. The limit of 20
        // s keeps the server from holding on for ever if the signal does not come.
        testFinished.wait_for(20s);
    });
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    // The reply to -First may wait for the writer below to get stuck: a slow build
    // takes seconds to get there.
    client.SetTimeouts(2000, 60000);
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    auto proceed = std::make_shared<std::atomic<bool>>(true);
    std::vector<VymWirelace::CommandInFlight> chain;
    // The first entry of the chain is -First, sent now; the second is -Follows, which is to go out
    // when the first reply arrives.
    ASSERT_TRUE(BeginSendCommands(client, {L"-First", L"-Follows"}, proceed, chain));

    // Large commands until one cannot be written: the socket's buffers are full.
    // Stuck is a command that has not gone out for seconds, far longer than
    // writing one takes even in a sanitizer build on a busy machine (a pause
    // between commands alone says nothing there).
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> writingSince{0};  // 0: not in a call
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        const std::wstring large(FrameCodec::kMaxPayload - 64, L'x');
        for (int i = 0; i < 64; ++i) {
            VymWirelace::CommandInFlight inFlight;
            // The start is set before each call and cleared after it, so the age seen by the test
            // thread belongs to a single command and not to the whole loop.
            writingSince = Clock::now().time_since_epoch().count();
            const bool begun = BeginSendCommand(client, large, inFlight);
            writingSince = 0;
            if (!begun) break;
        }
        writerDone = true;
    });
    ASSERT_TRUE(WaitFor(
        [&] {
            const Clock::rep since = writingSince.load();
            // Ends the wait early if the writer finishes, so the assertion below can report that
            // the server took everything instead of the wait running out.
            return writerDone.load() ||
                   (since != 0 && Clock::now() - Clock::time_point(Clock::duration(since)) >= 2s);
        },
        40s));
    ASSERT_FALSE(writerDone.load()) << "the server took every large command";
    stuck.set_value();

    std::wstring reply;
    EXPECT_TRUE(FinishSendCommand(client, chain[0], reply));
    EXPECT_EQ(reply, L"first");
    // The writer still being in its call shows that the reply was handled during the stuck write,
    // not after it was released.
    EXPECT_FALSE(writerDone.load()) << "the reply waited for the stuck write";
    // The reader could not send -Follows without waiting, so that command is no longer pending and
    // is left to its caller.
    EXPECT_FALSE(chain[1].IsPending());
    VymWirelace::CommandInFlight refused;
    EXPECT_FALSE(BeginSendCommand(client, L"-Now", refused, VymWirelace::WriteWait::Never));
    EXPECT_FALSE(refused.IsPending());
    EXPECT_FALSE(writerDone.load()) << "the refusal waited for the stuck write";

    chain.clear();
    // With the behaviour over, the server goes on to its reading loop and drains the socket. That
    // frees the stuck write, so this has to come before the join.
    finished.set_value();
    writer.join();
    client.DisconnectFromServer();
}

// Opens the stream of the first (and only) object the client asks for.
bool AnswerOpenStream(tcp::socket& socket) {
    RawFrame open;
    if (!ReadFrame(socket, open) || open.type != MessageType::OpenStream) return false;
    Reply(socket, open.requestId, "OK");
    return true;
}

// Makes a batch of one zeroed record for stream "E", the name the tests open. The tag is the only
// character of the event string, so the callbacks can tell the batches apart.
Bytes Batch(std::uint32_t number, char tag) {
    VymDataTypes::EventRec record{};
    record.eventString[0] = tag;
    std::vector<std::uint8_t> payload;
    FrameCodec::EventBatchPayload("E", std::span(&record, 1), payload);
    return FrameCodec::Encode(MessageType::EventBatch, number, payload);
}

// What the callbacks heard, in order: a letter per record, "+N" per gap.
struct Heard {
    static void Records(void* context, VymDataTypes::EventRec* records, int count, const wchar_t*) {
        auto* self = static_cast<Heard*>(context);
        std::lock_guard guard(self->lock);
        for (int i = 0; i < count; ++i) self->text += records[i].eventString[0];
    }
    static void Missed(void* context, std::uint64_t count) {
        auto* self = static_cast<Heard*>(context);
        std::lock_guard guard(self->lock);
        self->text += "+" + std::to_string(count);
    }
    std::string Text() {
        std::lock_guard guard(lock);
        return text;
    }
    std::mutex lock;
    std::string text;
};

// Batches a server told it left out are missed once; numbers that never came
// are missed too, one event per batch; both in their place among the records.
// The greeting says the client takes numbered batches.
TEST_F(RobustnessTest, GapsInNumberedBatchesReachTheClientInTheirPlace) {
    std::atomic<bool> sequenceAsked{false};
    RawServer server([&](tcp::socket& socket) {
        RawFrame hello;
        if (!ReadFrame(socket, hello)) return;
        // The length 11 is needed because the text begins with a zero byte: without it the string
        // would be empty, and an empty string is found in every payload.
        sequenceAsked = hello.payload.find(std::string("\0sequence=1", 11)) != std::string::npos;
        Reply(socket, hello.requestId, "raw test server");
        if (!AnswerOpenStream(socket)) return;
        Write(socket, Batch(1, 'a'));
        // Tells of 2 batches holding 5 events, which accounts for numbers 2 and 3. Batch 4 is then
        // the next one expected and adds no gap of its own.
        Write(socket, FrameCodec::Encode(MessageType::EventsSkipped, 0,
                                         FrameCodec::EventsSkippedPayload(2, 5)));
        Write(socket, Batch(4, 'b'));
        Write(socket, Batch(7, 'c'));            // 5 and 6 never came
        Write(socket, Batch(0xFFFFFFFFu, 'd'));  // far ahead: the rest lost
        Write(socket, Batch(1, 'e'));            // the numbers wrap over 0
    });
    // Declared before the client, so it outlives the client that holds its address.
    Heard heard;
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    client.SetCallbackFunctionEV(&Heard::Records, &heard);
    client.SetEventsMissedCallback(&Heard::Missed, &heard);
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    ASSERT_TRUE(client.OpenStream(L"E"));
    // After batch 7 the client expects 8, so a jump to 0xFFFFFFFF misses 0xFFFFFFFF - 8 =
    // 4294967287 batches. No gap stands between d and e, because 1 follows the largest number.
    const std::string expected = "a+5b+2c+" + std::to_string(0xFFFFFFFFu - 8) + "de";
    ASSERT_TRUE(WaitFor([&] { return heard.Text() == expected; })) << heard.Text();
    EXPECT_TRUE(sequenceAsked.load());
    EXPECT_NE(Log().find("left out 5 events (2 batches)"), std::string::npos) << Log();
    EXPECT_NE(Log().find("2 missing before batch 7"), std::string::npos) << Log();
    client.DisconnectFromServer();
}

// A frame that begins and then stops for good is a broken connection, noticed
// within the stall timeout (the reply timeout) even while nothing is asked.
TEST_F(RobustnessTest, AServerThatStallsInTheMiddleOfAFrameLosesTheConnection) {
    std::promise<void> finished;
    std::shared_future<void> testFinished = finished.get_future().share();
    RawServer server([&](tcp::socket& socket) {
        AnswerGreeting(socket);
        if (!AnswerOpenStream(socket)) return;
        // The 100 bytes count from the start of the frame, header included, and are the number the
        // log has to name.
        Write(socket, Truncated(Batch(1, 'a'), 100));
        testFinished.wait_for(20s);
    });
    // The callback stores its reason under the lock, because the test thread polls it meanwhile; a
    // reason that is not empty is the sign that the loss was reported.
    struct Lost {
        static void Callback(void* context, const wchar_t* reason) {
            auto* self = static_cast<Lost*>(context);
            std::lock_guard guard(self->lock);
            self->reason = reason;
        }
        std::mutex lock;
        std::wstring reason;
    } lost;
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    client.SetTimeouts(2000, 300);
    client.SetConnectionLostCallback(&Lost::Callback, &lost);
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    ASSERT_TRUE(client.OpenStream(L"E"));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(lost.lock);
        return !lost.reason.empty();
    }));
    EXPECT_NE(Log().find("sent part of a frame and nothing more for 300 ms (100 bytes of it "
                         "received)"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(client.IsConnected());
    finished.set_value();
}

// A callback that takes longer than the stall timeout is this side's delay: the
// frame read after it has its full timeout to come in.
TEST_F(RobustnessTest, ASlowCallbackIsNotTakenForAStalledServer) {
    std::promise<void> callbackDone;
    std::shared_future<void> restMayGo = callbackDone.get_future().share();
    RawServer server([&](tcp::socket& socket) {
        AnswerGreeting(socket);
        if (!AnswerOpenStream(socket)) return;
        Bytes first = Batch(1, 'a');
        const Bytes second = Batch(2, 'b');
        // Sends all of batch 1 and the first 100 bytes of batch 2, so half a frame is already
        // waiting while the callback for batch 1 sleeps.
        first.insert(first.end(), second.begin(), second.begin() + 100);
        Write(socket, first);  // one write: the half frame comes with the whole one
        if (restMayGo.wait_for(20s) != std::future_status::ready) return;
        Write(socket, Bytes(second.begin() + 100, second.end()));
    });
    struct SlowOnce {
        static void Records(void* context, VymDataTypes::EventRec* records, int count,
                            const wchar_t*) {
            auto* self = static_cast<SlowOnce*>(context);
            for (int i = 0; i < count; ++i) self->last = records[i].eventString[0];
            // The last tag is stored before the count goes up, so a test thread that sees 2
            // records also sees the tag of the second. The promise is set on the first record
            // only, as setting it twice would throw.
            if (++self->records == 1) {
                std::this_thread::sleep_for(900ms);  // three stall timeouts
                self->done->set_value();
            }
        }
        std::promise<void>* done;
        std::atomic<int> records{0};
        std::atomic<char> last{0};
    } slow{&callbackDone};
    WirelaceClient client;
    client.SetLogFileName(temp.File("wirelace.txt").c_str());
    client.SetTimeouts(2000, 300);
    client.SetCallbackFunctionEV(&SlowOnce::Records, &slow);
    ASSERT_TRUE(client.ConnectToServer(server.Address().c_str(), true));
    ASSERT_TRUE(client.OpenStream(L"E"));
    ASSERT_TRUE(WaitFor([&] { return slow.records == 2; })) << Log();
    EXPECT_EQ(slow.last.load(), 'b');
    EXPECT_TRUE(client.IsConnected()) << Log();
    // The connection being up is not enough: the log must not mention a stall either.
    EXPECT_EQ(Log().find("part of a frame"), std::string::npos) << Log();
    client.DisconnectFromServer();
}

}  // namespace
