// The text target: the UTF-8 codec's edge cases as a table, the ISO 8859-1
// conversions, the case folds, the texts of system errors, the printable form
// of a peer's text and the reading of a secret file.
#include "tests/support/TempDir.h"
#include "text/CaseFold.h"
#include "text/Latin1.h"
#include "text/PeerText.h"
#include "text/SecretFile.h"
#include "text/SystemError.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// True where a wide character is a 16-bit UTF-16 unit, false where it holds a whole code point.
// The encoder rows and the round trip expect different results by it, since a pair such as D83D
// DE00 is one character in the first case and two lone surrogates in the second.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

struct DecodeCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters and digits.
    const char* name;
    // A std::string and not a char pointer, so that a row can hold a NUL byte when it gives the
    // length itself.
    std::string bytes;
    std::wstring text;
};

// GoogleTest finds this operator when it prints a parameter, so a failing row is shown by its
// name.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) {
    return out << c.name;
}

// U+FFFD once for each maximal ill-formed subpart; the byte that breaks a sequence
// starts the next one.
const DecodeCase kDecodeCases[] = {
    {"Empty", "", L""},
    {"Ascii", "a\x7F", L"a\x7F"},
    {"TwoBytes", "\xC3\xA9", L"\u00E9"},
    {"ThreeBytes", "\xE4\xB8\xAD", L"\u4E2D"},
    {"FourBytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
    {"Smallest2", "\xC2\x80", L"\u0080"},
    {"Largest2", "\xDF\xBF", L"\u07FF"},
    {"Smallest3", "\xE0\xA0\x80", L"\u0800"},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", L"\uD7FF"},
    {"FirstAfterSurrogates", "\xEE\x80\x80", L"\uE000"},
    {"Largest3", "\xEF\xBF\xBF", L"\uFFFF"},
    {"Smallest4", "\xF0\x90\x80\x80", L"\U00010000"},
    {"Largest4", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    {"OverlongNul", std::string("\xC0\x80", 2), L"\uFFFD\uFFFD"},
    {"OverlongSlash", "\xC0\xAF", L"\uFFFD\uFFFD"},
    {"OverlongC1", "\xC1\xBF", L"\uFFFD\uFFFD"},
    {"Overlong3", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
    {"Overlong4", "\xF0\x80\x80\xAF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"EncodedHighSurrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
    {"EncodedLowSurrogate", "\xED\xBF\xBF", L"\uFFFD\uFFFD\uFFFD"},
    {"EncodedPair", "\xED\xA0\xBD\xED\xB8\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"AboveLast", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"LeadF5", "\xF5\x80", L"\uFFFD\uFFFD"},
    {"LeadFF",
     "a\xFF"
     "b",
     L"a\uFFFDb"},
    {"StrayContinuation",
     "\x80"
     "a\xBF",
     L"\uFFFDa\uFFFD"},
    {"Truncated2", "\xC3", L"\uFFFD"},
    {"Truncated3", "\xE4\xB8", L"\uFFFD"},
    {"Truncated4", "\xF0\x9F\x98", L"\uFFFD"},
    {"TruncatedThenAscii",
     "\xF0\x9F"
     "a",
     L"\uFFFDa"},
    {"TwoLeads", "\xC3\xC3\xA9", L"\uFFFD\u00E9"},
};

// Both tests below run over the same table, so a new row is checked against the decoder and
// against the well-formedness check.
class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, GivesTheTextOrReplacements) {
    const DecodeCase& c = GetParam();
    // For F0 80 80 AF the lead F0 needs a second byte from 90 to BF, so 80 ends its subpart at
    // once, and the three bytes after it are strays: four replacements. F0 9F 98 is a good
    // beginning that merely stops, so it gives one.
    EXPECT_EQ(FromUtf8(c.bytes), c.text);
}

// Well-formed exactly when the decoder replaces nothing.
TEST_P(Utf8Decode, IsWellFormedWhenNothingIsReplaced) {
    const DecodeCase& c = GetParam();
    // The expected answer is derived from the expected text. This holds as long as no row has
    // U+FFFD properly encoded in its input (EF BF BD), because such a row would be well-formed and
    // still contain the character.
    EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.text.find(L'\uFFFD') == std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Text, Utf8Decode, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows for measuring one sequence.
struct LengthCase {
    const char* name;
    std::string bytes;
    // In bytes; 0 stands both for empty input and for a start that is not well-formed.
    std::size_t length;
};

std::ostream& operator<<(std::ostream& out, const LengthCase& c) {
    return out << c.name;
}

// Only the sequence at the start counts; what follows it does not matter.
const LengthCase kLengthCases[] = {
    {"Empty", "", 0},
    {"Ascii", "a\xFF", 1},
    {"Nul", std::string("\0\x80", 2), 1},
    {"TwoBytes", "\xC3\xA9\xFF", 2},
    {"ThreeBytes", "\xE4\xB8\xAD", 3},
    {"FourBytes", "\xF0\x9F\x98\x80\x80", 4},
    {"Smallest3", "\xE0\xA0\x80", 3},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", 3},
    {"Largest4", "\xF4\x8F\xBF\xBF", 4},
    {"StrayContinuation",
     "\x80"
     "a",
     0},
    {"Overlong2", "\xC1\xBF", 0},
    {"Overlong3", "\xE0\x9F\xBF", 0},
    {"Overlong4", "\xF0\x8F\xBF\xBF", 0},
    {"EncodedSurrogate", "\xED\xA0\x80", 0},
    {"AboveLast", "\xF4\x90\x80\x80", 0},
    {"LeadF5", "\xF5\x80\x80\x80", 0},
    {"Truncated", "\xE2\x82", 0},
    {"BrokenThirdByte",
     "\xE2\x82"
     "a",
     0},
};

class Utf8Length : public testing::TestWithParam<LengthCase> {};

TEST_P(Utf8Length, MeasuresTheWellFormedSequenceAtTheStart) {
    const LengthCase& c = GetParam();
    // E0 9F BF measures 0 because E0 takes a second byte from A0 up, while E0 A0 80 is the
    // smallest valid one and measures 3. A cut sequence such as E2 82 also gives 0, not the number
    // of good bytes.
    EXPECT_EQ(WellFormedUtf8Length(c.bytes), c.length);
}

INSTANTIATE_TEST_SUITE_P(Text, Utf8Length, testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
    const char* name;
    std::wstring text;
    std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const EncodeCase& c) {
    return out << c.name;
}

// A surrogate is half of a pair only where wide text is UTF-16; everywhere else,
// and alone, it cannot be encoded.
const EncodeCase kEncodeCases[] = {
    {"Empty", L"", ""},
    {"Ascii", L"a\x7F", "a\x7F"},
    {"Nul", std::wstring(1, L'\0'), std::string(1, '\0')},
    {"TwoBytes", L"\u00E9", "\xC3\xA9"},
    {"ThreeBytes", L"\u4E2D", "\xE4\xB8\xAD"},
    {"FourBytes", L"\U0001F600", "\xF0\x9F\x98\x80"},
    {"LoneHighSurrogate", std::wstring{wchar_t(0xD83D), L'a'},
     "\xEF\xBF\xBD"
     "a"},
    {"LoneLowSurrogate", std::wstring{wchar_t(0xDE00)}, "\xEF\xBF\xBD"},
    {"ReversedPair", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"SurrogatePair", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},
     kWideIsUtf16 ? "\xF0\x9F\x98\x80" : "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

class Utf8Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8Encode, GivesTheBytesOrReplacements) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(ToUtf8(c.text), c.bytes);
    // The text already there shows that AppendUtf8 adds to the end and does not overwrite, and
    // that its bytes agree with those of ToUtf8.
    std::string appended = "x";
    AppendUtf8(c.text, appended);
    EXPECT_EQ(appended, "x" + c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Text, Utf8Encode, testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Text, Utf8RoundTrips) {
    // Holds characters of one, two, three and four bytes in UTF-8, the last of them the highest
    // code point there is.
    const std::wstring text = L"Caf\u00e9 \u4e2d \U0001F600 \U0010FFFF";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(L"\u00e9"), "\xC3\xA9");
    // In 16 bits the value 0x110000 would be cut to 0 and encode as a NUL, so the check is
    // meaningful only with a wider wchar_t.
    if constexpr (!kWideIsUtf16) {
        // Code points beyond Unicode cannot be encoded.
        EXPECT_EQ(ToUtf8(std::wstring{wchar_t(0x110000)}), "\xEF\xBF\xBD");
    }
    // The path's own bytes have to be the UTF-8 form, because that is the name the file gets on
    // disk.
    EXPECT_EQ(PathFromWide(L"caf\u00e9.log").string(), "caf\xC3\xA9.log");
}

// Moved from the core's tests with the conversions.
TEST(Latin1Test, RoundTripAndRefusal) {
    // A marker: success has to replace it completely, not append to it.
    std::string bytes = "unchanged";
    EXPECT_TRUE(ToLatin1(L"caf\u00e9\u00ff", bytes));
    EXPECT_EQ(bytes, "caf\xE9\xFF");
    // Each byte stands for the code point of the same number, so E9 A0 becomes U+00E9 U+00A0.
    EXPECT_EQ(FromLatin1("\xE9\xA0"), L"\u00e9\u00a0");
    // Set again because the next call must fail without touching the output; the euro sign is
    // U+20AC, far above the last code that fits in a byte.
    bytes = "unchanged";
    EXPECT_FALSE(ToLatin1(L"\u20ac", bytes));
    EXPECT_EQ(bytes, "unchanged");
    // The two sides of the limit: FF is the last code of ISO 8859-1, 100 the first one outside.
    EXPECT_TRUE(IsLatin1(L"\u00ff"));
    EXPECT_FALSE(IsLatin1(L"\u0100"));
}

// Moved from the client library's tests, whose own codec this one replaced.
TEST(Utf8Test, RoundTripsAndReplacesInvalidBytes) {
    std::wstring text = L"Caf\u00e9 \u4e2d \U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(L"\u00e9"), "\xC3\xA9");
    // The literal is split because a hex escape takes every hex digit that follows, and \xFFb
    // would be read as one number.
    EXPECT_EQ(FromUtf8("a\xFF"
                       "b"),
              L"a\uFFFDb");
    EXPECT_EQ(FromUtf8("\xC3"), L"\uFFFD");
    EXPECT_EQ(FromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong
}

TEST(Text, CaseFolds) {
    // Folding adds 0x20 to a capital: 41 becomes 61, and C0 to DE become E0 to FE.
    EXPECT_EQ(FoldLatin1Case('A'), 'a');
    EXPECT_EQ(FoldLatin1Case(0xC0), 0xE0);
    EXPECT_EQ(FoldLatin1Case(0xDE), 0xFE);
    EXPECT_EQ(FoldLatin1Case(0xD7), 0xD7);  // the multiplication sign
    // The sharp s lies just past the last capital. Adding 0x20 would turn it into FF, another
    // letter.
    EXPECT_EQ(FoldLatin1Case(0xDF), 0xDF);
    // The character right after Z (5B), which catches a range that is one too long.
    EXPECT_EQ(FoldLatin1Case('['), '[');
    EXPECT_EQ(FoldAsciiCase(L'Z'), L'z');
    // The ASCII fold leaves accented capitals alone, unlike the Latin-1 fold above.
    EXPECT_EQ(FoldAsciiCase(L'\u00C0'), L'\u00C0');

    EXPECT_TRUE(EqualsIgnoringLatin1Case("Start \xC9T\xC9", "sTART \xE9t\xE9"));
    // D7 and F7 differ by exactly 0x20, like a capital and its small letter, but they are the
    // multiplication and division signs and must stay different.
    EXPECT_FALSE(EqualsIgnoringLatin1Case("\xD7", "\xF7"));
    // A common beginning is not enough; the lengths have to agree too.
    EXPECT_FALSE(EqualsIgnoringLatin1Case("Start", "Start "));
    EXPECT_TRUE(EqualsIgnoringAsciiCase(L"-AddEvent", L"-aDDeVENT"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase(L"\u00C9", L"\u00E9"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase(L"-BREAK", L"-BREAK "));
}

TEST(SystemErrorTest, GivesTheTextOfAnErrorNumber) {
    // One thread here, so strerror is safe to compare with.
    EXPECT_EQ(SystemErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(SystemErrorText(EACCES), std::strerror(EACCES));
    // A number that no system error has. The caller still gets a text and never an empty string.
    const std::string unknown = SystemErrorText(123456);
    EXPECT_FALSE(unknown.empty());
    EXPECT_EQ(unknown, std::strerror(123456));
}

// Numbers the system knows and numbers it does not (whose text strerror would
// build in a shared buffer), from several threads at once.
TEST(SystemErrorTest, ThreadsAtOnceEachGetTheirOwnText) {
    std::vector<int> errors;
    // 139 low numbers and 200 high ones make 339 entries, and every thread goes through all of
    // them 50 times.
    for (int error = 1; error < 140; ++error) errors.push_back(error);
    for (int error = 100000; error < 100200; ++error) errors.push_back(error);
    std::vector<std::string> expected;
    // Filled by this thread alone before the others start, so it is a reference that no race can
    // have spoilt; the threads only read it afterwards.
    for (int error : errors) expected.push_back(SystemErrorText(error));
    // The threads count mismatches here and the main thread makes the single assertion after
    // joining them.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < errors.size(); ++i) {
                    // Each thread starts 37 entries after the one before, thread 7 at entry 259,
                    // so that different numbers are asked for at the same moment. With the same
                    // number everywhere, a shared buffer could hold the right text by chance.
                    const std::size_t at = (i + static_cast<std::size_t>(t) * 37) % errors.size();
                    if (SystemErrorText(errors[at]) != expected[at]) ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// One text as received and the form in which it may be shown.
struct PrintableCase {
    const char* title;
    std::string bytes;
    std::string shown;
};

class PrintableCases : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableCases, EscapesControlsAndBytesThatAreNotUtf8) {
    // A tab and well-formed UTF-8 pass unchanged; line breaks, NUL and other controls become
    // visible escapes, so a text cannot start a line of its own. C2 9B is well-formed but encodes
    // a control character, so both its bytes are escaped.
    EXPECT_EQ(PrintablePeerText(GetParam().bytes), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintableCases,
    ::testing::Values(PrintableCase{"Plain", "ok 1\t\"a b\"", "ok 1\t\"a b\""},
                      PrintableCase{"LineBreaks", std::string("a\r\nb\0", 5), "a\\r\\nb\\0"},
                      PrintableCase{"ForgedLine", "x\n-*  ERROR  *- forged",
                                    "x\\n-*  ERROR  *- forged"},
                      PrintableCase{"TitleEscape", "\x1b]0;owned\x07x", "\\x1b]0;owned\\x07x"},
                      PrintableCase{"Delete", "a\x7f", "a\\x7f"},
                      PrintableCase{"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa2",
                                    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa2"},
                      PrintableCase{"C1Control",
                                    "\xc2\x9b"
                                    "31m",
                                    "\\xc2\\x9b"
                                    "31m"},
                      PrintableCase{"Invalid", "\xff\xfe\xc3", "\\xff\\xfe\\xc3"},
                      PrintableCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
                      PrintableCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      PrintableCase{"Truncated", "\xe2\x82", "\\xe2\\x82"}),
    [](const ::testing::TestParamInfo<PrintableCase>& info) { return info.param.title; });

TEST(PeerText, ShowsAtMostTwoHundredBytesOfALongTextWithItsLength) {
    // Exactly at the limit nothing is cut and no length is added.
    EXPECT_EQ(ShownPeerText(std::string(200, 'x')), std::string(200, 'x'));
    EXPECT_EQ(ShownPeerText(std::string(4000, 'x')), std::string(200, 'x') + "... (4000 bytes)");
    // Never cut inside a character.
    EXPECT_EQ(ShownPeerText(std::string(199, 'x') + "\xc3\xa9" + "yy"),
              std::string(199, 'x') + "... (203 bytes)");
}

TEST(PeerText, DecodedTextIsShownOnOneLineAndCut) {
    EXPECT_EQ(ShownPeerText(std::wstring(L"ok\r\n-*  ERROR  *- forged\x1b[2J\x9b\u00e9\t")),
              L"ok\\r\\n-*  ERROR  *- forged\\x1b[2J\\x9b\u00e9\t");
    EXPECT_EQ(ShownPeerText(std::wstring(200, L'x')), std::wstring(200, L'x'));
    // The wide form counts characters, not bytes, in its limit and in the length it reports. In
    // the text above, 9B is a single decoded character and so gives one escape, where the byte
    // form gives two.
    EXPECT_EQ(ShownPeerText(std::wstring(1000000, L'x')),
              std::wstring(200, L'x') + L"... (1000000 characters)");
}

// A secret is read from a file only its owner may read or change.
struct SecretFileCase {
    // A row expects either a secret or a refusal, never both: a null secret selects the refusal.
    const char* title;
    std::string content;
    std::filesystem::perms permissions;
    const char* secret;     // expected, when read
    const char* errorPart;  // expected in the error, when refused
};

class SecretFileCases : public ::testing::TestWithParam<SecretFileCase> {};

TEST_P(SecretFileCases, ReadsAPrivateFileAndRefusesTheRest) {
    TempDir folder;
    const std::filesystem::path file = folder.Path() / "rig.token";
    // Written before the permissions are set, because most rows take away the owner's right to
    // write.
    WriteFileBytes(file, GetParam().content);
    // Replaces the whole mode, so the outcome does not depend on the umask.
    std::filesystem::permissions(file, GetParam().permissions);
    // The old value shows that a refusal empties the output, so a caller cannot go on with a
    // secret read earlier.
    std::string secret = "stale", error;
    const int result = ReadSecretFile(file.string(), secret, error);
    if (GetParam().secret) {
        EXPECT_EQ(result, 0) << error;
        EXPECT_EQ(secret, GetParam().secret);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(secret.empty());
        EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
        // The message may name the file and the reason but must not repeat the content, since
        // errors tend to end up in logs.
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
}

using std::filesystem::perms;
// Blanks and line ends are dropped at the end only: "s3 cret \t\n\n" gives "s3 cret". A right to
// write for others is refused just as a right to read for the group is, and a file of nothing but
// blanks counts as empty. The NUL row gives its length of 8 so that the bytes from the NUL on are
// kept, and the last row is one byte over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, SecretFileCases,
    ::testing::Values(
        SecretFileCase{"Private", "s3cret\r\n", perms::owner_read | perms::owner_write, "s3cret",
                       nullptr},
        SecretFileCase{"InnerBlanksKept", "s3 cret \t\n\n", perms::owner_read, "s3 cret", nullptr},
        SecretFileCase{"GroupReadable", "s3cret", perms::owner_read | perms::group_read, nullptr,
                       "chmod 600"},
        SecretFileCase{"OthersWritable", "s3cret", perms::owner_read | perms::others_write, nullptr,
                       "chmod 600"},
        SecretFileCase{"Empty", " \r\n", perms::owner_read, nullptr, "is empty"},
        SecretFileCase{"Nul", std::string("s3cret\0x", 8), perms::owner_read, nullptr, "NUL"},
        SecretFileCase{"TooLong", std::string(kMaxSecretBytes + 1, 'k'), perms::owner_read, nullptr,
                       "longer than"}),
    [](const ::testing::TestParamInfo<SecretFileCase>& info) { return info.param.title; });

TEST(SecretFile, AMissingFileIsNamed) {
    std::string secret, error;
    // The path in the message is what tells the user which setting to correct.
    EXPECT_EQ(ReadSecretFile("/nonexistent/rig.token", secret, error), -1);
    EXPECT_NE(error.find("/nonexistent/rig.token"), std::string::npos);
}

}  // namespace
