/*
 * Feeds command lines to a CommandProcessor that works on a real EventProcessor table, then judges
 * the outcome from the return code, the captured error log and the table's contents. The fixture
 * supplies the chain of objects and helpers that read events, responses and errors back. Two
 * parameterized suites build on it: one for refused lines, which must leave the table as it was,
 * and one for the response text made from accepted lines. Both add empty events first, because a
 * response needs an existing event index.
 */
#include "script/CommandProcessor.h"

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CommandProcessorTest : public testing::Test {
  protected:
    // Asks for the count first and sizes the result by it. A failing count is recorded as a test
    // failure, but the helper still returns.
    std::vector<std::wstring> Responses(int eventIndex) {
        int count = 0;
        EXPECT_EQ(table.GetResponseCount(eventIndex, count), 0);
        std::vector<std::wstring> responses(count);
        for (int i = 0; i < count; ++i) table.GetResponse(eventIndex, i, responses[i]);
        return responses;
    }
    // Returns the string, the ID and the TTL in the order in which -AddEvent takes them, so a test
    // can compare them with the command's arguments.
    std::vector<std::wstring> Event(int index) {
        std::vector<std::wstring> values(3);
        table.GetEventString(index, values[0]);
        table.GetEventID(index, values[1]);
        table.GetEventTTL(index, values[2]);
        return values;
    }
    std::vector<std::wstring> Errors() { return capture.Messages(LOG_ERROR); }

    // Declaration order matters here: the capture exists before anything that might log, and each
    // later object is built from the one above it.
    LogCapture capture;
    VymWirelace::WirelaceClient client;
    EventProcessor table{client};
    CommandProcessor processor{table};
};

// Each spelling adds one event, so the count of 4 shows that all four commands ran and did not
// merely return 0.
TEST_F(CommandProcessorTest, CommandNameInAnyCase) {
    for (const wchar_t* line :
         {L"-AddEvent a 1 2", L"-addevent a 1 2", L"-ADDEVENT a 1 2", L"-aDdEvEnT a 1 2"}) {
        EXPECT_EQ(processor.ProcessCommandString(line), 0) << line;
    }
    EXPECT_EQ(table.GetEventCount(), 4);
    EXPECT_EQ(processor.ProcessCommandString(L"-ADDEVENTRESPONSE 0 -delay 5"), 0);
    EXPECT_EQ(Responses(0), std::vector<std::wstring>{L"-delay 5 "});
    EXPECT_TRUE(Errors().empty());
}

struct RefusedCase {
    std::wstring line;
    std::wstring message;  // empty: nothing is logged
};

class RefusedCommands : public CommandProcessorTest,
                        public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCommands, FailWithTheirMessage) {
    // This single empty event has index 0. It gives the out-of-range messages their range of 0..0,
    // and it would expose a response added by a refused line.
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    // Drops whatever the set-up logged, so that the comparison below sees the command's own
    // errors.
    capture.Clear();
    const RefusedCase& c = GetParam();
    EXPECT_EQ(processor.ProcessCommandString(c.line), -1);
    // An empty message has to become an empty list, since a list holding one empty string would
    // demand one logged error with no text.
    const std::vector<std::wstring> expected =
        c.message.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.message};
    EXPECT_EQ(Errors(), expected);
    // Also covers "-AddEvent Start 5 x", where the TTL is refused by the table itself: no
    // half-made event may remain.
    EXPECT_EQ(table.GetEventCount(), 1);
    EXPECT_TRUE(Responses(0).empty());
}

// Command names match as whole words, so both -AddEven and -AddEvents are unrecognized. An empty
// line fails silently, while a line of blanks is reported with an empty command name. For an
// unmatched quote the message shows the arguments without the opening quote.
const RefusedCase kRefusedCases[] = {
    {L"", L""},
    {L"-AddEvents a 1 2",
     L"CommandProcessor::ProcessCommandString() - Invalid Command Line Syntax, Unrecognized "
     L"Command: -AddEvents"},
    {L"-AddEven a 1 2",
     L"CommandProcessor::ProcessCommandString() - Invalid Command Line Syntax, Unrecognized "
     L"Command: -AddEven"},
    {L"-addeventresponses 0 x",
     L"CommandProcessor::ProcessCommandString() - Invalid Command Line Syntax, Unrecognized "
     L"Command: -addeventresponses"},
    {L"   ",
     L"CommandProcessor::ProcessCommandString() - Invalid Command Line Syntax, Unrecognized "
     L"Command: "},
    {L"-AddEvent a 1",
     L"CommandProcessor::AddEvent() - The -AddEvent command expects 3 arguments.  There were 2 "
     L"specifed.  "},
    {L"-AddEvent a 1 2 3",
     L"CommandProcessor::AddEvent() - The -AddEvent command expects 3 arguments.  There were 4 "
     L"specifed.  "},
    {L"-AddEvent",
     L"CommandProcessor::AddEvent() - The -AddEvent command expects 3 arguments.  There were 0 "
     L"specifed.  "},
    {L"-AddEventResponse 0",
     L"CommandProcessor::AddEventResponse() - The -AddEventResponse command expects at least 3 "
     L"arguments.  There were 1 specifed.  "},
    {L"-AddEventResponse",
     L"CommandProcessor::AddEventResponse() - The -AddEventResponse command expects at least 3 "
     L"arguments.  There were 0 specifed.  "},
    {L"-AddEventResponse x -delay 5",
     L"CommandProcessor::AddEventResponse() - Error, invalid argument received. Argument 2 (list "
     L"index: x) is not a numeric value."},
    {L"-AddEventResponse 1 -delay 5",
     L"EventProcessor::AddResponse() - Error, invalid parameter, the index(1) was out of "
     L"range(0..0)."},
    {L"-AddEventResponse -1 -delay 5",
     L"EventProcessor::AddResponse() - Error, invalid parameter, the index(-1) was out of "
     L"range(0..0)."},
    {L"-AddEvent Start 5 x",
     L"EventProcessor::SetEventTTL() - Error, the event TTL(x) must be a numeric value"},
    {L"-AddEvent \"Start 5 0",
     L"CommandProcessor::ParseCommandString() - Error Processing command string, unable to find "
     L"matching double quotes. command string: Start 5 0"},
};

INSTANTIATE_TEST_SUITE_P(CommandProcessor, RefusedCommands, testing::ValuesIn(kRefusedCases));

TEST_F(CommandProcessorTest, AddEventWithQuotedValues) {
    EXPECT_EQ(processor.ProcessCommandString(L"-AddEvent \"Trial Start\" 3 0"), 0);
    // An empty pair of quotes still counts as an argument, which makes three here, and the ID and
    // TTL accept empty text.
    EXPECT_EQ(processor.ProcessCommandString(L"-AddEvent \"\" \"\" \"\""), 0);
    // The blank after the last quote must not count as a fourth argument.
    EXPECT_EQ(processor.ProcessCommandString(L"-AddEvent \"x\" \"1\" \"2\" "), 0);
    ASSERT_EQ(table.GetEventCount(), 3);
    EXPECT_EQ(Event(0), (std::vector<std::wstring>{L"Trial Start", L"3", L"0"}));
    EXPECT_EQ(Event(1), (std::vector<std::wstring>{L"", L"", L""}));
    EXPECT_EQ(Event(2), (std::vector<std::wstring>{L"x", L"1", L"2"}));
}

struct ResponseCase {
    std::wstring line;
    std::wstring response;
};

class ResponseTexts : public CommandProcessorTest,
                      public testing::WithParamInterface<ResponseCase> {};

TEST_P(ResponseTexts, BuildTheResponseText) {
    // Two events are needed because some cases name index 1.
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    const ResponseCase& c = GetParam();
    ASSERT_EQ(processor.ProcessCommandString(c.line), 0);
    int eventIndex = 0;
    // Finds the event that received the response, so this test checks the text and not the choice
    // of event.
    if (Responses(0).empty()) eventIndex = 1;
    EXPECT_EQ(Responses(eventIndex), std::vector<std::wstring>{c.response});
    EXPECT_TRUE(Errors().empty());
}

// Words are joined again with one space after each, so "a", a tab and "b" give "a b ". The first
// word of a response loses its quotes, while a later word containing a blank keeps them. A later
// empty pair adds nothing but its space, giving "a" and two spaces.
const ResponseCase kResponseCases[] = {
    {L"-AddEventResponse 0 -delay 100", L"-delay 100 "},
    {L"-AddEventResponse 0 a \"b c\" d", L"a \"b c\" d "},
    {L"-AddEventResponse 0 \"b c\" d", L"b c d "},
    {L"-AddEventResponse 0 SetMode", L"SetMode "},
    {L"-AddEventResponse 0 SetMode   ", L"SetMode "},
    {L"-AddEventResponse 0 a\tb", L"a b "},
    {L"-AddEventResponse 0 a \"\"", L"a  "},
    {L"-AddEventResponse 1.9 x", L"x "},
    {L"-AddEventResponse +1 x", L"x "},
    {L"-AddEventResponse . x", L"x "},
};

INSTANTIATE_TEST_SUITE_P(CommandProcessor, ResponseTexts, testing::ValuesIn(kResponseCases));

// The fraction is dropped, not rounded: 1.9 means event 1, whereas 2 would be out of range with
// two events.
TEST_F(CommandProcessorTest, IndexOnePointNineGoesToEventOne) {
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(table.AddEvent(L"", L"", L""), 0);
    ASSERT_EQ(processor.ProcessCommandString(L"-AddEventResponse 1.9 x"), 0);
    EXPECT_TRUE(Responses(0).empty());
    EXPECT_EQ(Responses(1), std::vector<std::wstring>{L"x "});
}

}  // namespace
