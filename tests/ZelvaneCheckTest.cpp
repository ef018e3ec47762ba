// Runs the zelvane-check program on the fixtures in tests/data and checks its
// exit status, standard output and standard error.

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string DataFile(const std::string& name) {
    const char* folder = std::getenv("ZELVANE_TEST_DATA");
    return std::string(folder ? folder : "tests/data") + "/" + name;
}

class ZelvaneCheckTest : public testing::Test {
  protected:
    Outcome Run(const std::vector<std::string>& arguments) {
        std::string command = "'" + std::string(ZELVANE_CHECK_PATH) + "'";
        for (const std::string& argument : arguments) command += " '" + argument + "'";
        const auto out = folder.Path() / "out.txt";
        const auto err = folder.Path() / "err.txt";
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw)) << command;
        return {WEXITSTATUS(raw), ReadFileBytes(out), ReadFileBytes(err)};
    }

    TempDir folder;
};

const std::string kGoodSetup =
    "#Zelvane system setup file\r\n"
    "#Generated using Zelvane v2.1.0\r\n"
    "\r\n"
    "#Zelvane Setup\r\n"
    "-AddEvent \"Trial Start\" \"3\" \"\"\r\n"
    "\t-AddEventResponse 0 SetMode \"a b\" \r\n"
    "\t-AddEventResponse 0 -delay 250 \r\n"
    "\r\n"
    "-AddEvent \"\" \"\" \"\"\r\n"
    "\r\n";

TEST_F(ZelvaneCheckTest, GoodFilePrintsItsSetup) {
    const Outcome outcome = Run({DataFile("check-good.cfg")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, kGoodSetup);
    EXPECT_NE(
        outcome.err.find("ConfigFileProcessor::ProcessScript() - Finished Processing Filename: "),
        std::string::npos);
    EXPECT_EQ(outcome.err.find("ERROR"), std::string::npos);
}

TEST_F(ZelvaneCheckTest, BreakEndsTheFileSuccessfully) {
    const Outcome outcome = Run({DataFile("check-break.cfg")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("-AddEvent \"a\" \"1\" \"2\"\r\n"), std::string::npos);
}

TEST_F(ZelvaneCheckTest, FailingFilePrintsTheBoxAndNoSetup) {
    const Outcome outcome = Run({DataFile("check-bad.cfg")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("EventProcessor::SetEventTTL() - Error, the event TTL(x) must be a "
                               "numeric value"),
              std::string::npos);
    EXPECT_NE(outcome.err.find("Configuration File Error:\nThere was an error processing your "
                               "configuration file.  See the logfile for details.\n\nFile: " +
                               DataFile("check-bad.cfg") +
                               "\nLine Number: 3\nCommand: -AddEvent c 5 x\n"),
              std::string::npos);
}

TEST_F(ZelvaneCheckTest, OneFailingFileAmongSeveralGivesOne) {
    const Outcome outcome =
        Run({DataFile("check-good.cfg"), DataFile("check-bad.cfg"), DataFile("check-good.cfg")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, kGoodSetup + kGoodSetup);
}

TEST_F(ZelvaneCheckTest, MissingFileGivesOne) {
    const Outcome outcome = Run({(folder.Path() / "absent.cfg").string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("Could not find the file"), std::string::npos);
}

TEST_F(ZelvaneCheckTest, UsageErrorsGiveTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--verbose", "x.cfg"},
          std::vector<std::string>{"--"}}) {
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find("Usage: zelvane-check"), std::string::npos);
    }
}

TEST_F(ZelvaneCheckTest, HelpExplainsAndSucceeds) {
    const Outcome outcome = Run({"--help"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("Usage: zelvane-check"), std::string::npos);
    EXPECT_NE(outcome.out.find("Exit status"), std::string::npos);
}

TEST_F(ZelvaneCheckTest, VersionNamesTheRelease) {
    const Outcome outcome = Run({"--version"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "zelvane-check v2.1.0\n");
}

}  // namespace
