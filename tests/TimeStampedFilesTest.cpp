/*
 * Creates pairs of time-stamped log files in a temporary folder and checks the names they get.
 * Each case first puts some files in the folder, then hands two stems to TimeStampedFiles::Create
 * and compares the names, the contents and the number of files afterwards. Both files of a pair
 * have to carry the same number, so one name that is taken moves the whole pair on. A last test
 * covers a folder that does not exist.
 */
#include "logging/TimeStampedFiles.h"

#include "tests/support/TempDir.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kStamp = "2026-03-01_14-05-09";

struct NamingCase {
    const char* name;
    std::vector<std::string> taken;     // files that exist before (their text: "taken")
    std::vector<std::string> expected;  // the names created for the two stems
};

class TimeStampedFilesTest : public ::testing::TestWithParam<NamingCase> {
  protected:
    // The order matters: the created names come back in the order of the stems, and the expected
    // names are listed the same way. The stems have no extension; Create adds the number, if any,
    // and ".txt".
    std::vector<std::wstring> Stems() const {
        return {dir.File(std::string("ZelvaneLogFile_") + kStamp),
                dir.File(std::string("ZelvaneWirelaceLogFile_") + kStamp)};
    }
    // A new folder for each case, so that counting its entries is meaningful.
    TempDir dir;
};

std::string FileName(const std::wstring& path) {
    return std::filesystem::path(ToUtf8(path)).filename().string();
}

}  // namespace

// Every set of names is used whole: both files get the same number, and a file
// of a number that could not be completed is not left behind.
TEST_P(TimeStampedFilesTest, TakesTheNextFreeNamesAndLeavesOthersAlone) {
    const NamingCase& naming = GetParam();
    for (const std::string& name : naming.taken) WriteFileBytes(dir.Path() / name, "taken");

    const std::vector<std::wstring> created = TimeStampedFiles::Create(Stems());

    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(FileName(created[0]), naming.expected[0]);
    EXPECT_EQ(FileName(created[1]), naming.expected[1]);
    // New files are empty, while those that were there keep their text, so neither group can have
    // been opened in place of the other.
    for (const std::wstring& path : created) EXPECT_EQ(ReadFileBytes(PathFromWide(path)), "");
    for (const std::string& name : naming.taken)
        EXPECT_EQ(ReadFileBytes(dir.Path() / name), "taken");
    // Counting finds leftovers that the names do not show. With only the client log taken, the
    // first log name is free and may be created before the clash is seen; it has to go again,
    // giving 1 + 2 = 3 files and not 4.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, naming.taken.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeStampedFilesTest,
    ::testing::Values(NamingCase{"free",
                                 {},
                                 {"ZelvaneLogFile_2026-03-01_14-05-09.txt",
                                  "ZelvaneWirelaceLogFile_2026-03-01_14-05-09.txt"}},
                      NamingCase{"log_taken",
                                 {"ZelvaneLogFile_2026-03-01_14-05-09.txt"},
                                 {"ZelvaneLogFile_2026-03-01_14-05-09_2.txt",
                                  "ZelvaneWirelaceLogFile_2026-03-01_14-05-09_2.txt"}},
                      NamingCase{"client_log_taken",
                                 {"ZelvaneWirelaceLogFile_2026-03-01_14-05-09.txt"},
                                 {"ZelvaneLogFile_2026-03-01_14-05-09_2.txt",
                                  "ZelvaneWirelaceLogFile_2026-03-01_14-05-09_2.txt"}},
                      NamingCase{"two_sets_taken",
                                 {"ZelvaneLogFile_2026-03-01_14-05-09.txt",
                                  "ZelvaneWirelaceLogFile_2026-03-01_14-05-09.txt",
                                  "ZelvaneLogFile_2026-03-01_14-05-09_2.txt"},
                                 {"ZelvaneLogFile_2026-03-01_14-05-09_3.txt",
                                  "ZelvaneWirelaceLogFile_2026-03-01_14-05-09_3.txt"}}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.name); });

TEST(TimeStampedFilesFailure, AFolderThatIsNotThereGivesNoNames) {
    TempDir dir;
    // A missing folder is no name clash, so a higher number cannot help: the call has to give up
    // with an empty list.
    EXPECT_TRUE(TimeStampedFiles::Create({dir.File("missing/ZelvaneLogFile_x")}).empty());
}
