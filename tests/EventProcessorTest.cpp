/*
 * Pins down how the event table answers edits: the return code, the contents left behind and the
 * exact wording of the log. A test drives one fresh table through its index-based calls, then
 * compares results with the setup string, which serves as a picture of the whole table, and with
 * the captured messages. Refusals follow one pattern here: -1, one ERROR message and an unchanged
 * table. The capture keeps growing during a test, so a test clears it before the calls whose
 * messages it compares.
 */
#include "core/EventProcessor.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so no events or messages carry over. Members are
// built in the order written and destroyed in reverse: the client must stay above the table, which
// is constructed from it.
struct TableFixture : ::testing::Test {
    VymWirelace::WirelaceClient client;
    EventProcessor table{client};
    LogCapture log;

    // The table's contents as one comparable text.
    std::wstring Snapshot() const { return table.GetSetupString(); }
};

using EventProcessorTest = TableFixture;

// One refused call: the operation, and the exact ERROR message it must log.
struct Refusal {
    const char* name;
    // Takes the table as an argument, so the list can be built without one and run against the
    // fixture's.
    std::function<int(EventProcessor&)> call;
    std::wstring message;
};

// With no events, the last valid index is count - 1 = -1, which is why these messages give the
// range as 0..-1. SetEventID is tried with -1 and the others with 0, so both a negative index and
// one just past the end are covered.
std::vector<Refusal> RefusalsOnEmptyTable() {
    // Captured by value because the closures outlive this function; references to these locals
    // would dangle. The lambdas are mutable since the getters write through a non-const reference,
    // and what lands in the copies is not looked at.
    std::wstring out;
    int count = 0;
    return {
        {"RemoveEvent", [](EventProcessor& t) { return t.RemoveEvent(0); },
         L"EventProcessor::RemoveEvent() - Error, unable to remove list item, the index(0) was out "
         L"of range(0..-1)."},
        {"SetEventString", [](EventProcessor& t) { return t.SetEventString(0, L"x"); },
         L"EventProcessor::SetEventString() - Error, unable to set event string(x), the index(0) "
         L"was out of range(0..-1)."},
        {"SetEventID", [](EventProcessor& t) { return t.SetEventID(-1, L"5"); },
         L"EventProcessor::SetEventID() - Error, unable to set event ID(5), the index(-1) was out "
         L"of range(0..-1)."},
        {"SetEventTTL", [](EventProcessor& t) { return t.SetEventTTL(0, L"5"); },
         L"EventProcessor::SetEventTTL() - Error, unable to set event TTL(5), the index(0) was out "
         L"of range(0..-1)."},
        {"GetEventString", [out](EventProcessor& t) mutable { return t.GetEventString(0, out); },
         L"EventProcessor::GetEventString() - Error, unable to get event string, the index(0) was "
         L"out of range(0..-1)."},
        {"GetEventID", [out](EventProcessor& t) mutable { return t.GetEventID(0, out); },
         L"EventProcessor::GetEventID() - Error, unable to get event ID, the index(0) was out of "
         L"range(0..-1)."},
        {"GetEventTTL", [out](EventProcessor& t) mutable { return t.GetEventTTL(0, out); },
         L"EventProcessor::GetEventTTL() - Error, unable to get event TTL, the index(0) was out of "
         L"range(0..-1)."},
        {"AddResponse", [](EventProcessor& t) { return t.AddResponse(0, L"x"); },
         L"EventProcessor::AddResponse() - Error, invalid parameter, the index(0) was out of "
         L"range(0..-1)."},
        {"RemoveResponse", [](EventProcessor& t) { return t.RemoveResponse(0, 0); },
         L"EventProcessor::RemoveResponse() - Error, invalid parameter, the index(0) was out of "
         L"range(0..-1)."},
        {"SetResponse", [](EventProcessor& t) { return t.SetResponse(0, 0, L"x"); },
         L"EventProcessor::SetResponse() - Error, invalid parameter, the index(0) was out of "
         L"range(0..-1)."},
        {"GetResponse", [out](EventProcessor& t) mutable { return t.GetResponse(0, 0, out); },
         L"EventProcessor::GetResponse() - Error, invalid parameter, the index(0) was out of "
         L"range(0..-1)."},
        {"GetResponseCount",
         [count](EventProcessor& t) mutable { return t.GetResponseCount(0, count); },
         L"EventProcessor::GetResponseCount() - Error, invalid parameter, the index(0) was out of "
         L"range(0..-1)."},
    };
}

TEST_F(EventProcessorTest, EveryIndexedOperationRefusesOnAnEmptyTable) {
    for (const Refusal& refusal : RefusalsOnEmptyTable()) {
        // Without this, messages from the previous refusal would still be there and the comparison
        // with a single message would fail.
        log.Clear();
        EXPECT_EQ(refusal.call(table), -1) << refusal.name;
        EXPECT_EQ(log.Messages(LOG_ERROR), std::vector<std::wstring>{refusal.message})
            << refusal.name;
        // Counts lines of all levels, so an extra notice or warning beside the ERROR would fail
        // too.
        EXPECT_EQ(log.Lines().size(), 1u) << refusal.name;
        EXPECT_EQ(table.GetEventCount(), 0);
    }
}

// A value for the event ID or TTL and what the table makes of it.
struct ValueCase {
    std::wstring value;
    // Not the same as L"", which means the value was accepted and the field is now empty.
    const wchar_t* stored;  // nullptr: refused
    // Must be set when stored is nullptr, because the test builds a std::wstring from it. The
    // wording is for the ID; the TTL's is derived from it.
    const wchar_t* idMessage;
};

// Accepted text may have a sign and one decimal point: the fraction is dropped (12.7 gives 12) and
// a lone sign or point counts as 0. Numbers outside 0..65535 get the range message, even
// 99999999999, which no 32-bit integer holds. An exponent, a leading space, letters or a second
// point get the "must be a numeric value" message instead.
const std::vector<ValueCase> kValueCases = {
    {L"12.7", L"12", nullptr},
    {L"+7", L"7", nullptr},
    {L"-", L"0", nullptr},
    {L".", L"0", nullptr},
    {L"+", L"0", nullptr},
    {L"0", L"0", nullptr},
    {L"65535", L"65535", nullptr},
    {L"", L"", nullptr},
    {L"-1", nullptr,
     L"EventProcessor::SetEventID() - Error, unable to set event ID(-1), the value is out of "
     L"range(0..65535)"},
    {L"65536", nullptr,
     L"EventProcessor::SetEventID() - Error, unable to set event ID(65536), the value is out of "
     L"range(0..65535)"},
    {L"99999999999", nullptr,
     L"EventProcessor::SetEventID() - Error, unable to set event ID(99999999999), the value is out "
     L"of range(0..65535)"},
    {L"1e3", nullptr,
     L"EventProcessor::SetEventID() - Error, the event ID(1e3) must be a numeric value"},
    {L" 5", nullptr,
     L"EventProcessor::SetEventID() - Error, the event ID( 5) must be a numeric value"},
    {L"abc", nullptr,
     L"EventProcessor::SetEventID() - Error, the event ID(abc) must be a numeric value"},
    {L"1.2.3", nullptr,
     L"EventProcessor::SetEventID() - Error, the event ID(1.2.3) must be a numeric value"},
};

// Turns "SetEventID() - Error, the event ID(abc)" into "SetEventTTL() - Error, the event
// TTL(abc)". The two searches cannot hit each other's text, since "event ID" has a small e and a
// space.
std::wstring AsTtlMessage(std::wstring message) {
    for (auto [from, to] :
         {std::pair{L"SetEventID", L"SetEventTTL"}, std::pair{L"event ID", L"event TTL"}}) {
        const size_t at = message.find(from);
        // Only the first match is replaced. The literals have decayed to pointers inside the pair,
        // so their length has to come from wcslen.
        if (at != std::wstring::npos) message.replace(at, std::wcslen(from), to);
    }
    return message;
}

TEST_F(EventProcessorTest, IdAndTtlValues) {
    ASSERT_EQ(table.AddEvent(L"Start", L"1", L"2"), 0);
    for (const ValueCase& c : kValueCases) {
        for (bool ttl : {false, true}) {
            log.Clear();
            // An accepted value from the previous round would otherwise still be stored, so both
            // fields go back to known values before the snapshot.
            ASSERT_EQ(table.SetEventID(0, L"1"), 0);
            ASSERT_EQ(table.SetEventTTL(0, L"2"), 0);
            const std::wstring before = Snapshot();
            const int result = ttl ? table.SetEventTTL(0, c.value) : table.SetEventID(0, c.value);
            std::wstring out;
            ttl ? table.GetEventTTL(0, out) : table.GetEventID(0, out);
            if (c.stored) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(out, c.stored);
                // Dropping a fraction or reading a lone sign as 0 happens without any log line.
                EXPECT_TRUE(log.Lines().empty());
            } else {
                EXPECT_EQ(result, -1);
                // Compares the whole table, so a refused ID that disturbed the TTL, or the
                // reverse, would show.
                EXPECT_EQ(Snapshot(), before);
                const std::wstring expected = ttl ? AsTtlMessage(c.idMessage) : c.idMessage;
                EXPECT_EQ(log.Messages(LOG_ERROR), std::vector<std::wstring>{expected});
            }
        }
    }
}

// The string and ID are valid and only the TTL is bad, so the add must leave no half-filled event
// behind. The message names SetEventTTL although the caller used AddEvent.
TEST_F(EventProcessorTest, RefusedAddEventLeavesTheTableAsItWas) {
    ASSERT_EQ(table.AddEvent(L"First", L"1", L"1"), 0);
    const std::wstring before = Snapshot();
    log.Clear();
    EXPECT_EQ(table.AddEvent(L"Start", L"5", L"x"), -1);
    EXPECT_EQ(table.GetEventCount(), 1);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(
        log.Messages(LOG_ERROR),
        std::vector<std::wstring>{
            L"EventProcessor::SetEventTTL() - Error, the event TTL(x) must be a numeric value"});
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(EventProcessorTest, AllAnyEventAndEmptyGetters) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    // Filled with "?" so that a getter that returns 0 without writing is noticed; empty strings
    // would hide it.
    std::wstring s = L"?", id = L"?", ttl = L"?";
    EXPECT_EQ(table.GetEventString(0, s), 0);
    EXPECT_EQ(table.GetEventID(0, id), 0);
    EXPECT_EQ(table.GetEventTTL(0, ttl), 0);
    EXPECT_EQ(s + id + ttl, L"");
    // Empty values are still written as quoted pairs, which keeps the three positions apart.
    EXPECT_EQ(Snapshot(), L"-AddEvent \"\" \"\" \"\"\r\n\r\n");
}

// 127 characters and the closing zero fill the record's 128-character field. Unlike a number out
// of range, an overlong string is shortened and accepted, with nothing logged.
TEST_F(EventProcessorTest, LongEventStringIsCutTo127) {
    ASSERT_EQ(table.AddEvent(std::wstring(200, L'a'), L"", L""), 0);
    std::wstring out;
    ASSERT_EQ(table.GetEventString(0, out), 0);
    EXPECT_EQ(out, std::wstring(127, L'a'));
    EXPECT_TRUE(log.Lines().empty());
}

// U+00E9 fits in one byte and comes back unchanged, while U+20AC does not fit and is refused
// whole, leaving the earlier string in place.
TEST_F(EventProcessorTest, EventStringOutsideLatin1IsRefused) {
    ASSERT_EQ(table.AddEvent(L"caf\u00e9", L"", L""), 0);
    std::wstring out;
    table.GetEventString(0, out);
    EXPECT_EQ(out, L"caf\u00e9");
    log.Clear();
    EXPECT_EQ(table.SetEventString(0, L"\u20ac5"), -1);
    table.GetEventString(0, out);
    EXPECT_EQ(out, L"caf\u00e9");
    EXPECT_EQ(
        log.Messages(LOG_ERROR),
        std::vector<std::wstring>{L"EventProcessor::SetEventString() - Error, unable to set event "
                                  L"string(\u20ac5), it contains characters that cannot be stored "
                                  L"as 8-bit text."});
    // The same rule holds on adding: the count stays at 1.
    EXPECT_EQ(table.AddEvent(L"\u0416", L"", L""), -1);
    EXPECT_EQ(table.GetEventCount(), 1);
}

// An index is a position, not a lasting handle: once "zero" is gone, "one" answers to 0 and "two"
// to 1. Index 2, valid before, is now past the end, and the message reports the new range 0..1.
TEST_F(EventProcessorTest, RemovalMovesLaterEventsDown) {
    for (const wchar_t* name : {L"zero", L"one", L"two"})
        ASSERT_EQ(table.AddEvent(name, L"", L""), 0);
    ASSERT_EQ(table.RemoveEvent(0), 0);
    std::wstring first, second;
    table.GetEventString(0, first);
    table.GetEventString(1, second);
    EXPECT_EQ(first + L"," + second, L"one,two");
    EXPECT_EQ(table.GetEventCount(), 2);
    log.Clear();
    EXPECT_EQ(table.RemoveEvent(2), -1);
    EXPECT_EQ(log.Messages(LOG_ERROR),
              std::vector<std::wstring>{L"EventProcessor::RemoveEvent() - Error, unable to remove "
                                        L"list item, the index(2) was out of range(0..1)."});
    EXPECT_EQ(table.RemoveAllEvents(), 0);
    EXPECT_EQ(table.GetEventCount(), 0);
}

// The event index is valid throughout, so the refusals come from the response list and carry its
// name. The list goes from a,b,c to a,B,c and then to B,c, which is why the reported range shrinks
// from 0..2 to 0..1.
TEST_F(EventProcessorTest, ResponseListOperations) {
    ASSERT_EQ(table.AddEvent(L"e", L"", L""), 0);
    // Cleared just once: the five refusals pile up and are compared together, in call order.
    log.Clear();
    EXPECT_EQ(table.AddResponse(0, L""), -1);
    EXPECT_EQ(table.AddResponse(0, L"a"), 0);
    EXPECT_EQ(table.AddResponse(0, L"b"), 0);
    EXPECT_EQ(table.AddResponse(0, L"c"), 0);
    EXPECT_EQ(table.SetResponse(0, 9, L""), -1);  // the empty text is reported, not the index
    EXPECT_EQ(table.SetResponse(0, 3, L"x"), -1);
    EXPECT_EQ(table.SetResponse(0, 1, L"B"), 0);
    EXPECT_EQ(table.RemoveResponse(0, 0), 0);
    EXPECT_EQ(table.RemoveResponse(0, 2), -1);
    std::wstring out;
    EXPECT_EQ(table.GetResponse(0, 5, out), -1);
    // Starts at -1 so that a call that leaves it unwritten cannot pass.
    int count = -1;
    EXPECT_EQ(table.GetResponseCount(0, count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(log.Messages(LOG_ERROR),
              (std::vector<std::wstring>{
                  L"ResponseContainer::AddResponse() - Unable to add response, the string is empty",
                  L"ResponseContainer::SetResponse() - Unable to set response at list index(9), "
                  L"the string is empty",
                  L"ResponseContainer::SetResponse() - Unable to set response at list index(3), "
                  L"the index is out of range(0..2)",
                  L"ResponseContainer::RemoveResponse() - Unable to remove response at list "
                  L"index(2), the index is out of range(0..1)",
                  L"ResponseContainer::GetResponse() - Unable to get response at list index(5), "
                  L"the index is out of range(0..1)",
              }));
    // Both responses are written with 0, so that number is not the response's place in the list;
    // their order alone shows it.
    EXPECT_EQ(
        Snapshot(),
        L"-AddEvent \"e\" \"\" \"\"\r\n\t-AddEventResponse 0 B\r\n\t-AddEventResponse 0 c\r\n\r\n");
}

// Response text is written as given, with its inner quotes and trailing space, hence the blank
// before the line break. A blank line closes an event even when it has no responses, and a TTL of
// 0 is written as "0", distinct from the empty value.
TEST_F(EventProcessorTest, SetupStringLayout) {
    ASSERT_EQ(table.AddEvent(L"Trial Start", L"3", L"0"), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 100 "), 0);
    ASSERT_EQ(table.AddResponse(0, L"-StartRecording \"a b\" "), 0);
    ASSERT_EQ(table.AddEvent(L"", L"", L"65535"), 0);
    EXPECT_EQ(Snapshot(),
              L"-AddEvent \"Trial Start\" \"3\" \"0\"\r\n"
              L"\t-AddEventResponse 0 -delay 100 \r\n"
              L"\t-AddEventResponse 0 -StartRecording \"a b\" \r\n"
              L"\r\n"
              L"-AddEvent \"\" \"\" \"65535\"\r\n"
              L"\r\n");
}

}  // namespace
