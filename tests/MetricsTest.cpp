// The metrics served at /metrics, scraped over HTTP from a MetricsServer in this
// process while the real road runs against the simulator's core: the numbers
// are the run statistics' own, event strings are escaped as the text format
// wants, the connection's state and reconnections follow the connection, only
// GETs of /metrics are answered, and an address that cannot be listened on is
// refused with its reason. The --metrics address rules come first.
#include "metrics/MetricsServer.h"

#include "core/EventCallback.h"
#include "core/EventProcessor.h"
#include "core/RunStatistics.h"
#include "core/ServerConnection.h"
#include "metrics/MetricsAddress.h"
#include "simulator/SimServer.h"
#include "tests/support/HttpGet.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

// The value of the sample series (name and labels, exactly as written), or NaN
// when the text has none.
double Sample(const std::string& text, const std::string& series) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
            line[series.size()] == ' ')
            return std::stod(line.substr(series.size() + 1));
    }
    return std::nan("");
}

// ---------------------------------------------------------------------------
// The address of --metrics

struct AddressCase {
    const char* name;
    const char* text;
    bool valid;
    const char* host;
    int port;
};

class MetricsAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MetricsAddressTest, ReadsHostAndPort) {
    const AddressCase& c = GetParam();
    MetricsAddress address;
    std::string error;
    ASSERT_EQ(MetricsAddress::Parse(c.text, address, error), c.valid ? 0 : -1) << error;
    if (!c.valid) {
        EXPECT_NE(error.find("must be PORT or HOST:PORT"), std::string::npos);
        return;
    }
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetricsAddressTest,
    ::testing::Values(AddressCase{"PortAlone", "9464", true, "127.0.0.1", 9464},
                      AddressCase{"AnyAddress", "0.0.0.0:9464", true, "0.0.0.0", 9464},
                      AddressCase{"Localhost", "localhost:80", true, "127.0.0.1", 80},
                      AddressCase{"FreePort", "127.0.0.1:0", true, "127.0.0.1", 0},
                      AddressCase{"Empty", "", false, "", 0},
                      AddressCase{"PortTooLarge", "65536", false, "", 0},
                      AddressCase{"NegativePort", "-1", false, "", 0},
                      AddressCase{"NoPort", "127.0.0.1:", false, "", 0},
                      AddressCase{"HostName", "rig7.lab:9464", false, "", 0},
                      AddressCase{"IPv6", "[::1]:9464", false, "", 0},
                      AddressCase{"IPv6WithoutBrackets", "::1:9464", false, "", 0},
                      AddressCase{"Words", "port", false, "", 0}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A scrape of the road

struct MetricsServerTest : ::testing::Test {
    LogCapture log;
    SimServer server;
    VymWirelace::WirelaceClient client;
    RunStatistics statistics;
    EventProcessor table{client};
    ServerConnection connection{client, table};
    MetricsServer metrics{statistics, connection};

    void SetUp() override {
        // The simulator's answers, except a failure (status 1) for "-Jam".
        server.SetCommandHandler([](const std::string& command, const SimServer::Reply& reply) {
            if (command == "-Jam") return reply(false, "error jammed");
            reply(true, "OK: " + command);
        });
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
        client.SetTimeouts(2000, 2000);
        table.SetRunObserver(&statistics);
        client.SetCallbackFunctionEV(EventCallback, &table);
    }
    void TearDown() override {
        client.SetCallbackFunctionEV(nullptr, nullptr);
        connection.Disconnect();
        table.RemoveAllEvents();
        table.SetRunObserver(nullptr);
    }

    std::wstring ServerName() const { return L"127.0.0.1:" + std::to_wstring(server.Port()); }
    void Serve() {
        metrics.Labels().SetEvents(table);
        MetricsAddress address;
        std::string error;
        ASSERT_EQ(metrics.Start(address, error), 0) << error;
        ASSERT_NE(metrics.Port(), 0);
    }
    std::string Scrape() {
        const HttpAnswer answer = HttpGet(metrics.Port(), "/metrics");
        EXPECT_EQ(answer.status, 200);
        return answer.body;
    }
    double State(const std::string& text, const char* state) {
        return Sample(text, std::string("zelvane_connection_state{state=\"") + state + "\"}");
    }
};

TEST_F(MetricsServerTest, ScrapeReadsTheRunStatisticsAndEscapesEventStrings) {
    // An event string with a line break, quotes and a backslash, and one that
    // matches every record.
    const std::string oddString = "Line1\nLine2 \"q\" \\b";
    ASSERT_EQ(table.AddEvent(L"Line1\nLine2 \"q\" \\b", L"", L""), 0);
    for (const wchar_t* command : {L"-A", L"-delay 1", L"-Jam"})
        ASSERT_EQ(table.AddResponse(0, command), 0);
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(1, L"-B"), 0);
    Serve();
    ASSERT_EQ(connection.Connect(ServerName()), 0);
    ASSERT_EQ(connection.StartMonitoring(), 0);

    constexpr int kRecords = 3;
    for (int i = 0; i < kRecords; ++i) server.EmitEvent(oddString, 1, 0);
    server.EmitEvent("Other", 2, 0);
    ASSERT_TRUE(WaitFor([&] { return statistics.Take(2).total.RunsEnded() == 2 * kRecords + 1; }));
    const std::string text = Scrape();
    const RunStatistics::Snapshot reading = statistics.Take(2);

    // The text format's escapes: \n, \" and \\ (written here by hand).
    const std::string odd = R"({event="0",string="Line1\nLine2 \"q\" \\b"})";
    const std::string any = R"({event="1",string=""})";
    const std::pair<const char*, std::uint64_t RunCounts::*> counters[] = {
        {"zelvane_matches_total", &RunCounts::matches},
        {"zelvane_runs_completed_total", &RunCounts::completed},
        {"zelvane_runs_stopped_total", &RunCounts::stopped},
        {"zelvane_runs_dropped_total", &RunCounts::dropped},
        {"zelvane_runs_failed_total", &RunCounts::failedRuns},
        {"zelvane_commands_total", &RunCounts::commands},
        {"zelvane_commands_failed_total", &RunCounts::failedCommands},
    };
    for (const auto& [name, field] : counters) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Sample(text, name + odd), static_cast<double>(reading.events[0].*field));
        EXPECT_EQ(Sample(text, name + any), static_cast<double>(reading.events[1].*field));
    }
    // What the road did, to be sure the figures above are not all zeros.
    EXPECT_EQ(Sample(text, "zelvane_matches_total" + odd), kRecords);
    EXPECT_EQ(Sample(text, "zelvane_matches_total" + any), kRecords + 1);
    EXPECT_EQ(Sample(text, "zelvane_commands_failed_total" + odd), kRecords);
    EXPECT_EQ(Sample(text, "zelvane_runs_failed_total" + odd), kRecords);
    // One latency per run, one lateness per pause; the last bucket holds them all.
    EXPECT_EQ(Sample(text, "zelvane_latency_seconds_count" + odd), kRecords);
    EXPECT_EQ(Sample(text, "zelvane_pause_lateness_seconds_count" + odd), kRecords);
    EXPECT_EQ(Sample(text, "zelvane_pause_lateness_seconds_count" + any), 0);
    EXPECT_EQ(
        Sample(
            text,
            R"(zelvane_latency_seconds_bucket{event="0",string="Line1\nLine2 \"q\" \\b",le="+Inf"})"),
        kRecords);
    EXPECT_NEAR(Sample(text, "zelvane_latency_seconds_sum" + odd),
                static_cast<double>(reading.events[0].latencySum) / 1e6, 1e-6);
    EXPECT_NEAR(Sample(text, "zelvane_last_match_timestamp_seconds"),
                static_cast<double>(reading.lastMatchTime) / 1e6, 1e-3);
    EXPECT_EQ(State(text, "monitoring"), 1);
    EXPECT_EQ(State(text, "connected"), 0);
}

TEST_F(MetricsServerTest, ConnectionStateAndReconnectionsFollowTheConnection) {
    // The handlers only note the news; the test hands it on, as the window does.
    std::atomic<int> losses{0}, resumed{0};
    connection.SetLostHandler([&](const std::wstring&) { ++losses; });
    connection.SetResumedHandler([&] { ++resumed; });
    Serve();
    EXPECT_EQ(State(Scrape(), "disconnected"), 1);
    ASSERT_EQ(connection.Connect(ServerName()), 0);
    EXPECT_EQ(State(Scrape(), "connected"), 1);
    ASSERT_EQ(connection.StartMonitoring(), 0);
    std::string text = Scrape();
    EXPECT_EQ(State(text, "monitoring"), 1);
    EXPECT_EQ(State(text, "connected"), 0);
    EXPECT_EQ(Sample(text, "zelvane_reconnections_total"), 0);

    // The server goes and comes back on its port: the retries restore monitoring.
    const unsigned short port = server.Port();
    server.Stop();
    ASSERT_TRUE(WaitFor([&] { return losses == 1; }));
    ASSERT_EQ(connection.ConnectionLost(L"gone"), ServerConnection::LossOutcome::Reconnecting);
    EXPECT_EQ(State(Scrape(), "reconnecting"), 1);
    SimServer again;
    std::string error;
    ASSERT_TRUE(again.Start("127.0.0.1", port, error)) << error;
    ASSERT_TRUE(WaitFor([&] { return resumed == 1; }));
    ASSERT_TRUE(connection.FinishReconnect());
    text = Scrape();
    EXPECT_EQ(State(text, "monitoring"), 1);
    EXPECT_EQ(State(text, "reconnecting"), 0);
    EXPECT_EQ(Sample(text, "zelvane_reconnections_total"), 1);
    connection.Disconnect();
    EXPECT_EQ(State(Scrape(), "disconnected"), 1);
}

struct RequestCase {
    const char* method;
    const char* target;
    bool answered;
};

TEST_F(MetricsServerTest, OnlyGetsOfMetricsAreAnswered) {
    Serve();
    const RequestCase cases[] = {
        {"GET", "/metrics", true},      {"GET", "/", false},
        {"GET", "/metrics.txt", false}, {"POST", "/metrics", false},
        {"PUT", "/metrics", false},     {"DELETE", "/metrics", false},
        {"PATCH", "/metrics", false},   {"GET", "/../etc/passwd", false},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const HttpAnswer answer = HttpGet(metrics.Port(), c.target, c.method);
        ASSERT_NE(answer.status, 0);  // an answer, not a hang or a crash
        EXPECT_EQ(answer.status == 200, c.answered);
        EXPECT_EQ(answer.body.find("zelvane_info") != std::string::npos, c.answered);
    }
}

TEST_F(MetricsServerTest, AnAddressThatCannotBeListenedOnIsRefusedWithItsReason) {
    // A port another listener holds, and an address that is not this machine's.
    const HeldLoopbackPort holder;
    ASSERT_NE(holder.Port(), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(holder.Port());
    const std::pair<std::string, std::string> cases[] = {
        {taken, "Address already in use"},
        {"192.0.2.1:9464", "Cannot assign requested address"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        MetricsServer refused(statistics, connection);
        MetricsAddress address;
        std::string error;
        ASSERT_EQ(MetricsAddress::Parse(text, address, error), 0);
        EXPECT_EQ(refused.Start(address, error), -1);
        EXPECT_EQ(error, "cannot listen on " + text + ": " + reason);
        EXPECT_TRUE(log.Contains(L"MetricsServer::Start() - Error, cannot listen on " +
                                 std::wstring(text.begin(), text.end()) + L": " +
                                 std::wstring(reason.begin(), reason.end())));
        EXPECT_EQ(refused.Port(), 0);
    }
}

}  // namespace
