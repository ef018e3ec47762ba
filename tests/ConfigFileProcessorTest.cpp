/*
 * Checks both directions of the setup file: running a script into an event table, and writing the
 * table out again. Scripts are written byte for byte into a temporary folder and processed, after
 * which the table, the log and the captured message boxes are compared with what is expected. The
 * saving tests compare exact bytes and then often load the result into a second Workbench, because
 * a saved file has to reproduce the same table. The remaining tests cover how the encoding of a
 * file is chosen and how a save behaves when the target cannot simply be replaced.
 */
#include "script/ConfigFileProcessor.h"

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "script/CommandProcessor.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "text/Latin1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The date line matches TestDate(), so any save made with that date must begin with exactly these
// bytes, after the byte order mark if there is one.
const std::string kHeader =
    "#Zelvane system setup file\r\n"
    "#Generated using Zelvane v2.1.0\r\n"
    "#File Generation Date: 2017-8-3 9:5:7\r\n"
    "\r\n"
    "#Zelvane Setup\r\n";

// The command name appears without blanks, so the same message fits -Break with blanks before or
// after it.
const std::wstring kUnrecognizedBreak =
    L"CommandProcessor::ProcessCommandString() - Invalid Command Line Syntax, Unrecognized "
    L"Command: -Break";

// A failed conversion is recorded as a test failure, but the bytes are still returned and
// compared.
std::string ToBytes(const std::wstring& text) {
    std::string bytes;
    EXPECT_TRUE(ToLatin1(text, bytes));
    return bytes;
}

// A fixed date keeps saved files reproducible. Its month, day and time fields have one digit each,
// so zero padding would show up at once.
LocalTime TestDate() {
    LocalTime date;
    date.year = 2017;
    date.month = 8;
    date.day = 3;
    date.hour = 9;
    date.minute = 5;
    date.second = 7;
    return date;
}

// Builds the whole text of the error box. The line number counts from 1, and the command is given
// as it stands after comments are cut off, with its indentation kept.
std::wstring BoxText(const std::wstring& file, int line, const std::wstring& command) {
    return L"There was an error processing your configuration file.  See the logfile for "
           L"details.\r\n\r\nFile: " +
           file + L"\r\nLine Number: " + std::to_wstring(line) + L"\r\nCommand: " + command +
           L"\r\n";
}

// One event with its values and responses, as the table reports them.
struct EventState {
    std::wstring eventString, eventID, eventTTL;
    std::vector<std::wstring> responses;
    // The defaulted comparison covers the three values and the responses including their order,
    // which lets whole tables be compared with one EXPECT_EQ.
    bool operator==(const EventState&) const = default;
};

// Copies the table through its getters, so two separate tables can be compared, or one table
// before and after a reload.
std::vector<EventState> TableState(const EventProcessor& table) {
    std::vector<EventState> state(table.GetEventCount());
    for (int e = 0; e < table.GetEventCount(); ++e) {
        table.GetEventString(e, state[e].eventString);
        table.GetEventID(e, state[e].eventID);
        table.GetEventTTL(e, state[e].eventTTL);
        int count = 0;
        table.GetResponseCount(e, count);
        state[e].responses.resize(count);
        for (int r = 0; r < count; ++r) table.GetResponse(e, r, state[e].responses[r]);
    }
    return state;
}

// A table, its interpreter and a configuration processor, as the window holds them.
struct Workbench {
    // Members are built in this order, and each of the later ones is given those it works on.
    VymWirelace::WirelaceClient client;
    EventProcessor table{client};
    CommandProcessor commands{table};
    ConfigFileProcessor files{table, commands};

    // Loads name into the emptied table, as Open File does.
    int Load(const std::wstring& name) {
        // Emptying comes first because -AddEventResponse names an event by its index in the table,
        // and the indexes in a saved file start at 0.
        table.RemoveAllEvents();
        return files.ProcessScript(name);
    }
};

class ConfigFileProcessorTest : public testing::Test {
  protected:
    // Takes raw bytes, so line endings and encoding reach the processor untouched, and returns the
    // full path in the wide form that it expects.
    std::wstring Write(const std::string& name, const std::string& bytes) {
        WriteFileBytes(folder.Path() / name, bytes);
        return folder.File(name);
    }
    std::vector<std::wstring> Errors() { return capture.Messages(LOG_ERROR); }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    // Tests use this list to show that no temporary file stays behind.
    std::vector<std::string> FolderEntries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The capture comes first so that it outlives the folder and the workbench, which are
    // destroyed before it.
    LogCapture capture;
    TempDir folder;
    Workbench setup;
};

// One script is empty and the other mixes both comment marks, an indented comment and lines of
// blanks. Neither may count as a failure.
TEST_F(ConfigFileProcessorTest, CommentsAndBlanksOnlyChangeNothing) {
    for (const std::string& bytes : {std::string(), std::string("# a\r\n\r\n  // b\n\t \n")}) {
        const std::wstring name = Write("quiet.cfg", bytes);
        EXPECT_EQ(setup.files.ProcessScript(name), 0);
        EXPECT_EQ(setup.table.GetEventCount(), 0);
    }
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(capture.Boxes().empty());
}

TEST_F(ConfigFileProcessorTest, LogsStartCommandsAndFinish) {
    const std::wstring name = Write("v.cfg", "%E = Start\r\n-AddEvent %E 1 2 # go\r\n");
    ASSERT_EQ(setup.files.ProcessScript(name), 0);
    const std::vector<std::wstring> notices = capture.Messages(LOG_NOTICE);
    ASSERT_FALSE(notices.empty());
    // Checking the first and the last notice shows that the start and finish messages enclose
    // everything else logged at this level.
    EXPECT_EQ(notices.front(),
              L"ConfigFileProcessor::ProcessScript() - Started Processing Filename: " + name);
    EXPECT_TRUE(capture.Contains(
        L"ConfigFileProcessor::ProcessScript() - Next Ascii Command to Process.  Line Number: 2, "
        L"Command Line: -AddEvent Start 1 2 , Filename: " +
        name));
    EXPECT_EQ(notices.back(),
              L"ConfigFileProcessor::ProcessScript() - Finished Processing Filename: " + name);
    EXPECT_EQ(TableState(setup.table), (std::vector<EventState>{{L"Start", L"1", L"2", {}}}));
}

// A file that cannot be found is reported in the log alone, unlike a failing line, which also
// shows a box.
TEST_F(ConfigFileProcessorTest, MissingFileFailsWithoutABox) {
    const std::wstring name = folder.File("absent.cfg");
    EXPECT_EQ(setup.files.ProcessScript(name), -1);
    EXPECT_EQ(Errors(), std::vector<std::wstring>{L"FormatCmdLine::OpenFileCfg() - Could not find "
                                                  L"the file " +
                                                  name + L"."});
    EXPECT_TRUE(capture.Boxes().empty());
}

class BreakLines : public ConfigFileProcessorTest,
                   public testing::WithParamInterface<std::string> {};

// The line after the break would fail if it were run, so a result of 0 with an empty error log
// proves that processing stopped there.
TEST_P(BreakLines, EndTheScriptSuccessfully) {
    const std::wstring name =
        Write("break.cfg", "-AddEvent a 1 2\n" + GetParam() + "\nthis is no valid line\n");
    EXPECT_EQ(setup.files.ProcessScript(name), 0);
    EXPECT_EQ(setup.table.GetEventCount(), 1);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(capture.Boxes().empty());
}

// Case does not matter, and a comment mark may follow directly, because the comment is cut off
// before the line is compared. The last value ends in a carriage return, which together with the
// added newline makes a Windows line ending.
INSTANTIATE_TEST_SUITE_P(ConfigFileProcessor, BreakLines,
                         testing::Values("-Break", "-break", "-BREAK", "-bReAk", "-Break#stop",
                                         "-Break// stop", "-Break\r"));

class BreakLookalikes : public ConfigFileProcessorTest,
                        public testing::WithParamInterface<std::string> {};

// The break has to be the entire line. With a blank before or after it the line goes to the
// command processor, which refuses it, and the script stops with the second event not added.
TEST_P(BreakLookalikes, AreUnrecognizedCommands) {
    const std::wstring name =
        Write("break.cfg", "-AddEvent a 1 2\n" + GetParam() + "\n-AddEvent b 1 2\n");
    EXPECT_EQ(setup.files.ProcessScript(name), -1);
    EXPECT_EQ(setup.table.GetEventCount(), 1);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().front(), kUnrecognizedBreak);
    ASSERT_EQ(capture.Boxes().size(), 1u);
}

// In the last value, cutting the comment leaves three blanks after the word, so it fails, although
// "-Break// stop" is accepted.
INSTANTIATE_TEST_SUITE_P(ConfigFileProcessor, BreakLookalikes,
                         testing::Values("  -Break", "\t-Break", "-Break  ", "-Break   // stop"));

TEST_F(ConfigFileProcessorTest, IndentedBreakShowsTheBox) {
    const std::wstring name = Write("break.cfg", "  -Break\n");
    EXPECT_EQ(setup.files.ProcessScript(name), -1);
    const std::wstring failed =
        L"ConfigFileProcessor::ProcessScript() - Error, Command String failed to execute.  Line "
        L"Number: 1, Command Line:   -Break, Filename: " +
        name;
    // The refusal by the command processor is logged first, then the script's own error, which
    // adds the line number and the file.
    EXPECT_EQ(Errors(), (std::vector<std::wstring>{kUnrecognizedBreak, failed}));
    ASSERT_EQ(capture.Boxes().size(), 1u);
    EXPECT_EQ(capture.Boxes()[0].caption, L"Configuration File Error");
    EXPECT_EQ(capture.Boxes()[0].icon, MessageBoxIcon::Error);
    EXPECT_EQ(capture.Boxes()[0].text, BoxText(name, 1, L"  -Break"));
}

// The title also becomes the name of the test, so titles must differ even after their punctuation
// is replaced.
struct FailureCase {
    const char* title;
    std::string script;
    // Events added before the failing line stay in the table, because a failed script is not
    // rolled back.
    int eventsKept;
    int line;
    std::wstring command;
};

class FailingLines : public ConfigFileProcessorTest,
                     public testing::WithParamInterface<FailureCase> {};

TEST_P(FailingLines, StopTheScriptAndShowWhere) {
    const FailureCase& c = GetParam();
    const std::wstring name = Write("fail.cfg", c.script);
    EXPECT_EQ(setup.files.ProcessScript(name), -1);
    EXPECT_EQ(setup.table.GetEventCount(), c.eventsKept);
    ASSERT_EQ(capture.Boxes().size(), 1u);
    EXPECT_EQ(capture.Boxes()[0].text, BoxText(name, c.line, c.command));
    // The last notice must not announce a finish, since the script ended early.
    EXPECT_EQ(capture.Messages(LOG_NOTICE).back().find(L"Finished"), std::wstring::npos);
}

const FailureCase kFailureCases[] = {
    {"third command refused",
     "# setup\r\n-AddEvent a 1 2\r\n\r\n-AddEvent b 3 4\r\n-AddEvent c 5 x // bad TTL\r\n"
     "-AddEvent d 6 7\r\n",
     2, 5, L"-AddEvent c 5 x "},
    {"hash inside quotes leaves the quote unmatched",
     "-AddEvent a 1 2\n-AddEvent \"a#b\" 1 2\n-AddEvent c 1 2\n", 1, 2, L"-AddEvent \"a"},
    {"failing variable line", "-AddEvent a 1 2\n%N += 1\n-AddEvent c 1 2\n", 1, 2, L"%N += 1"},
    {"unclassifiable line", "-AddEvent a 1 2\n\n/x\n", 1, 3, L"/x"},
    {"line too long names its own line", "-AddEvent a 1 2\n# c\n-" + std::string(1200, 'x'), 1, 3,
     L"(line too long, over 999 bytes) -" + std::wstring(59, 'x') + L"..."},
    {"long first line is line 1", std::string(1000, '#'), 0, 1,
     L"(line too long, over 999 bytes) " + std::wstring(60, '#') + L"..."},
    {"text past the limit is no line of its own",
     "-AddEvent a 1 2\n#" + std::string(998, ' ') + "-AddEvent sneak 1 2\n-AddEvent c 1 2\n", 1, 2,
     L"(line too long, over 999 bytes) #" + std::wstring(59, ' ') + L"..."},
    // At the start of a file the mark says UTF-8 (FileEncodings); anywhere else it is text.
    {"byte order mark after the first line", "-AddEvent a 1 2\n\xEF\xBB\xBF-AddEvent b 1 2\n", 1, 2,
     L"\uFEFF-AddEvent b 1 2"},
    {"response for a missing event", "-AddEvent a 1 2\n-AddEventResponse 1 x\n", 1, 2,
     L"-AddEventResponse 1 x"},
};

// GoogleTest does not accept blanks in test names, so every character of the title that is not a
// letter or digit becomes an underscore.
INSTANTIATE_TEST_SUITE_P(ConfigFileProcessor, FailingLines, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             std::string name;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char may hold.
                             for (const char* p = info.param.title; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The text built in memory and the saved file must agree, and plain ASCII content is saved without
// a byte order mark.
TEST_F(ConfigFileProcessorTest, EmptyTableIsTheFiveHeaderLines) {
    EXPECT_EQ(ToBytes(setup.files.BuildSetupText(TestDate())), kHeader);
    const std::wstring name = folder.File("empty.cfg");
    ASSERT_EQ(setup.files.SaveSetupFile(name, TestDate()), 0);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "empty.cfg"), kHeader);
}

// The year, month and hour here have their full width, while the minute of 0 must appear as a
// single digit.
TEST_F(ConfigFileProcessorTest, DateLineFieldsAreUnpadded) {
    LocalTime date = TestDate();
    date.year = 2024;
    date.month = 12;
    date.day = 31;
    date.hour = 23;
    date.minute = 0;
    date.second = 59;
    const std::wstring text = setup.files.BuildSetupText(date);
    EXPECT_NE(text.find(L"\r\n#File Generation Date: 2024-12-31 23:0:59\r\n"), std::wstring::npos);
    EXPECT_NE(setup.files.BuildSetupText(TestDate()).find(L"Date: 2017-8-3 9:5:7\r\n"),
              std::wstring::npos);
}

// The blank line before the setup heading stays when the date is left out.
TEST_F(ConfigFileProcessorTest, WithoutDateDropsOnlyThatLine) {
    ASSERT_EQ(setup.table.AddEvent(L"", L"", L""), 0);
    EXPECT_EQ(ToBytes(setup.files.BuildSetupText(std::nullopt)),
              "#Zelvane system setup file\r\n#Generated using Zelvane v2.1.0\r\n\r\n"
              "#Zelvane Setup\r\n-AddEvent \"\" \"\" \"\"\r\n\r\n");
}

// All three values are quoted even when empty. Responses follow their event, indented by a tab,
// with the event's index and their text unchanged, and a blank line ends each event.
TEST_F(ConfigFileProcessorTest, WritesTheLayout) {
    ASSERT_EQ(setup.table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(setup.table.AddEvent(L"Trial Start", L"3", L"0"), 0);
    ASSERT_EQ(setup.table.AddResponse(1, L"-delay 100 "), 0);
    ASSERT_EQ(setup.table.AddResponse(1, L"SetMode \"a b\" # x"), 0);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(setup.files.WriteSetupFile(file, TestDate()), 0);
    // The stream was just written, so it has to be repositioned before it can be read.
    std::rewind(file);
    std::string bytes;
    // The character is held in an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes.push_back(char(c));
    std::fclose(file);
    EXPECT_EQ(bytes, kHeader +
                         "-AddEvent \"\" \"\" \"\"\r\n\r\n"
                         "-AddEvent \"Trial Start\" \"3\" \"0\"\r\n"
                         "\t-AddEventResponse 1 -delay 100 \r\n"
                         "\t-AddEventResponse 1 SetMode \"a b\" # x\r\n\r\n");
}

TEST_F(ConfigFileProcessorTest, WrittenFileLoadsBackIntoTheSameTable) {
    ASSERT_EQ(setup.table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(setup.table.AddEvent(L"Trial Start", L"3", L"0"), 0);
    // The non-breaking space lies inside quotes, so it has to survive as part of the value and not
    // separate words.
    ASSERT_EQ(setup.table.AddEvent(L"caf\u00E9\u00A0x", L"65535", L""), 0);
    ASSERT_EQ(setup.table.AddEvent(L"End", L"", L"7"), 0);
    // The responses end in a space because loading puts one after each word. Without it the
    // reloaded table would differ from the original.
    for (const wchar_t* response : {L"-delay 100 ", L"SetMode \"a b\" c ", L"Go "})
        ASSERT_EQ(setup.table.AddResponse(1, response), 0);
    ASSERT_EQ(setup.table.AddResponse(3, L"Stop "), 0);
    const std::wstring name = folder.File("round.cfg");
    ASSERT_EQ(setup.files.SaveSetupFile(name, TestDate()), 0);
    const std::string written = ReadFileBytes(folder.Path() / "round.cfg");

    Workbench loaded;
    ASSERT_EQ(loaded.Load(name), 0);
    EXPECT_EQ(TableState(loaded.table), TableState(setup.table));
    // Saving the loaded table over the same file with the same date must give identical bytes, so
    // the text as well as the table is stable.
    ASSERT_EQ(loaded.files.SaveSetupFile(name, TestDate()), 0);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "round.cfg"), written);
    EXPECT_TRUE(Errors().empty());
}

// Starts from a hand-written script with variables, uneven blanks and mixed case, which the first
// load normalizes. Runs of blanks and the tab between words become one space, while the two blanks
// inside "a  b" stay.
TEST_F(ConfigFileProcessorTest, LoadSaveLoadChangesNothingMore) {
    const std::wstring name = Write("hand.cfg",
                                    "%T = 5\n"
                                    "-AddEvent \"Trial Start\" %T \"\"\n"
                                    "  -AddEventResponse 0 SetMode   \"a  b\"\td\n"
                                    "  -AddEventResponse 0 \"first word\" x\n"
                                    "-addevent Next 1 2\n"
                                    "-AddEventResponse 1 -Delay %T\n");
    ASSERT_EQ(setup.Load(name), 0);
    const std::vector<EventState> first = TableState(setup.table);
    EXPECT_EQ(first, (std::vector<EventState>{
                         {L"Trial Start", L"5", L"", {L"SetMode \"a  b\" d ", L"first word x "}},
                         {L"Next", L"1", L"2", {L"-Delay 5 "}}}));
    const std::wstring saved = folder.File("saved.cfg");
    ASSERT_EQ(setup.files.SaveSetupFile(saved, TestDate()), 0);
    // Taken before the reload, so the final comparison spans two further rounds of loading and
    // saving.
    const std::string firstSave = ReadFileBytes(folder.Path() / "saved.cfg");

    ASSERT_EQ(setup.Load(saved), 0);
    const std::vector<EventState> second = TableState(setup.table);
    // The first word of a response loses its quotes once; after that nothing changes.
    EXPECT_EQ(second[0].responses[1], L"first word x ");
    ASSERT_EQ(setup.files.SaveSetupFile(saved, TestDate()), 0);
    ASSERT_EQ(setup.Load(saved), 0);
    EXPECT_EQ(TableState(setup.table), second);
    ASSERT_EQ(setup.files.SaveSetupFile(saved, TestDate()), 0);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "saved.cfg"), firstSave);
}

TEST_F(ConfigFileProcessorTest, SaveReplacesAndLeavesNoTemporaryFile) {
    const std::wstring name = Write("setup.cfg", "old contents\n");
    // An unusual mode, so the check at the end shows that the new file took over the old one's
    // permissions and not the defaults.
    std::filesystem::permissions(folder.Path() / "setup.cfg", std::filesystem::perms(0640));
    ASSERT_EQ(setup.table.AddEvent(L"a", L"1", L"2"), 0);
    ASSERT_EQ(setup.files.SaveSetupFile(name, TestDate()), 0);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "setup.cfg"),
              kHeader + "-AddEvent \"a\" \"1\" \"2\"\r\n\r\n");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"setup.cfg"});
    EXPECT_EQ(std::filesystem::status(folder.Path() / "setup.cfg").permissions(),
              std::filesystem::perms(0640));
}

TEST_F(ConfigFileProcessorTest, SaveWritesUtf8WithAByteOrderMarkWhenACharacterIsBeyondOneByte) {
    const std::wstring name = Write("setup.cfg", "old contents\n");
    ASSERT_EQ(setup.table.AddEvent(L"caf\u00E9", L"1", L"2"), 0);
    // The snowman does not fit in one byte, so the whole file changes to UTF-8. The é in the event
    // is therefore written as two bytes, although it would fit in one.
    ASSERT_EQ(setup.table.AddResponse(0, L"Say \u2603 "), 0);
    ASSERT_EQ(setup.files.SaveSetupFile(name, TestDate()), 0);
    const std::string expected = "\xEF\xBB\xBF" + kHeader +
                                 "-AddEvent \"caf\xC3\xA9\" \"1\" \"2\"\r\n"
                                 "\t-AddEventResponse 0 Say \xE2\x98\x83 \r\n\r\n";
    EXPECT_EQ(ReadFileBytes(folder.Path() / "setup.cfg"), expected);
    EXPECT_TRUE(Errors().empty());

    std::FILE* file = std::tmpfile();
    ASSERT_EQ(setup.files.WriteSetupFile(file, TestDate()), 0);
    // The position after writing equals the full length, including the three bytes of the mark, so
    // writing to an open stream encodes the text as saving to a name does.
    EXPECT_EQ(std::ftell(file), static_cast<long>(expected.size()));
    std::fclose(file);

    // The next load reads it back the same, and saves the same bytes again.
    Workbench loaded;
    ASSERT_EQ(loaded.Load(name), 0);
    EXPECT_EQ(TableState(loaded.table), TableState(setup.table));
    ASSERT_EQ(loaded.files.SaveSetupFile(name, TestDate()), 0);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "setup.cfg"), expected);
}

TEST_F(ConfigFileProcessorTest, Iso8859FileIsByteIdenticalThroughLoadAndSave) {
    std::string everyHighByte;
    // (0xA0 is a blank between words, as the space is.)
    for (int byte = 0xA1; byte <= 0xFF; ++byte) everyHighByte.push_back(static_cast<char>(byte));
    // "\xC3\xA9" alone would be UTF-8; the other bytes around it are not.
    const std::string file = kHeader +
                             "-AddEvent \"Caf\xE9 \xC3\xA9\" \"1\" \"2\"\r\n"
                             "\t-AddEventResponse 0 Say " +
                             everyHighByte + " \r\n\r\n";
    const std::wstring name = Write("latin1.cfg", file);
    ASSERT_EQ(setup.Load(name), 0);
    std::wstring eventString;
    setup.table.GetEventString(0, eventString);
    // The pair C3 A9 has to remain two characters, because the encoding is decided for the whole
    // file and not for each sequence.
    EXPECT_EQ(eventString, L"Caf\u00E9 \u00C3\u00A9");
    ASSERT_EQ(setup.files.SaveSetupFile(name, TestDate()), 0);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "latin1.cfg"), file);
}

// How a file's bytes are read: UTF-8 when it opens with the byte-order mark or is
// well-formed UTF-8 with a multi-byte sequence, else one byte per character.
struct EncodingCase {
    // Used directly as the test name, so it must consist of letters and digits.
    const char* name;
    std::string bytes;
    std::wstring eventString;
    std::wstring response;  // of event 0, if any
};

class FileEncodings : public ConfigFileProcessorTest,
                      public testing::WithParamInterface<EncodingCase> {};

TEST_P(FileEncodings, AreReadAsTheirBytesMeanThem) {
    // If the load fails, the logged errors are printed with the failure, which shows which line
    // was refused.
    ASSERT_EQ(setup.Load(Write("setup.cfg", GetParam().bytes)), 0)
        << testing::PrintToString(Errors());
    EXPECT_TRUE(capture.Boxes().empty());
    ASSERT_EQ(setup.table.GetEventCount(), 1);
    std::wstring eventString;
    setup.table.GetEventString(0, eventString);
    EXPECT_EQ(eventString, GetParam().eventString);
    int count = 0;
    setup.table.GetResponseCount(0, count);
    // Stays empty when the event has no response, which matches the empty text in those cases.
    std::wstring response;
    if (count > 0) setup.table.GetResponse(0, 0, response);
    EXPECT_EQ(response, GetParam().response);
}

// A comment long enough that the "é" after it straddles the reader's first 64 KiB.
std::string PaddingToByte(std::size_t end) {
    // Builds comment lines of 100 bytes until at most 100 bytes remain, then one shorter line, for
    // exactly end bytes in total. For 65524 that is 655 full lines and a last one of 24 bytes.
    std::string padding;
    while (end - padding.size() > 100) padding += "#" + std::string(98, 'x') + "\n";
    // The 2 stands for the # and the newline, so at least two bytes must be left at this point.
    padding += "#" + std::string(end - padding.size() - 2, 'x') + "\n";
    return padding;
}

// One invalid or cut-off sequence anywhere, even in a later comment, makes the whole file one byte
// per character, so C3 A9 then reads as two characters. In an event string the euro sign becomes a
// question mark, while a response keeps it. In the last case 65524 bytes of padding and the 11
// bytes up to the opening quote put C3 at offset 65535, the last byte of the first 64 KiB, and A9
// just after it.
INSTANTIATE_TEST_SUITE_P(
    Table, FileEncodings,
    testing::Values(EncodingCase{"Iso8859", "-AddEvent \"Caf\xE9\" 1 2\n", L"Caf\u00E9", L""},
                    EncodingCase{"Utf8", "-AddEvent \"Caf\xC3\xA9\" 1 2\n", L"Caf\u00E9", L""},
                    EncodingCase{"Utf8WithMark", "\xEF\xBB\xBF-AddEvent \"Caf\xC3\xA9\" 1 2\r\n",
                                 L"Caf\u00E9", L""},
                    EncodingCase{"MarkBeforeAscii", "\xEF\xBB\xBF-AddEvent X 1 2\n", L"X", L""},
                    EncodingCase{"MarkOnly", "\xEF\xBB\xBF\n-AddEvent X 1 2\n", L"X", L""},
                    EncodingCase{"Utf8ThenAStrayByte", "-AddEvent \"\xC3\xA9\" 1 2\n#\xE9\n",
                                 L"\u00C3\u00A9", L""},
                    EncodingCase{"TruncatedAtTheEnd", "-AddEvent \"\xC3\xA9\" 1 2\n#\xC3",
                                 L"\u00C3\u00A9", L""},
                    EncodingCase{"Utf8BeyondOneByte",
                                 "-AddEvent \"Caf\xC3\xA9\xE2\x82\xAC\" 1 2\n"
                                 "-AddEventResponse 0 Say \xE2\x82\xAC\xF0\x9F\x90\xA2\n",
                                 L"Caf\u00E9?", L"Say \u20AC\U0001F422 "},
                    EncodingCase{"Utf8AcrossTheFirstRead",
                                 PaddingToByte(64 * 1024 - 1 - 11) + "-AddEvent \"\xC3\xA9\" 1 2\n",
                                 L"\u00E9", L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFileProcessorTest, SaveIntoAMissingFolderFails) {
    const std::wstring name = folder.File("missing/setup.cfg");
    EXPECT_EQ(setup.files.SaveSetupFile(name, TestDate()), -1);
    ASSERT_EQ(Errors().size(), 1u);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test. The rest of the message is checked separately by the system's error text.
    EXPECT_EQ(Errors()[0].rfind(L"ConfigFileProcessor::SaveSetupFile() - Error, unable to save the "
                                L"setup to " +
                                    name + L", unable to create a temporary file beside ",
                                0),
              0u);
    EXPECT_NE(Errors()[0].find(L"No such file or directory"), std::wstring::npos);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
}

TEST_F(ConfigFileProcessorTest, SaveOverAFolderFailsAndLeavesItIntact) {
    std::filesystem::create_directory(folder.Path() / "setup.cfg");
    // The file inside keeps the folder from being empty and shows afterwards that its contents
    // were not touched.
    WriteFileBytes(folder.Path() / "setup.cfg" / "inside.txt", "kept");
    ASSERT_EQ(setup.table.AddEvent(L"a", L"1", L"2"), 0);
    EXPECT_EQ(setup.files.SaveSetupFile(folder.File("setup.cfg"), TestDate()), -1);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(L"unable to replace"), std::wstring::npos);
    EXPECT_NE(Errors()[0].find(L"The previous file was left unchanged."), std::wstring::npos);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "setup.cfg" / "inside.txt"), "kept");
    // Replacing fails after the temporary file has been created, so this checks that the file was
    // removed again.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"setup.cfg"});
}

// Replacing the file would give setup.cfg new contents and leave other.cfg with the old ones.
// Rewriting in place keeps both names on the same file, at the price of not being atomic, so the
// save succeeds but logs a warning.
TEST_F(ConfigFileProcessorTest, SaveToAHardLinkRewritesInPlaceWithAWarning) {
    const std::wstring name = Write("setup.cfg", "old contents\n");
    std::filesystem::create_hard_link(folder.Path() / "setup.cfg", folder.Path() / "other.cfg");
    ASSERT_EQ(setup.table.AddEvent(L"a", L"1", L"2"), 0);
    ASSERT_EQ(setup.files.SaveSetupFile(name, TestDate()), 0);
    const std::string saved = kHeader + "-AddEvent \"a\" \"1\" \"2\"\r\n\r\n";
    EXPECT_EQ(ReadFileBytes(folder.Path() / "setup.cfg"), saved);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "other.cfg"), saved);
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"other.cfg", "setup.cfg"}));
    EXPECT_EQ(capture.Messages(LOG_WARNING),
              std::vector<std::wstring>{L"ConfigFileProcessor::SaveSetupFile() - Warning, the save "
                                        L"to " +
                                        name +
                                        L" was not atomic: the file was rewritten in place "
                                        L"because it has 2 hard links, which replacing it would "
                                        L"split."});
    EXPECT_TRUE(Errors().empty());
}

// The superuser's case, as another user, is in AtomicFileTest.
TEST_F(ConfigFileProcessorTest, SaveIntoAReadOnlyFolderRewritesAWritableFileInPlace) {
    // Root may create files in a folder whatever its mode, so the refusal this test relies on
    // would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    const std::wstring writable = Write("setup.cfg", "old contents\n");
    const std::wstring readOnly = Write("read-only.cfg", "old contents\n");
    std::filesystem::permissions(folder.Path() / "read-only.cfg", std::filesystem::perms(0444));
    // Set after both files are written, because mode 0555 forbids new entries. An existing file
    // can still be opened for writing if its own mode allows it, which is what separates the two
    // saves below.
    std::filesystem::permissions(folder.Path(), std::filesystem::perms(0555));
    ASSERT_EQ(setup.table.AddEvent(L"a", L"1", L"2"), 0);
    EXPECT_EQ(setup.files.SaveSetupFile(writable, TestDate()), 0);
    EXPECT_EQ(setup.files.SaveSetupFile(readOnly, TestDate()), -1);
    // Write access is restored before the checks, so the folder can be cleaned up even if one of
    // them fails. The saves above use EXPECT, which carries on after a failure, so this line is
    // still reached.
    std::filesystem::permissions(folder.Path(), std::filesystem::perms(0755));

    EXPECT_EQ(ReadFileBytes(folder.Path() / "setup.cfg"),
              kHeader + "-AddEvent \"a\" \"1\" \"2\"\r\n\r\n");
    EXPECT_EQ(ReadFileBytes(folder.Path() / "read-only.cfg"), "old contents\n");
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"read-only.cfg", "setup.cfg"}));
    // The failed save reports two causes: why the file could not be opened, and this reason why
    // rewriting it in place was tried at all.
    const std::wstring because =
        L"rewriting it in place because no file could be created beside it (Permission denied)";
    // The writable file alone causes a warning; the read-only one was never rewritten and appears
    // as an error instead.
    EXPECT_EQ(capture.Messages(LOG_WARNING),
              std::vector<std::wstring>{L"ConfigFileProcessor::SaveSetupFile() - Warning, the save "
                                        L"to " +
                                        writable +
                                        L" was not atomic: the file was rewritten in place "
                                        L"because no file could be created beside it (Permission "
                                        L"denied)."});
    EXPECT_EQ(Errors(), std::vector<std::wstring>{
                            L"ConfigFileProcessor::SaveSetupFile() - Error, unable to save the "
                            L"setup to " +
                            readOnly + L", unable to open " + readOnly + L" (Permission denied), " +
                            because + L".  The previous file was left unchanged."});
}

}  // namespace
