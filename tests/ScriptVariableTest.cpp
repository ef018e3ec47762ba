/*
 * Checks script variables from the outside in. A table of small scripts goes through a real file
 * and FormatCmdLine, and the last command line handed back, or the one error logged, is compared
 * with the expected text. The store tests call ProcessVariableLine, ProcessCommandLine and
 * ProcessLine directly, because they look at the stored variables and reach the size limits. The
 * last tests take the reading and formatting of numbers alone. A LogCapture is created before the
 * reader in these scripts and store tests, since the error texts are checked through it.
 */
#include "script/ScriptVariable.h"

#include "script/FormatCmdLine.h"
#include "script/VariableNumber.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Defined ahead of kVariableCases, which builds its error texts from it: namespace-scope objects
// of one source file are initialized in the order of their definitions.
const std::wstring kPrefix = L"FormatCmdLine::ProcessVariableLine() - Error, ";

// One script with its outcome. An empty error marks a script that must succeed; when error is set,
// command is left empty and not looked at.
struct VariableCase {
    const char* title;
    std::string script;    // lines joined by line feeds; the last is a command line
    // The rows fix how it comes about: names are replaced in order of creation, and a name counts
    // where a blank, a tab or the end of the line follows. A value put in is still searched for
    // names created later. With %A = "x %B %B" and then %B = z, the line -a %A becomes -a "x %B
    // %B" and then -a "x z %B": the second %B stands before the quote and stays.
    std::wstring command;  // the command line as handed back, when the script succeeds
    std::wstring error;    // the one ERROR message, when a line fails
};

class VariableTable : public testing::TestWithParam<VariableCase> {
  protected:
    LogCapture capture;
    TempDir folder;
};

// Runs the script through a real file and returns the command lines handed back;
// *failed tells whether a line failed.
std::vector<std::wstring> RunScript(const TempDir& folder, const std::string& script,
                                    bool* failed) {
    WriteFileBytes(folder.Path() / "variables.cfg", script);
    FormatCmdLine reader;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a vector.
    EXPECT_EQ(reader.OpenFileCfg(folder.File("variables.cfg")), 0);
    reader.SetReturnLines(LineType::CommandLine, true);
    std::vector<std::wstring> commands;
    std::wstring line;
    int number = 0;
    // Ends at the end of the file or at the first failing line. Stopping at the failure is what
    // lets the test demand exactly one error message.
    for (;;) {
        bool endOfFile = false;
        if (reader.GetNextLine(line, number, endOfFile) != 0) {
            *failed = true;
            return commands;
        }
        // Checked before the push, as the call that reports the end brings no command; an extra
        // entry here would become the commands.back() that the test compares.
        if (endOfFile) break;
        commands.push_back(line);
    }
    *failed = false;
    return commands;
}

TEST_P(VariableTable, Evaluates) {
    const VariableCase& c = GetParam();
    bool failed = false;
    const std::vector<std::wstring> commands = RunScript(folder, c.script, &failed);
    if (c.error.empty()) {
        EXPECT_FALSE(failed);
        // Has to stop the test, since back() on an empty vector is undefined.
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), c.command);
        EXPECT_TRUE(capture.Messages(LOG_ERROR).empty());
    } else {
        EXPECT_TRUE(failed);
        // Comparing the whole list also catches a second message, or none, beside a wrong text.
        EXPECT_EQ(capture.Messages(LOG_ERROR), std::vector<std::wstring>{c.error});
    }
}

// Numbers are kept as text and calculated in single precision. 5 + 2.5 is stored as 7.50, and
// doubling that gives 15.00, which loses its zero fraction and becomes 15. 1 - 1.001 is about
// -0.001, rounds to -0.00 and ends as -0. 16777217 is 2^24 + 1, which a float cannot hold, so
// adding 0 turns it into 16777216.
const VariableCase kVariableCases[] = {
    {"sum with decimals", "%N = 5\n%N += 2.5\n-x %N", L"-x 7.50", L""},
    {"product drops the zero decimals", "%N = 5\n%N += 2.5\n%N *= 2\n-x %N", L"-x 15", L""},
    {"single precision", "%N = 16777217\n%N += 0\n-x %N", L"-x 16777216", L""},
    {"negative zero", "%N = 1\n%N -= 1.001\n-x %N", L"-x -0", L""},
    {"text reads as zero", "%N = abc\n%N += 1\n-x %N", L"-x 1", L""},
    {"quotient", "%N = 3\n%N /= 2\n-x %N", L"-x 1.50", L""},
    {"division by zero", "%N = 1\n%N /= 0\n-x %N", L"-x inf", L""},
    {"negative division by zero", "%N = -1\n%N /= 0\n-x %N", L"-x -inf", L""},
    {"hexadecimal", "%N = 0x10\n%N += 0\n-x %N", L"-x 16", L""},
    {"exponent after blanks", "%N = \" 2.5e1\"\n%N += 0\n-x %N", L"-x 25", L""},
    {"comma is no decimal point", "%N = 1,5\n%N += 0\n-x %N", L"-x 1", L""},
    {"a 100 keeps its zeros", "%N = 99\n%N += 1\n-x %N", L"-x 100", L""},
    {"appending", "%S = a\n%S := b\n-x %S", L"-x ab", L""},
    {"appending another variable", "%N = 7\n%S = a\n%S := b\n%S := %N\n-x %S", L"-x ab7", L""},
    {"appending itself", "%S = q\n%S := %S\n-x %S", L"-x qq", L""},
    {"reference to a defined variable", "%Y = 7\n%X = %Y\n-x %X", L"-x 7", L""},
    {"percent later in a value is text", "%A = a%b\n-x %A", L"-x a%b", L""},
    {"words after the third are ignored", "%A = 1 2 3\n-x %A", L"-x 1", L""},
    {"reassigning", "%A = 1\n%A = 2\n-x %A", L"-x 2", L""},
    {"quoted value comes back quoted", "%E = \"Trial Start\"\n-AddEvent %E 1 2",
     L"-AddEvent \"Trial Start\" 1 2", L""},
    {"names are case sensitive", "%X = 1\n%x = 2\n-a %X %x", L"-a 1 2", L""},
    {"name ending the line", "%ID = 9\n-a %ID", L"-a 9", L""},
    {"name before a blank", "%ID = 9\n-a %ID b", L"-a 9 b", L""},
    {"name before a tab", "%ID = 9\n-a %ID\tb", L"-a 9\tb", L""},
    {"name before a quote is left alone", "%ID = 9\n-a \"%ID\"", L"-a \"%ID\"", L""},
    {"name before a letter is left alone", "%ID = 9\n-a %IDx", L"-a %IDx", L""},
    {"name inside a longer word", "%ID = 9\n-a A%ID b", L"-a A9 b", L""},
    {"longer name wins where the shorter is followed by a letter", "%A = 1\n%AB = 2\n-a %AB ",
     L"-a 2 ", L""},
    {"every occurrence", "%A = 1\n-a %A %A %A", L"-a 1 1 1", L""},
    {"only the whole-word occurrences of a repeated name", "%ID = 9\n-a %IDx %ID %ID\t%IDy %ID",
     L"-a %IDx 9 9\t%IDy 9", L""},
    {"overlapping occurrences: the one that ends a word", "%A%A = x\n-a %A%A%A", L"-a %Ax", L""},
    {"shorter name defined first leaves the longer", "%A = 1\n%AB = 2\n-a %AB %A %AB", L"-a 2 1 2",
     L""},
    {"longer name defined first", "%AB = 2\n%A = 1\n-a %AB %A", L"-a 2 1", L""},
    {"name ending a longer name, defined first", "%B = 1\n%A%B = 2\n-a %A%B", L"-a %A1", L""},
    {"later name several times in a value", "%A = \"x %B %B\"\n%B = z\n-a %A %A",
     L"-a \"x z %B\" \"x z %B\"", L""},
    {"value holding its own name", "%A = x%A\n-a %A %A", L"-a x%A x%A", L""},
    {"later variable inside a value is substituted",
     "%B = 0\n%A = %B\n%C = z\n%A := \" %C x\"\n-a %A", L"-a \"0 z x\"", L""},
    {"later name before the closing quote stays", "%A = \"0 %C\"\n%C = z\n-a %A", L"-a \"0 %C\"",
     L""},
    {"chain of variables", "%C = 3\n%B = %C\n%A = %B\n-a %A", L"-a 3", L""},
    {"earlier variable inside a later value stays", "%A = 1\n%B = x%A\n-a %B", L"-a x%A", L""},
    {"comments are not searched", "%A = 1\n-a b // %A", L"-a b ", L""},
    {"macro not found", "%X = %Y\n-x", L"",
     kPrefix + L"Invalid Syntax, Macro substitution value not found, value = %Y"},
    {"no blanks make one word", "%X=1\n-x", L"",
     kPrefix + L"Invalid number of arguments, unable to process variable substitution line.  "
               L"A variable substitution line must contain a variable, operator and a value.  "
               L"commandLine: %X=1"},
    {"two words", "%X =\n-x", L"",
     kPrefix + L"Invalid number of arguments, unable to process variable substitution line.  "
               L"A variable substitution line must contain a variable, operator and a value.  "
               L"commandLine: %X ="},
    {"modifying a missing variable", "%N += 1\n-x", L"",
     kPrefix + L"Invalid Syntax, Attempting to modify a variable that does not exist."},
    {"appending to a missing variable", "%N := 1\n-x", L"",
     kPrefix + L"Invalid Syntax, Attempting to modify a variable that does not exist."},
    {"double equals", "%N == 1\n-x", L"",
     kPrefix + L"Invalid Syntax for variable operation, unknown operator (==)."},
    {"operator case matters", "%N = 1\n%N =+ 1\n-x", L"",
     kPrefix + L"Invalid Syntax for variable operation, unknown operator (=+)."},
    {"empty value", "%N = \"\"\n-x", L"",
     kPrefix + L"Invalid Syntax for variable operation, not all parameters present."},
    {"empty operator", "%N \"\" 1\n-x", L"",
     kPrefix + L"Invalid Syntax for variable operation, not all parameters present."},
    {"unmatched quote", "%N = \"a b\n-x", L"",
     L"FormatCmdLine::ParseCommandString() - Error Processing command string, unable to find "
     L"matching double quotes. command string: a b"},
};

INSTANTIATE_TEST_SUITE_P(ScriptVariable, VariableTable, testing::ValuesIn(kVariableCases),
                         [](const testing::TestParamInfo<VariableCase>& info) {
                             // GoogleTest takes letters, digits and underscores in a name and
                             // wants names to be unique, so two titles must differ in more than
                             // punctuation. "a 100 keeps its zeros" becomes a_100_keeps_its_zeros.
                             std::string name;
                             for (const char* p = info.param.title; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The division counts as a success: the line returns 0 and the text of the result is stored like
// another value.
TEST(ScriptVariableStore, ZeroDividedByZeroStoresNotANumber) {
    LogCapture capture;
    FormatCmdLine reader;
    ASSERT_EQ(reader.ProcessVariableLine(L"%N = 0"), 0);
    ASSERT_EQ(reader.ProcessVariableLine(L"%N /= 0"), 0);
    // The sign of the processor's default not-a-number decides between the two.
    EXPECT_TRUE(reader.GetVariables()[0].value == L"nan" ||
                reader.GetVariables()[0].value == L"-nan")
        << reader.GetVariables()[0].value.size();
}

// %Q is defined nowhere. The first failing line would change an existing variable and the second
// would create one; neither may leave a changed value or a half-made entry behind.
TEST(ScriptVariableStore, FailingLineLeavesTheStoreAsItWas) {
    LogCapture capture;
    FormatCmdLine reader;
    ASSERT_EQ(reader.ProcessVariableLine(L"%A = 1"), 0);
    EXPECT_EQ(reader.ProcessVariableLine(L"%A += %Q"), -1);
    EXPECT_EQ(reader.ProcessVariableLine(L"%B = %Q"), -1);
    ASSERT_EQ(reader.GetVariables().size(), 1u);
    EXPECT_EQ(reader.GetVariables()[0].name, L"%A");
    EXPECT_EQ(reader.GetVariables()[0].value, L"1");
}

// The order matters because substitution follows it. Reassigning %B changes its value to 3 but
// keeps its first place, and %C holds the 1 that %A had, not a reference to it.
TEST(ScriptVariableStore, KeepsTheOrderOfCreation) {
    LogCapture capture;
    FormatCmdLine reader;
    for (const wchar_t* line : {L"%B = 2", L"%A = 1", L"%B = 3", L"%C = %A"})
        ASSERT_EQ(reader.ProcessVariableLine(line), 0) << line;
    std::vector<std::wstring> names;
    std::vector<std::wstring> values;
    for (const ScriptVariable& variable : reader.GetVariables()) {
        names.push_back(variable.name);
        values.push_back(variable.value);
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"%B", L"%A", L"%C"}));
    EXPECT_EQ(values, (std::vector<std::wstring>{L"3", L"1", L"1"}));
}

TEST(ScriptVariableStore, ValueGrowthIsCapped) {
    LogCapture capture;
    FormatCmdLine reader;
    // One character doubles with each successful line, so after n lines the value has 2^n
    // characters. The twentieth reaches 1048576 exactly and is accepted; the next would make
    // 2097152 and is refused.
    ASSERT_EQ(reader.ProcessVariableLine(L"%S = x"), 0);
    int doublings = 0;
    while (reader.ProcessVariableLine(L"%S := %S") == 0) ++doublings;
    EXPECT_EQ(doublings, 20);  // 2^20 characters is the most a value may hold
    // The refused line leaves the full-length value in place instead of cutting or clearing it.
    EXPECT_EQ(reader.GetVariables()[0].value.size(), FormatCmdLine::kMaximumTextLength);
    EXPECT_EQ(capture.Messages(LOG_ERROR),
              std::vector<std::wstring>{kPrefix + L"the value of variable %S would exceed 1048576 "
                                                  L"characters."});
}

TEST(ScriptVariableStore, StoreSizeIsCapped) {
    LogCapture capture;
    FormatCmdLine reader;
    ASSERT_EQ(reader.ProcessVariableLine(L"%A = x"), 0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(reader.ProcessVariableLine(L"%A := %A"), 0);
    int copies = 0;
    while (reader.ProcessVariableLine(L"%B" + std::to_wstring(copies) + L" = %A") == 0) ++copies;
    // %A and 15 copies of 1048576 characters make 16777216, exactly the limit, so %B15 is the one
    // refused. The sum leaves no room for the names, which therefore do not count.
    EXPECT_EQ(copies, 15);
    EXPECT_EQ(capture.Messages(LOG_ERROR),
              std::vector<std::wstring>{kPrefix + L"the variables of this script would exceed "
                                                  L"16777216 characters in all."});
    // Replacing a value counts only the difference.
    EXPECT_EQ(reader.ProcessVariableLine(L"%B0 = y"), 0);
    // After %B0 = y the store holds 15 * 1048576 + 1 characters. Taking off the old 1 and adding
    // 1048576 meets the limit exactly; adding without taking off would exceed it by one.
    EXPECT_EQ(reader.ProcessVariableLine(L"%B0 = %A"), 0);
}

TEST(ScriptVariableStore, SubstitutedLineLengthIsCapped) {
    LogCapture capture;
    FormatCmdLine reader;
    ASSERT_EQ(reader.ProcessVariableLine(L"%S = x"), 0);
    // 19 doublings give 524288 characters. One use fits in a line, while three make 3 + 3 * 524288
    // + 2 = 1572869, over the limit of 1048576.
    for (int i = 0; i < 19; ++i) ASSERT_EQ(reader.ProcessVariableLine(L"%S := %S"), 0);
    std::wstring line = L"-a %S";
    EXPECT_EQ(reader.ProcessCommandLine(line), 0);
    EXPECT_EQ(line.size(), 3u + (1u << 19));
    line = L"-a %S %S %S";
    // Starts as another type, so that the check below proves the type is set even when the line
    // fails.
    LineType type = LineType::BlankLine;
    EXPECT_EQ(reader.ProcessLine(line, type), -1);
    EXPECT_EQ(type, LineType::CommandLine);
    // Substitution works on the caller's string, but a failure must hand it back as it was, not
    // partly replaced.
    EXPECT_EQ(line, L"-a %S %S %S");
    EXPECT_EQ(capture.Messages(LOG_ERROR),
              std::vector<std::wstring>{L"FormatCmdLine::ProcessCommandLine() - Error, the command "
                                        L"line would exceed 1048576 characters after variable "
                                        L"substitution."});
}

struct NumberCase {
    std::wstring text;
    float number;
};

class VariableNumbers : public testing::TestWithParam<NumberCase> {};

// Exact comparison works here because each expected number has an exact single-precision form.
TEST_P(VariableNumbers, ReadLikeTheCLibrary) {
    EXPECT_EQ(ReadVariableNumber(GetParam().text), GetParam().number) << GetParam().text.size();
}

// Reading takes the longest number at the start and ignores the rest. "1e" has no exponent digits
// and gives 1, "0xg" gives the 0 before the x, and 0x1p4 is 1 * 2^4 = 16. The no-break space is
// not skipped as a blank, so that text gives 0.
const NumberCase kNumberCases[] = {
    {L"", 0.0f},         {L"abc", 0.0f},
    {L"  \t12", 12.0f},  {L"+7", 7.0f},
    {L"-2.5x", -2.5f},   {L"1e3", 1000.0f},
    {L"1e", 1.0f},       {L"0x1p4", 16.0f},
    {L"0xg", 0.0f},      {L".5", 0.5f},
    {L"-.", 0.0f},       {L"1,5", 1.0f},
    {L"\u00A012", 0.0f}, {L"16777217", 16777216.0f},
};

INSTANTIATE_TEST_SUITE_P(ScriptVariable, VariableNumbers, testing::ValuesIn(kNumberCases));

// Two decimals are written first and a fraction of .00 is then dropped, so the rounding decides:
// 0.001 becomes 0.00 and then 0, whereas 7.5 keeps its second decimal as 7.50.
TEST(VariableNumberFormat, DropsEveryZeroFraction) {
    EXPECT_EQ(FormatVariableNumber(15.0f), L"15");
    EXPECT_EQ(FormatVariableNumber(7.5f), L"7.50");
    EXPECT_EQ(FormatVariableNumber(-0.0f), L"-0");
    EXPECT_EQ(FormatVariableNumber(0.001f), L"0");
    EXPECT_EQ(FormatVariableNumber(1.005f), L"1");  // 1.00499999... in single precision
    EXPECT_EQ(FormatVariableNumber(100.25f), L"100.25");
    EXPECT_EQ(ReadVariableNumber(L"inf"), ReadVariableNumber(L"INFINITY"));
    // Stored values are text, so an infinity from a division by zero has to survive being read
    // again by the next operation.
    EXPECT_EQ(FormatVariableNumber(ReadVariableNumber(L"-inf")), L"-inf");
}

}  // namespace
