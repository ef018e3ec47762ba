/*
 * Tables of wide strings fix which texts count as numbers and which int is read from a text,
 * numeric or not.
 */
#include "core/NumericText.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(NumericTextTest, IsNumeric) {
    // Digits may be missing, so a lone sign or point passes, but the empty text does not; U+0665,
    // a digit outside ASCII, fails.
    const std::vector<std::pair<std::wstring, bool>> cases = {
        {L"", false},    {L"0", true},       {L"65535", true}, {L"12.5", true}, {L"+7", true},
        {L"-1", true},   {L"+", true},       {L"-", true},     {L".", true},    {L"1.2.3", false},
        {L"1e3", false}, {L" 5", false},     {L"5 ", false},   {L"5-", false},  {L"--5", false},
        {L"abc", false}, {L"\u0665", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(IsNumeric(text), expected) << text.size();
}

TEST(NumericTextTest, ReadInteger) {
    // Reading ends at the first non-digit after the sign, so "7abc" gives 7; no digits give 0, and
    // values beyond int clamp to its limits.
    const std::vector<std::pair<std::wstring, int>> cases = {
        {L"12.7", 12},
        {L"+7", 7},
        {L"-", 0},
        {L".", 0},
        {L"-1", -1},
        {L"65536", 65536},
        {L"99999999999", INT_MAX},
        {L"-99999999999", INT_MIN},
        {L"2147483647", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"1.9", 1},
        {L"", 0},
        {L"7abc", 7},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ReadInteger(text), expected);
}

}  // namespace
