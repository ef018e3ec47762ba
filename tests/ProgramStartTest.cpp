// Every program as a user starts it on a machine without a graphical display:
// --help and --version answer, and the window says in one line that it needs a
// display instead of aborting.
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The test's own environment, which the programs inherit, without a display.
class WithoutDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(variable);
    }
};

struct ProgramCase {
    const char* name;
    const char* path;
    const char* option;
};

class ProgramAnswers : public WithoutDisplay, public ::testing::WithParamInterface<ProgramCase> {};

}  // namespace

TEST_P(ProgramAnswers, HelpAndVersionNeedNoDisplay) {
    ChildProcess program(GetParam().path, {GetParam().option});
    const std::string firstLine = program.ReadLine(std::chrono::seconds(10));
    EXPECT_EQ(program.Wait(std::chrono::seconds(10)), 0) << program.ErrorText();
    EXPECT_FALSE(firstLine.empty());
    EXPECT_EQ(program.ErrorText(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramAnswers,
    ::testing::Values(ProgramCase{"zelvane_help", ZELVANE_ZELVANE_PATH, "--help"},
                      ProgramCase{"zelvane_version", ZELVANE_ZELVANE_PATH, "--version"},
                      ProgramCase{"run_help", ZELVANE_RUN_PATH, "--help"},
                      ProgramCase{"run_version", ZELVANE_RUN_PATH, "--version"},
                      ProgramCase{"sim_help", ZELVANE_SIM_PATH, "--help"},
                      ProgramCase{"sim_version", ZELVANE_SIM_PATH, "--version"},
                      ProgramCase{"bridge_help", ZELVANE_BRIDGE_PATH, "--help"},
                      ProgramCase{"bridge_version", ZELVANE_BRIDGE_PATH, "--version"},
                      ProgramCase{"check_help", ZELVANE_CHECK_PATH, "--help"},
                      ProgramCase{"check_version", ZELVANE_CHECK_PATH, "--version"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

TEST_F(WithoutDisplay, TheWindowSaysInOneLineThatItNeedsADisplay) {
    ChildProcess window(ZELVANE_ZELVANE_PATH, {});
    EXPECT_EQ(window.Wait(std::chrono::seconds(10)), 1);
    const std::string errors = window.ErrorText();
    EXPECT_EQ(errors,
              "zelvane: needs a graphical display, and found none (DISPLAY and WAYLAND_DISPLAY "
              "are not set); zelvane-run runs a setup without one\n");
}

// Once Qt has taken its own options, what is left must be the window's.
TEST(WithDisplay, TheWindowRefusesAnOptionItDoesNotKnow) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ChildProcess window(ZELVANE_ZELVANE_PATH, {"-platform", "offscreen", "--no-such-option"});
    EXPECT_EQ(window.Wait(std::chrono::seconds(10)), 2);
    EXPECT_NE(window.ErrorText().find("--no-such-option"), std::string::npos);
}
