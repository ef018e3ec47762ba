// The runner's check of a --server value accepts exactly the names the client
// library's SplitServerName accepts: a table of the forms and their edges, and
// many generated names from the characters that matter.
#include "runner/ServerNameCheck.h"

#include "wirelace/ServerName.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// SplitServerName needs places for the host and the port, but the comparison uses just its
// verdict, so both are dropped.
bool LibraryAccepts(const std::string& name) {
    std::string host, port;
    return VymWirelace::SplitServerName(name, host, port);
}

struct NameCase {
    const char* title;
    const char* name;
    bool accepted;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the raw bytes of the struct, two pointers and a flag.
std::ostream& operator<<(std::ostream& out, const NameCase& c) {
    return out << c.title;
}

class ServerNameCases : public testing::TestWithParam<NameCase> {};

TEST_P(ServerNameCases, AgreesWithTheClientLibrary) {
    const NameCase& c = GetParam();
    // Both sides are held to the table and not merely to each other, so a row also fails when the
    // two agree on the wrong answer.
    EXPECT_EQ(IsServerName(c.name), c.accepted) << c.name;
    EXPECT_EQ(LibraryAccepts(c.name), c.accepted) << c.name;
}

const NameCase kNameCases[] = {
    {"Host", "localhost", true},
    {"HostAndPort", "localhost:7313", true},
    {"LowestPort", "10.0.0.2:1", true},
    {"HighestPort", "host:65535", true},
    {"FiveDigitsWithZeros", "host:00080", true},
    {"BareV6", "::1", true},
    {"BareV6WithColons", "fe80::1:2", true},
    {"BracketedV6", "[::1]", true},
    {"BracketedV6AndPort", "[::1]:7313", true},
    {"Empty", "", false},
    {"ColonAlone", ":", false},
    {"NoHost", ":7313", false},
    {"EmptyPort", "host:", false},
    {"PortZero", "host:0", false},
    {"PortAboveRange", "host:65536", false},
    {"PortFarAboveRange", "host:99999", false},
    {"SixDigits", "host:000080", false},
    {"PortNotANumber", "host:80a", false},
    {"PortWithSign", "host:+80", false},
    {"PortWithBlank", "host: 80", false},
    {"EmptyBrackets", "[]", false},
    {"EmptyBracketsAndPort", "[]:80", false},
    {"UnclosedBracket", "[::1", false},
    {"BracketsAndEmptyPort", "[::1]:", false},
    {"BracketsWithoutColon", "[::1]80", false},
    {"BracketsAndPortZero", "[::1]:0", false},
    {"BracketsAndPortAboveRange", "[::1]:65536", false},
};

// The titles become part of the test names, so each must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ServerNameCases, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.title);
                         });

TEST(ServerNameCheck, AgreesWithTheClientLibraryOnGeneratedNames) {
    // Both ends of a uniform_int_distribution are included: pick runs from 0 to 14 for these 15
    // characters, and a length of 0 gives the empty name. The fixed seed repeats the same names on
    // each run of a build, so a disagreement can be found again.
    const std::string alphabet = "[]:0123456789a ";
    std::mt19937 random(7313);
    std::uniform_int_distribution<std::size_t> length(0, 12), pick(0, alphabet.size() - 1);
    for (int round = 0; round < 200000; ++round) {
        std::string name(length(random), ' ');
        for (char& c : name) c = alphabet[pick(random)];
        ASSERT_EQ(IsServerName(name), LibraryAccepts(name)) << '"' << name << '"';
    }
}

}  // namespace
