/*
 * Encodes and decodes UTF-8 by way of single code points. AppendUtf8 joins surrogate pairs where
 * wide text is UTF-16 and hands each non-ASCII code point to AppendCodePoint; FromUtf8 goes the
 * other way through DecodeOne and AppendWide. Classify holds the rules for lead bytes and serves
 * both DecodeOne, which replaces what is ill-formed, and WellFormedUtf8Length, which reports it as
 * 0, so the two agree on what is valid.
 */
#include "text/Utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsSurrogate(char32_t code) {
    return code >= 0xD800 && code <= 0xDFFF;
}

void AppendCodePoint(std::string& out, char32_t code) {
    // Replacing here keeps the branches below within four bytes and lets no surrogate be encoded.
    if (code > 0x10FFFF || IsSurrogate(code)) code = kReplacement;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Expects a valid code point and checks nothing. DecodeOne ensures this: its ranges admit no
// surrogate and nothing above U+10FFFF, and U+FFFD stands in for the rest.
void AppendWide(std::wstring& out, char32_t code) {
    if (kWideIsUtf16 && code >= 0x10000) {
        // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves 0xF600,
        // which gives D83D and DE00.
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        return;
    }
    out.push_back(static_cast<wchar_t>(code));
}

// The well-formed byte sequences of UTF-8 (Unicode, table 3-7): for each lead
// byte, how many continuation bytes follow and the range of the first of them;
// the others are always 80..BF. This excludes overlong forms, encoded surrogates
// and code points above U+10FFFF.
struct LeadByte {
    int continuations;
    unsigned char firstLow;
    unsigned char firstHigh;
};

LeadByte Classify(unsigned char lead) {
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    // E0, ED, F0 and F4 narrow the first continuation byte. E0 and ED must be tested before the E1
    // to EF range, which contains ED and would let encoded surrogates through.
    if (lead == 0xE0) return {2, 0xA0, 0xBF};
    if (lead == 0xED) return {2, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};
    // Stray continuation bytes, C0, C1 and F5 to FF start no sequence; the negative count tells
    // callers so.
    return {-1, 0, 0};
}

// One code point from bytes[position]; advances position past what it used. An
// ill-formed sequence gives U+FFFD and ends before the first byte that does not fit,
// which starts the next sequence.
char32_t DecodeOne(std::string_view bytes, std::size_t& position) {
    const auto lead = static_cast<unsigned char>(bytes[position++]);
    if (lead < 0x80) return lead;
    const LeadByte form = Classify(lead);
    if (form.continuations < 0) return kReplacement;
    // The mask keeps the lead's payload bits: 0x1F for one continuation byte, 0x0F for two, 0x07
    // for three.
    char32_t code = lead & (0x3F >> form.continuations);
    for (int i = 0; i < form.continuations; ++i) {
        if (position >= bytes.size()) return kReplacement;
        const auto next = static_cast<unsigned char>(bytes[position]);
        const unsigned char low = i == 0 ? form.firstLow : 0x80;
        const unsigned char high = i == 0 ? form.firstHigh : 0xBF;
        // position still points at the byte that did not fit, so E2 82 41 gives one U+FFFD and
        // then "A".
        if (next < low || next > high) return kReplacement;
        code = code << 6 | (next & 0x3F);
        ++position;
    }
    return code;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    AppendUtf8(text, out);
    return out;
}

void AppendUtf8(std::wstring_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where wchar_t is signed, a negative value becomes a huge code here, which
        // AppendCodePoint replaces.
        auto code = static_cast<char32_t>(text[i]);
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
            continue;
        }
        if (kWideIsUtf16 && code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Reverses the split in AppendWide: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
                // which is U+1F600. A high surrogate without its partner keeps its value and is
                // replaced below, and the unit after it is then handled on its own.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendCodePoint(out, code);
    }
}

std::wstring FromUtf8(std::string_view bytes) {
    std::wstring out;
    // Enough for any input, since a sequence never gives more wide units than it has bytes: four
    // bytes make at most two.
    out.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) AppendWide(out, DecodeOne(bytes, position));
    return out;
}

bool IsWellFormedUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = WellFormedUtf8Length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::size_t WellFormedUtf8Length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return 1;
    const LeadByte form = Classify(lead);
    // Refuses a truncated sequence before the loop, which can then index every continuation byte
    // without a bounds check.
    if (form.continuations < 0 || bytes.size() <= std::size_t(form.continuations)) return 0;
    for (int i = 1; i <= form.continuations; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        const unsigned char low = i == 1 ? form.firstLow : 0x80;
        const unsigned char high = i == 1 ? form.firstHigh : 0xBF;
        if (next < low || next > high) return 0;
    }
    return 1 + std::size_t(form.continuations);
}

std::filesystem::path PathFromWide(const std::wstring& name) {
    return std::filesystem::path(ToUtf8(name));
}
