// Faults met by tolvane-resize, each with its exact message on stderr: the photos
// before the faulty one rewritten, the faulty one and those after it byte for byte
// as they were, and no file left behind.

#include "Errors.h"
#include "Support.h"
#include "files/PhotoList.h"
#include "run/ResizeRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tolvane::faults {
namespace {

constexpr int kLongSide = 320;
constexpr uid_t kNobody = 65534;

std::string FileOpenText(const std::string& path, const std::string& reason)
{
    return "ファイル \"" + path + "\". " + reason + " は開けません\n";
}

std::string FileCreateText(const std::string& path, const std::string& reason)
{
    return "ファイル \"" + path + "\". " + reason + " を作成できません\n";
}

bool CanActAsNobody()
{
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

// a.jpg, b.jpg and c.jpg, listed in that order, in dir; b is the one a case breaks.
struct Trio {
    std::string dir;
    std::vector<std::string> names{"a.jpg", "b.jpg", "c.jpg"};
    std::vector<Bytes> before;

    explicit Trio(std::string folder, Bytes b = Photo(120, 90, 2)) : dir(std::move(folder))
    {
        before = {Photo(80, 60, 1), std::move(b), Photo(60, 80, 3)};
        for (std::size_t i = 0; i < names.size(); ++i)
            WriteFile(Path(i), before[i]);
    }
    std::string Path(std::size_t i) const { return dir + '/' + names[i]; }

    // Photos before `failed` hold their new content, the others their old bytes.
    void ExpectStoppedAt(std::size_t failed) const
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::optional<Bytes> now = ReadFile(Path(i));
            ASSERT_TRUE(now) << names[i];
            if (i < failed)
                EXPECT_EQ(*now, Rendered(before[i], kLongSide)) << names[i] << " should be rewritten";
            else
                EXPECT_EQ(*now, before[i]) << names[i] << " should be untouched";
        }
    }
};

void ExpectOnlyPhotos(const Folder& folder)
{
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}))
        << "a temporary file was left behind";
}

struct FaultCase {
    const char* name;
    bool unprivileged;
    std::function<void(Trio&)> breakIt;
    std::size_t failsAt; // 3: no failure, all written
    std::function<std::string(const Trio&)> message;
};

void ChownAll(const Trio& trio, uid_t owner)
{
    ASSERT_EQ(chown(trio.dir.c_str(), owner, owner), 0);
    for (std::size_t i = 0; i < trio.names.size(); ++i)
        ASSERT_EQ(chown(trio.Path(i).c_str(), owner, owner), 0);
}

std::vector<FaultCase> FaultCases()
{
    auto replaceB = [](Bytes bytes) { return [bytes](Trio& t) { WriteFile(t.Path(1), t.before[1] = bytes); }; };
    const Bytes photo = Photo(120, 90, 2);
    return {
        {"empty file", false, replaceB({}), 1, [](const Trio&) { return std::string("ゼロによる除算\n"); }},
        {"text named .jpg", false, replaceB({'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'}), 1,
         [](const Trio&) { return std::string("JPEG エラー #53\n"); }},
        {"cut-off photo is written as decoded", false,
         replaceB(Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() / 2))), 3,
         [](const Trio&) { return std::string(); }},
        {"read-only photo, even for root", false, [](Trio& t) { ASSERT_EQ(chmod(t.Path(1).c_str(), 0444), 0); }, 1,
         [](const Trio& t) { return FileCreateText(t.Path(1), "許可がありません"); }},
        {"unreadable photo", true,
         [](Trio& t) {
             ChownAll(t, kNobody);
             ASSERT_EQ(chmod(t.Path(1).c_str(), 0000), 0);
         },
         1, [](const Trio& t) { return FileOpenText(t.Path(1), "許可がありません"); }},
        {"folder where nothing can be created", true,
         [](Trio& t) {
             ChownAll(t, kNobody);
             ASSERT_EQ(chown(t.dir.c_str(), 0, 0), 0); // the photos stay writable, the folder does not
         },
         0, [](const Trio& t) { return FileCreateText(t.Path(0), "許可がありません"); }},
    };
}

TEST(Faults, EachStopsAtTheFaultyPhotoWithItsMessage)
{
    for (const FaultCase& fault : FaultCases()) {
        SCOPED_TRACE(fault.name);
        if (fault.unprivileged && !CanActAsNobody()) {
            std::printf("skipped \"%s\": needs root and setpriv to run as nobody\n", fault.name);
            continue;
        }
        Folder folder;
        Trio trio(folder.path());
        fault.breakIt(trio);
        ChildOptions options;
        options.unprivileged = fault.unprivileged;
        const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--", trio.dir}, options);
        EXPECT_EQ(outcome.exitCode, fault.failsAt < 3 ? 1 : 0);
        // The command line names the photo before the message.
        const std::string message = fault.message(trio);
        EXPECT_EQ(outcome.stderrText, message.empty() ? message : trio.Path(fault.failsAt) + ": " + message);
        trio.ExpectStoppedAt(fault.failsAt);
        ExpectOnlyPhotos(folder);
    }
}

// What killed runs left is cleared by the next run of the folder; a file that a live
// process holds locked (a concurrent run's) and files of other names stay.
TEST(Faults, StaleTemporaryFilesAreClearedButNotOnesInUse)
{
    Folder folder;
    Trio trio(folder.path());
    WriteFile(folder / ".tolvane-Stale1", Bytes(100, 1));
    WriteFile(folder / ".tolvane-InUse1", Bytes(100, 2));
    WriteFile(folder / ".tolvane-notes.txt", Bytes(100, 3));
    const int inUse = open((folder / ".tolvane-InUse1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inUse, 0);
    ASSERT_EQ(flock(inUse, LOCK_EX), 0);

    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--", trio.dir});
    close(inUse);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.stderrText;
    trio.ExpectStoppedAt(3);
    EXPECT_EQ(folder.Names(),
              (std::vector<std::string>{".tolvane-InUse1", ".tolvane-notes.txt", "a.jpg", "b.jpg", "c.jpg"}));
}

// A small file system that has room for the first result but not for the second.
TEST(Faults, FullDiskLeavesThePhotoAsItWasAndNoTemporaryFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    Folder folder;
    if (mount("tolvane-full", folder.path().c_str(), "tmpfs", 0, "size=512k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder.path()};

    Trio trio(folder.path(), Photo(300, 300, 2, true)); // noise: its result is large
    const Bytes newA = Rendered(trio.before[0], kLongSide);
    ASSERT_GT(Rendered(trio.before[1], kLongSide).size(), newA.size() + trio.before[0].size() + 64 * 1024);
    struct statvfs disk {};
    ASSERT_EQ(statvfs(folder.path().c_str(), &disk), 0);
    const std::size_t room = disk.f_bavail * disk.f_frsize;
    const std::size_t keep = (newA.size() + 4095) / 4096 * 4096 + 16 * 1024;
    ASSERT_GT(room, keep);
    WriteFile(folder / ".filler", Bytes(room - keep, 0x55));

    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--", trio.dir});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.stderrText, trio.Path(1) + ": " + FileCreateText(trio.Path(1), "デバイスに空き領域がありません"));
    trio.ExpectStoppedAt(1);
    // The first photo's original is in the trash at the top of the mount.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{".Trash-0", ".filler", "a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(Folder::NamesIn(folder / ".Trash-0/files"), std::vector<std::string>{"a.jpg"});
}

// Headers that claim 65500 × 65500 pixels over almost no data. The progressive one
// would need its whole picture in memory and is refused before any of it is taken;
// the baseline one is decoded as a stream of rows, in little memory.
TEST(Faults, HugeHeadersStayWithinBoundedMemory)
{
    struct HugeCase {
        const char* name;
        bool progressive;
        std::size_t failsAt;
        const char* message;
    };
    for (const HugeCase& huge :
         {HugeCase{"progressive", true, 1, "メモリが足りません\n"}, HugeCase{"baseline", false, 3, ""}}) {
        SCOPED_TRACE(huge.name);
        Folder folder;
        Trio trio(folder.path(), ClaimedSize(65500, 65500, huge.progressive));
        const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--workers", "1", "--", trio.dir});
        EXPECT_EQ(outcome.exitCode, huge.failsAt < 3 ? 1 : 0);
        EXPECT_EQ(outcome.stderrText, huge.failsAt < 3 ? trio.Path(1) + ": " + huge.message : std::string());
        trio.ExpectStoppedAt(huge.failsAt);
        // The cap is 2 GiB; the sanitizer builds add their own overhead.
        EXPECT_LT(outcome.peakRssKiB, 256 * 1024) << "peak resident memory in KiB";
        std::printf("%s 65500 x 65500: peak resident memory %ld KiB\n", huge.name, outcome.peakRssKiB);
    }
}

// Each scan of a progressive photo is read over the whole picture before the first
// row comes out, so a small file of many empty scans could keep a core busy for
// hours. This one (1 MB, 100,000 scans over 8000 x 8000 pixels) is refused well
// within a minute of processor time, and nothing of it or after it is written.
TEST(Faults, ManyEmptyScansAreRefusedInBoundedTime)
{
    Folder folder;
    Trio trio(folder.path(), ScanBomb(8000, 8000, 100000));
    ChildOptions options;
    options.cpuSeconds = 60;
    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--workers", "1", trio.dir}, options);
    ASSERT_EQ(outcome.exitCode, 1) << "killed by its processor time limit? " << outcome.stderrText;
    EXPECT_EQ(outcome.stderrText, trio.Path(1) + ": システム リソースが足りません\n");
    trio.ExpectStoppedAt(1);
    ExpectOnlyPhotos(folder);
}

// A file far bigger than any photo (here a real photo followed by a sparse hole) is
// refused before it is read into memory.
TEST(Faults, OversizedFileIsRefusedWithoutBeingRead)
{
    Folder folder;
    Trio trio(folder.path());
    constexpr off_t kSize = off_t{3} << 30;
    ASSERT_EQ(truncate(trio.Path(1).c_str(), kSize), 0);
    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--workers", "1", "--", trio.dir});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.stderrText, trio.Path(1) + ": メモリストリームの拡大中にメモリが足りなくなりました\n");
    EXPECT_LT(outcome.peakRssKiB, 256 * 1024) << "peak resident memory in KiB";
    EXPECT_EQ(ReadFile(trio.Path(0)), Rendered(trio.before[0], kLongSide));
    struct stat info {};
    ASSERT_EQ(stat(trio.Path(1).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kSize);
    EXPECT_EQ(ReadFile(trio.Path(2)), trio.before[2]);
    ExpectOnlyPhotos(folder);
}

// Changes between the listing and the photo's turn, which only the engine can time.
TEST(Faults, PhotoChangedAfterListingStopsTheRunThere)
{
    struct ChangeCase {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* reason;
    };
    const ChangeCase cases[] = {
        {"deleted", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); },
         "そのようなファイルやディレクトリはありません"},
        {"replaced by a folder",
         [](const std::string& path) {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
         },
         "ディレクトリです"},
        {"replaced by a FIFO",
         [](const std::string& path) {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
         },
         "通常のファイルではありません"},
    };
    for (const ChangeCase& item : cases) {
        SCOPED_TRACE(item.name);
        Folder folder;
        Trio trio(folder.path());
        const PhotoListing listing = ListPhotos(QString::fromStdString(trio.dir + '/'));
        ASSERT_EQ(listing.photos.size(), 3u);
        item.change(trio.Path(1));
        WriteFile(folder / "0-added-later.jpg", Photo(30, 30, 9)); // sorts first, but was not listed

        struct : RunObserver {
            void PhotoTurn(std::size_t) override {}
            void PhotoWritten(std::size_t) override {}
        } quiet;
        const RunResult result = RunResize(listing.folder, listing.photos, kLongSide, quiet);
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failedIndex, 1u);
        EXPECT_EQ(result.failure->kind, FailureKind::FileOpen);
        EXPECT_EQ(FailureText(*result.failure).toStdString() + '\n', FileOpenText(trio.Path(1), item.reason));
        EXPECT_EQ(ReadFile(trio.Path(0)), Rendered(trio.before[0], kLongSide));
        EXPECT_EQ(ReadFile(trio.Path(2)), trio.before[2]);
        EXPECT_EQ(ReadFile(folder / "0-added-later.jpg"), Photo(30, 30, 9));
        for (const std::string& name : folder.Names())
            EXPECT_NE(name.front(), '.') << "left behind: " << name;
    }
}

} // namespace
} // namespace tolvane::faults
