// WireText converts the library's wide text to and from UTF-8, the encoding of
// every text on the wire and in the library's log file. Invalid input becomes
// U+FFFD. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace VymWirelace {

class WireText {
  public:
    static std::string ToUtf8(std::wstring_view text);
    static std::wstring FromUtf8(std::string_view bytes);
};

}  // namespace VymWirelace
