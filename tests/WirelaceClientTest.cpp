/*
 * Runs a real client against a simulated server on the loopback address and checks what a caller
 * may rely on. Commands go out and replies come back to the caller that sent them, one at a time,
 * in flight together or chained, while event records reach a callback on the client's reading
 * thread. The tests hold replies back, close connections and destroy the client at awkward moments
 * to fix the order of these steps. Most of them end by checking that no buffer handed out by the
 * client is still outstanding.
 */
#include "client/WirelaceClient.h"

#include "client/WirelaceWrappers.h"
#include "simulator/SimServer.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using VymDataTypes::EventRec;
using VymWirelace::WirelaceClient;

namespace {

// Gives each test its own server, client, recorder and log file; the test itself connects, since
// several need the time before that.
class WirelaceClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system choose a free port, so tests can run side by side; Address() asks
        // the server which one it got.
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
        // In milliseconds; the second value is how long a caller waits for a reply.
        client.SetTimeouts(3000, 5000);
        client.SetLogFileName(logFile.c_str());
        client.SetCallbackFunctionEV(&EventRecorder::Callback, &recorder);
    }

    std::wstring Address() const { return L"127.0.0.1:" + std::to_wstring(server.Port()); }
    void Connect() { ASSERT_TRUE(client.ConnectToServer(Address().c_str(), true)); }
    std::string Log() const { return ReadFileBytes(temp.Path() / "wirelace.txt"); }

    // Members are built from the top and destroyed from the bottom. The folder has to exist before
    // logFile is made from it, and the client has to go before the recorder its callback writes to
    // and the server it talks to.
    TempDir temp;
    std::wstring logFile = temp.File("wirelace.txt");
    SimServer server;
    EventRecorder recorder;
    WirelaceClient client;  // declared last: goes first
};

TEST_F(WirelaceClientTest, DiscoveryReturnsTheObjectsInOrderAndEveryBufferComesBack) {
    // The type written in small letters and the name with an accent show that both come through as
    // the server sent them, with only the encoding changed.
    std::vector<SimObject> objects{{"SimAcq1", "AcqSourceEnt"},
                                   {"Events", "EventAcqEnt"},
                                   {"Events2", "EventAcqEnt"},
                                   {"Lower", "eventacqent"},
                                   {"Caf\xC3\xA9", "EventAcqEnt"}};
    server.SetObjects(objects);
    Connect();
    std::vector<std::wstring> names, types;
    ASSERT_TRUE(GetDASObjectsAndTypes(client, names, types));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"SimAcq1", L"Events", L"Events2", L"Lower",
                                                L"Caf\u00e9"}));
    EXPECT_EQ(types, (std::vector<std::wstring>{L"AcqSourceEnt", L"EventAcqEnt", L"EventAcqEnt",
                                                L"eventacqent", L"EventAcqEnt"}));
    // The wrapper copies the texts and gives every buffer back before it returns.
    EXPECT_EQ(client.OutstandingBuffers(), 0);

    // The same request without the wrapper, where the caller owns the buffers.
    wchar_t** nameArray = nullptr;
    wchar_t** typeArray = nullptr;
    // An impossible count, so that the call has to set it.
    int count = -1;
    ASSERT_TRUE(client.GetDASObjectsAndTypesInternal(&nameArray, &typeArray, &count));
    ASSERT_EQ(count, 5);
    // Two arrays, and a name and a type for each object: 2 + 2 * 5 = 12 buffers.
    EXPECT_EQ(client.OutstandingBuffers(), 2 + 2 * count);
    // The strings go first, because their addresses are found only through the arrays.
    for (int i = 0; i < count; ++i) {
        client.FreeArray(nameArray[i]);
        client.FreeArray(typeArray[i]);
    }
    client.FreeArray(nameArray);
    client.FreeArray(typeArray);
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

TEST_F(WirelaceClientTest, EmptyObjectListAndVersionAlsoBalanceFreeArray) {
    server.SetObjects({});
    Connect();
    // Old entries have to disappear even when the server has nothing to list.
    std::vector<std::wstring> names{L"stale"}, types{L"stale"};
    ASSERT_TRUE(GetDASObjectsAndTypes(client, names, types));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(types.empty());
    EXPECT_FALSE(GetClientVersionString(client).empty());
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

TEST_F(WirelaceClientTest, OpenAndCloseAnEventStream) {
    Connect();
    EXPECT_TRUE(client.SetApplicationName(L"Zelvane"));
    ASSERT_TRUE(client.OpenStream(L"Events"));
    EXPECT_EQ(server.OpenStreamCount(), 1);
    EXPECT_TRUE(client.OpenStream(L"Events"));  // again: still one stream
    EXPECT_EQ(server.OpenStreamCount(), 1);
    ASSERT_TRUE(client.CloseStream(L"Events"));
    EXPECT_EQ(server.OpenStreamCount(), 0);
    EXPECT_TRUE(client.CloseStream(L"Events"));  // closing a closed stream is no error
    // The server refuses an unknown object. The client reports it as a plain false and leaves the
    // name in its log.
    EXPECT_FALSE(client.OpenStream(L"NoSuchObject"));
    EXPECT_FALSE(client.OpenStream(L""));
    EXPECT_EQ(server.OpenStreamCount(), 0);
    EXPECT_NE(Log().find("NoSuchObject"), std::string::npos);
}

struct InjectedEvent {
    std::string command;  // sent as "-SimulateEvent ..." when not empty, else EmitEvent
    std::string text;     // as emitted
    std::uint16_t id;
    std::uint16_t ttl;
    std::string expected;  // eventString bytes in the record
};

TEST_F(WirelaceClientTest, InjectedEventsReachTheCallbackAsRecords) {
    // Covers both ends of the number range, the change of encoding and a text that is too long:
    // 200 characters are cut to 127, which leaves room for the terminator in the 128 bytes of the
    // field.
    const std::vector<InjectedEvent> events{
        {"", "TrialStart", 1, 0, "TrialStart"},
        {"", "Reward", 65535, 65535, "Reward"},
        {"", "Caf\xC3\xA9", 3, 4, "Caf\xE9"},  // UTF-8 in, ISO 8859-1 in the record
        {"", std::string(200, 'x'), 5, 6, std::string(127, 'x')},
        {"-SimulateEvent \"Trial End\" 7 8", "", 7, 8, "Trial End"},
        {"-simulateevent Lick 9 10", "", 9, 10, "Lick"},
    };
    Connect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    auto before = std::chrono::system_clock::now();
    for (const InjectedEvent& event : events) {
        if (event.command.empty()) {
            server.EmitEvent(event.text, event.id, event.ttl);
        } else {
            std::wstring reply;
            ASSERT_TRUE(SendCommand(
                client, std::wstring(event.command.begin(), event.command.end()), reply));
            // rfind from position 0 asks whether the reply starts with OK.
            EXPECT_EQ(reply.rfind(L"OK", 0), 0u) << std::string(reply.begin(), reply.end());
        }
        // Waits for this event before the next is sent, so that record i belongs to event i. The
        // distance from the first element plus one is the number of records due by now.
        ASSERT_TRUE(WaitFor(
            [&] { return recorder.Count() >= static_cast<std::size_t>(&event - &events[0] + 1); }));
    }
    auto records = recorder.Records();
    ASSERT_EQ(records.size(), events.size());
    // In microseconds, like the record's time stamp, with one millisecond of tolerance.
    std::uint64_t earliest =
        std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count() -
        1000;
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        // The record is a fixed binary layout; a change of padding or field size stops the build
        // here.
        static_assert(sizeof(records[i]) == 184);
        EXPECT_EQ(Value(records[i].eventID), events[i].id);
        EXPECT_EQ(Value(records[i].ttlValue), events[i].ttl);
        // strnlen keeps the read inside the field even if the terminator is missing.
        EXPECT_EQ(std::string(records[i].eventString, strnlen(records[i].eventString, 128)),
                  events[i].expected);
        EXPECT_GE(Value(records[i].timeStamp), earliest);
        EXPECT_EQ(recorder.names[i], L"Events");
    }
}

TEST_F(WirelaceClientTest, RecordsOfAStreamNotOpenedAreNotDelivered) {
    Connect();
    // Sent while no stream is open, so it must be lost and not kept for the stream opened next.
    server.EmitEvent("Ignored", 1, 1);
    ASSERT_TRUE(client.OpenStream(L"Events2"));
    server.EmitEvent("Seen", 2, 2);
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }));
    // One record has arrived; the pause gives a wrongly delivered second one time to show up.
    std::this_thread::sleep_for(50ms);
    auto records = recorder.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].eventString, "Seen");
    EXPECT_EQ(recorder.names[0], L"Events2");
}

TEST_F(WirelaceClientTest, EightThreadsSendingAThousandCommandsEachGetTheirOwnReplies) {
    Connect();
    constexpr int kThreads = 8, kCommands = 1000;
    // Failed calls and mixed-up replies are counted apart, because they point to different faults.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCommands; ++i) {
                std::wstring command =
                    L"-Mark thread " + std::to_wstring(t) + L" command " + std::to_wstring(i);
                std::wstring reply;
                if (!SendCommand(client, command, reply)) {
                    ++failed;
                } else if (reply != L"OK: " + command) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // 8 * 1000 commands: none lost and none sent twice.
    EXPECT_EQ(server.CommandCount(), static_cast<std::size_t>(kThreads * kCommands));
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

// Commands begun one after another are all on the wire before any reply is
// taken, and each reply goes to its own command whatever order they are taken in.
TEST_F(WirelaceClientTest, CommandsInFlightGetTheirOwnRepliesInAnyOrder) {
    Connect();
    // With replies held, all three commands can only arrive if sending does not wait for an
    // answer.
    server.SetHoldReplies(true);
    std::vector<VymWirelace::CommandInFlight> inFlight(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(BeginSendCommand(client, L"-Mark " + std::to_wstring(i), inFlight[i]));
    ASSERT_TRUE(WaitFor([&] { return server.CommandCount() == 3; }));
    server.SetHoldReplies(false);
    // Taken from the last to the first, so the reply to command 0 has been passed over twice
    // before anyone asks for it.
    for (int i = 2; i >= 0; --i) {
        EXPECT_TRUE(inFlight[i].IsPending());
        std::wstring reply;
        ASSERT_TRUE(FinishSendCommand(client, inFlight[i], reply));
        EXPECT_EQ(reply, L"OK: -Mark " + std::to_wstring(i));
        EXPECT_FALSE(inFlight[i].IsPending());
        EXPECT_FALSE(FinishSendCommand(client, inFlight[i], reply)) << "taken twice";
    }
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

// Nothing pending: not connected, never begun, dropped untaken, or the connection
// closed while the reply was on its way. None of them waits or disturbs the next.
TEST_F(WirelaceClientTest, CommandsInFlightThatCannotBeAnsweredFailAtOnce) {
    VymWirelace::CommandInFlight notConnected, neverBegun;
    EXPECT_FALSE(BeginSendCommand(client, L"-Early", notConnected));
    EXPECT_FALSE(notConnected.IsPending());
    // A failed call has to empty the reply, or the caller might take an old text for an answer.
    std::wstring reply = L"stale";
    EXPECT_FALSE(FinishSendCommand(client, neverBegun, reply));
    EXPECT_TRUE(reply.empty());

    Connect();
    server.SetHoldReplies(true);
    {
        // Goes out of scope while its reply is still held. That reply comes later and must be
        // thrown away, not given to -Next.
        VymWirelace::CommandInFlight dropped;
        ASSERT_TRUE(BeginSendCommand(client, L"-Dropped", dropped));
    }
    server.SetHoldReplies(false);
    ASSERT_TRUE(SendCommand(client, L"-Next", reply));
    EXPECT_EQ(reply, L"OK: -Next");

    server.SetHoldReplies(true);
    VymWirelace::CommandInFlight cutOff;
    ASSERT_TRUE(BeginSendCommand(client, L"-CutOff", cutOff));
    const auto start = std::chrono::steady_clock::now();
    // Disconnects from another thread while this one waits for a reply the server is holding back.
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        client.DisconnectFromServer();
    });
    EXPECT_FALSE(FinishSendCommand(client, cutOff, reply));
    closer.join();
    // Well under the reply timeout of 5 seconds, so the wait was ended by the disconnect and did
    // not run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(cutOff.IsPending());
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

// The texts in order of arrival. The server has to be told with KeepCommands to keep them, so
// tests that use this call it first.
std::vector<std::string> CommandTexts(const SimServer& server) {
    std::vector<std::string> texts;
    for (const auto& command : server.Commands()) texts.push_back(command.text);
    return texts;
}

// Each chained command leaves only once the reply to the one before it is read,
// and is then taken like any command in flight.
TEST_F(WirelaceClientTest, ChainedCommandsLeaveOneReplyAfterAnother) {
    Connect();
    server.KeepCommands(10);
    // Without the reply to A, nothing may release B.
    server.SetHoldReplies(true);
    auto proceed = std::make_shared<std::atomic<bool>>(true);
    std::vector<VymWirelace::CommandInFlight> inFlight;
    ASSERT_TRUE(BeginSendCommands(client, {L"-Mark A", L"-Mark B", L"-Mark C"}, proceed, inFlight));
    ASSERT_EQ(inFlight.size(), 3u);
    ASSERT_TRUE(WaitFor([&] { return server.CommandCount() == 1; }));
    // Time for B to go out wrongly; the count right after the first command arrived would prove
    // little.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.CommandCount(), 1u) << "B went out before A was answered";
    server.SetHoldReplies(false);

    for (int i = 0; i < 3; ++i) {
        const std::wstring name = std::wstring(L"-Mark ") + static_cast<wchar_t>(L'A' + i);
        // Taking the reply to the command before has already sent this one.
        ASSERT_TRUE(inFlight[i].IsPending()) << i;
        if (i > 0) {
            // The times kept with each command prove the order: it was sent no earlier than the
            // reply before it was received.
            EXPECT_GE(inFlight[i].SentTime(), inFlight[i - 1].ReplyReceivedTime());
        }
        std::wstring reply;
        ASSERT_TRUE(FinishSendCommand(client, inFlight[i], reply));
        EXPECT_EQ(reply, L"OK: " + name);
    }
    EXPECT_EQ(CommandTexts(server), (std::vector<std::string>{"-Mark A", "-Mark B", "-Mark C"}));
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

// Whatever keeps a reply from being taken keeps the commands chained after it
// home, and nothing of them is left to disturb what follows.
TEST_F(WirelaceClientTest, ChainedCommandsStayUnsentWhenTheReplyBeforeThemIsNotTaken) {
    // Three ways in which the reply to A does not release B: the caller calls the chain off, no
    // reply comes in time, or the connection goes.
    enum class Obstacle { ProceedCleared, ReplyTimedOut, ConnectionClosed };
    for (Obstacle obstacle :
         {Obstacle::ProceedCleared, Obstacle::ReplyTimedOut, Obstacle::ConnectionClosed}) {
        SCOPED_TRACE(static_cast<int>(obstacle));
        Connect();
        server.KeepCommands(10);
        // Short only where the timeout is what the round waits for; the other rounds must not run
        // into it.
        client.SetTimeouts(3000, obstacle == Obstacle::ReplyTimedOut ? 300 : 5000);
        server.SetHoldReplies(true);
        auto proceed = std::make_shared<std::atomic<bool>>(true);
        std::vector<VymWirelace::CommandInFlight> inFlight;
        ASSERT_TRUE(
            BeginSendCommands(client, {L"-Mark A", L"-Mark B", L"-Mark C"}, proceed, inFlight));
        std::wstring reply;
        switch (obstacle) {
            case Obstacle::ProceedCleared:
                *proceed = false;
                // Released only after the flag is cleared, so the flag is already false when the
                // reply to A is read. A still gets its answer; only B and C stay home.
                server.SetHoldReplies(false);
                EXPECT_TRUE(FinishSendCommand(client, inFlight[0], reply));
                break;
            case Obstacle::ReplyTimedOut:
                EXPECT_FALSE(FinishSendCommand(client, inFlight[0], reply));
                server.SetHoldReplies(false);  // the late reply finds no chain
                break;
            case Obstacle::ConnectionClosed: {
                // The wait for A has to be under way when the connection closes, hence the pause
                // in a second thread.
                std::thread closer([&] {
                    std::this_thread::sleep_for(50ms);
                    client.DisconnectFromServer();
                });
                EXPECT_FALSE(FinishSendCommand(client, inFlight[0], reply));
                closer.join();
                // Has to come before the final -Next, whose reply would otherwise be held too.
                server.SetHoldReplies(false);
                Connect();
                break;
            }
        }
        // B was armed but never sent, so there is nothing to wait for and finishing it fails at
        // once.
        EXPECT_FALSE(inFlight[1].IsPending());
        EXPECT_FALSE(FinishSendCommand(client, inFlight[1], reply));
        inFlight.clear();
        // The short timeout of one round must not apply to the command below.
        client.SetTimeouts(3000, 5000);
        ASSERT_TRUE(SendCommand(client, L"-Next", reply));
        EXPECT_EQ(reply, L"OK: -Next");
        // The server's own list is the proof that neither B nor C left.
        EXPECT_EQ(CommandTexts(server), (std::vector<std::string>{"-Mark A", "-Next"}));
        EXPECT_EQ(client.OutstandingBuffers(), 0);
        client.DisconnectFromServer();
        // The next round compares a full list again, so the texts of this one must not remain.
        server.KeepCommands(0);
    }
}

// The flag a chain reads before each armed command is shared: its owner (a
// response list that was removed) may go while the chain is still armed.
TEST_F(WirelaceClientTest, AnArmedChainKeepsItsFlagWhenItsOwnerHasGone) {
    Connect();
    server.KeepCommands(10);
    server.SetHoldReplies(true);
    std::vector<VymWirelace::CommandInFlight> inFlight;
    {
        // The test's only reference to the flag ends with this block; from then on the chain has
        // to keep it alive by itself.
        auto proceed = std::make_shared<std::atomic<bool>>(true);
        ASSERT_TRUE(BeginSendCommands(client, {L"-Mark A", L"-Mark B"}, proceed, inFlight));
    }
    // A has been answered but its reply is held, so B is certainly still waiting when the flag is
    // next read.
    ASSERT_TRUE(WaitFor([&] { return server.HeldReplyCount() == 1; }));
    server.SetHoldReplies(false);
    std::wstring reply;
    ASSERT_TRUE(FinishSendCommand(client, inFlight[0], reply));
    ASSERT_TRUE(inFlight[1].IsPending());
    ASSERT_TRUE(FinishSendCommand(client, inFlight[1], reply));
    EXPECT_EQ(reply, L"OK: -Mark B");
}

// Prepared commands wait for their write; a write on a connection that has been
// replaced meanwhile fails, and nothing of them is left.
TEST_F(WirelaceClientTest, PreparedCommandsLeaveWhenWrittenAndOnlyOnTheirConnection) {
    Connect();
    server.KeepCommands(10);
    auto proceed = std::make_shared<std::atomic<bool>>(true);
    std::vector<VymWirelace::CommandInFlight> inFlight;
    ASSERT_TRUE(PrepareSendCommands(client, {L"-Mark A", L"-Mark B"}, proceed, inFlight));
    // Preparing must not write anything, so the server still has no command after a pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.CommandCount(), 0u);
    EXPECT_FALSE(inFlight[0].IsPending());
    // Writes the first command; the second follows when the first one's reply is read.
    ASSERT_TRUE(WritePreparedCommand(client, inFlight));
    std::wstring reply;
    for (const wchar_t* name : {L"-Mark A", L"-Mark B"}) {
        // The character at index 6 of "-Mark A" is the letter, so A gives element 0 and B element
        // 1.
        VymWirelace::CommandInFlight& command = inFlight[name[6] - L'A'];
        // A reply that comes while this thread still holds the socket for the
        // command before leaves the next one to its caller, as the library says.
        if (name[6] == L'B' && !command.IsPending())
            ASSERT_TRUE(SendCommand(client, name, reply)) << name;
        else
            ASSERT_TRUE(FinishSendCommand(client, command, reply)) << name;
        EXPECT_EQ(reply, std::wstring(L"OK: ") + name);
    }

    ASSERT_TRUE(PrepareSendCommands(client, {L"-Mark C", L"-Mark D"}, proceed, inFlight));
    // The prepared bytes belong to the connection they were made for. A new one to the same server
    // does not count as the same connection.
    client.DisconnectFromServer();
    Connect();
    EXPECT_FALSE(WritePreparedCommand(client, inFlight));
    EXPECT_FALSE(inFlight[0].IsPending());
    EXPECT_FALSE(FinishSendCommand(client, inFlight[0], reply));
    inFlight.clear();
    ASSERT_TRUE(SendCommand(client, L"-Next", reply));
    // C and D never reached the server, on either connection.
    EXPECT_EQ(CommandTexts(server), (std::vector<std::string>{"-Mark A", "-Mark B", "-Next"}));
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

// From inside the callback: commands begun as a chain, and the replies the server
// has sent already taken at once; records met meanwhile keep their order.
TEST_F(WirelaceClientTest, TheCallbackMayTakeRepliesBeforeItReturns) {
    Connect();
    // Room for all of them: 50 events with two commands each make 100.
    server.KeepCommands(200);
    ASSERT_TRUE(client.OpenStream(L"Events"));
    auto proceed = std::make_shared<std::atomic<bool>>(true);
    // Guards sent and secondsLeftLate, which the callback changes on the client's thread while the
    // test waits here.
    std::mutex sentLock;
    std::vector<std::vector<VymWirelace::CommandInFlight>> sent;
    int secondsLeftLate = 0;
    recorder.hook = [&](const EventRec& record) {
        const std::wstring number = std::to_wstring(Value(record.eventID));
        std::vector<VymWirelace::CommandInFlight> inFlight;
        BeginSendCommands(client, {L"-Mark A" + number, L"-Mark B" + number}, proceed, inFlight);
        // The second command leaves only when the first one's reply is read, and
        // nothing but the early read can read it while the callback runs.
        const std::string second = "-Mark B" + std::to_string(Value(record.eventID));
        // Each try reads whatever replies have come and then looks whether the server has seen the
        // second command. Waiting alone would never end, because the thread that normally reads is
        // the one running this callback.
        const bool secondLeft = WaitFor([&] {
            client.ReadPendingReplies();
            const auto texts = CommandTexts(server);
            return std::find(texts.begin(), texts.end(), second) != texts.end();
        });
        std::lock_guard guard(sentLock);
        if (!secondLeft) ++secondsLeftLate;
        // The replies are not taken here; the handles are moved out so that the test can finish
        // them after the callbacks.
        sent.push_back(std::move(inFlight));
    };
    constexpr int kEvents = 50;
    // Sent without pauses, so records arrive while earlier callbacks are still reading replies.
    // These have to be put aside and delivered in order.
    for (int i = 0; i < kEvents; ++i) server.EmitEvent("Burst", static_cast<std::uint16_t>(i), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(sentLock);
        return sent.size() == kEvents;
    }));
    recorder.hook = nullptr;
    auto records = recorder.Records();
    std::lock_guard guard(sentLock);
    EXPECT_EQ(secondsLeftLate, 0);
    for (int i = 0; i < kEvents; ++i) {
        // The event number is its place in the burst, so a record delivered early or late shows
        // here.
        EXPECT_EQ(Value(records[i].eventID), i);
        std::wstring reply;
        ASSERT_TRUE(FinishSendCommand(client, sent[i][0], reply));
        EXPECT_EQ(reply, L"OK: -Mark A" + std::to_wstring(i));
        // The early read sent this command and perhaps received its reply, but the reply stays
        // with the handle until it is taken.
        ASSERT_TRUE(sent[i][1].IsPending());
        ASSERT_TRUE(FinishSendCommand(client, sent[i][1], reply));
        EXPECT_EQ(reply, L"OK: -Mark B" + std::to_wstring(i));
    }
    const auto texts = CommandTexts(server);
    // Checked before the search below, where a text that is not found would give the end position.
    ASSERT_EQ(texts.size(), 2u * kEvents);
    const auto position = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    for (int i = 0; i < kEvents; ++i)
        EXPECT_LT(position("-Mark A" + std::to_string(i)), position("-Mark B" + std::to_string(i)));
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

TEST_F(WirelaceClientTest, SendingWhileNotConnectedFailsAtOnce) {
    std::wstring reply = L"stale";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendCommand(client, L"-Anything", reply));
    EXPECT_TRUE(reply.empty());
    Connect();
    EXPECT_TRUE(SendCommand(client, L"-Anything", reply));
    EXPECT_TRUE(client.DisconnectFromServer());
    auto afterDisconnect = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendCommand(client, L"-Anything", reply));
    EXPECT_FALSE(client.OpenStream(L"Events"));
    std::vector<std::wstring> names, types;
    EXPECT_FALSE(GetDASObjectsAndTypes(client, names, types));
    auto end = std::chrono::steady_clock::now();
    // Three calls together in half a second: each sees that there is no connection and does not
    // wait for a timeout.
    EXPECT_LT(end - afterDisconnect, 500ms);
    EXPECT_LT(end - start, 3s);
    // Only the command sent while connected reached the server.
    EXPECT_EQ(server.CommandCount(), 1u);
    EXPECT_EQ(client.OutstandingBuffers(), 0);
}

TEST_F(WirelaceClientTest, ReconnectsAfterADisconnect) {
    for (int round = 0; round < 3; ++round) {
        Connect();
        std::wstring reply;
        EXPECT_TRUE(SendCommand(client, L"-Round", reply));
        EXPECT_TRUE(client.DisconnectFromServer());
    }
    // The server learns of a disconnect a little later than the client, so the sessions are waited
    // for.
    EXPECT_TRUE(WaitFor([&] { return server.SessionCount() == 0; }));
}

TEST_F(WirelaceClientTest, ConnectingWhereNothingListensFails) {
    unsigned short freePort;
    {
        // Borrows a free port from the system and gives it back at the end of the block, which
        // leaves a port where nothing listens.
        SimServer probe;
        std::string error;
        ASSERT_TRUE(probe.Start("127.0.0.1", 0, error));
        freePort = probe.Port();
    }
    client.SetTimeouts(2000, 2000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.ConnectToServer((L"127.0.0.1:" + std::to_wstring(freePort)).c_str(), true));
    // Above the two-second timeouts set here, so both a prompt refusal and a timeout pass, but a
    // hang does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_NE(Log().find("Error connecting"), std::string::npos) << Log();
    std::wstring reply;
    EXPECT_FALSE(SendCommand(client, L"-Anything", reply));
}

TEST_F(WirelaceClientTest, ServerNameForms) {
    struct NameCase {
        std::wstring name;
        bool connects;
    };
    std::wstring port = std::to_wstring(server.Port());
    // The refused names have no host, no port, a port above 65535, letters after the digits or an
    // open bracket.
    const std::vector<NameCase> cases{
        {L"127.0.0.1:" + port, true}, {L"localhost:" + port, true}, {L"", false},
        {L":" + port, false},         {L"127.0.0.1:", false},       {L"127.0.0.1:99999", false},
        {L"127.0.0.1:12ab", false},   {L"[127.0.0.1", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ConnectToServer(c.name.c_str(), true), c.connects);
        // So short because a malformed name has to be refused from its text alone, without looking
        // it up or trying to connect.
        if (!c.connects) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
        }
        client.DisconnectFromServer();
    }
    EXPECT_NE(Log().find("invalid server name"), std::string::npos);
}

TEST_F(WirelaceClientTest, AServerNameWithoutPortUsesTheDefaultPort) {
    EXPECT_EQ(WirelaceClient::kDefaultPort, 7313);
    SimServer onDefault;
    std::string error;
    // This port is fixed, so another program may hold it; the test is then skipped and not failed.
    if (!onDefault.Start("127.0.0.1", WirelaceClient::kDefaultPort, error)) GTEST_SKIP() << error;
    EXPECT_TRUE(client.ConnectToServer(L"127.0.0.1", true));
    EXPECT_EQ(onDefault.SessionCount(), 1);
}

TEST_F(WirelaceClientTest, ConnectWithoutWaitingBecomesConnected) {
    ASSERT_TRUE(client.ConnectToServer(Address().c_str(), false));
    std::wstring reply;
    // The call above may return before the connection stands. Until then SendCommand fails at
    // once, which makes it usable for polling.
    EXPECT_TRUE(WaitFor([&] { return SendCommand(client, L"-Ready", reply); }));
}

TEST_F(WirelaceClientTest, NoCallbackAfterCloseStreamOrDisconnectReturns) {
    for (bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "DisconnectFromServer" : "CloseStream");
        Connect();
        ASSERT_TRUE(client.OpenStream(L"Events"));
        // closed is set only after the closing call has returned, so a callback that sees it true
        // ran too late.
        std::atomic<bool> closed{false}, stopEmitting{false};
        std::atomic<int> late{0};
        recorder.hook = [&](const EventRec&) {
            if (closed) ++late;
            std::this_thread::sleep_for(100us);  // a slow callback widens the window
        };
        std::thread emitter([&] {
            while (!stopEmitting) {
                server.EmitEvent("Flood", 1, 0);
                std::this_thread::sleep_for(20us);
            }
        });
        // The flood has to be running, with records waiting in the client, before the stream is
        // closed.
        ASSERT_TRUE(WaitFor([&] { return recorder.Count() > 200; }));
        if (disconnect) {
            EXPECT_TRUE(client.DisconnectFromServer());
        } else {
            EXPECT_TRUE(client.CloseStream(L"Events"));
        }
        closed = true;
        // The emitter keeps sending during this pause, so a callback that could still come has
        // every chance to.
        std::this_thread::sleep_for(200ms);
        stopEmitting = true;
        emitter.join();
        EXPECT_EQ(late.load(), 0);
        // The hook refers to variables of this round, which end with it.
        recorder.hook = nullptr;
        client.DisconnectFromServer();
    }
}

TEST_F(WirelaceClientTest, TheCallbackMayCloseItsOwnStream) {
    Connect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    std::atomic<int> closes{0};
    std::atomic<bool> closedResult{false};
    recorder.hook = [&](const EventRec&) {
        // Only the first call closes the stream. Closing must not wait for the running callback to
        // end, because this is that callback.
        if (closes++ == 0) closedResult = client.CloseStream(L"Events");
    };
    // The other 49 may already have been received when the first callback closes the stream; they
    // must be dropped, so the count below stays at 1.
    for (int i = 0; i < 50; ++i) server.EmitEvent("Once", 1, 0);
    ASSERT_TRUE(WaitFor([&] { return server.OpenStreamCount() == 0; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(closedResult.load());
    EXPECT_EQ(recorder.calls.load(), 1);
    recorder.hook = nullptr;
}

// Records every connection-lost report the client makes.
struct LossRecorder {
    // Static, because the client takes a plain function; the context pointer brings back the
    // object.
    static void Callback(void* context, const wchar_t* reason) {
        auto* self = static_cast<LossRecorder*>(context);
        std::lock_guard guard(self->lock);
        self->reasons.emplace_back(reason);
    }
    // Returns a copy made under the lock, since the client may add a reason from its own thread at
    // any time.
    std::vector<std::wstring> Reasons() {
        std::lock_guard guard(lock);
        return reasons;
    }
    std::mutex lock;
    std::vector<std::wstring> reasons;
};

TEST_F(WirelaceClientTest, AServerThatGoesAwayIsReportedOnceWithTheReason) {
    LossRecorder losses;
    client.SetConnectionLostCallback(&LossRecorder::Callback, &losses);
    Connect();
    server.Stop();
    ASSERT_TRUE(WaitFor([&] { return !losses.Reasons().empty(); }));
    // The loss can be noticed in more than one place; the pause shows whether it is reported a
    // second time.
    std::this_thread::sleep_for(100ms);
    auto reasons = losses.Reasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find(L"closed the connection"), std::wstring::npos)
        << std::string(reasons[0].begin(), reasons[0].end());
    std::wstring reply;
    EXPECT_FALSE(SendCommand(client, L"-Ready", reply));
    // The recorder is a local of the test and ends before the fixture's client, so the client has
    // to forget it first.
    client.SetConnectionLostCallback(nullptr, nullptr);
}

TEST_F(WirelaceClientTest, ClosingOnPurposeIsNoLoss) {
    LossRecorder losses;
    client.SetConnectionLostCallback(&LossRecorder::Callback, &losses);
    Connect();
    EXPECT_TRUE(client.DisconnectFromServer());
    Connect();
    Connect();  // a new connection replaces the old one
    client.DisconnectFromServer();
    // The client is already disconnected, so even a server that stops is no loss to report.
    server.Stop();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(losses.Reasons().empty());
    client.SetConnectionLostCallback(nullptr, nullptr);
}

// The callback runs on the thread that reads the socket; a command sent from it
// still gets its own reply, and records that arrive meanwhile follow in order.
TEST_F(WirelaceClientTest, TheCallbackMaySendCommandsAndRecordsStayInOrder) {
    Connect();
    ASSERT_TRUE(client.OpenStream(L"Events"));
    std::mutex repliesLock;
    std::vector<std::wstring> replies;
    recorder.hook = [&](const EventRec& record) {
        std::wstring reply;
        // The result is not looked at here: a failed call leaves an empty reply, which the
        // comparison below finds.
        SendCommand(client, L"-Echo " + std::to_wstring(Value(record.eventID)), reply);
        std::lock_guard guard(repliesLock);
        replies.push_back(reply);
    };
    // With 50 events at once, new records arrive while the callback waits for its reply, and the
    // reading must not run them inside it.
    constexpr int kEvents = 50;
    for (int i = 0; i < kEvents; ++i) server.EmitEvent("Burst", static_cast<std::uint16_t>(i), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(repliesLock);
        return replies.size() == kEvents;
    }));
    auto records = recorder.Records();
    std::lock_guard guard(repliesLock);
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(Value(records[i].eventID), i);
        // Replies are added at the end of each callback, so their order also shows that no
        // callback overtook another.
        EXPECT_EQ(replies[i], L"OK: -Echo " + std::to_wstring(i));
    }
    recorder.hook = nullptr;
}

TEST_F(WirelaceClientTest, DestroyingTheClientWhileStreamingAndSendingIsClean) {
    // A client of its own, so that it can be destroyed in the middle of the test while the
    // fixture's server and recorder live on.
    auto doomed = std::make_unique<WirelaceClient>();
    doomed->SetLogFileName(temp.File("doomed.txt").c_str());
    doomed->SetCallbackFunctionEV(&EventRecorder::Callback, &recorder);
    ASSERT_TRUE(doomed->ConnectToServer(Address().c_str(), true));
    ASSERT_TRUE(doomed->OpenStream(L"Events"));
    std::atomic<bool> stopEmitting{false};
    std::thread emitter([&] {
        while (!stopEmitting) {
            server.EmitEvent("Flood", 1, 0);
            std::this_thread::sleep_for(20us);
        }
    });
    // Senders run freely for a while, then the server holds its replies so that
    // every sender is inside SendCommand when the client goes.
    constexpr int kThreads = 8;
    std::atomic<int> sent{0}, failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            std::wstring reply;
            for (int i = 0;; ++i) {
                // There is no end to the loop but a failed call, so every sender stays busy until
                // the client goes.
                if (!SendCommand(*doomed,
                                 L"-Busy " + std::to_wstring(t) + L" " + std::to_wstring(i),
                                 reply)) {
                    ++failures;
                    return;  // the client is going; no call after this one
                }
                ++sent;
            }
        });
    }
    ASSERT_TRUE(WaitFor([&] { return sent.load() > 500 && recorder.Count() > 100; }));
    server.SetHoldReplies(true);
    // Each sender has one command out at a time, so eight held replies mean that all eight are
    // waiting inside SendCommand.
    ASSERT_TRUE(WaitFor([&] { return server.HeldReplyCount() == kThreads; }));
    auto start = std::chrono::steady_clock::now();
    doomed.reset();
    // The destructor has to wake the waiting senders and let them leave; it must not sit out their
    // timeouts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    for (auto& sender : senders) sender.join();
    // Each sender fails exactly once and then stops: nobody got a false success and nobody is
    // stuck.
    EXPECT_EQ(failures.load(), kThreads);
    // The emitter is still running, so a count that stays the same over the pause means that no
    // callback outlived the client.
    std::size_t delivered = recorder.Count();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.Count(), delivered);
    stopEmitting = true;
    emitter.join();
    server.SetHoldReplies(false);
}

}  // namespace
