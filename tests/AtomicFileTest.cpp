/*
 * Saves real files in a temporary folder through AtomicFile::Replace and checks what is left: the
 * result, the Outcome, the contents, the inode, the owner and the folder's listing. The inode
 * tells the two ways of saving apart: it changes when a new file takes the target's place and
 * stays when the target is rewritten. Save works in this process, while SaveUnprivileged makes
 * permissions count even when the tests run as the superuser. The last two tests fork processes
 * that save the same target at the same time or are killed midway.
 */
#include "script/AtomicFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// This program starts no threads, so its tests may fork and go on running
// library code in the child.

namespace {

namespace fs = std::filesystem;

// Sorted because a directory iterator gives no fixed order. Hidden names are included, so a
// temporary file left behind makes the comparison fail.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// lstat describes a link itself instead of what it points to. On failure the test is marked failed
// and a zeroed status comes back.
struct stat StatOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Contents of the given size that tell which save wrote them.
std::string Contents(char mark, size_t size) {
    // Apart from the newlines at offsets 0, 64, 128 and so on, each byte is the mark, so a file
    // mixed from two saves with different marks equals neither of them.
    std::string bytes(size, mark);
    for (size_t i = 0; i < size; i += 64) bytes[i] = '\n';
    return bytes;
}

struct SaveResult {
    // Starts as a failure, so a result that was never filled in does not pass for success.
    int result = -1;
    AtomicFile::Outcome outcome;
};

SaveResult Save(const fs::path& target, const std::string& bytes) {
    SaveResult save;
    save.result = AtomicFile::Replace(target, bytes, save.outcome);
    return save;
}

// Runs a save as an unprivileged user: in this process when it is one already;
// when running as the superuser, in a child that has become "nobody". Returns
// false when there is no such user to become.
bool SaveUnprivileged(const fs::path& target, const std::string& bytes, SaveResult& save) {
    // The superuser passes the permission checks these tests depend on, so only a process without
    // that privilege may save directly.
    if (::geteuid() != 0) {
        save = Save(target, bytes);
        return true;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return false;
    // The child has its own copy of save, so its outcome has to come back through a pipe.
    int channel[2];
    if (::pipe(channel) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The groups go first, while the process still has the right to change them; after setuid
        // it no longer could. The child leaves through _exit so that it neither runs the test
        // program's exit handlers nor flushes output buffers copied from the parent.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
            ::setuid(nobody->pw_uid) != 0)
            ::_exit(3);
        const SaveResult inChild = Save(target, bytes);
        // The message is three numbers and then the reason, for example "0 1 1 it is not a regular
        // file" for result, inPlace, targetChanged and detail.
        const std::string report = std::to_string(inChild.result) + " " +
                                   std::to_string(inChild.outcome.inPlace) + " " +
                                   std::to_string(inChild.outcome.targetChanged) + " ";
        std::wstring detail = inChild.outcome.detail;
        std::string narrow(detail.begin(), detail.end());  // the reasons are ASCII
        const std::string message = report + narrow;
        if (::write(channel[1], message.data(), message.size()) !=
            static_cast<ssize_t>(message.size()))
            ::_exit(4);
        ::_exit(0);
    }
    ::close(channel[1]);
    // The parent has just closed its own writing end; with that open, read would not report the
    // end after the child exits. Reading comes before waitpid, so a child with much to write
    // cannot block on a full pipe while the parent waits for it.
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 3 means the child could not change its user, 4 that its report was not written whole.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    int inPlace = 0;
    int targetChanged = 0;
    int consumed = 0;
    // %n stores how many characters were used so far, including the space before the reason. For
    // "-1 1 0 unable to open" that is 7, where the reason begins.
    std::sscanf(message.c_str(), "%d %d %d %n", &save.result, &inPlace, &targetChanged, &consumed);
    save.outcome.inPlace = inPlace != 0;
    save.outcome.targetChanged = targetChanged != 0;
    const std::string detail = message.substr(static_cast<size_t>(consumed));
    save.outcome.detail.assign(detail.begin(), detail.end());
    return true;
}

class AtomicFileTest : public testing::Test {
  protected:
    // The framework builds a new fixture for each test, so no test sees another's files.
    TempDir folder;
};

TEST_F(AtomicFileTest, ReplacesANewFileAtomically) {
    const fs::path target = folder.Path() / "setup.cfg";
    WriteFileBytes(target, "old");
    // Taken before the save, because afterwards the name may lead to another file.
    const ino_t oldInode = StatOf(target).st_ino;
    const SaveResult save = Save(target, "new");
    ASSERT_EQ(save.result, 0) << std::string(save.outcome.detail.begin(),
                                             save.outcome.detail.end());
    EXPECT_FALSE(save.outcome.inPlace);
    EXPECT_TRUE(save.outcome.detail.empty());
    EXPECT_EQ(ReadFileBytes(target), "new");
    // A different inode shows that a new file took the name, which equal contents alone would not.
    EXPECT_NE(StatOf(target).st_ino, oldInode);
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"setup.cfg"});
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems.
    EXPECT_EQ(AtomicFile::TemporaryPath(target), folder.Path() / ".setup.cfg.tmp");
}

TEST_F(AtomicFileTest, ThroughAChainOfLinksReplacesTheFileAndKeepsTheLinks) {
    fs::create_directory(folder.Path() / "real");
    fs::create_directory(folder.Path() / "links");
    const fs::path real = folder.Path() / "real" / "setup.cfg";
    WriteFileBytes(real, "old");
    // A relative link is resolved from the folder that holds it, so the chain runs from
    // links/second.cfg over links/first.cfg to real/setup.cfg.
    fs::create_symlink("../real/setup.cfg", folder.Path() / "links" / "first.cfg");
    fs::create_symlink("first.cfg", folder.Path() / "links" / "second.cfg");

    ASSERT_EQ(Save(folder.Path() / "links" / "second.cfg", "new").result, 0);
    EXPECT_EQ(ReadFileBytes(real), "new");
    // Replacing the name given to Save, instead of the file at the end of the chain, would turn
    // this link into a regular file.
    EXPECT_EQ(fs::read_symlink(folder.Path() / "links" / "second.cfg"), "first.cfg");
    EXPECT_EQ(fs::read_symlink(folder.Path() / "links" / "first.cfg"), "../real/setup.cfg");
    EXPECT_EQ(Entries(folder.Path() / "real"), std::vector<std::string>{"setup.cfg"});
    EXPECT_EQ(Entries(folder.Path() / "links"),
              (std::vector<std::string>{"first.cfg", "second.cfg"}));
}

// The link's target does not exist yet, so the save has to create missing.cfg and not put a file
// in the link's place.
TEST_F(AtomicFileTest, ThroughADanglingLinkCreatesItsFile) {
    fs::create_symlink("missing.cfg", folder.Path() / "link.cfg");
    ASSERT_EQ(Save(folder.Path() / "link.cfg", "new").result, 0);
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "link.cfg"));
    EXPECT_EQ(ReadFileBytes(folder.Path() / "missing.cfg"), "new");
}

// The two links point at each other, so following them never reaches a file. The save has to
// report that without removing either one.
TEST_F(AtomicFileTest, LinkLoopFailsAndLeavesTheLinks) {
    fs::create_symlink("b.cfg", folder.Path() / "a.cfg");
    fs::create_symlink("a.cfg", folder.Path() / "b.cfg");
    const SaveResult save = Save(folder.Path() / "a.cfg", "new");
    EXPECT_EQ(save.result, -1);
    EXPECT_FALSE(save.outcome.targetChanged);
    EXPECT_NE(save.outcome.detail.find(L"Too many levels of symbolic links"), std::wstring::npos);
    EXPECT_EQ(fs::read_symlink(folder.Path() / "a.cfg"), "b.cfg");
    EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"a.cfg", "b.cfg"}));
}

TEST_F(AtomicFileTest, KeepsModeOwnerAndGroup) {
    const fs::path target = folder.Path() / "setup.cfg";
    WriteFileBytes(target, "old");
    // An unusual mode, so that a new file created with ordinary permissions would not match it by
    // chance.
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    const bool privileged = ::geteuid() == 0;
    // Giving a file to another owner takes the superuser; without that, the owner checks below
    // compare the process's own ids.
    if (privileged) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    const struct stat before = StatOf(target);

    const SaveResult save = Save(target, "new");
    ASSERT_EQ(save.result, 0);
    EXPECT_FALSE(save.outcome.inPlace);
    const struct stat after = StatOf(target);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The mask drops the file type bits, which st_mode also holds.
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Placed after the checks, so the mode is still tested and the report shows that the owner
    // part was not.
    if (!privileged) GTEST_SKIP() << "mode checked; another owner needs the superuser to set up";
}

// A replacement would leave the other names with the old contents, so the file
// is rewritten in place and every name sees the new contents.
TEST_F(AtomicFileTest, HardLinksAreKept) {
    const fs::path target = folder.Path() / "setup.cfg";
    // Longer than the new text, because a rewrite that did not cut the file would leave the tail
    // of the old contents behind.
    WriteFileBytes(target, "old contents, longer than the new");
    fs::create_hard_link(target, folder.Path() / "other.cfg");
    const ino_t inode = StatOf(target).st_ino;

    const SaveResult save = Save(target, "new");
    ASSERT_EQ(save.result, 0);
    EXPECT_TRUE(save.outcome.inPlace);
    EXPECT_EQ(save.outcome.detail, L"it has 2 hard links, which replacing it would split");
    // Read through the other name, which would still show the old text if the target had been
    // replaced.
    EXPECT_EQ(ReadFileBytes(folder.Path() / "other.cfg"), "new");
    EXPECT_EQ(StatOf(target).st_ino, inode);
    EXPECT_EQ(StatOf(target).st_nlink, 2u);
    EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"other.cfg", "setup.cfg"}));
}

TEST_F(AtomicFileTest, LongNamesAreStillSavedAtomically) {
    // 250 bytes leave room for ".NAME.tmp"; 255 bytes and 253 bytes of two-byte
    // characters need the shortened temporary name.
    std::string accented;
    while (accented.size() < 252) accented += "\xC3\xA9";
    for (const std::string& name : {std::string(250, 'n'), std::string(255, 'm'), "x" + accented}) {
        SCOPED_TRACE(name.size());
        const fs::path target = folder.Path() / name;
        WriteFileBytes(target, "old");
        const fs::path temporary = AtomicFile::TemporaryPath(target);
        // 255 bytes is the usual limit for one file name, and a longer one could not be created.
        EXPECT_LE(temporary.filename().string().size(), 255u);
        // A leftover of a crashed save is removed by the next save.
        WriteFileBytes(temporary, "leftover");

        const SaveResult save = Save(target, "new");
        ASSERT_EQ(save.result, 0);
        EXPECT_FALSE(save.outcome.inPlace);
        EXPECT_EQ(ReadFileBytes(target), "new");
        EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{name});
        // Cleared so that the next round's listing holds just its own name.
        fs::remove(target);
    }
}

TEST_F(AtomicFileTest, LeftoversUnderTheTemporaryNameAreRemoved) {
    const fs::path target = folder.Path() / "setup.cfg";
    // The name depends on the target alone, so whatever a dead save left there is in the way of
    // the next one.
    const fs::path temporary = AtomicFile::TemporaryPath(target);
    const fs::path elsewhere = folder.Path() / "elsewhere.txt";
    WriteFileBytes(elsewhere, "not to be touched");
    WriteFileBytes(target, "old");

    ::mkfifo(temporary.c_str(), 0600);  // opened without blocking
    ASSERT_EQ(Save(target, "first").result, 0);
    fs::create_symlink(elsewhere, temporary);  // never followed
    // Writing through the link would have changed elsewhere.txt, which is checked at the end.
    ASSERT_EQ(Save(target, "second").result, 0);
    WriteFileBytes(temporary, "leftover");
    // Without permissions the leftover cannot be opened by an ordinary user, yet it can still be
    // removed, since that depends on the folder's permissions.
    ASSERT_EQ(::chmod(temporary.c_str(), 0), 0);
    ASSERT_EQ(Save(target, "third").result, 0);

    EXPECT_EQ(ReadFileBytes(target), "third");
    EXPECT_EQ(ReadFileBytes(elsewhere), "not to be touched");
    EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"elsewhere.txt", "setup.cfg"}));
}

TEST_F(AtomicFileTest, FolderWithoutWritePermissionRewritesInPlace) {
    const fs::path locked = folder.Path() / "locked";
    fs::create_directory(locked);
    const fs::path writable = locked / "writable.cfg";
    const fs::path readOnly = locked / "read-only.cfg";
    WriteFileBytes(writable, "old contents");
    WriteFileBytes(readOnly, "old contents");
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    // Another user must be able to pass through the outer folder to reach the locked one.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    // Done last, since the two files could not be created in the folder afterwards. Mode 0555
    // forbids adding or renaming entries but not writing to an existing file whose own mode allows
    // it.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const struct stat before = StatOf(writable);

    SaveResult save;
    if (!SaveUnprivileged(writable, "new", save)) GTEST_SKIP() << "no user \"nobody\" to become";
    EXPECT_EQ(save.result, 0);
    EXPECT_TRUE(save.outcome.inPlace);
    EXPECT_EQ(save.outcome.detail, L"no file could be created beside it (Permission denied)");
    EXPECT_EQ(ReadFileBytes(writable), "new");
    const struct stat after = StatOf(writable);
    // The same inode, owner and mode show that the file was rewritten and not replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);

    // An assertion and not a skip, because the first call has already shown that the user exists.
    ASSERT_TRUE(SaveUnprivileged(readOnly, "new", save));
    EXPECT_EQ(save.result, -1);
    EXPECT_FALSE(save.outcome.targetChanged);
    // Both ways failed here, so the detail has to name the failed rewrite and also why a rewrite
    // was tried at all.
    EXPECT_EQ(save.outcome.detail, L"unable to open " + readOnly.wstring() +
                                       L" (Permission denied), rewriting it in place because "
                                       L"no file could be created beside it (Permission denied)");
    EXPECT_EQ(ReadFileBytes(readOnly), "old contents");
    EXPECT_EQ(Entries(locked), (std::vector<std::string>{"read-only.cfg", "writable.cfg"}));
    ::chmod(locked.c_str(), 0755);
}

// A pipe (or a device) is written to, never replaced by a file; a pipe that
// nobody reads fails at once instead of blocking the save.
TEST_F(AtomicFileTest, PipeIsWrittenToAndKept) {
    const fs::path pipe = folder.Path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening without blocking succeeds before there is a writer. This descriptor has to stay open
    // during the first save, which needs a reader at the other end.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    SaveResult save = Save(pipe, "new");
    EXPECT_EQ(save.result, 0);
    EXPECT_TRUE(save.outcome.inPlace);
    EXPECT_EQ(save.outcome.detail, L"it is not a regular file");
    // Zeroed, so the three bytes read below are followed by a NUL and form a string.
    char buffer[16] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer), "new");
    ::close(reader);

    // The reader is closed now, and opening a pipe for writing without blocking then fails with
    // the error expected below.
    save = Save(pipe, "new");
    EXPECT_EQ(save.result, -1);
    EXPECT_FALSE(save.outcome.targetChanged);
    EXPECT_NE(save.outcome.detail.find(L"(No such device or address)"), std::wstring::npos);
    EXPECT_TRUE(S_ISFIFO(StatOf(pipe).st_mode));
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"pipe"});
}

// A user may write a file that somebody else owns in a folder open to all; a
// replacement would take the file over, so it is rewritten in place instead.
TEST_F(AtomicFileTest, OwnerThatCannotBeKeptRewritesInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to set up another owner";
    const fs::path shared = folder.Path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    // Unlike in the locked folder, a new file can be created beside the target, so the owner is
    // what prevents the replacement.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const fs::path target = shared / "setup.cfg";
    WriteFileBytes(target, "old contents");
    // Open to all for writing, which the rewrite by the other user depends on.
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);

    SaveResult save;
    if (!SaveUnprivileged(target, "new", save)) GTEST_SKIP() << "no user \"nobody\" to become";
    EXPECT_EQ(save.result, 0);
    EXPECT_TRUE(save.outcome.inPlace);
    EXPECT_EQ(save.outcome.detail,
              L"a new file cannot be given its owner and group (Operation not permitted)");
    EXPECT_EQ(ReadFileBytes(target), "new");
    // A replacement would have belonged to the user who saved.
    EXPECT_EQ(StatOf(target).st_uid, 0u);
    // The new file that could not be given the owner must not stay behind.
    EXPECT_EQ(Entries(shared), std::vector<std::string>{"setup.cfg"});
}

// Two processes saving one target at once take turns: every save succeeds and
// the target ends as one whole version.
TEST_F(AtomicFileTest, ConcurrentSavesOfOneTargetTakeTurns) {
    const fs::path target = folder.Path() / "setup.cfg";
    // Large enough that a save takes some time and the two processes are likely to meet. The
    // different marks make a mixture of the two versions recognisable.
    const std::string mine = Contents('a', 256 * 1024);
    const std::string theirs = Contents('b', 256 * 1024);
    // Written before the fork, so that the target exists from the first read on.
    WriteFileBytes(target, mine);
    const pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < 50; ++i) {
            AtomicFile::Outcome outcome;
            if (AtomicFile::Replace(target, theirs, outcome) != 0) ::_exit(1);
        }
        ::_exit(0);
    }
    int failures = 0;
    // Failures are counted instead of asserted, since leaving the test early would abandon the
    // running child.
    for (int i = 0; i < 50; ++i) {
        AtomicFile::Outcome outcome;
        if (AtomicFile::Replace(target, mine, outcome) != 0) ++failures;
        // The other process may save between the two calls, so either version is right here, but
        // not a part of one.
        const std::string now = ReadFileBytes(target);
        EXPECT_TRUE(now == mine || now == theirs);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string last = ReadFileBytes(target);
    EXPECT_TRUE(last == mine || last == theirs);
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"setup.cfg"});
}

// A save killed at any moment leaves the old or the new file and at most the one
// temporary file, which the next save removes.
TEST_F(AtomicFileTest, KilledSavesLeaveOldOrNewAndOneTemporaryAtMost) {
    const fs::path target = folder.Path() / "setup.cfg";
    const std::string first = Contents('1', 2 * 1024 * 1024);
    // One byte longer than first, so the size printed on a failure tells the versions apart:
    // 2097152, 2097153, or 100 for the original.
    const std::string second = Contents('2', 2 * 1024 * 1024 + 1);
    const std::string original = Contents('0', 100);
    WriteFileBytes(target, original);

    // Kill within a few save durations, so that every step gets hit.
    const auto start = std::chrono::steady_clock::now();
    // A complete save, timed to scale the delays below to the machine it runs on.
    ASSERT_EQ(Save(target, first).result, 0);
    const auto saveTime = std::chrono::steady_clock::now() - start;
    const auto saveMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count();
    // A fixed seed repeats the same random sequence on each run, though the delays still scale
    // with the measured time.
    std::mt19937 random(12);
    // A save of 4000 us gives delays from 0 to 13000 us, which reach from before the child's first
    // save to well into later ones.
    std::uniform_int_distribution<long> delay(0, 3 * saveMicroseconds + 1000);

    int leftovers = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Runs until it is killed, alternating the versions from second on, so that a kill can
            // fall at any step of a save.
            for (int i = 0;; ++i) {
                AtomicFile::Outcome outcome;
                AtomicFile::Replace(target, i % 2 ? first : second, outcome);
            }
        }
        // A failed fork returns -1, and kill with -1 would signal every process this one may
        // signal.
        ASSERT_GT(child, 0);
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        // The child has been waited for, so nothing changes the target while it is read.
        const std::string now = ReadFileBytes(target);
        ASSERT_TRUE(now == original || now == first || now == second)
            << "trial " << trial << ": " << now.size() << " bytes";
        const std::vector<std::string> entries = Entries(folder.Path());
        // A second entry has to be the temporary file. It sorts first because a dot comes before
        // the letter s, which also makes setup.cfg the last entry.
        if (entries.size() == 2) {
            EXPECT_EQ(entries[0], ".setup.cfg.tmp");
            // Counts trials that end with the file present, not separate files: one may remain
            // from an earlier trial if the next child dies before removing it.
            ++leftovers;
        }
        ASSERT_LE(entries.size(), 2u) << "trial " << trial;
        EXPECT_EQ(entries.back(), "setup.cfg");
    }
    RecordProperty("trials_leaving_the_temporary_file", leftovers);
    std::printf("%d of 200 kills left the temporary file; a save took %lld us\n", leftovers,
                static_cast<long long>(saveMicroseconds));
    // Guards the test itself: if each kill fell between saves, the checks above would pass without
    // having tested an interrupted one.
    EXPECT_GT(leftovers, 0) << "no kill came during a save: the trials proved nothing";

    // The last trial may have left its temporary file, and one complete save has to clear it.
    ASSERT_EQ(Save(target, first).result, 0);
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"setup.cfg"});
}

}  // namespace
