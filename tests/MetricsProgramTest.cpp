// zelvane-run --metrics as a process against zelvane-sim as another: the figures
// scraped from /metrics equal the session's own summary, promtool accepts the
// text, a bad or taken address ends the program with 2, and a real Prometheus
// scraping two rigs holds each rig's matches and sees a rig that is gone as down.
// promtool and prometheus come with Debian's prometheus package; without them
// their tests are skipped.
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpGet.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Two events: one that the test's records match, with a pause, and one that
// never matches, whose string holds a quote and a backslash (a word of its own
// in the setup file, which has no escapes).
const char* const kSetup =
    "-AddEvent \"Trial\" \"\" \"\"\r\n"
    "\t-AddEventResponse 0 Reward 1\r\n"
    "\t-AddEventResponse 0 -delay 5\r\n"
    "\t-AddEventResponse 0 Reward 2\r\n"
    "-AddEvent Odd\"quote\\back \"\" \"\"\r\n"
    "\t-AddEventResponse 1 Never\r\n";

const char* const kTrial = R"({event="0",string="Trial"})";
const char* const kOdd = R"({event="1",string="Odd\"quote\\back"})";

double Sample(const std::string& text, const std::string& series) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
            line[series.size()] == ' ')
            return std::stod(line.substr(series.size() + 1));
    }
    return std::nan("");
}

// The path of program in PATH, or "".
std::string FindProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

// One zelvane-run with --metrics on a free port, against the fixture's simulator.
struct Rig {
    std::unique_ptr<ChildProcess> process;
    int metricsPort = 0;
    std::filesystem::path summary;

    std::string Scrape() const { return HttpGet(metricsPort, "/metrics").body; }
    // Ends the session as SIGTERM does and reads its --summary file.
    Json End() {
        ::kill(process->Pid(), SIGTERM);
        EXPECT_EQ(process->Wait(10s), 0) << process->ErrorText();
        std::ifstream file(summary);
        return Json::parse(file, nullptr, false);
    }
};

struct MetricsProgramTest : ::testing::Test {
    TempDir temp;
    std::unique_ptr<ChildProcess> sim;
    int simPort = 0;

    void SetUp() override {
        sim = std::make_unique<ChildProcess>(ZELVANE_SIM_PATH,
                                             std::vector<std::string>{"--port", "0"});
        simPort = sim->ReadListeningPort();
        ASSERT_NE(simPort, 0);
        WriteFileBytes(temp.Path() / "setup.cfg", kSetup);
    }

    // Starts a rig and waits until its metrics say it is monitoring.
    Rig StartRig(const std::string& name) {
        Rig rig;
        const std::filesystem::path folder = temp.Path() / name;
        std::filesystem::create_directory(folder);
        rig.summary = folder / "summary.json";
        rig.process = std::make_unique<ChildProcess>(
            ZELVANE_RUN_PATH,
            std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(simPort),
                                     "--metrics", "0", "--log-dir", folder.string(), "--summary",
                                     rig.summary.string(), (temp.Path() / "setup.cfg").string()});
        const std::string served = "Metrics are served at http://127.0.0.1:";
        for (std::string line = rig.process->ReadLine(); !line.empty();
             line = rig.process->ReadLine()) {
            const size_t at = line.find(served);
            if (at == std::string::npos) continue;
            rig.metricsPort = std::atoi(line.c_str() + at + served.size());
            break;
        }
        EXPECT_NE(rig.metricsPort, 0) << rig.process->ErrorText();
        EXPECT_TRUE(WaitFor([&] {
            return Sample(rig.Scrape(), R"(zelvane_connection_state{state="monitoring"})") == 1;
        }));
        return rig;
    }
    void SendTrials(int count) {
        for (int i = 0; i < count; ++i) sim->WriteLine("event Trial " + std::to_string(i) + " 0");
    }
};

TEST_F(MetricsProgramTest, ScrapedFiguresEqualTheSummary) {
    Rig rig = StartRig("rig");
    ASSERT_NE(rig.metricsPort, 0);
    constexpr int kTrials = 4;
    SendTrials(kTrials);
    std::string text;
    ASSERT_TRUE(WaitFor([&] {
        text = rig.Scrape();
        return Sample(text, std::string("zelvane_runs_completed_total") + kTrial) == kTrials;
    }));
    const Json summary = rig.End();
    ASSERT_TRUE(summary.is_object());
    const std::pair<const char*, const char*> figures[] = {
        {"zelvane_matches_total", "matches"},
        {"zelvane_runs_completed_total", "completed"},
        {"zelvane_runs_stopped_total", "stopped"},
        {"zelvane_runs_dropped_total", "dropped"},
        {"zelvane_commands_total", "commands"},
        {"zelvane_commands_failed_total", "failed_commands"},
    };
    for (const auto& [metric, key] : figures) {
        SCOPED_TRACE(metric);
        EXPECT_EQ(Sample(text, metric + std::string(kTrial)),
                  summary["events"][0][key].get<double>());
        EXPECT_EQ(Sample(text, metric + std::string(kOdd)),
                  summary["events"][1][key].get<double>());
    }
    EXPECT_EQ(Sample(text, std::string("zelvane_latency_seconds_count") + kTrial),
              summary["events"][0]["latency_us"]["runs"].get<double>());
    EXPECT_EQ(Sample(text, std::string("zelvane_pause_lateness_seconds_count") + kTrial), kTrials);
    EXPECT_EQ(summary["events"][1]["string"], "Odd\"quote\\back");
    EXPECT_GT(Sample(text, "zelvane_last_match_timestamp_seconds"), 1.7e9);
    EXPECT_NE(text.find("zelvane_info{version=\""), std::string::npos);
    EXPECT_NE(text.find("server=\"127.0.0.1:" + std::to_string(simPort) + "\"} 1"),
              std::string::npos);
}

TEST_F(MetricsProgramTest, PromtoolAcceptsAScrape) {
    const std::string promtool = FindProgram("promtool");
    if (promtool.empty()) GTEST_SKIP() << "no promtool (Debian package prometheus)";
    Rig rig = StartRig("rig");
    ASSERT_NE(rig.metricsPort, 0);
    SendTrials(2);
    std::string text;
    ASSERT_TRUE(WaitFor([&] {
        text = rig.Scrape();
        return Sample(text, std::string("zelvane_runs_completed_total") + kTrial) == 2;
    }));
    ChildProcess check(promtool, {"check", "metrics"});
    check.WriteLine(text);
    check.CloseInput();
    EXPECT_EQ(check.Wait(10s), 0) << check.ErrorText() << "\n" << text;
    // Lint findings (names, units, help) come on standard output or error.
    EXPECT_EQ(check.ReadLine(100ms), "");
    EXPECT_EQ(check.ErrorText(), "");
}

struct BadAddressCase {
    const char* name;
    std::string address;
    const char* message;
};

TEST_F(MetricsProgramTest, AnAddressThatCannotBeServedEndsWith2) {
    const HeldLoopbackPort holder;
    ASSERT_NE(holder.Port(), 0);
    const BadAddressCase cases[] = {
        {"NotAnAddress", "rig7.lab:9464", "--metrics: must be PORT or HOST:PORT"},
        {"PortTooLarge", "70000", "--metrics: must be PORT or HOST:PORT"},
        {"Taken", std::to_string(holder.Port()), "Address already in use"},
    };
    for (const BadAddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess run(
            ZELVANE_RUN_PATH,
            {"--server", "127.0.0.1:" + std::to_string(simPort), "--metrics", c.address,
             "--log-dir", temp.Path().string(), (temp.Path() / "setup.cfg").string()});
        EXPECT_EQ(run.Wait(10s), 2);
        EXPECT_NE(run.ErrorText().find(c.message), std::string::npos) << run.ErrorText();
    }
}

// Prometheus' answer to query, as JSON; null when it gave none.
Json Query(int port, const std::string& query) {
    const HttpAnswer answer = HttpGet(port, "/api/v1/query?query=" + query);
    if (answer.status != 200) return Json();
    return Json::parse(answer.body, nullptr, false);
}

// The value of each series of an instant-vector answer, by its instance label.
std::map<std::string, double> ByInstance(const Json& answer) {
    std::map<std::string, double> values;
    if (!answer.is_object() || answer.value("status", "") != "success") return values;
    for (const Json& series : answer["data"]["result"]) {
        values[series["metric"].value("instance", "")] =
            std::stod(series["value"][1].get<std::string>());
    }
    return values;
}

TEST_F(MetricsProgramTest, PrometheusHoldsEachRigsMatchesAndSeesARigGoDown) {
    const std::string prometheus = FindProgram("prometheus");
    if (prometheus.empty()) GTEST_SKIP() << "no prometheus (Debian package prometheus)";
    Rig first = StartRig("first");
    Rig second = StartRig("second");
    ASSERT_NE(first.metricsPort, 0);
    ASSERT_NE(second.metricsPort, 0);
    const std::string firstTarget = "127.0.0.1:" + std::to_string(first.metricsPort);
    const std::string secondTarget = "127.0.0.1:" + std::to_string(second.metricsPort);
    WriteFileBytes(temp.Path() / "prometheus.yml",
                   "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                   "scrape_configs:\n  - job_name: zelvane\n    static_configs:\n"
                   "      - targets: ['" +
                       firstTarget + "', '" + secondTarget + "']\n");
    const int webPort = FreeLoopbackPort();
    ASSERT_NE(webPort, 0);
    ChildProcess server(prometheus, {"--config.file=" + (temp.Path() / "prometheus.yml").string(),
                                     "--storage.tsdb.path=" + (temp.Path() / "data").string(),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(webPort)});

    // Both rigs hear every record; the query must come to each rig's own count.
    constexpr int kTrials = 3;
    SendTrials(kTrials);
    const std::string matches = "zelvane_matches_total%7Bevent%3D%220%22%7D";
    std::map<std::string, double> counted;
    ASSERT_TRUE(WaitFor(
        [&] {
            counted = ByInstance(Query(webPort, matches));
            return counted[firstTarget] == kTrials && counted[secondTarget] == kTrials;
        },
        30s))
        << server.ErrorText();

    // The first rig ends (its summary agrees); its next scrape fails: up goes to 0.
    const Json firstSummary = first.End();
    ASSERT_TRUE(firstSummary.is_object());
    EXPECT_EQ(counted[firstTarget], firstSummary["events"][0]["matches"].get<double>());
    std::map<std::string, double> up;
    ASSERT_TRUE(WaitFor(
        [&] {
            up = ByInstance(Query(webPort, "up"));
            return up.count(firstTarget) && up[firstTarget] == 0;
        },
        30s));
    EXPECT_EQ(up[secondTarget], 1);
    const Json secondSummary = second.End();
    ASSERT_TRUE(secondSummary.is_object());
    EXPECT_EQ(counted[secondTarget], secondSummary["events"][0]["matches"].get<double>());
    ::kill(server.Pid(), SIGTERM);
    EXPECT_EQ(server.Wait(10s), 0) << server.ErrorText();
}

}  // namespace
