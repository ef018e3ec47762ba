#include "script/VariableNumber.h"

#include "logging/ComposeMessage.h"

#include <locale.h>
#include <clocale>
#include <cwchar>

namespace {

// The "C" locale, created once and never freed: it pins the number syntax to the
// C library's default whatever locale the process runs in.
locale_t ClassicLocale() {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t{});
    return classic;
}

}  // namespace

float ReadVariableNumber(const std::wstring& text) {
    const double number = wcstod_l(text.c_str(), nullptr, ClassicLocale());
    return static_cast<float>(number);
}

std::wstring FormatVariableNumber(float value) {
    std::wstring text = ComposeMessage(L"%.2f", static_cast<double>(value));
    for (size_t found = text.find(L".00"); found != std::wstring::npos;
         found = text.find(L".00", found)) {
        text.erase(found, 3);
    }
    return text;
}
