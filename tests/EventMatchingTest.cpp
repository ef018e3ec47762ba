#include "core/EventProcessor.h"

#include "core/EventCallback.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

VymDataTypes::EventRec MakeRecord(const std::string& eventString, std::uint16_t id,
                                  std::uint16_t ttl, std::uint64_t timeStamp = 42) {
    VymDataTypes::EventRec record{};
    record.timeStamp = timeStamp;
    record.eventID = id;
    record.ttlValue = ttl;
    std::memcpy(record.eventString, eventString.data(),
                std::min(eventString.size(), sizeof record.eventString));
    return record;
}

// The match lines among the log's messages (a worker may already have logged its run).
std::vector<std::wstring> MatchLines(const LogCapture& log) {
    std::vector<std::wstring> lines;
    for (const std::wstring& m : log.Messages(LOG_NOTICE))
        if (m.rfind(L"Event Match Found", 0) == 0) lines.push_back(m);
    return lines;
}

struct MatchCase {
    const char* name;
    std::wstring eventString, eventID, eventTTL;
    std::string recordString;
    std::uint16_t recordID, recordTTL;
    bool matches;
};

const std::vector<MatchCase> kMatchCases = {
    {"all any", L"", L"", L"", "Whatever", 9, 9, true},
    {"exact", L"Start", L"1", L"2", "Start", 1, 2, true},
    {"letter case", L"TrialStart", L"", L"", "tRIALsTART", 0, 0, true},
    {"latin-1 letter case", L"caf\u00e9", L"", L"", "CAF\xC9", 0, 0, true},
    {"times sign is not a letter", L"a\u00f7", L"", L"", "a\xD7", 0, 0, false},
    {"prefix", L"Start", L"", L"", "StartTrial", 0, 0, false},
    {"record is prefix", L"StartTrial", L"", L"", "Start", 0, 0, false},
    {"empty record string", L"Start", L"", L"", "", 0, 0, false},
    {"other id", L"Start", L"1", L"", "Start", 2, 0, false},
    {"other ttl", L"", L"", L"7", "x", 0, 8, false},
    {"any ttl", L"Start", L"1", L"", "start", 1, 999, true},
    {"id 65535", L"", L"65535", L"", "", 0xFFFF, 0, true},
    {"ttl 0 is not any", L"", L"", L"0", "", 0, 1, false},
};

// Events that no record of these tests matches, to make a table large enough
// to be matched through its index.
void AddFillers(EventProcessor& table, int count) {
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(table.AddEvent(L"Filler" + std::to_wstring(i), L"", L""), 0);
}

// Every rule holds alike for a table that is walked and one that is indexed.
TEST(EventMatchingTest, MatchingRules) {
    for (int fillers : {0, 40}) {
        for (const MatchCase& c : kMatchCases) {
            SCOPED_TRACE(fillers ? "indexed table" : "small table");
            VymWirelace::WirelaceClient client;
            EventProcessor table(client);
            AddFillers(table, fillers / 2);
            ASSERT_EQ(table.AddEvent(c.eventString, c.eventID, c.eventTTL), 0) << c.name;
            AddFillers(table, fillers / 2);
            LogCapture log;
            const VymDataTypes::EventRec record =
                MakeRecord(c.recordString, c.recordID, c.recordTTL);
            table.ProcessEventRecords(&record, 1);
            EXPECT_EQ(MatchLines(log).size(), c.matches ? 1u : 0u) << c.name;
            table.RemoveAllEvents();
        }
    }
}

// Events with the string and events with *any* string take turns in the table;
// the matches come in table order, and stay right as the table is edited.
TEST(EventMatchingTest, IndexedTableMatchesInTableOrderThroughEdits) {
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    std::vector<std::wstring> expected;
    for (int i = 0; i < 40; ++i) {
        const std::wstring id = std::to_wstring(i);
        switch (i % 4) {
            case 0:
                ASSERT_EQ(table.AddEvent(L"", id, L""), 0);
                break;
            case 1:
                ASSERT_EQ(table.AddEvent(L"Reward", id, L""), 0);
                break;
            case 2:
                ASSERT_EQ(table.AddEvent(L"REWARD", L"", L""), 0);
                break;
            default:
                ASSERT_EQ(table.AddEvent(L"Other", L"", L""), 0);
                break;
        }
    }
    auto matchedIds = [&](std::uint16_t recordId) {
        LogCapture log;
        const VymDataTypes::EventRec record = MakeRecord("reward", recordId, 0);
        table.ProcessEventRecords(&record, 1);
        std::vector<std::wstring> strings;
        for (const std::wstring& line : MatchLines(log)) {
            const size_t from = line.find(L"EventString: ") + 13;
            strings.push_back(line.substr(from, line.find(L',', from) - from));
        }
        return strings;
    };
    // ID 1: event 0 (any string, ID 0) does not match, event 1 does; then every "REWARD".
    std::vector<std::wstring> ids1 = matchedIds(1);
    ASSERT_EQ(ids1.size(), 11u);
    EXPECT_EQ(ids1[0], L"Reward");
    for (size_t i = 1; i < ids1.size(); ++i) EXPECT_EQ(ids1[i], L"REWARD");
    // ID 4: event 4 (any, ID 4) comes between event 2 (REWARD) and event 6 (REWARD).
    EXPECT_EQ(matchedIds(4),
              (std::vector<std::wstring>{L"REWARD", L"", L"REWARD", L"REWARD", L"REWARD", L"REWARD",
                                         L"REWARD", L"REWARD", L"REWARD", L"REWARD", L"REWARD"}));
    // Renaming, removing and emptying a string move events in and out of the match.
    ASSERT_EQ(table.SetEventString(3, L"rEwArD"), 0);
    ASSERT_EQ(table.SetEventString(2, L"Nothing"), 0);
    ASSERT_EQ(table.RemoveEvent(0), 0);          // everything moves down one place
    ASSERT_EQ(table.SetEventString(6, L""), 0);  // was "Other" at 7: now any string, ID any
    std::vector<std::wstring> after = matchedIds(4);
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(std::vector<std::wstring>(after.begin(), after.begin() + 4),
              (std::vector<std::wstring>{L"rEwArD", L"", L"REWARD", L""}));
}

TEST(EventMatchingTest, MatchLineShowsTheConfiguredValues) {
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    ASSERT_EQ(table.AddEvent(L"", L"65535", L""), 0);
    ASSERT_EQ(table.AddEvent(L"Reward", L"", L"3"), 0);
    LogCapture log;
    const VymDataTypes::EventRec record = MakeRecord("reward", 0xFFFF, 3, 18446744073709551615ull);
    table.ProcessEventRecords(&record, 1);
    EXPECT_EQ(MatchLines(log), (std::vector<std::wstring>{
                                   L"Event Match Found, executing response. Timestamp: "
                                   L"18446744073709551615, EventString: , ID: 65535, TTL, 0",
                                   L"Event Match Found, executing response. Timestamp: "
                                   L"18446744073709551615, EventString: Reward, ID: 0, TTL, 3",
                               }));
}

TEST(EventMatchingTest, StringWithoutNulInsideTheFieldNeverMatches) {
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    ASSERT_EQ(table.AddEvent(std::wstring(127, L'x'), L"", L""), 0);
    LogCapture log;
    VymDataTypes::EventRec record = MakeRecord(std::string(128, 'x'), 0, 0);
    table.ProcessEventRecords(&record, 1);
    EXPECT_TRUE(MatchLines(log).empty());
    record.eventString[127] = '\0';
    table.ProcessEventRecords(&record, 1);
    EXPECT_EQ(MatchLines(log).size(), 1u);
}

// An event whose worker is not started lets the count be observed exactly.
TEST(EventMatchingTest, CountsAreNeverMerged) {
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    ASSERT_EQ(table.AddEvent(L"Same", L"", L""), 0);
    ASSERT_EQ(table.AddEvent(L"same", L"", L""), 0);
    ASSERT_EQ(table.AddResponse(0, L"-delay 2000"), 0);
    ASSERT_EQ(table.AddResponse(1, L"-delay 2000"), 0);
    LogCapture log;
    const std::vector<VymDataTypes::EventRec> records = {
        MakeRecord("SAME", 1, 1), MakeRecord("same", 2, 2), MakeRecord("other", 1, 1),
        MakeRecord("Same", 3, 3)};
    EventCallback(&table, const_cast<VymDataTypes::EventRec*>(records.data()),
                  static_cast<int>(records.size()), L"Events");
    // Both events match three records, in index order per record; the first run of
    // each is in its pause, the other two wait.
    EXPECT_EQ(table.GetPendingRuns(0), 3);
    EXPECT_EQ(table.GetPendingRuns(1), 3);
    const std::vector<std::wstring> matches = MatchLines(log);
    ASSERT_EQ(matches.size(), 6u);
    for (size_t i = 0; i < matches.size(); ++i)
        EXPECT_NE(matches[i].find(i % 2 == 0 ? L"EventString: Same," : L"EventString: same,"),
                  std::wstring::npos);
}

TEST(EventMatchingTest, EmptyTableAndEmptyDeliveriesLeaveNoTrace) {
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    LogCapture log;
    const VymDataTypes::EventRec record = MakeRecord("x", 1, 1);
    table.ProcessEventRecords(&record, 1);
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    table.ProcessEventRecords(&record, 0);
    table.ProcessEventRecords(&record, -3);
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
