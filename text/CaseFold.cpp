/*
 * Compares two strings position by position after folding both sides, stopping at the first
 * difference; the length check comes first and keeps b[i] in range.
 */
#include "text/CaseFold.h"

bool EqualsIgnoringLatin1Case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // 0xC4 folds to 0xE4, so these two match.
        if (FoldLatin1Case(static_cast<unsigned char>(a[i])) !=
            FoldLatin1Case(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
    }
    return true;
}
