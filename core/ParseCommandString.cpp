#include "core/ParseCommandString.h"

#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"

namespace {

// The white space of the C library's wide-character test, fixed here so that it
// does not depend on the process locale.
bool IsWhiteSpace(wchar_t c) {
    switch (c) {
        case L'\t':
        case L'\n':
        case L'\v':
        case L'\f':
        case L'\r':
        case L' ':
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A);
    }
}

void Trim(std::wstring_view& text) {
    while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
}

// The words of text; on an unmatched double quote, false with unmatched set to
// the text after that quote.
bool SplitWords(const std::wstring& text, std::vector<std::wstring>& words,
                std::wstring& unmatched) {
    words.clear();
    std::wstring blanked = text;
    for (wchar_t& c : blanked) {
        if (c == L'\t' || c == L'\r' || c == L'\n') c = L' ';
    }
    std::wstring_view rest = blanked;
    while (!rest.empty()) {
        Trim(rest);
        // Only the first pass can trim to nothing: text of blanks only is one
        // empty word. Later passes start after a word of the already trimmed text,
        // so blanks at the end give no further word.
        if (!rest.empty() && rest.front() == L'"') {
            rest.remove_prefix(1);
            const size_t close = rest.find(L'"');
            if (rest.empty() || close == std::wstring_view::npos) {
                unmatched.assign(rest);
                return false;
            }
            words.emplace_back(rest.substr(0, close));
            rest.remove_prefix(close + 1);
        } else {
            const size_t space = rest.find(L' ');
            words.emplace_back(rest.substr(0, space));
            rest = space == std::wstring_view::npos ? std::wstring_view() : rest.substr(space);
        }
    }
    return true;
}

}  // namespace

int ParseCommandString(const std::wstring& text, std::vector<std::wstring>& words,
                       const wchar_t* className) {
    std::wstring unmatched;
    if (SplitWords(text, words, unmatched)) return 0;
    LogFile::WriteToLog(
        LOG_ERROR, ComposeMessage(L"%s::ParseCommandString() - Error Processing command string, "
                                  L"unable to find matching double quotes. command string: %s",
                                  std::wstring(className), unmatched));
    return -1;
}

bool SplitCommandWords(const std::wstring& text, std::vector<std::wstring>& words) {
    std::wstring unmatched;
    return SplitWords(text, words, unmatched);
}
