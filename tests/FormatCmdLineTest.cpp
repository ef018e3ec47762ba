/*
 * Checks how a script reader splits a file into numbered lines, tells their types, substitutes
 * variables and reports failures. Most tests write exact bytes to a temporary script, open it,
 * read until the end or the first failure, and compare lines, numbers and captured log messages.
 * Line types are switched on after the file is opened; a type left off is still read and numbered,
 * just not returned. Tables of cases cover the accepted forms, the syntax errors and the type of a
 * single line.
 */
#include "script/FormatCmdLine.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "text/Latin1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logged as a notice, not an error, so a script read through to its end leaves the error list
// empty.
const std::wstring kEndOfFile =
    L"FormatCmdLine::GetLineFromFile() - The end of the file has been reached.";
const std::wstring kReadError =
    L"FormatCmdLine::GetLineFromFile() - Error, unable to get next line from file.";
const std::wstring kInvalidSyntax =
    L"FormatCmdLine::ProcessLine() - Error, Invalid Syntax, unable to determine what type of "
    L"line to process.";

// How a line too long to read is reported, with the beginning shown.
std::wstring TooLong(const std::wstring& beginning) {
    // The caller passes the beginning already cut: the tests expect the first 60 characters of the
    // line, followed by the dots.
    return L"(line too long, over 999 bytes) " + beginning + L"...";
}
std::wstring TooLongError(int line) {
    return L"FormatCmdLine::GetLineFromFile() - Error, line " + std::to_wstring(line) +
           L" is too long; a line holds at most 999 bytes.";
}

// The defaulted comparison covers number and text together, so a line with the right text under
// the wrong number fails a test.
struct ReadLine {
    int number;
    std::wstring text;
    bool operator==(const ReadLine&) const = default;
};

// GoogleTest finds this function by the argument's type when it prints a failed comparison. Each
// wide character is narrowed to one char, so text beyond that range prints garbled, but the
// comparison itself uses the wide text.
void PrintTo(const ReadLine& line, std::ostream* out) {
    *out << line.number << ": \"" << std::string(line.text.begin(), line.text.end()) << "\"";
}

class FormatCmdLineTest : public testing::Test {
  protected:
    // Writes bytes as a script and opens it in reader with every line type returned.
    std::wstring Open(const std::string& bytes, bool allTypes = true) {
        // The name is the same on each call, so a test that opens twice reads the new bytes under
        // the old name.
        const std::wstring name = folder.File("script.cfg");
        WriteFileBytes(folder.Path() / "script.cfg", bytes);
        // An EXPECT is needed here because the ASSERT macros return without a value, which a
        // function returning a string cannot do.
        EXPECT_EQ(reader.OpenFileCfg(name), 0);
        if (allTypes) {
            for (LineType type : {LineType::CommandLine, LineType::CommentLine,
                                  LineType::VariableLine, LineType::BlankLine})
                reader.SetReturnLines(type, true);
        }
        return name;
    }
    // Reads to the end; stops at the first failure (result in failed).
    std::vector<ReadLine> ReadAll(bool* failed = nullptr) {
        // The failing line is added to the result as well, with the number and text the reader
        // handed back, so tests can check how a failure is reported. The starting values "entry"
        // and -7 would show up there if the reader had left its arguments alone.
        std::vector<ReadLine> lines;
        std::wstring text = L"entry";
        int number = -7;
        // Bounds the loop, so that a reader that never reported the end could not hang the test
        // run.
        for (int guard = 0; guard < 10000; ++guard) {
            bool endOfFile = false;
            const int result = reader.GetNextLine(text, number, endOfFile);
            if (result != 0) {
                if (failed) *failed = true;
                lines.push_back({number, text});
                return lines;
            }
            // Tested only after the result, and before the line is stored: the call that reports
            // the end brings no line with it.
            if (endOfFile) break;
            lines.push_back({number, text});
        }
        if (failed) *failed = false;
        return lines;
    }
    std::vector<std::wstring> Errors() { return capture.Messages(LOG_ERROR); }

    // Members are destroyed in reverse order, so the reader goes first, while the log capture and
    // the folder holding its script still exist.
    LogCapture capture;
    TempDir folder;
    FormatCmdLine reader;
};

TEST_F(FormatCmdLineTest, MissingFileIsNotFoundAndNothingIsOpen) {
    const std::wstring name = folder.File("absent.cfg");
    EXPECT_EQ(reader.OpenFileCfg(name), -1);
    std::wstring line = L"kept";
    int number = 3;
    bool endOfFile = true;
    EXPECT_EQ(reader.GetNextLine(line, number, endOfFile), -1);
    EXPECT_EQ(line, L"kept");
    EXPECT_EQ(number, 3);
    EXPECT_EQ(Errors(),
              (std::vector<std::wstring>{
                  L"FormatCmdLine::OpenFileCfg() - Could not find the file " + name + L".",
                  L"FormatCmdLine::GetNextLine() - Error, a file in not currently opened."}));
}

TEST_F(FormatCmdLineTest, FolderCannotBeOpened) {
    const std::wstring name = folder.File("");
    EXPECT_EQ(reader.OpenFileCfg(name), -1);
    EXPECT_EQ(Errors(), std::vector<std::wstring>{L"FormatCmdLine::OpenFileCfg() - Error, attempt "
                                                  L"to open filename failed.  filename: " +
                                                  name});
}

TEST_F(FormatCmdLineTest, EmptyFileReportsEndOnceAndKeepsReportingIt) {
    Open("");
    std::wstring line = L"entry";
    int number = 9;
    bool endOfFile = false;
    EXPECT_EQ(reader.GetNextLine(line, number, endOfFile), 0);
    EXPECT_TRUE(endOfFile);
    EXPECT_EQ(line, L"entry");
    EXPECT_EQ(number, 9);
    // Compares the messages of all levels: reaching the end logs this one line and no "Processing
    // line number" before it.
    EXPECT_EQ(capture.Messages(), std::vector<std::wstring>{kEndOfFile});
    // Cleared so that the second call has to set the flag again itself.
    endOfFile = false;
    EXPECT_EQ(reader.GetNextLine(line, number, endOfFile), 0);
    EXPECT_TRUE(endOfFile);
}

TEST_F(FormatCmdLineTest, LogsEachLineWithItsNumber) {
    Open("-a\n");
    ReadAll();
    EXPECT_EQ(capture.Messages(LOG_NOTICE),
              (std::vector<std::wstring>{
                  L"FormatCmdLine::GetNextLine() - Processing line number: 1",
                  L"FormatCmdLine::GetNextLine() - Processing line: -a", kEndOfFile}));
}

// The title becomes the test's name, so titles must still differ once their punctuation and spaces
// are replaced. The bytes are a std::string so that a case can hold a zero byte.
struct ReadCase {
    const char* title;
    std::string bytes;
    std::vector<ReadLine> lines;
};

class ReadTable : public FormatCmdLineTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTable, ReadsTheLines) {
    Open(GetParam().bytes);
    // Starts as true, so the check below passes only if reading really reached its end.
    bool failed = true;
    EXPECT_EQ(ReadAll(&failed), GetParam().lines);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(Errors().empty());
}

// The zero byte case gives its length, 10, because a plain literal would stop at the zero. A
// comment is cut at its first marker, quoted or not, and the blanks before it stay: "-delay 100
// // wait" keeps three trailing spaces. E9 A0 before a line feed is not valid UTF-8, and each byte
// becomes one character. After byte 1A nothing is read, so "-d" does not appear.
const ReadCase kReadCases[] = {
    {"line feed endings", "-a\n-b\n", {{1, L"-a"}, {2, L"-b"}}},
    {"carriage return line feed endings", "-a\r\n-b\r\n", {{1, L"-a"}, {2, L"-b"}}},
    {"no final line feed", "-a\n-b", {{1, L"-a"}, {2, L"-b"}}},
    {"lone carriage return stays", "-a\rb\n", {{1, L"-a\rb"}}},
    {"carriage return at the end of the file stays", "-a\r", {{1, L"-a\r"}}},
    {"byte 1A ends the file", "-a\n-b\x1A-c\n-d\n", {{1, L"-a"}, {2, L"-b"}}},
    {"byte 1A at the start of a line", "-a\n\x1A\n-d\n", {{1, L"-a"}}},
    {"file of 1A bytes", "\x1A\x1A\x1A", {}},
    {"zero byte ends the text of its line",
     std::string("-ab\0cd\n-e\n", 10),
     {{1, L"-ab"}, {2, L"-e"}}},
    {"Latin-1 bytes", "-\xE9\xA0\n", {{1, L"-\u00E9\u00A0"}}},
    {"empty lines are blank lines", "\n\n", {{1, L""}, {2, L""}}},
    {"blank and comment lines",
     " \t\n# c\n  // d\n\t-x\n",
     {{1, L" \t"}, {2, L"# c"}, {3, L"  // d"}, {4, L"\t-x"}}},
    {"comment cut from a command line",
     "-delay 100   // wait\n-a b#c // d\n",
     {{1, L"-delay 100   "}, {2, L"-a b"}}},
    {"hash inside quotes cuts the line", "-AddEvent \"a#b\" 1 2\n", {{1, L"-AddEvent \"a"}}},
    {"slashes inside quotes cut the line", "-AddEvent \"a//b\" 1 2\n", {{1, L"-AddEvent \"a"}}},
    {"variable lines are not cut", "%A = x#y\n", {{1, L"%A = x#y"}}},
};

INSTANTIATE_TEST_SUITE_P(FormatCmdLine, ReadTable, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. The cast matters because isalnum is undefined for negative
                             // char values.
                             for (const char* p = info.param.title; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(FormatCmdLineTest, CommandLinesAloneKeepPhysicalNumbers) {
    Open("# one\n\n   \n// four\n-AddEvent a 1 2\n%V = 1\n-x %V\n", false);
    reader.SetReturnLines(LineType::CommandLine, true);
    EXPECT_EQ(ReadAll(), (std::vector<ReadLine>{{5, L"-AddEvent a 1 2"}, {7, L"-x 1"}}));
}

TEST_F(FormatCmdLineTest, NothingSwitchedOnReadsToTheEndAndStillEvaluatesVariables) {
    Open("%V = 1\n-x\n# c\n\n", false);
    EXPECT_TRUE(ReadAll().empty());
    ASSERT_EQ(reader.GetVariables().size(), 1u);
    EXPECT_EQ(reader.GetVariables()[0].value, L"1");
}

TEST_F(FormatCmdLineTest, LineOf999BytesIsReadWhole) {
    // One dash and 998 letters make exactly 999 bytes. The line ending does not count towards the
    // limit, as the first copy is followed by two more bytes.
    const std::string line = "-" + std::string(998, 'x');
    Open(line + "\r\n" + line);
    EXPECT_EQ(ReadAll(), (std::vector<ReadLine>{{1, FromLatin1(line)}, {2, FromLatin1(line)}}));
}

// A line too long to read is blamed by its own number and says so; what follows
// the limit is never read as a line of its own.
TEST_F(FormatCmdLineTest, LineOf1000BytesFailsNamingItsOwnLineAsTooLong) {
    // One dash and 999 letters make 1000 bytes, one over the limit.
    Open("-first\n-" + std::string(999, 'x') + "\n-third\n");
    bool failed = false;
    EXPECT_EQ(ReadAll(&failed),
              (std::vector<ReadLine>{{1, L"-first"}, {2, TooLong(L"-" + std::wstring(59, 'x'))}}));
    EXPECT_TRUE(failed);
    EXPECT_EQ(Errors(), std::vector<std::wstring>{TooLongError(2)});
    // Every later call fails the same way.
    std::wstring line;
    int number = 0;
    bool endOfFile = false;
    EXPECT_EQ(reader.GetNextLine(line, number, endOfFile), -1);
    // The length error is logged once; the later call adds the general read error instead, and
    // "-third" is not returned.
    EXPECT_EQ(Errors(), (std::vector<std::wstring>{TooLongError(2), kReadError}));
}

TEST_F(FormatCmdLineTest, LongFirstLineIsLineOne) {
    // A quote could not start a valid line, yet only the length is reported: a line too long is
    // refused before its type is looked at.
    Open(std::string(1500, '"') + "\n-second\n");
    bool failed = false;
    EXPECT_EQ(ReadAll(&failed), (std::vector<ReadLine>{{1, TooLong(std::wstring(60, '"'))}}));
    EXPECT_TRUE(failed);
    EXPECT_EQ(Errors(), std::vector<std::wstring>{TooLongError(1)});
}

struct SyntaxCase {
    const char* title;
    std::string bytes;
    std::wstring text;  // the failing line as reported
};

class SyntaxErrors : public FormatCmdLineTest, public testing::WithParamInterface<SyntaxCase> {};

TEST_P(SyntaxErrors, FailOnTheirLine) {
    // The comment in front makes the failing line number 2, and the command after it would appear
    // as a third entry if reading went on.
    Open("# fine\n" + GetParam().bytes + "\n-never\n");
    bool failed = false;
    const std::vector<ReadLine> lines = ReadAll(&failed);
    EXPECT_TRUE(failed);
    // Must be an ASSERT, since the next check indexes the second entry.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], (ReadLine{2, GetParam().text}));
    EXPECT_EQ(Errors(), std::vector<std::wstring>{kInvalidSyntax});
}

// In the carriage return case the second "\r" joins the line feed added by the test to form the
// line ending, so one "\r" is left as text. Space and tab are skipped before the first character,
// but a vertical tab is not.
const SyntaxCase kSyntaxCases[] = {
    {"single slash and a letter", "/x", L"/x"},
    {"lone slash", "/", L"/"},
    {"plain word", "AddEvent a 1 2", L"AddEvent a 1 2"},
    // Not at the start of the file: a character (the file reads as UTF-8).
    {"byte order mark", "\xEF\xBB\xBF-AddEvent a 1 2", L"\uFEFF-AddEvent a 1 2"},
    {"carriage return alone", "\r\r", L"\r"},
    {"vertical tab is no blank", "\v-x", L"\v-x"},
};

INSTANTIATE_TEST_SUITE_P(FormatCmdLine, SyntaxErrors, testing::ValuesIn(kSyntaxCases),
                         [](const testing::TestParamInfo<SyntaxCase>& info) {
                             std::string name;
                             for (const char* p = info.param.title; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(FormatCmdLineTest, ReopeningStartsOverWithAnEmptyStore) {
    Open("%V = 1\n-a\n");
    ReadAll();
    // The second script does not define V, so "%V" stays as written; a value kept from the first
    // script would have given "-b 1".
    Open("-b %V\n");
    EXPECT_EQ(ReadAll(), (std::vector<ReadLine>{{1, L"-b %V"}}));
    EXPECT_TRUE(reader.GetVariables().empty());
}

struct TypeCase {
    std::wstring line;
    LineType type;
};

class LineTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(LineTypes, AreToldByTheFirstNonBlankCharacter) {
    LogCapture capture;
    FormatCmdLine reader;
    std::wstring line = GetParam().line;
    LineType type = LineType::CommandLine;
    EXPECT_EQ(reader.ProcessLine(line, type), 0);
    EXPECT_EQ(type, GetParam().type);
}

const TypeCase kTypeCases[] = {
    {L"", LineType::BlankLine},
    {L" \t ", LineType::BlankLine},
    {L"-AddEvent", LineType::CommandLine},
    {L"\t  -x", LineType::CommandLine},
    {L"#", LineType::CommentLine},
    {L"   # word", LineType::CommentLine},
    {L"//word", LineType::CommentLine},
    {L"%A = 1", LineType::VariableLine},
};

// Without a name function the cases are named by their index, so a row inserted in the middle
// renames those after it.
INSTANTIATE_TEST_SUITE_P(FormatCmdLine, LineTypes, testing::ValuesIn(kTypeCases));

// Fails if an enumerator is inserted or moved so that these values shift.
TEST(LineTypeNumbers, AreFixed) {
    EXPECT_EQ(static_cast<int>(LineType::CommandLine), 100);
    EXPECT_EQ(static_cast<int>(LineType::CommentLine), 101);
    EXPECT_EQ(static_cast<int>(LineType::VariableLine), 102);
    EXPECT_EQ(static_cast<int>(LineType::BlankLine), 103);
}

}  // namespace
