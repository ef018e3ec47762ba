// Runs the zelvane-check program on the fixtures in tests/data and checks its
// exit status, standard output and standard error.

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

// The status is the program's exit status, already taken out of what system() returns.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Without the environment variable the path is relative, so the tests then have to be started from
// the folder that holds tests/data.
std::string DataFile(const std::string& name) {
    const char* folder = std::getenv("ZELVANE_TEST_DATA");
    return std::string(folder ? folder : "tests/data") + "/" + name;
}

class ZelvaneCheckTest : public testing::Test {
  protected:
    // shellPrefix: shell commands run before the program, in the same shell.
    Outcome Run(const std::vector<std::string>& arguments, const std::string& shellPrefix = "") {
        // Single quotes keep the shell from splitting or expanding the program's path and the
        // arguments, so none of them may contain a single quote.
        std::string command = shellPrefix + "'" + std::string(ZELVANE_CHECK_PATH) + "'";
        for (const std::string& argument : arguments) command += " '" + argument + "'";
        const auto out = folder.Path() / "out.txt";
        const auto err = folder.Path() / "err.txt";
        // Each run overwrites both files. Their contents are copied into the Outcome, so the
        // results of earlier runs stay intact.
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        // A program ended by a signal has no exit status to compare, so this fails the test and
        // shows the command.
        EXPECT_TRUE(WIFEXITED(raw)) << command;
        return {WEXITSTATUS(raw), ReadFileBytes(out), ReadFileBytes(err)};
    }

    TempDir folder;
};

// The lines end in CR LF, and the comparison is exact, down to the tab before each response and
// the space after its last argument.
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
    // A failing file must leave standard output empty, so that nobody takes a partial setup for a
    // whole one.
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

TEST_F(ZelvaneCheckTest, LineTooLongIsNamedInTheBox) {
    const auto file = folder.Path() / "long.cfg";
    // The second line has 20 bytes before the 1200 letters, 1220 in all, which is over the limit
    // of 999. The short lines around it show that the number counts from 1 and names the right
    // line.
    WriteFileBytes(file, "-AddEvent a 1 2\r\n-AddEventResponse 0 " + std::string(1200, 'x') +
                             "\r\n-AddEvent b 1 2\r\n");
    const Outcome outcome = Run({file.string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("Error, line 2 is too long; a line holds at most 999 bytes."),
              std::string::npos);
    EXPECT_NE(outcome.err.find("\nLine Number: 2\nCommand: (line too long, over 999 bytes) "
                               "-AddEventResponse 0 xxx"),
              std::string::npos)
        << outcome.err.substr(outcome.err.size() - std::min<size_t>(outcome.err.size(), 400));
}

// Loading starts no response workers: a table of 100,000 events loads in an
// address space with room for a few hundred thread stacks at most.
TEST_F(ZelvaneCheckTest, HundredThousandEventsLoadWithoutAThreadEach) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer needs address space of its own";
#endif
    // The number after -AddEventResponse is the zero-based position of an event, so each response
    // belongs to the event written just before it. The inner block closes the stream, which
    // flushes the file before the program reads it.
    const auto file = folder.Path() / "large.cfg";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 100000; ++i)
            out << "-AddEvent \"E" << i << "\" \"\" \"\"\r\n\t-AddEventResponse " << i
                << " Mark\r\n";
    }
    // The limit is in units of 1024 bytes, just under 2 GiB. It is set in the shell that system()
    // starts, so the test process itself is not limited. If setting it fails, && keeps the program
    // from running and the status check fails.
    const Outcome outcome = Run({file.string()}, "ulimit -v 2000000 && ");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err.find("unable to create response processing thread"), std::string::npos);
    EXPECT_NE(outcome.out.find("-AddEvent \"E99999\""), std::string::npos);
}

TEST_F(ZelvaneCheckTest, OneFailingFileAmongSeveralGivesOne) {
    const Outcome outcome =
        Run({DataFile("check-good.cfg"), DataFile("check-bad.cfg"), DataFile("check-good.cfg")});
    EXPECT_EQ(outcome.status, 1);
    // The setup appears twice: the failing file in the middle adds nothing to the output and does
    // not stop the file after it.
    EXPECT_EQ(outcome.out, kGoodSetup + kGoodSetup);
}

TEST_F(ZelvaneCheckTest, MissingFileGivesOne) {
    const Outcome outcome = Run({(folder.Path() / "absent.cfg").string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("Could not find the file"), std::string::npos);
}

TEST_F(ZelvaneCheckTest, UsageErrorsGiveTwo) {
    // No arguments, an unknown option, and "--" with no file behind it. Status 2 sets these apart
    // from a file that fails, which gives 1.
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

// What loads but will not run as written: each warning with its line, in the
// form editors jump to. The file loads either way; --strict makes it fail.
struct WarningCase {
    const char* name;
    std::string setup;
    std::vector<std::string> warnings;  // "LINE: warning: TEXT", behind the file's name
};

class CheckerWarnings : public ZelvaneCheckTest, public testing::WithParamInterface<WarningCase> {
  protected:
    // Collects the warnings in the order they were printed. A warning also appears as a log line,
    // but that one has no ": warning: " in it, so each is counted once. Text after the last line
    // break is ignored.
    static std::vector<std::string> WarningLines(const std::string& err) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end = err.find('\n'); end != std::string::npos;
             start = end + 1, end = err.find('\n', start)) {
            const std::string line = err.substr(start, end - start);
            if (line.find(": warning: ") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
};

TEST_P(CheckerWarnings, NameTheLineAndFailOnlyWhenStrict) {
    const std::string file = (folder.Path() / "setup.cfg").string();
    WriteFileBytes(file, GetParam().setup);
    // The whole lists are compared, so an extra, missing or reordered warning fails the case just
    // as a wrong text does.
    std::vector<std::string> expected;
    for (const std::string& warning : GetParam().warnings) expected.push_back(file + ":" + warning);

    const Outcome plain = Run({file});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(WarningLines(plain.err), expected);
    // Warnings alone do not hold back the setup when --strict is not given.
    EXPECT_NE(plain.out, "");
    for (const std::string& warning : GetParam().warnings) {
        const std::string line = warning.substr(0, warning.find(':'));
        EXPECT_NE(plain.err.find("-* WARNING *- "), std::string::npos);
        // Rebuilds the log form from the same entry. From "2: warning: -delay abc: ..." come the
        // line "2" and, 9 characters past the start of "warning: ", the text "-delay abc: ...".
        EXPECT_NE(
            plain.err.find("ConfigFileProcessor::ProcessScript() - Warning, line " + line + " of " +
                           file + ": " + warning.substr(warning.find("warning: ") + 9)),
            std::string::npos)
            << warning;
    }

    const Outcome strict = Run({"--strict", file});
    // Strict changes the exit status only: the warnings are the same, and a file without any still
    // succeeds.
    EXPECT_EQ(strict.status, GetParam().warnings.empty() ? 0 : 1);
    EXPECT_EQ(WarningLines(strict.err), expected);
}

const std::string kEvent = "-AddEvent Go 1 \"\"\n";
// One character more than an event string keeps. The Clean case drops one with substr(1) and so
// tests the longest string allowed, 127 characters.
const std::string kLongString(128, 'x');

// Clean gathers what must not warn: a zero delay, -Delay in another case, a percent sign that
// starts no name, and a name inside a comment. DelayNegative shows that comment lines count
// towards the line number. VariableDefinedBelow gets two warnings for one line, because the name
// stays as written and is then no number either. In EventStringBeyondOneByte the accented letter
// is U+00E9 and fits into one byte; the euro sign, U+20AC, is what causes the warning.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckerWarnings,
    testing::Values(
        WarningCase{"Clean",
                    "%A = 250\n" + kEvent +
                        "-AddEventResponse 0 -delay %A\n"
                        "-AddEventResponse 0 -Delay 0\n"
                        "-AddEventResponse 0 Say 50% \"% done\" a%b # %NOTE\n"
                        "-AddEvent \"" +
                        kLongString.substr(1) + "\" \"\" \"\"\n",
                    {}},
        WarningCase{"DelayText",
                    kEvent + "-AddEventResponse 0 -delay abc\n",
                    {"2: warning: -delay abc: the value is not a non-negative whole number; the "
                     "pause will be skipped"}},
        WarningCase{"DelayNegative",
                    "# a pause\n" + kEvent + "\t-AddEventResponse 0 -DELAY -5\n",
                    {"3: warning: -delay -5: the value is not a non-negative whole number; the "
                     "pause will be skipped"}},
        WarningCase{"DelayFraction",
                    kEvent + "-AddEventResponse 0 -delay 12.5\n",
                    {"2: warning: -delay 12.5: the value is not a non-negative whole number; the "
                     "pause will last 12 ms"}},
        WarningCase{"DelayWithoutValue",
                    kEvent + "-AddEventResponse 0 -delay\n" + "-AddEventResponse 0 -delay 1 2\n",
                    {"2: warning: -delay takes one value, the pause in milliseconds; the pause "
                     "will be skipped",
                     "3: warning: -delay takes one value, the pause in milliseconds; the pause "
                     "will be skipped"}},
        WarningCase{"UndefinedVariable",
                    "%A = 1\n" + kEvent + "-AddEventResponse 0 Set %UNDEF %A \"%Q\"\n",
                    {"3: warning: %UNDEF is not a variable defined above this line; it stays in "
                     "the line as written",
                     "3: warning: %Q is not a variable defined above this line; it stays in the "
                     "line as written"}},
        WarningCase{"VariableDefinedBelow",
                    kEvent + "-AddEventResponse 0 -delay %LATER\n%LATER = 5\n",
                    {"2: warning: %LATER is not a variable defined above this line; it stays in "
                     "the line as written",
                     "2: warning: -delay %LATER: the value is not a non-negative whole number; "
                     "the pause will be skipped"}},
        WarningCase{"EventStringCut",
                    "-AddEvent \"" + kLongString + "\" \"\" \"\"\n",
                    {"1: warning: the event string has 128 characters; only the first 127 are "
                     "kept"}},
        WarningCase{"EventStringBeyondOneByte",
                    "-AddEvent \"Caf\xC3\xA9 \xE2\x82\xAC\" 1 2\n",
                    {"1: warning: the event string \"Caf\xC3\xA9 \xE2\x82\xAC\" holds characters "
                     "beyond U+00FF; each is kept as '?', as events arrive"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZelvaneCheckTest, Utf8FileWithAByteOrderMarkLoads) {
    const std::string file = (folder.Path() / "utf8.cfg").string();
    // The file starts with the three bytes of the UTF-8 byte order mark, which must not become
    // part of the first command. The accented letter takes two bytes here, C3 A9, and one in the
    // output, E9.
    WriteFileBytes(file, "\xEF\xBB\xBF-AddEvent \"Caf\xC3\xA9\" 1 2\r\n");
    // With --strict any warning would fail the run, so status 0 also shows that neither the mark
    // nor the letter causes one.
    const Outcome outcome = Run({"--strict", file});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Every character fits in one byte: the setup is written as ISO 8859-1.
    EXPECT_NE(outcome.out.find("-AddEvent \"Caf\xE9\" \"1\" \"2\"\r\n"), std::string::npos);
}

TEST_F(ZelvaneCheckTest, VersionNamesTheRelease) {
    const Outcome outcome = Run({"--version"});
    EXPECT_EQ(outcome.status, 0);
    // The output is compared whole, so a new release has to change this text and the version in
    // kGoodSetup.
    EXPECT_EQ(outcome.out, "zelvane-check v2.1.0\n");
}

}  // namespace
