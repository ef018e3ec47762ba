// Text that came from a peer (a client's command or name, a server's reply, a
// device's line) made safe for one line of a terminal or a log: nothing in it
// can move the cursor, start a new line or be taken for a line of our own.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// text with CR, LF and NUL shown as \r, \n and \0, every other control
// character (but tab, C1 controls included) and every byte that is not part of
// well-formed UTF-8 as \xNN.
std::string PrintablePeerText(std::string_view text);

// How much of a peer's text a line shows.
constexpr std::size_t kShownPeerBytes = 200;

// At most limit bytes of text, printable, followed by "... (N bytes)" with the
// whole length when cut; never cut inside a character.
std::string ShownPeerText(std::string_view text, std::size_t limit = kShownPeerBytes);

// The same for text already decoded (a reply in a log line): control
// characters, C1 controls included, as \xNN (CR, LF and NUL as \r, \n and \0),
// at most limit characters with "... (N characters)" when cut.
std::wstring ShownPeerText(std::wstring_view text, std::size_t limit = kShownPeerBytes);
