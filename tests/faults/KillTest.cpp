// tolvane-resize killed with SIGKILL at moments spread over its run: afterwards every
// photo is either its old bytes or exactly its new content, and nothing that would be
// listed as a photo has appeared.

#include "Support.h"
#include "files/PhotoList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace tolvane::faults {
namespace {

constexpr int kLongSide = 800;
constexpr int kPhotos = 24;
constexpr int kKillsWanted = 40;
constexpr int kMaxAttempts = 120;

using Clock = std::chrono::steady_clock;

std::string NameOf(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
    return name;
}

struct Round {
    bool killedWhileRunning = false;
    int rewritten = 0;
};

TEST(Kill, EveryPhotoIsOldOrCompleteAfterSigkillAtAnyMoment)
{
    Folder folder;
    std::vector<Bytes> before;
    std::vector<Bytes> after;
    for (int i = 0; i < kPhotos; ++i) {
        before.push_back(Photo(1200 + 16 * i, 900, i, i % 3 == 0));
        after.push_back(Rendered(before.back(), kLongSide));
        const Decoded decoded = StrictDecode(after.back());
        ASSERT_TRUE(decoded.complete);
        ASSERT_EQ(std::max(decoded.width, decoded.height), kLongSide);
        WriteFile(folder / NameOf(i), before.back());
    }
    const std::vector<std::string> args = {"--size", std::to_string(kLongSide), folder.path()};

    auto restore = [&] {
        for (int i = 0; i < kPhotos; ++i) {
            if (ReadFile(folder / NameOf(i)) != before[i])
                WriteFile(folder / NameOf(i), before[i]);
        }
    };
    // One whole run tells how long the kills must be spread over.
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(RunResize(args).exitCode, 0);
    const auto runLength = Clock::now() - start;
    restore();

    std::mt19937 random(5);
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(runLength).count());
    std::map<int, int> rewrittenCounts; // photos found rewritten -> kills
    int kills = 0;
    for (int attempt = 0; attempt < kMaxAttempts && kills < kKillsWanted; ++attempt) {
        const pid_t pid = StartResize(args);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        Round round;
        round.killedWhileRunning = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        for (int i = 0; i < kPhotos; ++i) {
            const std::optional<Bytes> now = ReadFile(folder / NameOf(i));
            ASSERT_TRUE(now) << NameOf(i) << " is gone";
            if (*now == after[i])
                ++round.rewritten;
            else
                ASSERT_EQ(*now, before[i]) << NameOf(i) << " is neither its old nor its new content";
        }
        const PhotoListing listing = ListPhotos(QString::fromStdString(folder.path() + '/'));
        ASSERT_EQ(listing.photos.size(), static_cast<std::size_t>(kPhotos)) << "a new file is listed as a photo";
        if (round.killedWhileRunning) {
            ++kills;
            ++rewrittenCounts[round.rewritten];
        }
        restore();
    }

    const std::vector<std::string> names = folder.Names();
    const auto leftovers = std::count_if(names.begin(), names.end(),
                                         [](const std::string& name) { return name.rfind(".tolvane-", 0) == 0; });
    std::printf("%d kills while running; photos rewritten when killed (count: kills):", kills);
    for (const auto& [count, times] : rewrittenCounts)
        std::printf(" %d:%d", count, times);
    std::printf("\nhidden temporary files left behind: %td\n", leftovers);
    EXPECT_GE(kills, 30);
    EXPECT_LE(leftovers, kills) << "more than one temporary file per kill";
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kPhotos + leftovers));

    // The folder still works after all that, and a run that got through has cleared
    // what dead runs left.
    EXPECT_EQ(RunResize(args).exitCode, 0);
    for (int i = 0; i < kPhotos; ++i)
        EXPECT_EQ(ReadFile(folder / NameOf(i)), after[i]) << NameOf(i);
    EXPECT_EQ(folder.Names().size(), static_cast<std::size_t>(kPhotos)) << "temporary files left behind";
}

// Killed just before and just after each call that changes a file (KillShim.cpp),
// one run per point, until a run gets through: every step of every write is a
// moment of death, whatever the timing.
TEST(Kill, EveryStepOfTheWritesIsSafeToDieAt)
{
    Folder folder;
    std::vector<Bytes> before;
    std::vector<Bytes> after;
    for (int i = 0; i < 4; ++i) {
        before.push_back(Photo(300 + 20 * i, 200, i));
        after.push_back(Rendered(before.back(), kLongSide));
        WriteFile(folder / NameOf(i), before.back());
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    ChildOptions options;
    // The shim comes before the sanitizer runtime in the sanitizer builds.
    options.environment = {"LD_PRELOAD=" TOLVANE_KILL_SHIM,
                           std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};

    int kills = 0;
    int killsLeavingATemporaryFile = 0;
    std::map<int, int> rewrittenCounts;
    for (long point = 1;; ++point) {
        ASSERT_LT(point, 1000) << "the run never got through";
        // A home of its own for each point: the records the earlier kills left (their
        // photos restored behind their backs) would each add steps to the next run.
        Folder home;
        options.environment.resize(2);
        options.environment.push_back("TOLVANE_KILL_AT=" + std::to_string(point));
        options.environment.push_back("HOME=" + home.path());
        const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), folder.path()}, options);
        int rewritten = 0;
        for (int i = 0; i < 4; ++i) {
            const std::optional<Bytes> now = ReadFile(folder / NameOf(i));
            ASSERT_TRUE(now) << NameOf(i) << " is gone after a kill at point " << point;
            if (*now == after[i])
                ++rewritten;
            else
                ASSERT_EQ(*now, before[i]) << NameOf(i) << " is broken by a kill at point " << point;
        }
        const PhotoListing listing = ListPhotos(QString::fromStdString(folder.path() + '/'));
        ASSERT_EQ(listing.photos.size(), 4u) << "a new file is listed as a photo after point " << point;
        if (outcome.exitCode == 0) {
            EXPECT_EQ(rewritten, 4);
            EXPECT_EQ(folder.Names().size(), 4u) << "temporary files of the killed runs left behind";
            break;
        }
        ASSERT_EQ(outcome.exitCode, -1) << outcome.stderrText;
        ++kills;
        if (folder.Names().size() > 4)
            ++killsLeavingATemporaryFile;
        ++rewrittenCounts[rewritten];
        for (int i = 0; i < 4; ++i)
            WriteFile(folder / NameOf(i), before[i]);
    }
    std::printf("%d kills at the steps of the writes; photos rewritten when killed (count: kills):", kills);
    for (const auto& [count, times] : rewrittenCounts)
        std::printf(" %d:%d", count, times);
    std::printf("\n");
    std::printf("kills that left a temporary file: %d\n", killsLeavingATemporaryFile);
    EXPECT_GE(kills, 30) << "too few steps: is the shim preloaded?";
    // Written unnamed, a new photo has a name only from just before its rename.
    EXPECT_LE(killsLeavingATemporaryFile, 2 * 4);
    EXPECT_EQ(rewrittenCounts.size(), 5u) << "kills did not land before, between and after the photos' writes";
}

// The trash of a home of the test's own: what lies in files/ and info/.
struct TrashContent {
    std::vector<Bytes> files;
    std::vector<std::string> fileNames;
    std::vector<std::string> infoNames; // less ".trashinfo"
};

TrashContent TrashIn(const std::string& home)
{
    const std::string trash = home + "/.local/share/Trash";
    TrashContent content;
    for (const std::string& name : Folder::NamesIn(trash + "/files")) {
        content.fileNames.push_back(name);
        content.files.push_back(ReadFile(trash + "/files/" + name).value_or(Bytes{}));
    }
    for (const std::string& name : Folder::NamesIn(trash + "/info")) {
        const std::string suffix = ".trashinfo";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            content.infoNames.push_back(name.substr(0, name.size() - suffix.size()));
        else
            content.infoNames.push_back(name);
    }
    return content;
}

bool Holds(const std::vector<Bytes>& files, const Bytes& bytes)
{
    return std::find(files.begin(), files.end(), bytes) != files.end();
}

// Killed at each step of a run with the originals going to the trash, and of an undo:
// no original is ever lost (each is at its name or in the trash), and the next run or
// undo leaves the trash with exactly the originals of the photos replaced, each with
// its .trashinfo, or empty after an undo.
TEST(Kill, WithTheTrashNoOriginalIsLostAtAnyStepOfARunOrAnUndo)
{
    constexpr int kCount = 3;
    std::vector<Bytes> before;
    std::vector<Bytes> after;
    for (int i = 0; i < kCount; ++i) {
        before.push_back(Photo(300 + 20 * i, 200, i));
        after.push_back(Rendered(before.back(), kLongSide));
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> args = {"--size", std::to_string(kLongSide)};

    enum class Killed { Run, Undo };
    for (const Killed killed : {Killed::Run, Killed::Undo}) {
        int kills = 0;
        for (long point = 1;; ++point) {
            SCOPED_TRACE((killed == Killed::Run ? "run killed at point " : "undo killed at point ") +
                         std::to_string(point));
            ASSERT_LT(point, 2000) << "never got through";
            Folder folder;
            Folder home;
            for (int i = 0; i < kCount; ++i)
                WriteFile(folder / NameOf(i), before[i]);
            ChildOptions plain;
            plain.environment = {"HOME=" + home.path()};
            if (killed == Killed::Undo) {
                ASSERT_EQ(RunResize({"--size", std::to_string(kLongSide), folder.path()}, plain).exitCode, 0);
            }
            ChildOptions shim = plain;
            shim.environment.push_back("LD_PRELOAD=" TOLVANE_KILL_SHIM);
            shim.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
            shim.environment.push_back("TOLVANE_KILL_AT=" + std::to_string(point));
            const Outcome outcome = killed == Killed::Run
                                        ? RunResize({"--size", std::to_string(kLongSide), folder.path()}, shim)
                                        : RunResize({"--undo", folder.path()}, shim);
            const TrashContent trash = TrashIn(home.path());
            int rewritten = 0;
            for (int i = 0; i < kCount; ++i) {
                const std::optional<Bytes> now = ReadFile(folder / NameOf(i));
                ASSERT_TRUE(now) << NameOf(i) << " is gone";
                if (*now == after[i]) {
                    ++rewritten;
                    ASSERT_TRUE(Holds(trash.files, before[i])) << NameOf(i) << ": its original is lost";
                } else {
                    ASSERT_EQ(*now, before[i]) << NameOf(i) << " is broken";
                }
            }
            if (outcome.exitCode == 0)
                break;
            ASSERT_EQ(outcome.exitCode, -1) << outcome.stderrText;
            ++kills;

            // Every other kill is followed by a run, the others by an undo.
            if (point % 2 == 0) {
                const Outcome next = RunResize({"--size", std::to_string(kLongSide), folder.path()}, plain);
                ASSERT_EQ(next.exitCode, 0) << next.stderrText;
                const TrashContent tidied = TrashIn(home.path());
                EXPECT_EQ(tidied.fileNames, tidied.infoNames) << "a trash entry without its file or its info";
                // The originals of the photos replaced before the kill, and of every photo by this run.
                EXPECT_EQ(tidied.files.size(), static_cast<std::size_t>(kCount + rewritten));
                for (int i = 0; i < kCount; ++i)
                    EXPECT_TRUE(Holds(tidied.files, before[i])) << NameOf(i);
            } else {
                const Outcome undo = RunResize({"--undo", folder.path()}, plain);
                ASSERT_EQ(undo.exitCode, 0) << undo.stderrText;
                for (int i = 0; i < kCount; ++i)
                    EXPECT_EQ(ReadFile(folder / NameOf(i)), before[i]) << NameOf(i) << " not put back";
                const TrashContent emptied = TrashIn(home.path());
                EXPECT_EQ(emptied.fileNames, std::vector<std::string>{}) << "stray trash entries";
                EXPECT_EQ(emptied.infoNames, std::vector<std::string>{}) << "stray trash entries";
            }
            EXPECT_EQ(folder.Names().size(), static_cast<std::size_t>(kCount)) << "files left in the folder";
        }
        std::printf("%s killed at %d steps\n", killed == Killed::Run ? "runs" : "undos", kills);
        EXPECT_GE(kills, killed == Killed::Run ? 30 : 10) << "too few steps: is the shim preloaded?";
    }
}

} // namespace
} // namespace tolvane::faults
