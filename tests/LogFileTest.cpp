/*
 * Checks the text log from both ends: the bytes that land on disk, and the lines, failures and
 * message boxes that a LogCapture receives. The open file is process-wide state behind LogFile's
 * calls, so the fixture closes it after every test and gives each one a fresh directory. Tests
 * that open a file create the LogCapture first, name the file with SetLogFilename, write, and then
 * read the bytes back through SplitCrLf. Those that judge the closing line read only once the file
 * has been closed or replaced by another.
 */
#include "logging/LogFile.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

namespace {

// Every test leaves the log closed, whatever it did.
class LogFileTest : public ::testing::Test {
  protected:
    // gtest calls this after the test body has returned and before the fixture's members are
    // destroyed. The body's own LogCapture is gone by then, which is why a new one is needed,
    // while dir still exists for the closing line.
    void TearDown() override {
        LogCapture quiet;  // swallows the box of a close with no file open
        LogFile::CloseLogFile();
    }
    TempDir dir;
};

// True when text has the shape, where '#' stands for one decimal digit.
bool HasShape(const std::string& text, const std::string& shape) {
    // Equal lengths keep shape[i] in range below and also reject text with anything before or
    // after the shape.
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast matters because isdigit is undefined for negative values, which UTF-8 bytes
        // above 127 become where char is signed.
        const bool ok = shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                        : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

// A decimal number written without leading zeros.
bool IsPlainNumber(const std::string& text) {
    // "0" passes, while "" and "07" fail; this is how padded dates and times are told from plain
    // ones.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "Time Opened: (m/d/y)  8/1/2017 at time 9:5:3.7": every field a plain number.
bool IsOpeningTimeLine(const std::string& line) {
    const std::string prefix = "Time Opened: (m/d/y)  ";
    // rfind with position 0 can match only at the start, so it acts as a prefix test without
    // searching the rest of the line.
    if (line.rfind(prefix, 0) != 0) return false;
    std::string rest = line.substr(prefix.size());
    const size_t at = rest.find(" at time ");
    if (at == std::string::npos) return false;
    // The nine characters of " at time " become one more separator: "8/1/2017 at time 9:5:3.7"
    // turns into "8/1/2017/9:5:3.7", which splits into seven fields.
    rest.replace(at, 9, "/");
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = rest.find_first_of("/:.", start)) != std::string::npos; start = end + 1)
        fields.push_back(rest.substr(start, end - start));
    // The last field has no separator after it, so the loop never pushes it.
    fields.push_back(rest.substr(start));
    // A doubled or missing separator is caught here too, as it gives an empty field or a count
    // other than seven.
    return fields.size() == 7 && std::all_of(fields.begin(), fields.end(), IsPlainNumber);
}

// Splits at CR LF pairs. A tail without a line end counts as a line, but an empty tail does not:
// "a\r\n" gives one entry and "a\r\n\r\n" gives two, the second empty. The expected line counts in
// the tests rest on this.
std::vector<std::string> SplitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// Levels outside 0 to 5 on either side must give the UNKNOWN tag.
TEST_F(LogFileTest, LevelTags) {
    const std::vector<std::pair<int, std::wstring>> cases = {
        {0, L"-*  FATAL  *- "}, {1, L"-*  ERROR  *- "},  {2, L"-* WARNING *- "},
        {3, L"-* NOTICE  *- "}, {4, L"-*  DATA   *- "},  {5, L"-*  DEBUG  *- "},
        {6, L"-* UNKNOWN *- "}, {-1, L"-* UNKNOWN *- "}, {1000, L"-* UNKNOWN *- "},
    };
    for (const auto& [level, tag] : cases) {
        EXPECT_EQ(LogFile::GetLevelTag(level), tag) << level;
        // The equal width puts the time stamp at column 14 and the message at column 30 of every
        // line, which the tests below rely on when they cut lines by position.
        EXPECT_EQ(tag.size(), 14u);
    }
}

// Fixed times pin the zero padding: 5 ms must become "005" and 42 ms "042". The leading space is
// part of the stamp, making it 13 characters long.
TEST_F(LogFileTest, TimeStampFormat) {
    LocalTime afternoon;
    afternoon.hour = 14;
    afternoon.minute = 7;
    afternoon.second = 9;
    afternoon.millisecond = 5;
    EXPECT_EQ(LogFile::FormatTimeStamp(afternoon), L" 14:07:09.005");
    EXPECT_EQ(LogFile::FormatTimeStamp(LocalTime{}), L" 00:00:00.000");
    LocalTime late;
    late.hour = 23;
    late.minute = 59;
    late.second = 59;
    late.millisecond = 42;
    EXPECT_EQ(LogFile::FormatTimeStamp(late), L" 23:59:59.042");
    // The current time cannot be predicted, so only its shape is checked.
    EXPECT_TRUE(HasShape(ToUtf8(LogFile::GetTimeStamp()), " ##:##:##.###"));
}

TEST_F(LogFileTest, FileHeaderLinesAndClosingLineByteForByte) {
    const std::wstring name = dir.File("run.txt");
    LogCapture capture;
    ASSERT_EQ(LogFile::SetLogFilename(name), 0);
    EXPECT_EQ(LogFile::WriteToLog(LOG_NOTICE, L"Events monitoring has been turned on."), 0);
    EXPECT_EQ(LogFile::WriteToLog(LOG_ERROR, L"caf\u00e9 \u20ac"), 0);
    ASSERT_EQ(LogFile::CloseLogFile(), 0);

    const std::string bytes = ReadFileBytes(dir.Path() / "run.txt");
    const std::vector<std::string> lines = SplitCrLf(bytes);
    // Two header lines, two messages, the closing line and the empty line after it.
    ASSERT_EQ(lines.size(), 6u) << bytes;
    EXPECT_EQ(lines[0], "Vyrmell Base Log File Opened - File Name:  " + ToUtf8(name));
    EXPECT_TRUE(IsOpeningTimeLine(lines[1])) << lines[1];
    EXPECT_TRUE(
        HasShape(lines[2], "-* NOTICE  *-  ##:##:##.### - Events monitoring has been turned on."))
        << lines[2];
    // The message starts after the 14-character tag, the 13-character stamp and the three
    // characters " - ".
    EXPECT_EQ(lines[3].substr(30), "caf\xC3\xA9 \xE2\x82\xAC");  // UTF-8
    EXPECT_EQ(lines[4], "Log File Closed - End of File");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "\r\n\r\n");
    EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);  // no bare line feeds
    // The header and closing lines never reach the receiver.
    EXPECT_EQ(capture.Lines().size(), 2u);
    EXPECT_TRUE(capture.Boxes().empty());
}

// Covers both states without a file, before the first open and after a close: the return value
// tells of the missing file, yet the receiver still gets the line.
TEST_F(LogFileTest, WritesWithoutFileReturnFailureButReachTheReceiver) {
    LogCapture capture;
    EXPECT_EQ(LogFile::WriteToLog(LOG_DEBUG, L"before"), -1);
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("a.txt")), 0);
    ASSERT_EQ(LogFile::CloseLogFile(), 0);
    EXPECT_EQ(LogFile::WriteToLog(LOG_DEBUG, L"after"), -1);
    EXPECT_EQ(capture.Messages(LOG_DEBUG), (std::vector<std::wstring>{L"before", L"after"}));
    const std::string bytes = ReadFileBytes(dir.Path() / "a.txt");
    EXPECT_EQ(bytes.find("before"), std::string::npos);
    EXPECT_EQ(bytes.find("after"), std::string::npos);
}

// A disk that fills up during a session: the line that no longer fits is taken
// back, the failure is told once (an ERROR line and OnLogFileFailed to the
// receiver), and every later line still reaches the receiver.
TEST_F(LogFileTest, AFileThatCannotBeWrittenIsToldOnceAndEndsInAWholeLine) {
    LogCapture capture;
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("full.txt")), 0);
    // Measured rather than assumed, since the header holds the temporary path and an unpadded
    // time. Reading it while the log is open also requires the header to be on disk once
    // SetLogFilename returns.
    const std::string header = ReadFileBytes(dir.Path() / "full.txt");
    const std::wstring text(40, L'x');
    {
        // Each line takes 30 bytes of prefix, 41 of text and 2 of line end, so 73. Two need 146 of
        // the 150 bytes allowed, and the third can start but not finish, which leaves a partial
        // line to take back.
        FileSizeLimit limit(header.size() + 150);
        ASSERT_TRUE(limit.Active());
        for (int line = 0; line < 6; ++line)
            LogFile::WriteToLog(LOG_NOTICE, text + std::to_wstring(line));
    }
    // The limit has ended with the block above, yet the write still fails: a file that has failed
    // once stays given up until another one is opened.
    EXPECT_EQ(LogFile::WriteToLog(LOG_NOTICE, L"after"), -1);
    EXPECT_EQ(LogFile::GetWriteError(), EFBIG);
    // Two lines of 73 bytes fit; the third, the three after it and "after" do not.
    EXPECT_EQ(LogFile::GetLinesLost(), 5);

    const std::wstring told = L"The log file " + dir.File("full.txt") +
                              L" cannot be written: File too large. The log's lines from here "
                              L"on are not in the file.";
    EXPECT_EQ(capture.FileFailures(), std::vector<std::wstring>{told});
    EXPECT_EQ(capture.Messages(LOG_ERROR), std::vector<std::wstring>{told});
    // Every line reached the receiver, the failure right after the line that met it.
    const std::vector<std::wstring> messages = capture.Messages();
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[2], text + L"2");
    EXPECT_EQ(messages[3], told);
    EXPECT_EQ(messages[7], L"after");

    const std::string bytes = ReadFileBytes(dir.Path() / "full.txt");
    // The four bytes that still fitted from the third line must be gone again.
    EXPECT_EQ(bytes.size(), header.size() + 2 * 73);
    EXPECT_TRUE(bytes.ends_with(ToUtf8(text) + "1\r\n"));
    // The closing line is lost as well; the failure is not told again.
    LogFile::CloseLogFile();
    // Five lines were lost before the close, and the closing line makes six.
    EXPECT_EQ(LogFile::GetLinesLost(), 6);
    EXPECT_EQ(capture.FileFailures().size(), 1u);
}

TEST_F(LogFileTest, AFileOpenedAfterAFailureIsWrittenAgain) {
    LogCapture capture;
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("first.txt")), 0);
    {
        FileSizeLimit limit(0);
        ASSERT_TRUE(limit.Active());
        LogFile::WriteToLog(LOG_NOTICE, L"lost");
    }
    EXPECT_EQ(LogFile::GetWriteError(), EFBIG);
    // Switching files is what clears the failure: the error and the count of lost lines start
    // again from zero, and closing the failed file does not report it a second time.
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("second.txt")), 0);
    EXPECT_EQ(LogFile::GetWriteError(), 0);
    EXPECT_EQ(LogFile::WriteToLog(LOG_NOTICE, L"kept"), 0);
    EXPECT_EQ(LogFile::GetLinesLost(), 0);
    EXPECT_EQ(capture.FileFailures().size(), 1u);
}

// Comparing the whole vector also proves that no second ERROR line is sent, and the last write
// shows that the refused name opened nothing.
TEST_F(LogFileTest, EmptyNameIsRefusedWithOneErrorLine) {
    LogCapture capture;
    EXPECT_EQ(LogFile::SetLogFilename(L""), -1);
    EXPECT_EQ(
        capture.Messages(LOG_ERROR),
        std::vector<std::wstring>{
            L"LogFile::SetLogFilename() - Error, invalid parameter, filename string is empty."});
    EXPECT_EQ(LogFile::WriteToLog(LOG_NOTICE, L"x"), -1);
}

// Naming the file that is already open succeeds and leaves it as it is. A second header or a
// truncation would move "one" and "two" from indexes 2 and 3 or change the count of six.
TEST_F(LogFileTest, SameNameTwiceWritesNoSecondHeader) {
    LogCapture capture;
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("same.txt")), 0);
    LogFile::WriteToLog(LOG_NOTICE, L"one");
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("same.txt")), 0);
    LogFile::WriteToLog(LOG_NOTICE, L"two");
    LogFile::CloseLogFile();
    const std::vector<std::string> lines = SplitCrLf(ReadFileBytes(dir.Path() / "same.txt"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[2].find("one"), std::string::npos);
    EXPECT_NE(lines[3].find("two"), std::string::npos);
}

TEST_F(LogFileTest, DifferentNameClosesTheOldFileWithItsClosingLine) {
    LogCapture capture;
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("first.txt")), 0);
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("second.txt")), 0);
    LogFile::WriteToLog(LOG_NOTICE, L"to the second");
    const std::string first = ReadFileBytes(dir.Path() / "first.txt");
    // Two header lines, the closing line and its empty line; nothing written after the switch may
    // land here.
    EXPECT_EQ(SplitCrLf(first).size(), 4u);
    EXPECT_NE(first.find("Log File Closed - End of File\r\n\r\n"), std::string::npos);
    EXPECT_EQ(LogFile::GetFullPath(), dir.File("second.txt"));
    const std::string second = ReadFileBytes(dir.Path() / "second.txt");
    EXPECT_EQ(second.rfind("Vyrmell Base Log File Opened", 0), 0u);
    EXPECT_NE(second.find("to the second"), std::string::npos);
}

TEST_F(LogFileTest, ExtensionIsReplacedAndDirectoryAloneKeepsTheFormerName) {
    LogCapture capture;
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("run.log")), 0);
    EXPECT_EQ(LogFile::GetFullPath(), dir.File("run.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "run.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "run.log"));

    std::filesystem::create_directory(dir.Path() / "logs");
    // The trailing slash leaves no file name, so "run.txt" is carried over from the previous call.
    // The folder is created first because a missing one makes the open fail.
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("logs/")), 0);
    EXPECT_EQ(LogFile::GetFullPath(), dir.File("logs/run.txt"));
}

TEST_F(LogFileTest, NameWithoutRootLosesItsDirectory) {
    LogCapture capture;
    const auto previous = std::filesystem::current_path();
    // The name below is reduced to a bare "net.txt", which resolves against the working directory.
    // Moving that to the temporary directory keeps the file out of wherever the tests were
    // started.
    std::filesystem::current_path(dir.Path());
    ASSERT_EQ(LogFile::SetLogFilename(L"\\\\server\\share\\net.log"), 0);
    EXPECT_EQ(LogFile::GetFullPath(), L"net.txt");
    LogFile::CloseLogFile();
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "net.txt"));
    std::filesystem::current_path(previous);
}

// Unlike naming a file that is still open, naming it again after a close starts it afresh, so only
// the two header lines remain.
TEST_F(LogFileTest, ReopeningAfterCloseTruncates) {
    LogCapture capture;
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("again.txt")), 0);
    LogFile::WriteToLog(LOG_NOTICE, L"old line");
    LogFile::CloseLogFile();
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("again.txt")), 0);
    const std::string bytes = ReadFileBytes(dir.Path() / "again.txt");
    EXPECT_EQ(bytes.find("old line"), std::string::npos);
    EXPECT_EQ(SplitCrLf(bytes).size(), 2u);
}

TEST_F(LogFileTest, FailuresShowTheirBoxes) {
    LogCapture capture;
    EXPECT_EQ(LogFile::CloseLogFile(), -1);
    const std::wstring missing = dir.File("no/such/folder/x.txt");
    EXPECT_EQ(LogFile::SetLogFilename(missing), -1);
    // The path is kept even though the open failed.
    EXPECT_EQ(LogFile::GetFullPath(), missing);
    EXPECT_EQ(LogFile::WriteToLog(LOG_NOTICE, L"x"), -1);
    const std::vector<RecordedBox> boxes = capture.Boxes();
    // Three calls fail but only the close and the open show a box; the write without a file just
    // returns -1.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Unable to close Log File.  There is currently not a log file open.");
    EXPECT_EQ(boxes[1].text, L"Error openning filename: " + missing +
                                 L", file may be invalid, please check the filename ");
    EXPECT_EQ(boxes[1].caption, L"Zelvane");
    EXPECT_EQ(boxes[1].icon, MessageBoxIcon::Exclamation);
}

// Two threads share one log, and the file must hold the same lines in the same order as the
// receiver. That holds only if writing a line and passing it on happen as one step.
TEST_F(LogFileTest, ConcurrentWritersLoseAndInterleaveNothing) {
    constexpr int kLinesPerThread = 10000;
    LogCapture capture;
    ASSERT_EQ(LogFile::SetLogFilename(dir.File("busy.txt")), 0);
    auto writer = [](wchar_t name) {
        for (int i = 0; i < kLinesPerThread; ++i)
            LogFile::WriteToLog(LOG_DATA, std::wstring(1, name) + L" " + std::to_wstring(i));
    };
    std::thread a(writer, L'a'), b(writer, L'b');
    a.join();
    b.join();
    LogFile::CloseLogFile();

    std::vector<std::string> fileLines = SplitCrLf(ReadFileBytes(dir.Path() / "busy.txt"));
    // Drop the two header lines and the closing line with its empty line.
    fileLines = std::vector<std::string>(fileLines.begin() + 2, fileLines.end() - 2);
    const std::vector<std::wstring> received = capture.Lines();
    ASSERT_EQ(fileLines.size(), 2u * kLinesPerThread);
    ASSERT_EQ(received.size(), fileLines.size());
    // The next number expected from each writer, index 0 for 'a' and 1 for 'b'. The threads may
    // mix in any order, but each one's own lines must count up without a gap.
    int next[2] = {0, 0};
    std::string previousStamp;
    for (size_t i = 0; i < fileLines.size(); ++i) {
        ASSERT_EQ(ToUtf8(received[i]), fileLines[i]) << i;
        const std::string message = fileLines[i].substr(30);
        const int writerIndex = message[0] - 'a';
        ASSERT_EQ(message, std::string(1, message[0]) + " " + std::to_string(next[writerIndex]++));
        const std::string stamp = fileLines[i].substr(14, 13);
        // Stamps are zero-padded to a fixed width, so comparing them as text compares the times.
        // Equal stamps are allowed, as many lines fall within one millisecond.
        ASSERT_LE(previousStamp, stamp);
        previousStamp = stamp;
    }
}

}  // namespace
