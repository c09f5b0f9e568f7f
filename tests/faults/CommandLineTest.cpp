// The command line's own checks: what it refuses before touching anything, a folder
// it cannot read, and a stop by signal.

#include "Support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::faults {
namespace {

// A folder of two photos, which a mistaken command line would rewrite.
struct TwoPhotos {
    Folder folder;
    std::vector<Bytes> before{Photo(80, 60, 1), Photo(60, 80, 2)};
    TwoPhotos()
    {
        WriteFile(folder / "a.jpg", before[0]);
        WriteFile(folder / "b.jpg", before[1]);
    }
    void ExpectUntouched() const
    {
        EXPECT_EQ(ReadFile(folder / "a.jpg"), before[0]);
        EXPECT_EQ(ReadFile(folder / "b.jpg"), before[1]);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
};

// Run from inside the folder, so that a path falling back on the current folder shows.
TEST(CommandLine, BadArgumentsExitWithTwoAndTouchNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--size", "160", "Photoss"},
        {"--size", "160", "Photoss/"},
        {"--size", "160", "--", "-d"},
        {"--size", " 160", "."},
        {"--size", "+160", "."},
        {"--size", "0160", "."},
        {"--size", "160 ", "."},
        {"--size", "161", "."},
        {"--size", "160", "--size", "160", "."},
        {"--size", "160", "--workers", "02", "."},
        {"--size", "160", "--workers", "+2", "."},
        {"--size", "160", "--workers", "257", "."},
        {"--size", "160", "--workers", "2", "--workers", "2", "."},
        {"--size", "160"},
        {"."},
        {"--no-trash", "--no-trash", "--size", "160", "."},
        {"--undo"},
        {"--undo", "--undo", "."},
        {"--undo", "--size", "160", "."},
        {"--undo", "--no-trash", "."},
        {"--undo", "--workers", "2", "."},
        {"--undo", "Photoss"},
    };
    TwoPhotos photos;
    ChildOptions options;
    options.workingDirectory = photos.folder.path();
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& arg : args)
            shown += "[" + arg + "]";
        SCOPED_TRACE(shown);
        const Outcome outcome = RunResize(args, options);
        EXPECT_EQ(outcome.exitCode, 2) << outcome.stderrText;
        photos.ExpectUntouched();
    }
}

// An ordinary user's folder without read permission: the system's reason, exit 1.
TEST(CommandLine, FolderThatCannotBeReadFailsWithTheSystemsReason)
{
    ChildOptions options;
    options.unprivileged = geteuid() == 0;
    if (options.unprivileged && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv to act as an ordinary user";
    for (const mode_t mode : {0333, 0000}) {
        SCOPED_TRACE(mode);
        TwoPhotos photos;
        const std::string dir = photos.folder.path();
        ASSERT_EQ(chmod(dir.c_str(), mode), 0);
        const Outcome outcome = RunResize({"--size", "160", dir}, options);
        chmod(dir.c_str(), 0755);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.stderrText, dir + ": ファイル \"" + dir + "\". 許可がありません は開けません\n");
        photos.ExpectUntouched();
    }
}

// No worker thread can start (nobody may run a second thread): the run fails at its
// first photo with the resource failure, instead of the process being terminated.
TEST(CommandLine, WorkersThatCannotStartFailTheRunCleanly)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to limit an ordinary user's threads";
    TwoPhotos photos;
    ChildOptions options;
    // A user of its own: the limit counts every process and thread of the user, and
    // other tests run as nobody at the same time.
    options.as = Identity{2977, 2977, {}};
    options.processes = 1;
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"}; // the leak checker needs a thread of its own
    const Outcome outcome = RunResize({"--size", "160", "--workers", "2", photos.folder.path()}, options);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.stderrText, photos.folder / "a.jpg" + ": システム リソースが足りません\n");
    photos.ExpectUntouched();
}

// A stop by signal lets the photo being written finish, and reaches into a long decode:
// the second photo claims 65500 × 65500 pixels, tens of seconds of decoding.
TEST(CommandLine, SigintAndSigtermStopTheRunCleanly)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Folder folder;
        const Bytes first = Photo(80, 60, 1);
        const Bytes huge = ClaimedSize(65500, 65500, false, 1);
        const Bytes last = Photo(60, 80, 3);
        WriteFile(folder / "a.jpg", first);
        WriteFile(folder / "b.jpg", huge);
        WriteFile(folder / "c.jpg", last);
        const pid_t child = StartResize({"--size", "160", "--workers", "1", folder.path()});
        ASSERT_GT(child, 0);
        // Once the first photo is written, the second is being decoded.
        const Bytes firstWritten = Rendered(first, 160);
        for (int i = 0; i < 2000 && ReadFile(folder / "a.jpg") != firstWritten; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ReadFile(folder / "a.jpg"), firstWritten);
        ASSERT_EQ(kill(child, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(ReadFile(folder / "b.jpg"), huge);
        EXPECT_EQ(ReadFile(folder / "c.jpg"), last);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    }
}

} // namespace
} // namespace tolvane::faults
