/*
 * Checks how a command string is cut into words, using two tables of cases that each feed one
 * parameterized test. The first table holds texts that parse: the call returns 0, fills the vector
 * and logs nothing. The second holds texts with an unclosed double quote: the call returns -1,
 * keeps the words found so far and logs one error. A log capture is set up before each call so
 * that the test sees what the call writes.
 */
#include "core/ParseCommandString.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char* title;
    std::wstring text;
    std::vector<std::wstring> words;
};

class SplitTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, SplitsIntoWords) {
    const SplitCase& c = GetParam();
    LogCapture capture;
    // Starts with a stale word, so a case passes only if the call discards what the vector held;
    // empty text must leave it empty.
    std::vector<std::wstring> words = {L"left over"};
    EXPECT_EQ(ParseCommandString(c.text, words, L"CommandProcessor"), 0);
    EXPECT_EQ(words, c.words);
    EXPECT_TRUE(capture.Lines().empty());
}

const SplitCase kSplitCases[] = {
    {"empty text gives no words", L"", {}},
    {"blanks only give one empty word", L"   ", {L""}},
    {"a tab only gives one empty word", L"\t", {L""}},
    {"plain words", L"-AddEvent Start 5 0", {L"-AddEvent", L"Start", L"5", L"0"}},
    {"runs of blanks", L"  a   b  ", {L"a", L"b"}},
    {"tabs split like blanks", L"a\tb\t\tc", {L"a", L"b", L"c"}},
    {"carriage return and line feed split", L"a\r\nb", {L"a", L"b"}},
    {"quoted word keeps its blank",
     L"-AddEvent \"Trial Start\" 3 0",
     {L"-AddEvent", L"Trial Start", L"3", L"0"}},
    {"tab inside quotes becomes a blank", L"\"a\tb\"", {L"a b"}},
    {"three empty pairs", L"-AddEvent \"\" \"\" \"\"", {L"-AddEvent", L"", L"", L""}},
    {"blank after last quote gives no word",
     L"-AddEvent \"a\" \"1\" \"2\" ",
     {L"-AddEvent", L"a", L"1", L"2"}},
    {"quote inside a word is plain", L"ab\"c d\"", {L"ab\"c", L"d\""}},
    {"closing quote ends the word", L"\"ab\"cd", {L"ab", L"cd"}},
    {"blanks at the end after a plain word", L"-delay 100   ", {L"-delay", L"100"}},
    {"vertical tab and form feed trimmed at the ends", L"\v\fa b\v", {L"a", L"b"}},
    {"no-break space trimmed at the ends but not a separator",
     L"\u00A0a\u00A0b\u00A0",
     {L"a\u00A0b"}},
    {"next-line character trimmed", L"\u0085a", {L"a"}},
    {"ideographic space trimmed", L"\u3000a\u3000", {L"a"}},
    {"figure space is no white space", L"\u2007a", {L"\u2007a"}},
};

INSTANTIATE_TEST_SUITE_P(ParseCommandString, SplitTable, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names, so titles must still differ after the
                             // replacement: "no-break space" becomes "no_break_space".
                             for (const char* p = info.param.title; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

struct UnmatchedCase {
    std::wstring text;
    const wchar_t* className;
    // Words completed before the unmatched quote; they stay in the vector although the call fails.
    std::vector<std::wstring> wordsBefore;
    std::wstring message;
};

class UnmatchedTable : public testing::TestWithParam<UnmatchedCase> {};

TEST_P(UnmatchedTable, ReportsTheRestOfTheText) {
    const UnmatchedCase& c = GetParam();
    LogCapture capture;
    std::vector<std::wstring> words;
    EXPECT_EQ(ParseCommandString(c.text, words, c.className), -1);
    EXPECT_EQ(words, c.wordsBefore);
    // Compares the whole list, so a second error line would fail the test too.
    EXPECT_EQ(capture.Messages(LOG_ERROR), std::vector<std::wstring>{c.message});
}

// Each message ends with the text after the unmatched quote, without blanks at its end: a "b" "c
// followed by two blanks reports just c.
const UnmatchedCase kUnmatchedCases[] = {
    {L"-AddEvent \"Trial Start 3 0",
     L"CommandProcessor",
     {L"-AddEvent"},
     L"CommandProcessor::ParseCommandString() - Error Processing command string, unable to find "
     L"matching double quotes. command string: Trial Start 3 0"},
    {L"\"",
     L"CommandProcessor",
     {},
     L"CommandProcessor::ParseCommandString() - Error Processing command string, unable to find "
     L"matching double quotes. command string: "},
    {L"%V = \"two words",
     L"FormatCmdLine",
     {L"%V", L"="},
     L"FormatCmdLine::ParseCommandString() - Error Processing command string, unable to find "
     L"matching double quotes. command string: two words"},
    {L"a \"b\" \"c  ",
     L"CommandProcessor",
     {L"a", L"b"},
     L"CommandProcessor::ParseCommandString() - Error Processing command string, unable to find "
     L"matching double quotes. command string: c"},
};

// Without a name generator, GoogleTest names these cases by index, from 0.
INSTANTIATE_TEST_SUITE_P(ParseCommandString, UnmatchedTable, testing::ValuesIn(kUnmatchedCases));

}  // namespace
