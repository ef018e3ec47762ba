/*
 * Checks a bridge between a line-based device and network clients, from single functions up to the
 * running program. The table-driven tests at the top call the line splitter, the line classifier,
 * the number splitter and the note limiter directly. The later ones start the bridge as a child
 * process and hold both ends of it: a pseudo-terminal or a small shell program acts as the device,
 * and a raw or library client sends commands and takes events. What the bridge did is then read
 * from the device's input, the client's replies and the bridge's two output streams. Since a
 * device has no other way to tell its answers apart, much of the checking is about which command
 * an answer is credited to, and timeouts are kept short so that silence can be tested quickly.
 */
#include "bridge/LineSplitter.h"

#include "bridge/DeviceProtocol.h"
#include "bridge/NoteLimiter.h"
#include "client/WirelaceClient.h"
#include "client/WirelaceWrappers.h"
#include "core/EventCallback.h"
#include "core/EventProcessor.h"
#include "script/CommandProcessor.h"
#include "script/ConfigFileProcessor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "text/PeerText.h"
#include "wirelace/FrameCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using VymWirelace::FrameCodec;
using VymWirelace::MessageType;
using VymWirelace::WirelaceClient;

namespace {

// ---- Lines from the device ----

struct SplitCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
    // Defaults to 0 so that rows without an overlong line can leave it out.
    int dropped = 0;
};

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, CutsLinesAtLfAndDropsTheTooLong) {
    // One splitter serves the whole row, so bytes left over from one read are joined to the next.
    // The reads "ev", "ent X 1", " 0\r" and "\n" give a single line, and that only at the last
    // read.
    LineSplitter splitter;
    std::vector<std::string> lines;
    int dropped = 0;
    for (const std::string& read : GetParam().reads) {
        for (DeviceLine& line : splitter.Feed(read)) {
            // An overlong line still yields an entry, flagged and in its place in the sequence;
            // its text is not looked at here, only counted.
            if (line.tooLong)
                ++dropped;
            else
                lines.push_back(line.text);
        }
    }
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(dropped, GetParam().dropped);
}

// Exactly at the limit, so one more byte before the line end makes a line too long.
const std::string kLongest(LineSplitter::kMaxLine, 'x');

// The limit applies to the text without its line end: kMaxLine bytes plus CR LF pass, though the
// CR is byte kMaxLine + 1, while a "y" in that place drops the line. A CR counts as part of the
// end only directly before the LF. LongInPieces spreads 2 * kMaxLine + 4 bytes over three reads
// and must count as one dropped line, not one for each read, with "next" coming through whole.
// Text without an LF, such as "unfinished", is not handed out.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCases,
    ::testing::Values(SplitCase{"LfAndCrLf", {"a\nb\r\nunfinished"}, {"a", "b"}},
                      SplitCase{"AcrossReads", {"ev", "ent X 1", " 0\r", "\n"}, {"event X 1 0"}},
                      SplitCase{"EmptyLines", {"\n\r\n"}, {"", ""}},
                      SplitCase{"CrInsideIsKept", {"a\rb\n"}, {"a\rb"}},
                      SplitCase{"LongestWithCrLf", {kLongest + "\r\n"}, {kLongest}},
                      SplitCase{"LongestWithLf", {kLongest + "\n"}, {kLongest}},
                      SplitCase{"OneByteOver", {kLongest + "y\n", "after\n"}, {"after"}, 1},
                      SplitCase{"LongInPieces", {kLongest, kLongest, "tail\nnext\n"}, {"next"}, 1},
                      SplitCase{"TwoLong", {kLongest + "yy\n" + kLongest + "zz\nok\n"}, {"ok"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClassifyCase {
    const char* line;
    DeviceLineKind kind;
};

class ClassifyCases : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyCases, TellsEventsAnswersCommentsAndTheRest) {
    EXPECT_EQ(DeviceProtocol::Classify(GetParam().line), GetParam().kind) << GetParam().line;
}

// The first word decides, compared whole and with its case: "events" and "OK" fall to Other. A
// bare "event" is still an Event, so missing fields are a matter for whoever reads the event, not
// for the classification. The leading '#' wins over whatever follows it, which lets a device
// comment out an event line.
INSTANTIATE_TEST_SUITE_P(Table, ClassifyCases,
                         ::testing::Values(ClassifyCase{"", DeviceLineKind::Blank},
                                           ClassifyCase{" \t", DeviceLineKind::Blank},
                                           ClassifyCase{"# event X 1 0", DeviceLineKind::Comment},
                                           ClassifyCase{"event X 1 0", DeviceLineKind::Event},
                                           ClassifyCase{"event", DeviceLineKind::Event},
                                           ClassifyCase{"events X 1 0", DeviceLineKind::Other},
                                           ClassifyCase{"ok", DeviceLineKind::Ok},
                                           ClassifyCase{"ok output 1 on", DeviceLineKind::Ok},
                                           ClassifyCase{"error no output 9", DeviceLineKind::Error},
                                           ClassifyCase{"OK", DeviceLineKind::Other},
                                           ClassifyCase{"hello", DeviceLineKind::Other}));

TEST(DeviceProtocol, FindsLineBreaksAndShowsThem) {
    // A tab and quotation marks are ordinary command text; refusing them would block valid
    // commands.
    EXPECT_FALSE(DeviceProtocol::HasLineBreak("-SetOutput 1 1\t\"x\""));
    // The third string is built with its length, 3, because a constructor taking only the pointer
    // would stop at the NUL and test plain "a".
    for (std::string command : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)})
        EXPECT_TRUE(DeviceProtocol::HasLineBreak(command));
}

// The limiter is handed its times, so the test moves through a second without sleeping and does
// not depend on the speed of the machine.
TEST(NoteLimiter, AdmitsTenASecondAndCountsTheRest) {
    NoteLimiter limiter;
    const auto start = NoteLimiter::Clock::now();
    // These ten fall at 0 to 9 ms and use up the whole allowance, so the 25 tries at 500 ms are
    // refused and counted.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.Admit(start + i * 1ms));
    for (int i = 0; i < 25; ++i) EXPECT_FALSE(limiter.Admit(start + 500ms));
    EXPECT_EQ(limiter.TakeHeld(), 25u);
    // Taking the count also clears it; otherwise the same held notes would be reported again with
    // the next count.
    EXPECT_EQ(limiter.TakeHeld(), 0u);
    EXPECT_TRUE(limiter.Admit(start + 1s));
}

struct NumberCase {
    const char* line;
    DeviceLineKind kind;
    // When false, the number and text of the row are placeholders and are not compared.
    bool numbered;
    std::uint64_t number;
    const char* text;
};

class NumberCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberCases, TakesTheCommandNumberOutOfAnAnswer) {
    std::uint64_t number = 0;
    std::string text;
    ASSERT_EQ(DeviceProtocol::SplitNumber(GetParam().line, GetParam().kind, number, text),
              GetParam().numbered)
        << GetParam().line;
    // Without a number there is nothing defined to compare in the two output arguments, so the row
    // ends here.
    if (!GetParam().numbered) return;
    EXPECT_EQ(number, GetParam().number);
    EXPECT_EQ(text, GetParam().text);
}

// The number must be the whole second word, directly after an exact "ok" or "error": "12x", "ok12"
// and "okay 1" do not qualify, and neither does the 1 in "ok output 1 on". It is cut out with the
// blanks around it, so "ok\t7\t done" becomes "ok done" with one space. The last row exceeds the
// largest 64-bit value, 18446744073709551615, and must count as unnumbered; a wrapped value could
// name some other command.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberCases,
    ::testing::Values(
        NumberCase{"ok 12 output 1 on", DeviceLineKind::Ok, true, 12, "ok output 1 on"},
        NumberCase{"ok 3", DeviceLineKind::Ok, true, 3, "ok"},
        NumberCase{"ok\t7\t done", DeviceLineKind::Ok, true, 7, "ok done"},
        NumberCase{"error 4 no output 9", DeviceLineKind::Error, true, 4, "error no output 9"},
        NumberCase{"ok", DeviceLineKind::Ok, false, 0, ""},
        NumberCase{"ok output 1 on", DeviceLineKind::Ok, false, 0, ""},
        NumberCase{"ok 12x", DeviceLineKind::Ok, false, 0, ""},
        NumberCase{"ok12 done", DeviceLineKind::Ok, false, 0, ""},
        NumberCase{"okay 1 done", DeviceLineKind::Ok, false, 0, ""},
        NumberCase{"ok 99999999999999999999 x", DeviceLineKind::Ok, false, 0, ""}));

// ---- The zelvane-bridge program ----

// A pseudo-terminal pair standing in for a serial device: the bridge opens the
// slave side by its path, the test is the device on the master side.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_CLOEXEC
        // keeps the master out of programs started later: a copy held open there would stop
        // Close() from hanging up the slave side.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The slave can be opened only after both calls succeed; if a step fails, slavePath stays
        // empty. ptsname returns a buffer that the next call may overwrite, so the path is kept as
        // a string.
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slavePath = ptsname(master);
    }
    // Closing the master hangs up the slave side, which the bridge sees as its device going away.
    // One test destroys the object early for just that purpose.
    ~PseudoTerminal() { Close(); }
    // The object owns the descriptor; a copy would close the same number a second time, perhaps
    // after it had been given to another file.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& SlavePath() const { return slavePath; }
    void Close() {
        if (master >= 0) close(master);
        // Marks the descriptor as gone, so the destructor after an explicit Close() does nothing.
        master = -1;
    }
    void Write(const std::string& bytes) {
        // A short write counts as a failure, since half a line would make later checks misleading.
        // The assertion ends only this method; the calling test carries on.
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The next line the bridge wrote, with its LF; "" after the limit.
    std::string ReadLine(std::chrono::milliseconds limit = 5s) {
        // The end is set once, so bytes that arrive without completing a line do not extend the
        // wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Looks at the bytes already held before waiting. If one read brought "one\ntwo\n",
            // the next call must return "two\n" from here, as poll would report nothing new.
            auto newline = pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending.substr(0, newline + 1);
                pending.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // Also keeps a negative value from poll, which would take it as a wait without end. A
            // rest of under a millisecond is cut to 0 and counts as over.
            if (left.count() <= 0) return "";
            pollfd watch{master, POLLIN, 0};
            // A timeout and an interrupted poll both go round again, and the deadline check above
            // decides which of them ends the wait.
            if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            ssize_t size = read(master, buffer, sizeof buffer);
            // On end of file or an error, such as a slave side nobody has open, the result is ""
            // before the limit is up. A partial line stays in pending.
            if (size <= 0) return "";
            pending.append(buffer, static_cast<std::size_t>(size));
        }
    }
    // True when nothing arrives within the wait.
    bool Quiet(std::chrono::milliseconds wait = 100ms) {
        pollfd watch{master, POLLIN, 0};
        // ReadLine may have read ahead, so an empty terminal alone does not prove silence; pending
        // must be empty too. Only 0 from poll, its timeout, counts as quiet: a hang-up or an error
        // gives false.
        return pending.empty() && poll(&watch, 1, static_cast<int>(wait.count())) == 0;
    }

  private:
    int master = -1;
    std::string slavePath;
    // Bytes read from the master but not yet returned, possibly several lines or part of one.
    std::string pending;
};

// A reply as the client received it: its request, status and text.
void ExpectReply(const RawClient::Answer& answer, std::uint32_t id, bool ok,
                 const std::string& text) {
    // These are expectations, not assertions, so a wrong reply shows all of its differences at
    // once.
    EXPECT_TRUE(answer.received);
    EXPECT_EQ(answer.id, id);
    EXPECT_EQ(answer.ok, ok);
    EXPECT_EQ(answer.text, text);
}

// Gives each test its own directory, bridge process and client. A test starts the bridge first,
// then connects, because the port is known only once the bridge has reported it.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client.SetLogFileName(temp.File("wirelace.txt").c_str());
        // The recorder is the default receiver of events. Tests that drive an event table put
        // their own callback in its place before they open the stream.
        client.SetCallbackFunctionEV(&EventRecorder::Callback, &recorder);
    }

    // Starts zelvane-bridge on a free port with arguments; false if it does not listen.
    bool Start(std::vector<std::string> arguments) {
        // Goes in front because whatever follows --exec and its program belongs to that program;
        // appended, "--port 0" would end up as an argument of the shell. Port 0 lets the system
        // choose, so tests running side by side do not collide.
        arguments.insert(arguments.begin(), {"--port", "0"});
        bridge = std::make_unique<ChildProcess>(ZELVANE_BRIDGE_PATH, arguments);
        // Takes the "listening on" line from the bridge's output, so the first ReadLine in a test
        // gives the first event or command line.
        port = bridge->ReadListeningPort();
        return port != 0;
    }
    // The bridge on the device behind link (a symbolic link to a terminal), open.
    bool StartOnSerial(const PseudoTerminal& terminal, std::vector<std::string> more = {}) {
        // The link has to exist before the bridge starts, as it is the path the bridge is told to
        // open.
        PointLinkAt(terminal);
        std::vector<std::string> arguments{"--serial", link.string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        // Listening does not mean that the device is open. Without this wait, a test's first
        // command could be answered with "device not available".
        return Start(arguments) && bridge->WaitForError("device " + link.string() + " open");
    }
    // As a udev name follows a USB adapter: the link moves to the new terminal at once.
    void PointLinkAt(const PseudoTerminal& terminal) {
        const auto next = temp.Path() / "next";
        // A symbolic link cannot be created over an existing name, so the new one is made beside
        // the old and then renamed over it. The rename replaces the link in one step, leaving no
        // moment at which the bridge finds no link, and frees the name "next" for another call.
        std::filesystem::create_symlink(terminal.SlavePath(), next);
        std::filesystem::rename(next, link);
    }
    std::wstring Address() const { return L"127.0.0.1:" + std::to_wstring(port); }
    bool ConnectAndOpenStream() {
        return client.ConnectToServer(Address().c_str(), true) && client.OpenStream(L"Events");
    }

    // The order of these members matters. The link path is built from temp, so temp comes first.
    // Destruction runs backwards: the client goes before the recorder its callback points to, and
    // the bridge ends before the directory holding its link is removed.
    TempDir temp;
    std::filesystem::path link = temp.Path() / "ttyBox";
    std::unique_ptr<ChildProcess> bridge;
    int port = 0;
    EventRecorder recorder;
    WirelaceClient client;
};

// Asks for the server's objects through the client library, so the names and types checked are
// those a real client would find.
TEST_F(BridgeTest, ServesOneEventObjectAndGreetsAsTheBridge) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal));
    ASSERT_TRUE(client.ConnectToServer(Address().c_str(), true));
    std::vector<std::wstring> names, types;
    ASSERT_TRUE(GetDASObjectsAndTypes(client, names, types));
    EXPECT_EQ(names, std::vector<std::wstring>{L"Events"});
    EXPECT_EQ(types, std::vector<std::wstring>{L"EventAcqEnt"});
}

TEST_F(BridgeTest, SerialPortIsSetRaw8N1AtTheBaudRate) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal, {"--baud", "9600"}));
    // Terminal settings belong to the terminal and not to a descriptor, so a second open of the
    // slave reads what the bridge set. O_NONBLOCK keeps the open from waiting for a carrier
    // signal.
    int slave = open(terminal.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    close(slave);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B9600));
    // CSIZE is a mask over several bits, so the masked value is compared with CS8; testing for a
    // nonzero result would accept other sizes too.
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);
    // With ECHO on, the terminal would send the device's own lines back to it as if they were
    // commands. ICANON and ISIG would hold input back for line editing and turn certain bytes into
    // signals.
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // ICRNL would turn the CR of a CR LF into a second LF and so add an empty line after each
    // line. IXON would take two byte values out of the data for flow control.
    EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), 0u);
    // Output processing could turn LF into CR LF, while the device is meant to get the bytes as
    // written.
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
}

// The whole road on a serial device: an event line becomes a match in Zelvane's
// table, and the response command comes back to the device as a line. With
// --ack the device's answer is the reply; without, "OK" once written.
struct RoadCase {
    const char* name;
    bool ack;
    const char* answer;  // the device's line after the command; none if null
    const wchar_t* reply;
};

class SerialRoad : public BridgeTest, public ::testing::WithParamInterface<RoadCase> {};

// Follows one event through the stream to the table, back as a command over the network, and out
// to the device. The device end is checked first and the client's log after it, because the reply
// is formed only once the line has been written or answered.
TEST_P(SerialRoad, EventBecomesAMatchAndItsCommandReachesTheDevice) {
    PseudoTerminal terminal;
    std::vector<std::string> more;
    if (GetParam().ack) more.push_back("--ack");
    ASSERT_TRUE(StartOnSerial(terminal, more));
    LogCapture log;
    EventProcessor table(client);
    ASSERT_EQ(table.AddEvent(L"Lever", L"1", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-Pulse 2 10"), 0);
    // Replaces the recorder with the table. The callback holds a pointer to this local object,
    // which is why the stream is closed at the end, while the table still exists.
    client.SetCallbackFunctionEV(EventCallback, &table);
    ASSERT_TRUE(ConnectAndOpenStream());

    terminal.Write("event Lever 1 1\r\n");
    EXPECT_EQ(terminal.ReadLine(), "-Pulse 2 10\n");
    // Without --ack the device stays silent and the reply must still come, so the null row proves
    // that the bridge does not wait for an answer.
    if (GetParam().answer) terminal.Write(std::string(GetParam().answer) + "\r\n");
    const std::wstring sent =
        std::wstring(L"Command: -Pulse 2 10 was successfully sent.  reply: ") + GetParam().reply;
    EXPECT_TRUE(WaitFor([&] { return log.Contains(sent); }));
    // Printed in the order things happened: the event, with the one open stream it went to, before
    // the command it caused.
    EXPECT_EQ(bridge->ReadLine(), "event: \"Lever\" 1 1 to 1 stream(s)");
    EXPECT_EQ(bridge->ReadLine(), "command: -Pulse 2 10");
    client.CloseStream(L"Events");
}

INSTANTIATE_TEST_SUITE_P(Table, SerialRoad,
                         ::testing::Values(RoadCase{"WithoutAck", false, nullptr, L"OK"},
                                           RoadCase{"WithAck", true, "ok pulsed", L"ok pulsed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A setup saved as UTF-8 matches the same strings from a device whose lines are
// UTF-8, a character beyond ISO 8859-1 included (it is '?' on both roads).
TEST_F(BridgeTest, Utf8SetupMatchesTheSameStringsFromAUtf8Device) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal));
    LogCapture log;
    EventProcessor table(client);
    CommandProcessor commands(table);
    ConfigFileProcessor files(table, commands);
    // The two rows pulse different outputs, so the command that comes back shows which row
    // matched.
    WriteFileBytes(temp.Path() / "setup.cfg",
                   "-AddEvent \"Caf\xC3\xA9\" \"\" \"\"\n"
                   "\t-AddEventResponse 0 -Pulse 1 10\n"
                   "-AddEvent \"Caf\xC3\xA9 \xE2\x82\xAC\" \"\" \"\"\n"
                   "\t-AddEventResponse 1 -Pulse 2 10\n");
    ASSERT_EQ(files.ProcessScript(temp.File("setup.cfg")), 0);
    client.SetCallbackFunctionEV(EventCallback, &table);
    ASSERT_TRUE(ConnectAndOpenStream());

    terminal.Write("event Caf\xC3\xA9 1 0\n");
    EXPECT_EQ(terminal.ReadLine(), "-Pulse 1 10 \n");  // a setup's response ends in a blank
    terminal.Write("event \"Caf\xC3\xA9 \xE2\x82\xAC\" 1 0\n");
    EXPECT_EQ(terminal.ReadLine(), "-Pulse 2 10 \n");
    // An event that matched both rows would have left a second command here.
    EXPECT_TRUE(terminal.Quiet());
    client.CloseStream(L"Events");
}

TEST_F(BridgeTest, SerialWithAckRepliesWithTheDevicesAnswerInOrder) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal, {"--ack", "--timeout", "300"}));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));

    // Both commands go out before either is answered, and the device must receive both: the bridge
    // does not hold the second back. Answers without numbers are then paired by order, the first
    // with request 10 and the second with 11.
    raw.Send(MessageType::Command, 10, "-SetOutput 1 1");
    raw.Send(MessageType::Command, 11, "-SetOutput 9 1");
    EXPECT_EQ(terminal.ReadLine(), "-SetOutput 1 1\n");
    EXPECT_EQ(terminal.ReadLine(), "-SetOutput 9 1\n");
    // The comment line must not use up a command's turn. If it did, request 10 would get the wrong
    // text and 11 would get the answer meant for 10.
    terminal.Write("# busy\nok output 1 on\nerror no output 9\n");
    auto first = raw.Receive();
    auto second = raw.Receive();
    ExpectReply(first, 10, true, "ok output 1 on");
    ExpectReply(second, 11, false, "error no output 9");

    // Silence: the reply comes after the timeout, and a late answer is not taken
    // for the next command's.
    auto silent = raw.Command("-Quiet");
    EXPECT_TRUE(silent.received);
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.text, "ERROR: no answer from device");
    terminal.Write("ok late\n");
    EXPECT_TRUE(bridge->WaitForError("late device answer skipped: ok late"));
}

// A device that answers late, not at all, or twice, without numbers: once a
// command has gone unanswered the bridge is out of step and refuses commands
// (status 1, nothing reaches the device) until the answer owed comes or the
// device has been silent for a whole timeout. No reply is ever another
// command's answer.
TEST_F(BridgeTest, LateAnswerPutsTheBridgeOutOfStepUntilItComes) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal, {"--ack", "--timeout", "1000"}));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));

    // Command returns only with the reply, so the full timeout passes here. The line the device
    // should have answered is still waiting in the terminal afterwards.
    auto one = raw.Command("one");
    EXPECT_EQ(terminal.ReadLine(), "one\n");
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.text, "ERROR: no answer from device");
    EXPECT_TRUE(bridge->WaitForError("device out of step: no answer to \"one\""));
    auto two = raw.Command("two");  // within the quiet second that follows
    EXPECT_TRUE(two.received);
    EXPECT_FALSE(two.ok);
    EXPECT_EQ(two.text, "ERROR: device out of step");
    EXPECT_TRUE(terminal.Quiet());

    terminal.Write("ok late answer to one\n");
    EXPECT_TRUE(bridge->WaitForError("late device answer skipped: ok late answer to one"));
    // One answer was owed and one came, so the debt is settled and commands are accepted again.
    EXPECT_TRUE(bridge->WaitForError("device back in step: every late answer came"));
    // Sent without waiting for the reply, because the test must first play the device's part; a
    // blocking call here would only run into the timeout.
    raw.Send(MessageType::Command, 40, "three");
    EXPECT_EQ(terminal.ReadLine(), "three\n");
    terminal.Write("ok three done\n");
    auto three = raw.Receive();
    ExpectReply(three, 40, true, "ok three done");

    // The refused command is printed as refused and not as a command, so the output tells what
    // really reached the device.
    EXPECT_EQ(bridge->ReadLine(), "command: one");
    EXPECT_EQ(bridge->ReadLine(), "refused: two (device out of step)");
    EXPECT_EQ(bridge->ReadLine(), "command: three");
}

TEST_F(BridgeTest, MissingAnswerIsGivenUpAfterASilentTimeout) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal, {"--ack", "--timeout", "300"}));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));

    // When "one" times out, two answers are owed. The next line from the device could belong to
    // either command, so "two" is failed as well, with the out-of-step text, instead of being
    // given an answer that might not be its own.
    raw.Send(MessageType::Command, 20, "one");
    raw.Send(MessageType::Command, 21, "two");  // queued behind one: its answer is owed too
    EXPECT_EQ(terminal.ReadLine(), "one\n");
    EXPECT_EQ(terminal.ReadLine(), "two\n");
    auto first = raw.Receive();
    auto second = raw.Receive();
    EXPECT_EQ(first.id, 20u);
    EXPECT_EQ(first.text, "ERROR: no answer from device");
    ExpectReply(second, 21, false, "ERROR: device out of step");

    // Nothing came for a whole timeout, so the bridge writes off both owed answers and "three" can
    // be paired by order again.
    EXPECT_TRUE(bridge->WaitForError("device back in step: 2 answer(s) never came"));
    raw.Send(MessageType::Command, 22, "three");
    EXPECT_EQ(terminal.ReadLine(), "three\n");
    terminal.Write("error three failed\n");
    auto third = raw.Receive();
    ExpectReply(third, 22, false, "error three failed");
}

TEST_F(BridgeTest, SecondAnswerWithNothingWaitingIsSkipped) {
    PseudoTerminal terminal;
    // The long timeout keeps silence out of this test; the surplus answer alone is what is being
    // looked at.
    ASSERT_TRUE(StartOnSerial(terminal, {"--ack", "--timeout", "5000"}));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    raw.Send(MessageType::Command, 30, "one");
    EXPECT_EQ(terminal.ReadLine(), "one\n");
    // Both answers arrive in one write. The second finds no command waiting and must be thrown
    // away at once; kept, it would become the reply to "two".
    terminal.Write("ok one\nok one again\n");
    EXPECT_EQ(raw.Receive().text, "ok one");
    EXPECT_TRUE(
        bridge->WaitForError("device answer with no command waiting, skipped: ok one again"));
    raw.Send(MessageType::Command, 31, "two");
    EXPECT_EQ(terminal.ReadLine(), "two\n");
    terminal.Write("ok two\n");
    auto two = raw.Receive();
    EXPECT_EQ(two.id, 31u);
    EXPECT_EQ(two.text, "ok two");
}

// With --numbered every answer names its command: late, repeated and missing
// answers never reach another command, and nothing needs refusing.
TEST_F(BridgeTest, NumberedAnswersGoToTheirOwnCommandsOnly) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal, {"--ack", "--numbered", "--timeout", "300"}));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));

    auto one = raw.Command("one");  // never answered in time
    // The bridge counts its commands itself, from 1. The clients' own request numbers, 50 and 51
    // here, do not appear on the device's line.
    EXPECT_EQ(terminal.ReadLine(), "1 one\n");
    EXPECT_EQ(one.text, "ERROR: no answer from device");
    // No refusal although "one" went unanswered: a late answer carries its number, so it cannot be
    // mistaken for one of these.
    raw.Send(MessageType::Command, 50, "two");
    raw.Send(MessageType::Command, 51, "three");
    EXPECT_EQ(terminal.ReadLine(), "2 two\n");
    EXPECT_EQ(terminal.ReadLine(), "3 three\n");
    terminal.Write("ok 1 late answer to one\n");  // late
    terminal.Write("error 3 no three\n");         // out of order
    terminal.Write("ok 2 two done\n");
    terminal.Write("ok 2 two done again\n");  // twice
    terminal.Write("ok without a number\n");
    // Replies leave in the order of the device's answers, so request 51 (number 3) comes before 50
    // (number 2). The number is removed on the way: "error 3 no three" arrives as "error no
    // three".
    auto first = raw.Receive();
    auto second = raw.Receive();
    ExpectReply(first, 51, false, "error no three");
    ExpectReply(second, 50, true, "ok two done");
    EXPECT_TRUE(
        bridge->WaitForError("device answer to no command waiting (late or repeated), skipped: ok "
                             "1 late answer to one"));
    EXPECT_TRUE(bridge->WaitForError(
        "device answer to no command waiting (late or repeated), skipped: ok 2 two done again"));
    EXPECT_TRUE(bridge->WaitForError(
        "device answer without a command number, skipped: ok without a number"));
}

TEST_F(BridgeTest, TimestampsBeginEveryLineOfOutput) {
    PseudoTerminal terminal;
    PointLinkAt(terminal);
    bridge = std::make_unique<ChildProcess>(
        ZELVANE_BRIDGE_PATH,
        std::vector<std::string>{"--port", "0", "--timestamps", "--serial", link.string()});
    // Group 1 is the text after the stamp. The whole line must match, so a line lacking the date
    // or the six decimals fails.
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} (.*))");
    std::smatch parts;
    const std::string first = bridge->ReadLine();
    ASSERT_TRUE(std::regex_match(first, parts, stamped)) << first;
    // The match results point into the string that was searched, so the text is copied before
    // parts is used again, and first has to outlive it.
    const std::string listening = parts[1];
    const std::string prefix = "listening on 127.0.0.1:";
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    ASSERT_EQ(listening.rfind(prefix, 0), 0u) << listening;
    port = std::stoi(listening.substr(prefix.size()));
    ASSERT_TRUE(bridge->WaitForError(" device " + link.string() + " open"));
    // Waiting for the text shows only that it came; this checks that a stamp stands directly
    // before it on standard error too.
    EXPECT_TRUE(std::regex_search(bridge->ErrorText(), std::regex(R"(\.\d{6} device )")));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    EXPECT_EQ(raw.Command("-Go").text, "OK");
    const std::string command = bridge->ReadLine();
    ASSERT_TRUE(std::regex_match(command, parts, stamped)) << command;
    EXPECT_EQ(parts[1], "command: -Go");
}

TEST_F(BridgeTest, SerialWithoutAckRepliesOkOnceWritten) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    // The reply is here before the test has read anything from the terminal: OK means written, not
    // received or carried out by the device.
    auto answer = raw.Command("-SetOutput 3 1");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "OK");
    EXPECT_EQ(terminal.ReadLine(), "-SetOutput 3 1\n");
}

TEST_F(BridgeTest, SerialDeviceThatGoesAndComesBackResumes) {
    // Held by pointer so that the test can end the terminal in mid-run and put another in its
    // place.
    auto terminal = std::make_unique<PseudoTerminal>();
    ASSERT_TRUE(StartOnSerial(*terminal));
    ASSERT_TRUE(ConnectAndOpenStream());
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));

    terminal.reset();  // the adapter is pulled out
    ASSERT_TRUE(bridge->WaitForError("device " + link.string() + " lost"));
    // With no device the command fails at once and is not stored. The first line on the new
    // terminal is "-SetOutput 1 0", which shows that this one was not sent later.
    auto meanwhile = raw.Command("-SetOutput 1 1");
    EXPECT_FALSE(meanwhile.ok);
    EXPECT_EQ(meanwhile.text, "ERROR: device not available");

    terminal = std::make_unique<PseudoTerminal>();  // and plugged in again
    PointLinkAt(*terminal);
    ASSERT_TRUE(bridge->WaitForError("device " + link.string() + " open"));
    // The stream was opened once, before the loss, and must deliver this event without the client
    // doing anything.
    terminal->Write("event Back 5 6\n");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }));
    EXPECT_STREQ(recorder.Records()[0].eventString, "Back");
    EXPECT_EQ(raw.Command("-SetOutput 1 0").text, "OK");
    EXPECT_EQ(terminal->ReadLine(), "-SetOutput 1 0\n");
}

struct RefusedCase {
    const char* name;
    // A std::string and not a character pointer, because one row has a NUL inside.
    std::string command;
};

class LineBreakRefusal : public BridgeTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(LineBreakRefusal, IsRefusedWithStatusOneAndNothingReachesTheDevice) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    auto answer = raw.Command(GetParam().command);
    EXPECT_TRUE(answer.received);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "ERROR: command contains a line break");
    // Not even the part before the break may be written; a device could carry that part out as a
    // command of its own.
    EXPECT_TRUE(terminal.Quiet());
    EXPECT_EQ(raw.Command("-After").text, "OK");
    EXPECT_EQ(terminal.ReadLine(), "-After\n");
    // The refused text is printed escaped, since its line break would otherwise split this output
    // line in two.
    EXPECT_EQ(bridge->ReadLine(), "refused: " + PrintablePeerText(GetParam().command) +
                                      " (command contains a line break)");
    EXPECT_EQ(bridge->ReadLine(), "command: -After");
}

// A break at the very end is refused as well, not trimmed. The Nul row gives its length, 15:
// twelve characters, the NUL, a blank and "1".
INSTANTIATE_TEST_SUITE_P(Table, LineBreakRefusal,
                         ::testing::Values(RefusedCase{"Lf", "-SetOutput 1 1\n-SetOutput 2 1"},
                                           RefusedCase{"Cr", "-SetOutput 1 1\r"},
                                           RefusedCase{"CrLf", "\r\n"},
                                           RefusedCase{"Nul", std::string("-SetOutput 1\0 1", 15)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, LineBreakRefusalReachesTheClientLibrary) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal));
    ASSERT_TRUE(client.ConnectToServer(Address().c_str(), true));
    std::wstring reply;
    // True here means that a reply came, not that the command was accepted; a caller has to look
    // at the text to see the refusal.
    ASSERT_TRUE(SendCommand(client, L"-A\n-B", reply));
    EXPECT_EQ(reply, L"ERROR: command contains a line break");
    EXPECT_TRUE(terminal.Quiet());
}

TEST_F(BridgeTest, CommentsAreIgnoredOtherLinesReportedAndLongLinesDropped) {
    PseudoTerminal terminal;
    ASSERT_TRUE(StartOnSerial(terminal));
    ASSERT_TRUE(ConnectAndOpenStream());
    terminal.Write("# comment from the box\n");
    terminal.Write("hello there\n");
    // 5000 bytes are past the 4096 limit, and the line after it must still be read as a line of
    // its own.
    terminal.Write(std::string(5000, 'x') + "\n");
    terminal.Write("event Bad x 1\n");
    terminal.Write("event \"Good one\" 1 2\n");
    // The good event is written last and the lines are handled in order, so once it arrives the
    // others have been dealt with. A count of 1 also shows that the "Bad" event was not delivered.
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }));
    EXPECT_STREQ(recorder.Records()[0].eventString, "Good one");
    EXPECT_TRUE(bridge->WaitForError("device line skipped: hello there"));
    EXPECT_TRUE(bridge->WaitForError("over 4096 bytes was dropped"));
    EXPECT_TRUE(bridge->WaitForError("device event line skipped"));
    EXPECT_EQ(bridge->ErrorText().find("comment from the box"), std::string::npos);
}

// ---- --exec ----

TEST_F(BridgeTest, ExecProgramIsTheDeviceAndItsErrorsArePassedOn) {
    // The options for the bridge come before --exec and the rest is the program's. The loop
    // answers each command with "ok got", which makes the command as the device saw it visible in
    // the reply.
    ASSERT_TRUE(Start({"--ack", "--exec", "/bin/sh", "-c",
                       "echo 'warming up' >&2; echo 'event Go 7 1'; "
                       "while read line; do echo \"ok got $line\"; done"}));
    EXPECT_TRUE(bridge->WaitForError("sh: warming up"));
    ASSERT_TRUE(ConnectAndOpenStream());
    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-A \"b c\"", reply));
    EXPECT_EQ(reply, L"ok got -A \"b c\"");
}

TEST_F(BridgeTest, ExecArgumentsReachTheProgramWithoutAShell) {
    // Holds characters a shell would split at or expand. In the call below, "sh" after the script
    // becomes $0 and this string $1, so it comes back unchanged only if no second shell has read
    // it.
    const std::string tricky = "a b;$HOME*'";
    ASSERT_TRUE(
        Start({"--exec", "/bin/sh", "-c",
               "while read line; do printf 'event \"%s\" 1 0\\n' \"$1\"; done", "sh", tricky}));
    ASSERT_TRUE(ConnectAndOpenStream());
    std::wstring reply;
    // The program sends its event only on a command, so the stream is certain to be open by then
    // and the event cannot be missed.
    ASSERT_TRUE(SendCommand(client, L"-Go", reply));
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }));
    EXPECT_EQ(std::string(recorder.Records()[0].eventString), "a b;$HOME*'");
}

TEST_F(BridgeTest, ExecProgramThatNeverAnswersTimesOut) {
    ASSERT_TRUE(Start({"--ack", "--timeout", "200", "--exec", "/bin/cat"}));
    // cat writes each command back: a line that is no answer, reported and skipped.
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    auto answer = raw.Command("-Hello");
    // Only an "ok" or "error" line can be an answer. The echoed "-Hello" is neither, so it leaves
    // the command waiting until the 200 ms are over.
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "ERROR: no answer from device");
    EXPECT_TRUE(bridge->WaitForError("device line skipped: -Hello"));
}

TEST_F(BridgeTest, ExecProgramThatEndsEndsTheBridgeWithOne) {
    ASSERT_TRUE(Start({"--exec", "/bin/sh", "-c", "read line; echo 'bye' >&2; exit 3"}));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    EXPECT_EQ(raw.Command("-Stop").text, "OK");
    EXPECT_TRUE(bridge->WaitForError("sh: bye"));
    EXPECT_TRUE(bridge->WaitForError("sh exited with status 3"));
    // The program's status 3 is reported as text, while the bridge itself ends with 1.
    EXPECT_EQ(bridge->Wait(), 1);
}

TEST_F(BridgeTest, ExecProgramThatCannotStartEndsTheBridgeWithOne) {
    // Started directly and not through Start, which expects a listening port; here the end of the
    // process is what counts.
    bridge = std::make_unique<ChildProcess>(
        ZELVANE_BRIDGE_PATH,
        std::vector<std::string>{"--port", "0", "--exec", "no-such-program-here"});
    EXPECT_TRUE(bridge->WaitForError("cannot start no-such-program-here"));
    EXPECT_EQ(bridge->Wait(), 1);
}

// A client that opens the stream and stops reading while the device writes
// events as fast as it can is dropped; the bridge lives on and answers others.
TEST_F(BridgeTest, DropsAClientThatStopsReadingWhileTheDeviceFloodsEvents) {
    // The first read holds the flood back until the stalled client has its stream. The closing cat
    // takes in later commands and keeps the program alive, since its end would end the bridge as
    // well.
    ASSERT_TRUE(Start({"--exec", "/bin/sh", "-c",
                       "read line; yes 'event Flood 1 2' | head -n 200000; exec cat >/dev/null"}));
    RawClient stalled, other;
    ASSERT_TRUE(stalled.Connect(port));
    ASSERT_TRUE(stalled.OpenStream("Events"));
    ASSERT_TRUE(other.Connect(port));
    EXPECT_TRUE(other.Command("-Flood").ok);
    EXPECT_TRUE(bridge->WaitForError("client does not read; dropped", 120s));
    EXPECT_TRUE(stalled.WaitForClose(10s));
    // The bridge's output is taken in while it answers, or its printing would stall it.
    auto answer = std::async(std::launch::async, [&] { return other.Command("-StillThere"); });
    while (answer.wait_for(10ms) != std::future_status::ready) bridge->ErrorText();
    // The flooding device is still connected too: without --ack, a reply that is ok means the
    // command could be written to it.
    EXPECT_TRUE(answer.get().ok);
}

// The bridge's notes about a device's junk lines: how many it showed, those of
// them that are not as expected, and how many it held back, by its counts.
struct JunkNotes {
    std::size_t shown = 0;
    std::size_t held = 0;
    std::vector<std::string> unexpected;
};

// Counts from zero over the whole text each time, so it can be called repeatedly on growing output
// without adding the same notes twice. A last line still lacking its LF is left for the next call.
JunkNotes ReadJunkNotes(const std::string& errors, const std::string& expected) {
    JunkNotes notes;
    std::size_t at = 0;
    for (std::size_t end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = errors.substr(at, end - at);
        if (line.rfind("device line skipped: ", 0) == 0) {
            ++notes.shown;
            if (line != expected) notes.unexpected.push_back(line);
        } else if (line.find(" more notes not shown") != std::string::npos) {
            // The conversion reads the digits at the start of the line and stops at the blank, so
            // "37 more notes not shown" adds 37.
            notes.held += std::stoul(line);
        }
    }
    return notes;
}

// A device writing junk as fast as it can: its lines are reported at most ten a
// second, escaped and cut, and the count of the rest adds up to every line.
TEST_F(BridgeTest, JunkFromTheDeviceIsReportedTenASecondEscapedAndCut) {
    constexpr std::size_t kLines = 20000;
    // printf repeats its format for each argument, so the numbers from seq give 20000 lines. Each
    // is 17 bytes of text and control bytes plus a number padded to 4000 digits, 4017 in all:
    // under the 4096 limit, so it is reported as junk and not dropped as too long.
    ASSERT_TRUE(Start({"--exec", "/bin/sh", "-c",
                       "printf 'junk\\033]0;owned\\007 \\377 %04000d\\n' $(seq " +
                           std::to_string(kLines) + "); exec cat >/dev/null"}));
    // The cut is made at 200 of the device's bytes, counted before escaping: the first 17 and then
    // 183 digits. The number itself, at most five digits, sits at the far end, so every line gives
    // this same note.
    const std::string expected = "device line skipped: junk\\x1b]0;owned\\x07 \\xff " +
                                 std::string(183, '0') + "... (4017 bytes)";
    // The count of the last lines held back comes within a second of the last of
    // them, however long the bridge took to read them all.
    JunkNotes notes;
    EXPECT_TRUE(WaitFor(
        [&] {
            notes = ReadJunkNotes(bridge->ErrorText(), expected);
            // Uses >= so that counting too much ends the wait as well; the exact comparison at the
            // end then catches it.
            return notes.shown + notes.held >= kLines;
        },
        60s))
        << notes.shown << " shown, " << notes.held << " held back";
    const std::string errors = bridge->ErrorText();
    EXPECT_EQ(errors.find('\x1b'), std::string::npos);
    EXPECT_EQ(errors.find('\xff'), std::string::npos);
    EXPECT_EQ(notes.unexpected, std::vector<std::string>());
    // The first second alone allows ten notes, so fewer would mean that lines were held back too
    // early.
    EXPECT_GE(notes.shown, 10u);
    EXPECT_EQ(notes.shown + notes.held, kLines);
}

TEST_F(BridgeTest, RefusesBadOptions) {
    // The first element spells out its type because the type of the list is deduced from it; the
    // bare braces after it have none of their own. Among the rows are two devices at once,
    // --numbered without --ack, and a port above 65535.
    for (std::vector<std::string> arguments : {std::vector<std::string>{},
                                               {"--serial", "/dev/null", "--exec", "cat"},
                                               {"--exec"},
                                               {"--baud", "9600", "--exec", "cat"},
                                               {"--serial", "x", "--baud", "12"},
                                               {"--timeout", "10", "--serial", "x"},
                                               {"--numbered", "--serial", "x"},
                                               {"--port", "70000", "--serial", "x"}}) {
        ChildProcess process(ZELVANE_BRIDGE_PATH, arguments);
        // Status 2 marks bad options, apart from the 1 used when the device program fails.
        EXPECT_EQ(process.Wait(), 2) << ::testing::PrintToString(arguments);
    }
}

// ---- The example adapter, end to end ----

TEST_F(BridgeTest, ExampleTtlBoxDrivesTheTableThroughTheRealClient) {
    // --period stands after the program and so goes to the script, not to the bridge.
    ASSERT_TRUE(
        Start({"--ack", "--exec", ZELVANE_EXAMPLES_DIR "/bridge/ttl_box.py", "--period", "0.02"}));
    EXPECT_TRUE(bridge->WaitForError("ttl_box.py: TTL box ready"));
    LogCapture log;
    EventProcessor table(client);
    ASSERT_EQ(table.AddEvent(L"Lick", L"2", L"1"), 0);  // input 2 rising
    ASSERT_EQ(table.AddResponse(0, L"-Pulse 3 5"), 0);
    client.SetCallbackFunctionEV(EventCallback, &table);
    ASSERT_TRUE(ConnectAndOpenStream());
    ASSERT_TRUE(WaitFor([&] {
        return log.Contains(L"Command: -Pulse 3 5 was successfully sent.  reply: ok pulse 3 5 ms");
    }));
    // With the stream closed, further events no longer send "-Pulse 3 5" in between the commands
    // below.
    client.CloseStream(L"Events");

    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-SetOutput 2 1", reply));
    EXPECT_EQ(reply, L"ok output 2 on");
    ASSERT_TRUE(SendCommand(client, L"-Outputs", reply));
    // One digit for each output, the first on the left, so output 2 alone gives 0100.
    EXPECT_EQ(reply, L"ok outputs 0100");
    ASSERT_TRUE(SendCommand(client, L"-Explode", reply));
    EXPECT_EQ(reply, L"error unknown command: -Explode");
}

TEST_F(BridgeTest, ExampleTtlBoxAnswersNumberedCommands) {
    // --numbered appears twice on purpose: the first tells the bridge to number its commands, the
    // second tells the script to expect and return the numbers. The replies checked below are
    // without them, as the bridge takes them out.
    ASSERT_TRUE(Start({"--ack", "--numbered", "--exec", ZELVANE_EXAMPLES_DIR "/bridge/ttl_box.py",
                       "--numbered", "--count", "0", "--period", "3600"}));
    EXPECT_TRUE(bridge->WaitForError("ttl_box.py: TTL box ready"));
    ASSERT_TRUE(client.ConnectToServer(Address().c_str(), true));
    std::wstring reply;
    ASSERT_TRUE(SendCommand(client, L"-SetOutput 4 1", reply));
    EXPECT_EQ(reply, L"ok output 4 on");
    ASSERT_TRUE(SendCommand(client, L"-Outputs", reply));
    EXPECT_EQ(reply, L"ok outputs 0001");
    ASSERT_TRUE(SendCommand(client, L"-Explode", reply));
    EXPECT_EQ(reply, L"error unknown command: -Explode");
}

}  // namespace

namespace {

// A burst of a device's events shows a bounded number of event lines, and a count
// of the rest, which add up to the burst; a line of its standard error too long
// to show is noted, not dropped in silence.
TEST_F(BridgeTest, ABurstShowsAFewEventLinesAndCountsTheRest) {
    constexpr int kBurst = 2000;
    // Writes the events first, then 5000 times "x" and a line end to standard error. The final
    // sleep keeps the program running, because the bridge ends when its program does.
    const std::string program = "awk 'BEGIN { for (i = 0; i < " + std::to_string(kBurst) +
                                "; ++i) print \"event Burst 1 1\" }'; "
                                "head -c 5000 /dev/zero | tr '\\0' x >&2; echo >&2; exec sleep 60";
    ASSERT_TRUE(Start({"--exec", "/bin/sh", "-c", program}));
    int shown = 0, counted = 0;
    // Leaves as soon as shown and counted lines cover the burst. If some were lost, ReadLine runs
    // out after ten seconds and the assertion ends the test with both sums.
    while (shown + counted < kBurst) {
        const std::string line = bridge->ReadLine(std::chrono::seconds(10));
        ASSERT_FALSE(line.empty()) << shown << " shown, " << counted << " counted";
        // No client has opened a stream, hence 0; the events are printed all the same.
        if (line == "event: \"Burst\" 1 1 to 0 stream(s)") {
            ++shown;
        } else if (line.rfind("events: ", 0) == 0) {
            // Skips the 8 characters of "events: " and reads the number that follows.
            counted += std::stoi(line.substr(8));
        }
    }
    // The loop also ends when the sum overshoots, so this is the check that no event was both
    // shown and counted.
    EXPECT_EQ(shown + counted, kBurst);
    // A tenth of the burst is 200 lines, which 20 a second reach only after ten seconds, so a slow
    // machine has room to spare.
    EXPECT_LT(shown, kBurst / 10) << "at most 20 a second";
    EXPECT_TRUE(
        bridge->WaitForError("a line of more than 4096 bytes on its standard error was "
                             "not shown"));
}

}  // namespace
