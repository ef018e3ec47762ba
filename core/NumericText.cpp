/*
 * Tests whether text looks like a number and reads its leading integer without failing; the two
 * are separate, so "12.5" passes IsNumeric and ReadInteger gives 12.
 */
#include "core/NumericText.h"

#include <climits>
#include <cwctype>

bool IsNumeric(const std::wstring& value) {
    if (value.empty()) return false;
    bool pointSeen = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const wchar_t c = value[i];
        if (c >= L'0' && c <= L'9') continue;
        if ((c == L'-' || c == L'+') && i == 0) continue;
        if (c == L'.' && !pointSeen) {
            pointSeen = true;
            continue;
        }
        return false;
    }
    return true;
}

int ReadInteger(const std::wstring& value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == L' ' || (value[i] >= L'\t' && value[i] <= L'\r'))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == L'-' || value[i] == L'+')) {
        negative = value[i] == L'-';
        ++i;
    }
    // Wider than the result, so that one more digit cannot overflow before the check below stops
    // the loop. The check lets 2147483648 through because, negated, it is exactly INT_MIN.
    long long number = 0;
    for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
        number = number * 10 + (value[i] - L'0');
        if (number > static_cast<long long>(INT_MAX) + 1) break;  // the limit is already certain
    }
    if (negative) number = -number;
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}
