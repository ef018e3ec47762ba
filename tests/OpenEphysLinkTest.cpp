// The Open Ephys link: its reading of Event Broadcaster's messages and Network
// Events' replies alone, then the whole road as a lab runs it, every part a
// process of its own: the Open Ephys double (tests/open_ephys_double.py, run by
// Debian's python3 with its zmq module), zelvane-bridge --open-ephys in front of
// it, and the real client or zelvane-run with a setup and a session record.
#include "bridge/OpenEphysProtocol.h"

#include "client/WirelaceClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using VymWirelace::WirelaceClient;

namespace {

// ---- Event Broadcaster's messages and Network Events' replies ----

std::string Type(unsigned value) {
    return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

const std::string kTtlLine3Rising =
    R"({"event_type":"ttl","stream":"example_data","source_node":100,"sample_rate":30000.0,)"
    R"("channel_name":"TTL Line 4","sample_number":120034,"line":3,"state":true})";
const std::string kSpikeTT3Sorted2 =
    R"({"event_type":"spike","stream":"example_data","source_node":102,"electrode":"TT3",)"
    R"("num_channels":4,"sample_rate":30000.0,"sample_number":9,"sorted_id":2,"amp1":61.2})";

struct ReadCase {
    const char* name;
    std::vector<std::string> frames;
    bool read;
    SimEvent event;       // when read
    const char* whyPart;  // when not
};

class ReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCases, MapsTtlsAndSpikesAndSaysWhyTheRestIsNotRead) {
    SimEvent event;
    std::string why;
    ASSERT_EQ(OpenEphysProtocol::ReadEvent(GetParam().frames, event, why), GetParam().read) << why;
    if (GetParam().read) {
        EXPECT_EQ(event.text, GetParam().event.text);
        EXPECT_EQ(event.id, GetParam().event.id);
        EXPECT_EQ(event.ttl, GetParam().event.ttl);
    } else {
        EXPECT_NE(why.find(GetParam().whyPart), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadCases,
    ::testing::Values(
        ReadCase{"TtlRising", {Type(0), kTtlLine3Rising}, true, {"TTL", 4, 1}, ""},
        ReadCase{"TtlFallingLine0",
                 {Type(0), R"({"event_type":"ttl","line":0,"state":false})"},
                 true,
                 {"TTL", 1, 0},
                 ""},
        ReadCase{"Spike", {Type(1), kSpikeTT3Sorted2}, true, {"Spike", 3, 2}, ""},
        ReadCase{"SpikeUnnamedUnsorted",
                 {Type(1), R"({"event_type":"spike","electrode":"Probe","sorted_id":0})"},
                 true,
                 {"Spike", 0, 0},
                 ""},
        ReadCase{"BinaryFormat", {Type(0), std::string("\0\2\0\0\1\0", 6)}, false, {}, "not JSON"},
        ReadCase{
            "UnknownType", {Type(7), R"({"event_type":"x"})"}, false, {}, "unknown event type 7"},
        ReadCase{"TypeOfThreeBytes", {std::string(3, '\0'), kTtlLine3Rising}, false, {}, "3 bytes"},
        ReadCase{"OneFrame", {Type(0)}, false, {}, "1 frames"},
        ReadCase{"NotJson", {Type(0), "{line: 3"}, false, {}, "not JSON"},
        ReadCase{"JsonArray", {Type(0), "[1,2]"}, false, {}, "not JSON"},
        ReadCase{
            "NoLine", {Type(0), R"({"event_type":"ttl","state":true})"}, false, {}, "\"line\""},
        ReadCase{"NoState", {Type(0), R"({"event_type":"ttl","line":2})"}, false, {}, "\"state\""},
        ReadCase{"LineTooHigh",
                 {Type(0), R"({"event_type":"ttl","line":65535,"state":true})"},
                 false,
                 {},
                 "\"line\""},
        ReadCase{"TypeDisagrees", {Type(1), kTtlLine3Rising}, false, {}, "\"spike\""},
        ReadCase{"NoSortedId",
                 {Type(1), R"({"event_type":"spike","electrode":"TT1"})"},
                 false,
                 {},
                 "sorted_id"},
        ReadCase{"TooLong",
                 {Type(0), std::string(OpenEphysProtocol::kMaxJsonBytes + 1, ' ')},
                 false,
                 {},
                 "bytes, over"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenEphysProtocol, TellsSuccessFromNotHandledAndInvalidChannel) {
    for (const char* reply : {"TTLHandled: Line=1 State=1", "StartedRecording",
                              "StoppedAcquisition", "1", "0", "/data/2026-12-17_10-01-02"})
        EXPECT_TRUE(OpenEphysProtocol::IsSuccess(reply)) << reply;
    for (const char* reply : {"NotHandled", "InvalidChannel", ""})
        EXPECT_FALSE(OpenEphysProtocol::IsSuccess(reply)) << reply;
}

TEST(OpenEphysProtocol, ElectrodeNumberIsTheNumberAtTheEndOfItsName) {
    EXPECT_EQ(OpenEphysProtocol::ElectrodeNumber("Electrode 12"), 12);
    EXPECT_EQ(OpenEphysProtocol::ElectrodeNumber("TT3"), 3);
    EXPECT_EQ(OpenEphysProtocol::ElectrodeNumber("Stereotrode 1"), 1);
    EXPECT_EQ(OpenEphysProtocol::ElectrodeNumber("Probe"), 0);
    EXPECT_EQ(OpenEphysProtocol::ElectrodeNumber("SE 65536"), 0);
    EXPECT_EQ(OpenEphysProtocol::ElectrodeNumber(""), 0);
}

// ---- The road: the double, the bridge, a client ----

// A loopback port nobody listens on at the moment it is asked for.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The Open Ephys double as a process, and its log.
class OpenEphysDouble {
  public:
    // ports 0: free ones, which the double names.
    OpenEphysDouble(const std::filesystem::path& log, int eventsPort, int commandsPort,
                    std::vector<std::string> more = {})
        : log(log) {
        std::vector<std::string> arguments{ZELVANE_OPEN_EPHYS_DOUBLE,
                                           "--events-port",
                                           std::to_string(eventsPort),
                                           "--commands-port",
                                           std::to_string(commandsPort),
                                           "--log",
                                           log.string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        process = std::make_unique<ChildProcess>(ZELVANE_ZMQ_PYTHON, arguments);
        events = PortFrom(process->ReadLine(10s), "events on ");
        commands = PortFrom(process->ReadLine(10s), "commands on ");
        ready = process->ReadLine(10s) == "ready";
    }
    bool Ready() const { return ready && events != 0 && commands != 0; }
    void Do(const std::string& line) { process->WriteLine(line); }
    // Ends it as a closed GUI ends: its sockets go with it.
    void Quit() {
        process->WriteLine("quit");
        process->Wait(10s);
    }
    std::string Errors() { return process->ErrorText(); }

    // The log's lines, each without its time: "command TTL Line=1 State=1".
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& entry : Entries()) lines.push_back(entry.second);
        return lines;
    }
    // The log's lines with their times in microseconds.
    std::vector<std::pair<std::int64_t, std::string>> Entries() const {
        std::vector<std::pair<std::int64_t, std::string>> entries;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const auto blank = line.find(' ');
            if (blank == std::string::npos) continue;
            entries.emplace_back(std::stoll(line.substr(0, blank)), line.substr(blank + 1));
        }
        return entries;
    }
    int Count(const std::string& line) const {
        int count = 0;
        for (const std::string& logged : Lines()) count += logged == line ? 1 : 0;
        return count;
    }
    // Waits until the log holds line at least times times.
    bool WaitForLog(const std::string& line, int times = 1) const {
        return WaitFor([&] { return Count(line) >= times; }, 20s);
    }

    int events = 0;
    int commands = 0;

  private:
    static int PortFrom(const std::string& line, const std::string& prefix) {
        if (line.rfind(prefix, 0) != 0) return 0;
        return std::atoi(line.c_str() + prefix.size());
    }

    std::filesystem::path log;
    std::unique_ptr<ChildProcess> process;
    bool ready = false;
};

class OpenEphysRoad : public ::testing::Test {
  protected:
    // zelvane-bridge --open-ephys on the double's ports; false when it does not listen.
    bool StartBridge(int eventsPort, int commandsPort, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--port",          "0",
                                           "--open-ephys",    "127.0.0.1",
                                           "--events-port",   std::to_string(eventsPort),
                                           "--commands-port", std::to_string(commandsPort)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        bridge = std::make_unique<ChildProcess>(ZELVANE_BRIDGE_PATH, arguments);
        port = bridge->ReadListeningPort();
        return port != 0;
    }
    // The double and the bridge, the bridge subscribed to the double's events.
    bool StartBoth(std::vector<std::string> doubleOptions = {},
                   std::vector<std::string> bridgeOptions = {}) {
        oe = std::make_unique<OpenEphysDouble>(temp.Path() / "open-ephys.log", 0, 0,
                                               std::move(doubleOptions));
        return oe->Ready() && StartBridge(oe->events, oe->commands, std::move(bridgeOptions)) &&
               bridge->WaitForError("Event Broadcaster connected", 20s) &&
               oe->WaitForLog("subscribed");
    }
    // The real client with its stream open, recording the events.
    bool OpenStream() {
        client.SetLogFileName(temp.File("wirelace.txt").c_str());
        client.SetCallbackFunctionEV(&EventRecorder::Callback, &recorder);
        const std::wstring server = L"127.0.0.1:" + std::to_wstring(port);
        return client.ConnectToServer(server.c_str(), true) && client.OpenStream(L"Events") &&
               bridge->WaitForError("stream opened: Events", 20s);
    }
    std::unique_ptr<ChildProcess> StartRun(const std::string& setup) {
        WriteFileBytes(temp.Path() / "setup.cfg", setup);
        return std::make_unique<ChildProcess>(
            ZELVANE_RUN_PATH,
            std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(port), "--record",
                                     (temp.Path() / "record.jsonl").string(), "--log-dir",
                                     temp.Path().string(), (temp.Path() / "setup.cfg").string()});
    }
    // The session record's lines of type, in the order of their time_us (lines
    // of different events' runs may be written out of order).
    std::vector<nlohmann::json> ReadRecord(const std::string& type) {
        std::vector<nlohmann::json> lines;
        std::ifstream in(temp.Path() / "record.jsonl");
        for (std::string text; std::getline(in, text);) {
            nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
            EXPECT_FALSE(line.is_discarded()) << text;
            if (!line.is_discarded() && line["type"] == type) lines.push_back(std::move(line));
        }
        std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
            return a["time_us"].template get<std::int64_t>() <
                   b["time_us"].template get<std::int64_t>();
        });
        return lines;
    }

    TempDir temp;
    std::unique_ptr<OpenEphysDouble> oe;
    std::unique_ptr<ChildProcess> bridge;
    int port = 0;
    EventRecorder recorder;
    WirelaceClient client;
};

// Every command gets Network Events' reply as its text; NotHandled and
// InvalidChannel have status 1. The requests go in order, so the table is a
// session: the second StartRecord finds the recording started.
TEST_F(OpenEphysRoad, EveryCommandGetsNetworkEventsReplyWithItsStatus) {
    ASSERT_TRUE(StartBoth());
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    struct Exchange {
        const char* command;
        bool ok;
        const char* reply;
    };
    const Exchange session[] = {
        {"IsAcquiring", true, "0"},
        {"TTL Line=2 State=1", true, "TTLHandled: Line=2 State=1"},
        {"StartRecord CreateNewDir=1", true, "StartedRecording"},
        {"StartRecord", false, "NotHandled"},
        {"isrecording", true, "1"},
        {"GetRecordingNumber", true, "1"},
        {"GetRecordingPath", true, "/data/open-ephys"},
        {"TTL Line=300 State=1", false, "InvalidChannel"},
        {"-SetOutput 1 1", false, "NotHandled"},
        {"StopRecord", true, "StoppedRecording"},
        {"StopAcquisition", true, "StoppedAcquisition"},
    };
    for (const Exchange& exchange : session) {
        const RawClient::Answer answer = raw.Command(exchange.command);
        EXPECT_TRUE(answer.received) << exchange.command;
        EXPECT_EQ(answer.ok, exchange.ok) << exchange.command;
        EXPECT_EQ(answer.text, exchange.reply) << exchange.command;
    }
    // Network Events reads requests up to 64,000 bytes: a longer one is not sent.
    const RawClient::Answer tooLong = raw.Command("TTL " + std::string(64000, 'x'));
    EXPECT_FALSE(tooLong.ok);
    EXPECT_EQ(tooLong.text, OpenEphysProtocol::kTooLong);
    EXPECT_EQ(raw.Command("GetNodeID").text, "101");
    // The TTL before the recording was acknowledged, but made no event: the GUI
    // was not acquiring.
    EXPECT_EQ(oe->Count("published ttl 1 1"), 0);
    EXPECT_EQ(bridge->ReadLine(), "command: IsAcquiring");
    EXPECT_EQ(bridge->ReadLine(), "reply: 0");
}

// TTLs and spikes reach the client as records: TTL, line + 1, state; Spike,
// electrode number, sorted id.
TEST_F(OpenEphysRoad, TtlsAndSpikesBecomeRecords) {
    ASSERT_TRUE(StartBoth({"--acquiring"}));
    ASSERT_TRUE(OpenStream());
    oe->Do("ttl 3 1");
    oe->Do("ttl 3 0");
    oe->Do("spike TT3 2");
    oe->Do("spike Electrode12 0");
    oe->Do("spike Probe 5");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 5; }, 20s)) << bridge->ErrorText();
    struct Expected {
        const char* text;
        std::uint16_t id, ttl;
    };
    const Expected expected[] = {
        {"TTL", 4, 1}, {"TTL", 4, 0}, {"Spike", 3, 2}, {"Spike", 12, 0}, {"Spike", 0, 5}};
    const auto records = [&] {
        std::lock_guard guard(recorder.lock);
        return recorder.records;
    }();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_STREQ(records[i].eventString, expected[i].text) << i;
        EXPECT_EQ(records[i].eventID, expected[i].id) << i;
        EXPECT_EQ(records[i].ttlValue, expected[i].ttl) << i;
    }
    client.CloseStream(L"Events");
}

// The lab's setup on the whole road: TTL line 4 rising starts the recording and
// pulses line 1 for 10 ms; a spike of electrode 3, unit 2 sends a command the
// GUI does not know. zelvane-run records every reply with its status.
TEST_F(OpenEphysRoad, SetupStartsTheRecordingAndPulsesALine) {
    ASSERT_TRUE(StartBoth());
    auto run = StartRun(
        "-AddEvent \"TTL\" \"4\" \"1\"\r\n"
        "\t-AddEventResponse 0 StartRecord\r\n"
        "\t-AddEventResponse 0 TTL Line=1 State=1\r\n"
        "\t-AddEventResponse 0 -delay 10\r\n"
        "\t-AddEventResponse 0 TTL Line=1 State=0\r\n"
        "-AddEvent \"Spike\" \"3\" \"2\"\r\n"
        "\t-AddEventResponse 1 Marker\r\n");
    ASSERT_TRUE(bridge->WaitForError("stream opened: Events", 20s))
        << bridge->ErrorText() << run->ErrorText();

    oe->Do("ttl 3 1");
    ASSERT_TRUE(oe->WaitForLog("command TTL Line=1 State=0")) << bridge->ErrorText();
    // The spikes of other units and electrodes match nothing.
    oe->Do("spike TT3 1");
    oe->Do("spike TT4 2");
    oe->Do("spike TT3 2");
    ASSERT_TRUE(oe->WaitForLog("command Marker"));
    // Recording already: this StartRecord is not handled, and the pulse still goes.
    oe->Do("ttl 3 1");
    ASSERT_TRUE(oe->WaitForLog("command TTL Line=1 State=0", 2));
    kill(run->Pid(), SIGTERM);
    EXPECT_EQ(run->Wait(20s), 0) << run->ErrorText();

    // The double's log: the commands in order, the pulse at least 10 ms long.
    std::vector<std::pair<std::int64_t, std::string>> commands;
    for (const auto& entry : oe->Entries())
        if (entry.second.rfind("command ", 0) == 0) commands.push_back(entry);
    const std::vector<std::string> expected{
        "command StartRecord",        "command TTL Line=1 State=1",
        "command TTL Line=1 State=0", "command Marker",
        "command StartRecord",        "command TTL Line=1 State=1",
        "command TTL Line=1 State=0"};
    ASSERT_EQ(commands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(commands[i].second, expected[i]);
    for (std::size_t rise : {1u, 5u}) {
        const auto pulse = commands[rise + 1].first - commands[rise].first;
        EXPECT_GE(pulse, 10000) << "the pulse's pause was shorter than the -delay";
        EXPECT_LT(pulse, 10'000'000) << "generous: the pause ends";
    }
    // The TTL the GUI made while recording came back as an event too.
    EXPECT_GE(oe->Count("published ttl 0 1"), 1);

    // The session record: every reply and its status.
    struct Sent {
        const char* command;
        const char* reply;
        int status;
    };
    const Sent sent[] = {{"StartRecord", "StartedRecording", 0},
                         {"TTL Line=1 State=1", "TTLHandled: Line=1 State=1", 0},
                         {"TTL Line=1 State=0", "TTLHandled: Line=1 State=0", 0},
                         {"Marker", "NotHandled", 1},
                         {"StartRecord", "NotHandled", 1},
                         {"TTL Line=1 State=1", "TTLHandled: Line=1 State=1", 0},
                         {"TTL Line=1 State=0", "TTLHandled: Line=1 State=0", 0}};
    const std::vector<nlohmann::json> recorded = ReadRecord("command");
    const std::vector<nlohmann::json> matches = ReadRecord("match");
    ASSERT_EQ(recorded.size(), std::size(sent));
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        std::string command = recorded[i]["command"];
        command.erase(command.find_last_not_of(' ') + 1);
        EXPECT_EQ(command, sent[i].command) << i;
        EXPECT_EQ(recorded[i]["sent"], true) << i;
        EXPECT_EQ(recorded[i]["reply"], sent[i].reply) << i;
        EXPECT_EQ(recorded[i]["status"], sent[i].status) << i;
    }
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[1]["string"], "Spike");
    EXPECT_EQ(matches[1]["id"], 3);
    EXPECT_EQ(matches[1]["ttl"], 2);
}

// The example setup of docs/open-ephys.md does what the page says: TTL line 3
// rising starts the recording and pulses line 1; unit 1 on electrode 2 pulses
// line 2; line 4 falling stops the recording.
TEST_F(OpenEphysRoad, ExampleSetupDoesWhatItsPageSays) {
    ASSERT_TRUE(StartBoth());
    auto run = std::make_unique<ChildProcess>(
        ZELVANE_RUN_PATH,
        std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(port), "--log-dir",
                                 temp.Path().string(),
                                 ZELVANE_EXAMPLES_DIR "/open-ephys/closed_loop.cfg"});
    ASSERT_TRUE(bridge->WaitForError("stream opened: Events", 20s)) << run->ErrorText();
    oe->Do("ttl 2 1");
    ASSERT_TRUE(oe->WaitForLog("command TTL Line=1 State=0"));
    oe->Do("spike Electrode2 1");
    ASSERT_TRUE(oe->WaitForLog("command TTL Line=2 State=0"));
    oe->Do("ttl 3 0");
    ASSERT_TRUE(oe->WaitForLog("command StopRecord"));
    std::vector<std::string> commands;
    for (const std::string& line : oe->Lines())
        if (line.rfind("command ", 0) == 0) commands.push_back(line.substr(8));
    EXPECT_EQ(commands,
              (std::vector<std::string>{"StartRecord", "TTL Line=1 State=1", "TTL Line=1 State=0",
                                        "TTL Line=2 State=1", "TTL Line=2 State=0", "StopRecord"}));
    EXPECT_TRUE(oe->WaitForLog("reply StoppedRecording"));
}

// A reply that never comes: the command fails when the bridge's timeout passes,
// the stuck socket is replaced, and the next command goes out and is answered. A
// slow reply within the timeout is simply the reply.
TEST_F(OpenEphysRoad, StuckReplyTimesOutAndTheNextCommandWorks) {
    ASSERT_TRUE(StartBoth({}, {"--timeout", "500"}));
    auto run = StartRun(
        "-AddEvent \"TTL\" \"5\" \"1\"\r\n"
        "\t-AddEventResponse 0 IsAcquiring\r\n"
        "\t-AddEventResponse 0 GetNodeID\r\n");
    ASSERT_TRUE(bridge->WaitForError("stream opened: Events", 20s)) << run->ErrorText();
    oe->Do("noreply 1");
    oe->Do("ttl 4 1");
    ASSERT_TRUE(oe->WaitForLog("reply 101")) << bridge->ErrorText();
    EXPECT_TRUE(bridge->WaitForError(
        "no reply from Network Events to \"IsAcquiring\" within 500 ms; its socket is closed and "
        "opened anew"));
    oe->Do("slow 100");
    oe->Do("ttl 4 1");
    ASSERT_TRUE(oe->WaitForLog("reply 101", 2));
    kill(run->Pid(), SIGTERM);
    EXPECT_EQ(run->Wait(20s), 0) << run->ErrorText();

    const std::vector<nlohmann::json> recorded = ReadRecord("command");
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0]["reply"], "ERROR: no reply from Open Ephys within 500 ms");
    EXPECT_EQ(recorded[0]["status"], 1);
    EXPECT_EQ(recorded[1]["reply"], "101");
    EXPECT_EQ(recorded[1]["status"], 0);
    EXPECT_EQ(recorded[2]["reply"], "0");  // slow, in time
    EXPECT_EQ(recorded[2]["status"], 0);
    EXPECT_EQ(recorded[3]["reply"], "101");
}

// Open Ephys closed and started again (a new process on the same ports): the
// loss is told once, commands fail with a clear text meanwhile, and events
// and commands come back by themselves. The bridge also starts before the GUI,
// and stops at once while it is gone.
TEST_F(OpenEphysRoad, OpenEphysClosedAndStartedAgainIsSurvived) {
    const int eventsPort = FreePort();
    const int commandsPort = FreePort();
    ASSERT_TRUE(StartBridge(eventsPort, commandsPort));
    RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    EXPECT_TRUE(bridge->WaitForError("waiting for Event Broadcaster at tcp://127.0.0.1:" +
                                     std::to_string(eventsPort)));
    const RawClient::Answer early = raw.Command("IsAcquiring");
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.text, OpenEphysProtocol::kNotReachable);

    oe = std::make_unique<OpenEphysDouble>(temp.Path() / "first.log", eventsPort, commandsPort,
                                           std::vector<std::string>{"--acquiring"});
    ASSERT_TRUE(oe->Ready()) << oe->Errors();
    ASSERT_TRUE(bridge->WaitForError("Event Broadcaster connected", 20s));
    ASSERT_TRUE(OpenStream());
    ASSERT_TRUE(oe->WaitForLog("subscribed"));
    oe->Do("ttl 0 1");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }, 20s));

    oe->Quit();
    ASSERT_TRUE(bridge->WaitForError("Open Ephys lost: Event Broadcaster at", 20s));
    const RawClient::Answer meanwhile = raw.Command("IsAcquiring");
    EXPECT_FALSE(meanwhile.ok);
    EXPECT_EQ(meanwhile.text, OpenEphysProtocol::kNotReachable);

    oe = std::make_unique<OpenEphysDouble>(temp.Path() / "second.log", eventsPort, commandsPort,
                                           std::vector<std::string>{"--acquiring"});
    ASSERT_TRUE(oe->Ready()) << oe->Errors();
    ASSERT_TRUE(bridge->WaitForError("Open Ephys back: events from", 20s));
    ASSERT_TRUE(oe->WaitForLog("subscribed"));
    oe->Do("ttl 1 1");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 2; }, 20s));
    EXPECT_EQ(recorder.Records()[1].eventID, 2);
    RawClient::Answer after;
    // The command socket reconnects by itself, a moment after the events' one.
    ASSERT_TRUE(WaitFor(
        [&] {
            after = raw.Command("IsAcquiring");
            return after.ok;
        },
        20s));
    EXPECT_EQ(after.text, "1");
    client.CloseStream(L"Events");
    client.DisconnectFromServer();

    const std::string errors = bridge->ErrorText();
    std::size_t lost = 0;
    for (std::size_t at = 0; (at = errors.find("Open Ephys lost", at)) != std::string::npos; ++at)
        ++lost;
    EXPECT_EQ(lost, 1u) << errors;

    oe->Quit();
    ASSERT_TRUE(bridge->WaitForError("Open Ephys lost", 20s));
    kill(bridge->Pid(), SIGTERM);
    EXPECT_EQ(bridge->Wait(10s), 0);
}

// The double's own restart switch (its sockets closed and bound again in one
// process) is survived the same way.
TEST_F(OpenEphysRoad, RestartOfTheSocketsIsSurvived) {
    ASSERT_TRUE(StartBoth({"--acquiring", "--restart-gap", "200"}));
    ASSERT_TRUE(OpenStream());
    oe->Do("restart");
    ASSERT_TRUE(bridge->WaitForError("Open Ephys lost", 20s));
    ASSERT_TRUE(bridge->WaitForError("Open Ephys back", 20s));
    ASSERT_TRUE(oe->WaitForLog("subscribed", 2));
    oe->Do("ttl 7 1");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }, 20s));
    EXPECT_EQ(recorder.Records()[0].eventID, 8);
    client.CloseStream(L"Events");
}

// Messages the link cannot read are counted and told at most once a second; the
// events after them still arrive.
TEST_F(OpenEphysRoad, UnreadableMessagesAreCountedAndToldAtMostOnceASecond) {
    ASSERT_TRUE(StartBoth({"--acquiring"}));
    ASSERT_TRUE(OpenStream());
    for (const char* bad : {"binary", "type", "json", "keys", "frames"})
        oe->Do(std::string("bad ") + bad);
    oe->Do("ttl 2 1");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }, 20s)) << bridge->ErrorText();
    EXPECT_EQ(recorder.Records()[0].eventID, 3);
    ASSERT_TRUE(bridge->WaitForError(
        "Event Broadcaster message not read: not JSON (the bridge reads Event Broadcaster's JSON "
        "format only: set its format to JSON) (1 not read in all)"));
    ASSERT_TRUE(
        bridge->WaitForError("4 more Event Broadcaster messages not read, the last: 1 frames, not "
                             "2 (5 not read in all)"));
    const std::string errors = bridge->ErrorText();
    std::size_t notes = 0;
    for (std::size_t at = 0; (at = errors.find("not read", at)) != std::string::npos;) {
        at = errors.find('\n', at);
        ++notes;
    }
    EXPECT_EQ(notes, 2u) << errors;
    client.CloseStream(L"Events");
}

// Another program holds the events port: the bridge says so once, and Event
// Broadcaster's next port up serves.
TEST_F(OpenEphysRoad, TakenEventsPortIsToldAndTheNextPortServes) {
    const int taken = FreePort();
    oe = std::make_unique<OpenEphysDouble>(
        temp.Path() / "open-ephys.log", taken, 0,
        std::vector<std::string>{"--acquiring", "--take-port", std::to_string(taken)});
    ASSERT_TRUE(oe->Ready()) << oe->Errors();
    EXPECT_GT(oe->events, taken);
    ASSERT_TRUE(StartBridge(taken, oe->commands));
    EXPECT_TRUE(bridge->WaitForError(
        "tcp://127.0.0.1:" + std::to_string(taken) + " answers but does not speak ZeroMQ", 20s))
        << bridge->ErrorText();

    ASSERT_TRUE(StartBridge(oe->events, oe->commands));
    ASSERT_TRUE(bridge->WaitForError("Event Broadcaster connected", 20s));
    ASSERT_TRUE(OpenStream());
    ASSERT_TRUE(oe->WaitForLog("subscribed"));
    oe->Do("ttl 0 1");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 1; }, 20s));
    client.CloseStream(L"Events");
}

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* errorPart;
};

class BridgeOpenEphysOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(BridgeOpenEphysOptions, AreCheckedBeforeStart) {
    ChildProcess bridge(ZELVANE_BRIDGE_PATH, GetParam().arguments);
    EXPECT_EQ(bridge.Wait(10s), GetParam().exitCode);
    EXPECT_NE(bridge.ErrorText().find(GetParam().errorPart), std::string::npos)
        << bridge.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeOpenEphysOptions,
    ::testing::Values(
        OptionCase{"WithSerial", {"--open-ephys", "--serial", "/dev/null"}, 2, "excludes"},
        OptionCase{"WithAck", {"--open-ephys", "--ack"}, 2, "excludes"},
        OptionCase{"PortWithoutOpenEphys", {"--events-port", "5", "--serial", "x"}, 2, "requires"},
        OptionCase{"PortOutOfRange", {"--open-ephys", "--commands-port", "70000"}, 2, "70000"},
        OptionCase{"TimeoutAlone", {"--timeout", "5", "--serial", "x"}, 2, "--timeout needs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeOpenEphysHelp, ShowsTheOptionAndItsPorts) {
    ChildProcess bridge(ZELVANE_BRIDGE_PATH, {"--help"});
    std::string help;
    // ReadLine gives "" at the end of the output, and for its blank lines.
    for (int i = 0; i < 500; ++i) help += bridge.ReadLine() + "\n";
    EXPECT_EQ(bridge.Wait(), 0);
    for (const char* part : {"--open-ephys [HOST]", "--events-port", "5557", "--commands-port",
                             "5556", "Network Events"})
        EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
}

}  // namespace
