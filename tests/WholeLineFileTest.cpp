// Whole lines or none: a line that does not fit (a size limit, a full device) is
// taken back, the file keeps its whole lines and takes no more, and the lines it
// did not take are counted.
#include "logging/WholeLineFile.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(WholeLineFileTest, LinesThatFitAreWrittenAsTheyCame) {
    TempDir directory;
    const std::string path = (directory.Path() / "lines.txt").string();
    WholeLineFile file;
    int error = 0;
    ASSERT_EQ(file.Open(path, error), 0);
    EXPECT_EQ(file.Append("first\n"), 0);
    EXPECT_EQ(file.Append("second\r\n"), 0);
    EXPECT_EQ(file.Size(), 14);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.WriteError(), 0);
    EXPECT_EQ(file.LinesLost(), 0);
    EXPECT_EQ(ReadFileBytes(directory.Path() / "lines.txt"), "first\nsecond\r\n");
}

TEST(WholeLineFileTest, AFileThatCannotBeCreatedGivesTheReason) {
    TempDir directory;
    WholeLineFile file;
    int error = 0;
    EXPECT_EQ(file.Open((directory.Path() / "no" / "lines.txt").string(), error), -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Append("line\n"), -1);
}

TEST(WholeLineFileTest, AFullDeviceFailsTheFirstLineAndCountsTheRest) {
    WholeLineFile file;
    int error = 0;
    ASSERT_EQ(file.Open("/dev/full", error), 0);
    EXPECT_EQ(file.Append("one\n"), -1);
    EXPECT_EQ(file.WriteError(), ENOSPC);
    EXPECT_EQ(file.Append("two\n"), -1);
    EXPECT_EQ(file.Append("three\n"), -1);
    EXPECT_EQ(file.LinesLost(), 3);
    EXPECT_EQ(file.Size(), 0);
    EXPECT_EQ(file.Close(), -1);
    EXPECT_EQ(file.WriteError(), ENOSPC);
}

TEST(WholeLineFileTest, ALineCutPartwayIsTakenBackAndNothingFollows) {
    TempDir directory;
    const std::string path = (directory.Path() / "lines.txt").string();
    const std::string first(59, 'a'), second(59, 'b');
    WholeLineFile file;
    int error = 0;
    ASSERT_EQ(file.Open(path, error), 0);
    {
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.Active());
        EXPECT_EQ(file.Append(first + "\n"), 0);
        // 40 bytes of it fit: they are written, then taken back.
        EXPECT_EQ(file.Append(second + "\n"), -1);
        EXPECT_EQ(file.WriteError(), EFBIG);
        // A line that would fit is not written either: the file stopped.
        EXPECT_EQ(file.Append("c\n"), -1);
    }
    EXPECT_EQ(file.Append("d\n"), -1);
    EXPECT_EQ(file.LinesLost(), 3);
    EXPECT_EQ(file.Size(), 60);
    file.Close();
    EXPECT_EQ(ReadFileBytes(directory.Path() / "lines.txt"), first + "\n");
}

TEST(WholeLineFileTest, OpeningAgainStartsAWholeFile) {
    TempDir directory;
    WholeLineFile file;
    int error = 0;
    ASSERT_EQ(file.Open("/dev/full", error), 0);
    EXPECT_EQ(file.Append("lost\n"), -1);
    ASSERT_EQ(file.Open((directory.Path() / "lines.txt").string(), error), 0);
    EXPECT_EQ(file.WriteError(), 0);
    EXPECT_EQ(file.LinesLost(), 0);
    EXPECT_EQ(file.Append("kept\n"), 0);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadFileBytes(directory.Path() / "lines.txt"), "kept\n");
}

}  // namespace
