/*
 * Looks again at each command line the table has accepted and records what will behave otherwise
 * than written, changing neither line nor table. The variable check scans the raw text, while the
 * first word selects the check of an event string or of a response. The response is fetched back
 * from the table, so the call must directly follow the line's execution, before another response
 * joins the same event. Warnings pile up until the owner clears them.
 */
#include "script/SetupWarnings.h"

#include "core/EventEntry.h"
#include "core/NumericText.h"
#include "core/ParseCommandString.h"
#include "logging/ComposeMessage.h"
#include "text/CaseFold.h"
#include "text/Latin1.h"

#include <algorithm>

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

bool IsWholeNumber(const std::wstring& text) {
    // The test for empty text is needed because all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace

void SetupWarnings::CheckCommandLine(int lineNumber, const std::wstring& line,
                                     const EventProcessor& table) {
    // Comes before the split, so a left variable is reported whatever the command is, even when
    // the line gives no words.
    checkLeftVariables(lineNumber, line);
    std::vector<std::wstring> words;
    if (!SplitCommandWords(line, words) || words.empty()) return;
    // The word counts also guard the indexing: words[1] is read only once it is known to exist.
    if (EqualsIgnoringAsciiCase(words[0], L"-AddEvent") && words.size() == 4)
        checkEventString(lineNumber, words[1]);
    else if (EqualsIgnoringAsciiCase(words[0], L"-AddEventResponse") && words.size() >= 3)
        checkResponse(lineNumber, words[1], table);
}

// A variable's name is replaced wherever it is followed by a blank or ends the
// line; a word that still begins with '%' named no variable.
void SetupWarnings::checkLeftVariables(int lineNumber, const std::wstring& line) {
    for (std::size_t at = line.find(L'%'); at != std::wstring::npos; at = line.find(L'%', at + 1)) {
        const bool startsWord = at == 0 || IsBlank(line[at - 1]) || line[at - 1] == L'"';
        // A '%' inside a word, as in "50%", is plain text, and so is one that stands alone or is
        // doubled. In "-delay %PAUSE" the sign follows a blank and precedes a letter, so "%PAUSE"
        // is reported.
        if (!startsWord || at + 1 == line.size() || IsBlank(line[at + 1]) || line[at + 1] == L'%' ||
            line[at + 1] == L'"')
            continue;
        std::size_t end = at + 1;
        while (end < line.size() && !IsBlank(line[end]) && line[end] != L'"') ++end;
        add(lineNumber, ComposeMessage(L"%s is not a variable defined above this line; it stays "
                                       L"in the line as written",
                                       line.substr(at, end - at)));
    }
}

void SetupWarnings::checkEventString(int lineNumber, const std::wstring& eventString) {
    if (eventString.size() > static_cast<std::size_t>(EventEntry::kMaxEventStringLength)) {
        add(lineNumber, ComposeMessage(L"the event string has %d characters; only the first %d "
                                       L"are kept",
                                       static_cast<int>(eventString.size()),
                                       EventEntry::kMaxEventStringLength));
    }
    if (!IsLatin1(eventString)) {
        add(lineNumber, ComposeMessage(L"the event string \"%s\" holds characters beyond U+00FF; "
                                       L"each is kept as '?', as events arrive",
                                       eventString));
    }
}

// Looks at the response as the table keeps it (the last of its event's list), split
// as the worker splits it to run.
void SetupWarnings::checkResponse(int lineNumber, const std::wstring& indexWord,
                                  const EventProcessor& table) {
    const int eventIndex = ReadInteger(indexWord);
    int count = 0;
    std::wstring response;
    // Past this test count is at least 1, so count - 1 was a valid index; a failed lookup ends the
    // check without a warning.
    if (table.GetResponseCount(eventIndex, count) != 0 || count == 0 ||
        table.GetResponse(eventIndex, count - 1, response) != 0)
        return;
    std::vector<std::wstring> words;
    if (!SplitCommandWords(response, words) || words.empty() ||
        !EqualsIgnoringAsciiCase(words[0], L"-delay"))
        return;
    // A bare -delay has one word, so this must return before words[1] is read.
    if (words.size() != 2) {
        add(lineNumber,
            L"-delay takes one value, the pause in milliseconds; the pause will be "
            L"skipped");
        return;
    }
    const std::wstring& value = words[1];
    if (IsWholeNumber(value)) return;
    // Text that is not numeric becomes -1 and shares the branch for negative values. A numeric
    // value that is not all digits is still reported, with the pause that ReadInteger makes of it.
    const int milliseconds = IsNumeric(value) ? ReadInteger(value) : -1;
    if (milliseconds < 0) {
        add(lineNumber, ComposeMessage(L"-delay %s: the value is not a non-negative whole number; "
                                       L"the pause will be skipped",
                                       value));
    } else {
        add(lineNumber, ComposeMessage(L"-delay %s: the value is not a non-negative whole number; "
                                       L"the pause will last %d ms",
                                       value, milliseconds));
    }
}

void SetupWarnings::add(int lineNumber, std::wstring text) {
    warnings.push_back({lineNumber, std::move(text)});
}
