// A photo changed between its reading and its commit: the run writes what the
// photo holds at its turn, or stops there with a clear failure, leaving
// everything after it as it was. Never a rendering of content the photo no
// longer has, never another file's picture. The run's afterRender hook makes
// each race happen every time.

#include "Errors.h"
#include "decode/Jpeg.h"
#include "files/FolderWatch.h"
#include "files/PhotoList.h"
#include "run/ResizeRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifdef _WIN32

#include <QDir>
#include <QTemporaryDir>

#include <windows.h>

TEST(CommitRaces, EachPhotoIsWrittenFromWhatItHoldsAtItsTurnOrTheRunStopsThere)
{
    GTEST_SKIP() << "the races rewrite, rename and delete photos the run holds open, and use links and FIFOs: on "
                    "Windows the run's read handle keeps writers out (WindowsFileTest shows the held side)";
}

namespace {

// Through a handle of its own, as another program writes: at `offset`, or at the end
// for -1, cut short there with `truncate`.
void WriteAt(const std::wstring& path, const char* bytes, LONG offset = 0, bool truncate = false)
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(SetFilePointer(file, offset < 0 ? 0 : offset, nullptr, offset < 0 ? FILE_END : FILE_BEGIN),
              INVALID_SET_FILE_POINTER);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes, static_cast<DWORD>(std::strlen(bytes)), &written, nullptr));
    if (truncate) {
        EXPECT_TRUE(SetEndOfFile(file));
    }
    CloseHandle(file);
}

// What the watch reports decides whether a recently changed photo is read again, so
// no change may go unreported: only names reported after a mark count as changed,
// whatever the case of the name it came through, and reports the system could not keep
// count for every name.
TEST(FolderWatch, EveryChangeAfterTheMarkShowsForItsNameAndLostReportsForAll)
{
    const QTemporaryDir scene;
    ASSERT_TRUE(scene.isValid());
    const std::wstring folder = QDir::toNativeSeparators(scene.path()).toStdWString();
    const auto at = [&](const wchar_t* name) { return folder + L'\\' + name; };
    for (const wchar_t* name : {L"a.jpg", L"b.jpg", L"c.jpg"})
        WriteAt(at(name), "photo");
    // Held as the run holds its folder: not opened for listing.
    const tolvane::FileHandle held(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
    std::unique_ptr<tolvane::FolderWatch> watch = tolvane::FolderWatch::Start(held.get());
    if (!watch)
        GTEST_SKIP() << scene.path().toStdString() << " cannot be watched here";

    const struct {
        const char* change;
        std::function<void()> make;
        const char* name;
    } changes[] = {
        {"rewritten through another handle", [&] { WriteAt(at(L"b.jpg"), "other"); }, "b.jpg"},
        {"appended to", [&] { WriteAt(at(L"b.jpg"), "more", -1); }, "b.jpg"},
        {"truncated", [&] { WriteAt(at(L"b.jpg"), "x", 1, true); }, "b.jpg"},
        {"written through its name in capitals", [&] { WriteAt(at(L"B.JPG"), "upper"); }, "b.jpg"},
        // A case-only rename would do, where the file system keeps it (wine's does not).
        {"replaced by a file named in capitals",
         [&] {
             ASSERT_TRUE(DeleteFileW(at(L"b.jpg").c_str()));
             WriteAt(at(L"B.JPG"), "upper");
         },
         "b.jpg"},
        {"written once its name is in capitals", [&] { WriteAt(at(L"B.JPG"), "later"); }, "b.jpg"},
        {"replaced by rename",
         [&] {
             WriteAt(at(L"x.new"), "new");
             ASSERT_TRUE(MoveFileExW(at(L"x.new").c_str(), at(L"b.jpg").c_str(), MOVEFILE_REPLACE_EXISTING));
         },
         "B.jpg"},
        {"attributes changed", [&] { ASSERT_TRUE(SetFileAttributesW(at(L"c.jpg").c_str(), FILE_ATTRIBUTE_HIDDEN)); },
         "c.jpg"},
        {"deleted", [&] { ASSERT_TRUE(DeleteFileW(at(L"c.jpg").c_str())); }, "C.JPG"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        const std::optional<std::uint64_t> mark = watch->Now();
        ASSERT_TRUE(mark);
        change.make();
        EXPECT_TRUE(watch->ChangedSince(QString::fromLatin1(change.name), *mark));
        EXPECT_FALSE(watch->ChangedSince(QStringLiteral("a.jpg"), *mark)) << "another photo counts as changed";
        const std::optional<std::uint64_t> after = watch->Now();
        ASSERT_TRUE(after);
        EXPECT_FALSE(watch->ChangedSince(QString::fromLatin1(change.name), *after))
            << "a change before the mark counts";
    }

    const struct {
        const char* loss;
        std::function<void()> make;
    } losses[] = {
        // Long names, so that a reply's room is soon full.
        {"more reports than the system keeps",
         [&] {
             const std::wstring stem(100, L'n');
             for (int i = 0; i < 3000; ++i) {
                 const std::wstring name = at((stem + std::to_wstring(i)).c_str());
                 const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_FLAG_DELETE_ON_CLOSE, nullptr);
                 ASSERT_NE(file, INVALID_HANDLE_VALUE);
                 CloseHandle(file);
             }
         }},
        {"a report under what may be a short name", [&] { WriteAt(at(L"PHOTO~1.JPG"), "short"); }},
    };
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.loss);
        const std::optional<std::uint64_t> mark = watch->Now();
        ASSERT_TRUE(mark);
        loss.make();
        EXPECT_TRUE(watch->ChangedSince(QStringLiteral("a.jpg"), *mark)) << "lost reports count for every name";
        const std::optional<std::uint64_t> after = watch->Now();
        ASSERT_TRUE(after);
        EXPECT_FALSE(watch->ChangedSince(QStringLiteral("a.jpg"), *after)) << "and no longer once the reports go on";
    }
}

} // namespace

#else

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tolvane::Bytes;

constexpr int kLongSide = 160;

// Each photo its own proportions, so a picture made from the wrong file shows.
Bytes MakePhoto(int width, int height, int seed)
{
    tolvane::RgbImage image;
    image.size = {width, height};
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>((i * 13 + static_cast<std::size_t>(seed) * 57) % 253);
    return tolvane::EncodeJpeg(image);
}

Bytes Rendered(const Bytes& photo)
{
    return tolvane::RenderPhoto(photo, kLongSide);
}

std::optional<Bytes> Read(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    Bytes bytes;
    std::uint8_t buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    close(fd);
    return bytes;
}

void Write(const std::string& path, const Bytes& bytes, int flags = O_TRUNC)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

void Replace(const std::string& path, const Bytes& bytes)
{
    Write(path + ".new", bytes);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// Two sibling folders: `photos`, which is run, and `other`, which must never be
// touched.
struct Scene {
    std::string root;
    std::string photos;
    std::string other;
    Bytes a = MakePhoto(90, 60, 1);
    Bytes b = MakePhoto(60, 90, 2);
    Bytes c = MakePhoto(100, 40, 3);
    Bytes x = MakePhoto(40, 100, 4); // what b becomes

    Scene()
    {
        char pattern[] = "/tmp/tolvane-races-XXXXXX";
        root = mkdtemp(pattern);
        photos = root + "/photos";
        other = root + "/other";
        mkdir(photos.c_str(), 0755);
        mkdir(other.c_str(), 0755);
        Write(photos + "/a.jpg", a);
        Write(photos + "/b.jpg", b);
        Write(photos + "/c.jpg", c);
    }
    ~Scene()
    {
        nftw(
            root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p), 0; }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string B() const { return photos + "/b.jpg"; }
};

// The same size as the photo, other pixels: a rewrite that the file's size
// cannot reveal.
Bytes Retouched(Bytes photo)
{
    for (std::size_t i = photo.size() / 2; i < photo.size() / 2 + 16; ++i)
        photo[i] ^= 0x5A;
    return photo;
}

struct RaceCase {
    const char* name;
    std::function<void(Scene&)> prepare;          // before the listing
    std::function<void(Scene&, int call)> change; // after b is read and rendered, once per rendering
    int failsWith;                                // 0: the run succeeds; else the FileOpen reason at b
    std::function<void(const Scene&)> expect;     // b's outcome
};

// A writer that holds the photo through a shared mapping, every page of it already
// written once: later writes through it fault no more, so they stamp no times.
struct Mapping {
    int fd = -1;
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;

    void Open(const std::string& path)
    {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat info {};
        ASSERT_EQ(fstat(fd, &info), 0);
        size = static_cast<std::size_t>(info.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        bytes = static_cast<std::uint8_t*>(mapped);
        volatile std::uint8_t* const touched = bytes;
        for (std::size_t at = 0; at < size; at += 512)
            touched[at] = touched[at];
        // Older than the few ticks within which a photo's times are never trusted.
        usleep(200'000);
    }
    void Retouch() // as Retouched() does to the bytes
    {
        for (std::size_t i = size / 2; i < size / 2 + 16; ++i)
            bytes[i] ^= 0x5A;
    }
    ~Mapping()
    {
        if (bytes)
            munmap(bytes, size);
        if (fd >= 0)
            close(fd);
    }
};

std::vector<RaceCase> RaceCases()
{
    const auto mapping = std::make_shared<Mapping>();
    auto bIs = [](std::function<Bytes(const Scene&)> bytes) {
        return [bytes](const Scene& s) { EXPECT_EQ(Read(s.B()), bytes(s)); };
    };
    auto unchanged = [](const Scene&) {};
    return {
        {"replaced by rename",
         {},
         [](Scene& s, int call) {
             if (call == 0)
                 Replace(s.B(), s.x);
         },
         0,
         bIs([](const Scene& s) { return Rendered(s.x); })},
        {"rewritten in place at the same size",
         {},
         [](Scene& s, int call) {
             if (call == 0)
                 Write(s.B(), Retouched(s.b));
         },
         0,
         bIs([](const Scene& s) { return Rendered(Retouched(s.b)); })},
        {"half copied when read, complete at its turn",
         [](Scene& s) { Write(s.B(), Bytes(s.x.begin(), s.x.begin() + static_cast<long>(s.x.size() / 2))); },
         [](Scene& s, int call) {
             if (call == 0)
                 Write(s.B(), Bytes(s.x.begin() + static_cast<long>(s.x.size() / 2), s.x.end()), O_APPEND);
         },
         0, bIs([](const Scene& s) { return Rendered(s.x); })},
        {"still growing at every reading",
         {},
         [](Scene& s, int) { Write(s.B(), Bytes(100, 0), O_APPEND); },
         EBUSY,
         [](const Scene& s) {
             const std::optional<Bytes> now = Read(s.B());
             ASSERT_TRUE(now);
             EXPECT_EQ(Bytes(now->begin(), now->begin() + static_cast<long>(s.b.size())), s.b) << "b was written";
         }},
        {"link pointed at another file",
         [](Scene& s) {
             mkdir((s.photos + "/targets").c_str(), 0755);
             Write(s.photos + "/targets/one.jpg", s.b);
             Write(s.photos + "/targets/two.jpg", s.x);
             ASSERT_EQ(unlink(s.B().c_str()), 0);
             ASSERT_EQ(symlink("targets/one.jpg", s.B().c_str()), 0);
         },
         [](Scene& s, int call) {
             if (call != 0)
                 return;
             ASSERT_EQ(symlink("targets/two.jpg", (s.B() + ".new").c_str()), 0);
             ASSERT_EQ(rename((s.B() + ".new").c_str(), s.B().c_str()), 0);
         },
         0,
         [](const Scene& s) {
             char target[64] = {};
             ASSERT_GT(readlink(s.B().c_str(), target, sizeof target - 1), 0);
             EXPECT_STREQ(target, "targets/two.jpg") << "the link stays a link";
             EXPECT_EQ(Read(s.photos + "/targets/one.jpg"), s.b) << "the file the link left is untouched";
             EXPECT_EQ(Read(s.photos + "/targets/two.jpg"), Rendered(s.x));
         }},
        {"folder swapped with another by rename",
         [](Scene& s) {
             Write(s.other + "/a.jpg", s.x);
             Write(s.other + "/b.jpg", s.x);
             Write(s.other + "/c.jpg", s.x);
         },
         [](Scene& s, int call) {
             if (call != 0)
                 return;
             const std::string aside = s.root + "/aside";
             ASSERT_EQ(rename(s.photos.c_str(), aside.c_str()), 0);
             ASSERT_EQ(rename(s.other.c_str(), s.photos.c_str()), 0);
             ASSERT_EQ(rename(aside.c_str(), s.other.c_str()), 0);
             std::swap(s.photos,
                       s.other); // the run's folder is now at the other path
         },
         0,
         [](const Scene& s) {
             EXPECT_EQ(Read(s.B()), Rendered(s.b));
             for (const char* name : {"/a.jpg", "/b.jpg", "/c.jpg"})
                 EXPECT_EQ(Read(s.other + name), s.x) << "the other folder got a picture: " << name;
         }},
        {"rewritten through a mapping made before the read", // neither the times nor the watch see it
         [mapping](Scene& s) { mapping->Open(s.B()); },
         [mapping](Scene&, int call) {
             if (call == 0)
                 mapping->Retouch();
         },
         0, bIs([](const Scene& s) { return Rendered(Retouched(s.b)); })},
        {"deleted",
         {},
         [](Scene& s, int) { ASSERT_EQ(unlink(s.B().c_str()), 0); },
         ENOENT,
         [](const Scene& s) { EXPECT_FALSE(Read(s.B())); }},
        {"turned into a FIFO",
         {},
         [](Scene& s, int) {
             ASSERT_EQ(unlink(s.B().c_str()), 0);
             ASSERT_EQ(mkfifo(s.B().c_str(), 0644), 0);
         },
         tolvane::kErrNotRegularFile,
         unchanged},
        {"turned into a folder",
         {},
         [](Scene& s, int) {
             ASSERT_EQ(unlink(s.B().c_str()), 0);
             ASSERT_EQ(mkdir(s.B().c_str(), 0755), 0);
         },
         EISDIR,
         unchanged},
    };
}

class Quiet : public tolvane::RunObserver {
    void PhotoTurn(std::size_t) override {}
    void PhotoWritten(std::size_t) override {}
};

// Once with the folder watched, once as where no watch can be had.
TEST(CommitRaces, EachPhotoIsWrittenFromWhatItHoldsAtItsTurnOrTheRunStopsThere)
{
    for (const bool watch : {true, false}) {
        for (const RaceCase& race : RaceCases()) {
            SCOPED_TRACE(std::string(race.name) + (watch ? ", folder watched" : ", no watch"));
            Scene scene;
            if (race.prepare)
                race.prepare(scene);
            const tolvane::PhotoListing listing = tolvane::ListPhotos(QString::fromStdString(scene.photos + '/'));
            ASSERT_EQ(listing.photos.size(), 3u);

            int calls = 0;
            tolvane::RunOptions options;
            options.workers = 2; // c is read and rendered ahead of b's commit
            options.watchFolder = watch;
            options.afterRender = [&](std::size_t index) {
                if (index == 1)
                    race.change(scene, calls++);
            };
            Quiet quiet;
            const tolvane::RunResult result =
                tolvane::RunResize(listing.folder, listing.photos, kLongSide, quiet, options);

            EXPECT_EQ(Read(scene.photos + "/a.jpg"), Rendered(scene.a));
            race.expect(scene);
            if (race.failsWith == 0) {
                EXPECT_FALSE(result.failure) << tolvane::FailureText(*result.failure).toStdString();
                EXPECT_EQ(Read(scene.photos + "/c.jpg"), Rendered(scene.c));
            } else {
                ASSERT_TRUE(result.failure);
                EXPECT_EQ(result.failedIndex, 1u);
                EXPECT_EQ(result.failure->kind, tolvane::FailureKind::FileOpen);
                EXPECT_EQ(result.failure->systemError, race.failsWith)
                    << tolvane::FailureText(*result.failure).toStdString();
                EXPECT_EQ(result.failure->path.toStdString(), scene.B());
                EXPECT_EQ(Read(scene.photos + "/c.jpg"), scene.c) << "c was written after a failure";
            }
            // Nothing of the run's own is left beside the photos.
            if (DIR* dir = opendir(scene.photos.c_str())) {
                while (const dirent* entry = readdir(dir))
                    EXPECT_NE(std::string(entry->d_name).rfind(".tolvane-", 0), 0u) << entry->d_name;
                closedir(dir);
            }
        }
    }
}

// What the watch reports decides whether a recently changed photo is read again, so
// no change may go unreported: only names reported after a mark count as changed, and
// reports the system dropped count for every name.
TEST(FolderWatch, EveryChangeAfterTheMarkShowsForItsNameAndLostReportsForAll)
{
    Scene scene;
    const int folder = open(scene.photos.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::unique_ptr<tolvane::FolderWatch> watch = tolvane::FolderWatch::Start(folder);
    if (!watch) {
        close(folder);
        GTEST_SKIP() << scene.photos << " cannot be watched here";
    }
    const std::string c = scene.photos + "/c.jpg";
    const struct {
        const char* change;
        std::function<void()> make;
        const char* name;
    } changes[] = {
        {"rewritten in place", [&] { Write(scene.B(), scene.x); }, "b.jpg"},
        {"appended to", [&] { Write(scene.B(), Bytes(1, 0), O_APPEND); }, "b.jpg"},
        {"truncated", [&] { ASSERT_EQ(truncate(scene.B().c_str(), 10), 0); }, "b.jpg"},
        {"replaced by rename", [&] { Replace(scene.B(), scene.x); }, "b.jpg"},
        {"moved away", [&] { ASSERT_EQ(rename(scene.B().c_str(), (scene.B() + ".old").c_str()), 0); }, "b.jpg"},
        {"permissions changed", [&] { ASSERT_EQ(chmod(c.c_str(), 0600), 0); }, "c.jpg"},
        {"deleted", [&] { ASSERT_EQ(unlink(c.c_str()), 0); }, "c.jpg"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        const std::optional<std::uint64_t> mark = watch->Now();
        ASSERT_TRUE(mark);
        change.make();
        EXPECT_TRUE(watch->ChangedSince(change.name, *mark));
        EXPECT_FALSE(watch->ChangedSince("a.jpg", *mark)) << "another photo counts as changed";
        const std::optional<std::uint64_t> after = watch->Now();
        ASSERT_TRUE(after);
        EXPECT_FALSE(watch->ChangedSince(change.name, *after)) << "a change before the mark counts";
    }

    // More reports than the system queues, alternating so that none merge: lost.
    int queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    const std::optional<std::uint64_t> mark = watch->Now();
    ASSERT_TRUE(mark);
    const std::string d = scene.photos + "/d", e = scene.photos + "/e";
    const int fd = open(d.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int fe = open(e.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    for (int i = 0; i < queued + 100; ++i)
        ASSERT_EQ(write(i % 2 ? fd : fe, "x", 1), 1);
    close(fd);
    close(fe);
    EXPECT_TRUE(watch->ChangedSince("a.jpg", *mark)) << "lost reports count for every name";
    const std::optional<std::uint64_t> after = watch->Now();
    ASSERT_TRUE(after);
    EXPECT_FALSE(watch->ChangedSince("a.jpg", *after)) << "and no longer once the reports go on";

    // More names than the watch remembers, read as they come so that the system loses
    // none: forgotten names count as lost too.
    const std::optional<std::uint64_t> before = watch->Now();
    ASSERT_TRUE(before);
    std::string renamed = d;
    for (qsizetype i = 0; i <= tolvane::FolderWatch::kMostNames; ++i) {
        const std::string next = d + std::to_string(i);
        ASSERT_EQ(rename(renamed.c_str(), next.c_str()), 0);
        renamed = next;
        if (i % 1000 == 0) {
            ASSERT_TRUE(watch->Now());
        }
    }
    ASSERT_EQ(rename(renamed.c_str(), d.c_str()), 0);
    EXPECT_TRUE(watch->ChangedSince("a.jpg", *before)) << "forgotten reports count for every name";

    // The folder gone (once nothing holds it open): the watch can tell nothing any more.
    close(folder);
    for (const char* name : {"/a.jpg", "/b.jpg.old", "/d", "/e"})
        ASSERT_EQ(unlink((scene.photos + name).c_str()), 0) << name;
    const std::optional<std::uint64_t> last = watch->Now();
    ASSERT_TRUE(last);
    ASSERT_EQ(rmdir(scene.photos.c_str()), 0);
    EXPECT_FALSE(watch->Now());
    EXPECT_TRUE(watch->ChangedSince("x.jpg", *last));
}

} // namespace

#endif
