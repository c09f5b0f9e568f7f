// tolvane-resize killed with SIGKILL at moments spread over its run: afterwards every
// photo is either its old bytes or exactly its new content, and nothing that would be
// listed as a photo has appeared.

#include "Support.h"
#include "files/PhotoList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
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
        options.environment.resize(2);
        options.environment.push_back("TOLVANE_KILL_AT=" + std::to_string(point));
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

} // namespace
} // namespace tolvane::faults
