// The run over a whole list: order of commits, the stop at the first failure, and
// cancellation, with several workers rendering ahead.

#include "Errors.h"
#include "TestIcc.h"
#include "TestJpeg.h"
#include "decode/Jpeg.h"
#include "files/PhotoList.h"
#include "run/ResizeRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr int kAccessDenied = ERROR_ACCESS_DENIED; // a read-only attribute
#else
constexpr int kAccessDenied = EACCES;
#endif

using tolvane::Bytes;

Bytes MakePhoto(int width, int height, int seed)
{
    tolvane::RgbImage image;
    image.size = {width, height};
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31) % 251);
    return tolvane::EncodeJpeg(image);
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void WriteAll(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

struct Event {
    char kind; // 'T' turn, 'W' written
    std::size_t index;
    friend bool operator==(const Event&, const Event&) = default;
};

class Recorder : public tolvane::RunObserver {
public:
    std::vector<Event> events;
    std::function<void(std::size_t)> onTurn;
    std::function<void(std::size_t)> onWritten;

    void PhotoTurn(std::size_t index) override
    {
        events.push_back({'T', index});
        if (onTurn)
            onTurn(index);
    }
    void PhotoWritten(std::size_t index) override
    {
        events.push_back({'W', index});
        if (onWritten)
            onWritten(index);
    }
};

// A folder of photos p1.jpg .. pN.jpg with their original bytes kept for comparison.
class RunFolder {
public:
    explicit RunFolder(int count) : RunFolder(Photos(count)) {}

    explicit RunFolder(const std::vector<Bytes>& photos)
    {
        EXPECT_TRUE(dir_.isValid());
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const QString path = PathOf(static_cast<int>(i) + 1);
            WriteAll(path, photos[i]);
            original_.push_back(ReadAll(path));
        }
        listing_ = tolvane::ListPhotos(dir_.path() + u'/');
        EXPECT_EQ(listing_.photos.size(), photos.size());
    }

    QString PathOf(int number) const { return dir_.filePath(QStringLiteral("p%1.jpg").arg(number)); }
    bool Unchanged(int number) const { return ReadAll(PathOf(number)) == original_[number - 1]; }
    bool RenderedAlone(int number) const
    {
        const QByteArray& before = original_[number - 1];
        const Bytes expected = tolvane::RenderPhoto(Bytes(before.begin(), before.end()), 160);
        return ReadAll(PathOf(number)) ==
               QByteArray(reinterpret_cast<const char*>(expected.data()), static_cast<qsizetype>(expected.size()));
    }

    tolvane::RunResult Run(Recorder& recorder, int workers, const std::atomic<bool>* cancel = nullptr,
                           std::size_t memoryBudget = 0)
    {
        tolvane::RunOptions options;
        options.workers = workers;
        options.cancel = cancel;
        options.memoryBudget = memoryBudget;
        return Run(recorder, options);
    }
    tolvane::RunResult Run(Recorder& recorder, const tolvane::RunOptions& options)
    {
        return tolvane::RunResize(listing_.folder, listing_.photos, 160, recorder, options);
    }
    qint64 OriginalSize(int number) const { return original_[number - 1].size(); }

private:
    static std::vector<Bytes> Photos(int count)
    {
        std::vector<Bytes> photos;
        for (int i = 1; i <= count; ++i)
            photos.push_back(MakePhoto(200 + 10 * i, 150, i));
        return photos;
    }

    QTemporaryDir dir_;
    std::vector<QByteArray> original_;
    tolvane::PhotoListing listing_;
};

TEST(ResizeRun, WritesEveryPhotoInListOrderWhateverTheWorkers)
{
    for (const int workers : {1, 2, 5}) {
        SCOPED_TRACE(workers);
        RunFolder folder(6);
        Recorder recorder;
        const tolvane::RunResult result = folder.Run(recorder, workers);
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(result.written, 6u);
        std::vector<Event> expected;
        for (std::size_t i = 0; i < 6; ++i) {
            expected.push_back({'T', i});
            expected.push_back({'W', i});
        }
        EXPECT_EQ(recorder.events, expected);
        for (int i = 1; i <= 6; ++i) {
            const Bytes bytes = [&] {
                const QByteArray data = ReadAll(folder.PathOf(i));
                return Bytes(data.begin(), data.end());
            }();
            const tolvane::JpegHeader header = tolvane::ReadJpegHeader(bytes);
            EXPECT_EQ(header.width, 160) << i;
        }
    }
}

TEST(ResizeRun, EmptyListTouchesNothingAndTellsNothing)
{
    Recorder recorder;
    const tolvane::RunResult result = tolvane::RunResize(QString(), {}, 800, recorder);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.written, 0u);
    EXPECT_TRUE(recorder.events.empty());
}

// Photo 2 cannot be written; photos 3 to 6 are rendered ahead meanwhile but must stay
// untouched, and the failure is the one of photo 2.
TEST(ResizeRun, FailureStopsTheRunEvenWithLaterPhotosAlreadyEncoded)
{
    RunFolder folder(6);
    ASSERT_TRUE(QFile::setPermissions(folder.PathOf(2), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    struct Writable { // else Windows keeps the read-only file, and its folder, after the test
        QString path;
        ~Writable() { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner); }
    } writable{folder.PathOf(2)};
    Recorder recorder;
    // Give the workers time to finish photos 3 to 6 before photo 2 is committed.
    recorder.onTurn = [](std::size_t index) {
        if (index == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    const tolvane::RunResult result = folder.Run(recorder, 8);

    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failedIndex, 1u);
    EXPECT_EQ(result.written, 1u);
    EXPECT_EQ(result.failure->kind, tolvane::FailureKind::FileCreate);
    EXPECT_EQ(tolvane::FailureText(*result.failure),
              QStringLiteral("ファイル \"%1\". %2 を作成できません")
                  .arg(QDir::toNativeSeparators(QDir(folder.PathOf(2)).absolutePath()),
                       tolvane::SystemErrorText(kAccessDenied)));
    EXPECT_EQ(recorder.events, (std::vector<Event>{{'T', 0}, {'W', 0}, {'T', 1}}));
    EXPECT_FALSE(folder.Unchanged(1));
    for (int i = 2; i <= 6; ++i)
        EXPECT_TRUE(folder.Unchanged(i)) << "photo " << i;
}

TEST(ResizeRun, PhotoDeletedAfterListingStopsTheRunThere)
{
    RunFolder folder(3);
    ASSERT_TRUE(QFile::remove(folder.PathOf(2)));
    Recorder recorder;
    const tolvane::RunResult result = folder.Run(recorder, 2);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failedIndex, 1u);
    EXPECT_EQ(result.failure->kind, tolvane::FailureKind::FileOpen);
    EXPECT_EQ(result.failure->path, QDir(folder.PathOf(2)).absolutePath());
    EXPECT_FALSE(folder.Unchanged(1));
    EXPECT_TRUE(folder.Unchanged(3));
}

// The folder is opened once, when the run starts; one that is gone by then fails at
// the first photo as that photo's file-open failure.
TEST(ResizeRun, FolderGoneBeforeTheRunFailsAtTheFirstPhoto)
{
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("photos"));
    ASSERT_TRUE(QDir().mkpath(path));
    WriteAll(path + QStringLiteral("/a.jpg"), MakePhoto(40, 30, 1));
    const tolvane::PhotoListing listing = tolvane::ListPhotos(path + u'/');
    ASSERT_EQ(listing.photos.size(), 1u);
    ASSERT_TRUE(QDir(path).removeRecursively());

    Recorder recorder;
    const tolvane::RunResult result = tolvane::RunResize(listing.folder, listing.photos, 160, recorder);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failedIndex, 0u);
#ifdef _WIN32
    // Whichever of the missing-file codes the system gives for the folder.
    const QString text = tolvane::FailureText(*result.failure);
    EXPECT_TRUE(text.startsWith(QStringLiteral("ファイル \"%1\\a.jpg\". ").arg(QDir::toNativeSeparators(path))) &&
                text.endsWith(QStringLiteral(" は開けません")))
        << text.toStdString();
#else
    EXPECT_EQ(
        tolvane::FailureText(*result.failure),
        QStringLiteral("ファイル \"%1/a.jpg\". そのようなファイルやディレクトリはありません は開けません").arg(path));
#endif
    EXPECT_EQ(recorder.events, (std::vector<Event>{{'T', 0}}));
}

// A cancel request (the window closing) lets the photo being written finish and
// touches nothing after it.
TEST(ResizeRun, CancelStopsAfterThePhotoBeingWritten)
{
    RunFolder folder(5);
    std::atomic<bool> cancel{false};
    Recorder recorder;
    recorder.onWritten = [&](std::size_t index) {
        if (index == 1)
            cancel = true;
    };
    const tolvane::RunResult result = folder.Run(recorder, 2, &cancel);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.written, 2u);
    EXPECT_FALSE(folder.Unchanged(1));
    EXPECT_FALSE(folder.Unchanged(2));
    for (int i = 3; i <= 5; ++i)
        EXPECT_TRUE(folder.Unchanged(i)) << "photo " << i;
}

// The sizes a run reports are those of the photos it wrote, before and after.
TEST(ResizeRun, CountsTheBytesOfThePhotosWrittenOnly)
{
    RunFolder folder(4);
    Recorder recorder;
    std::atomic<bool> cancel{false};
    recorder.onWritten = [&](std::size_t index) { cancel = index == 2; };
    const tolvane::RunResult result = folder.Run(recorder, 2, &cancel);
    ASSERT_EQ(result.written, 3u);
    std::uint64_t before = 0, after = 0;
    for (int i = 1; i <= 3; ++i) {
        before += static_cast<std::uint64_t>(folder.OriginalSize(i));
        after += static_cast<std::uint64_t>(QFileInfo(folder.PathOf(i)).size());
    }
    EXPECT_EQ(result.bytesBefore, before);
    EXPECT_EQ(result.bytesAfter, after);
    EXPECT_EQ(result.originalsInTrash, tolvane::RunOptions{}.trash); // on by default where a trash exists
}

// While held, a run writes nothing, not even its last photo, so it cannot end; let go it
// goes on, and a cancel while held ends it with nothing more written.
TEST(ResizeRun, AHoldStopsEveryWriteUntilItIsLetGo)
{
    for (const bool cancelWhileHeld : {false, true}) {
        SCOPED_TRACE(cancelWhileHeld);
        RunFolder folder(4);
        std::atomic<bool> hold{false}, cancel{false}, ended{false};
        std::atomic<std::size_t> written{0};
        Recorder recorder;
        recorder.onWritten = [&](std::size_t index) {
            written = index + 1;
            if (index == 1)
                hold = true;
        };
        tolvane::RunOptions options;
        options.workers = 2;
        options.hold = &hold;
        options.cancel = &cancel;
        tolvane::RunResult result;
        std::thread run([&] {
            result = folder.Run(recorder, options);
            ended = true;
        });
        while (!hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(written.load(), 2u);
        EXPECT_FALSE(ended.load());
        for (int i = 3; i <= 4; ++i)
            EXPECT_TRUE(folder.Unchanged(i)) << "photo " << i;
        if (cancelWhileHeld)
            cancel = true;
        else
            hold = false;
        run.join();
        EXPECT_EQ(result.written, cancelWhileHeld ? 2u : 4u);
        EXPECT_EQ(result.cancelled, cancelWhileHeld);
        EXPECT_EQ(folder.Unchanged(4), cancelWhileHeld);
    }
}

// Progressive photos hold all their coefficients while decoded. Under a budget that
// holds one of them at a time, four workers still write each as it renders alone; a
// photo that needs more than the whole budget stops the run with the memory failure.
TEST(ResizeRun, PhotosWaitForTheMemoryBudgetAndOneTooBigForItFails)
{
    const auto progressive = [](int side) {
        return tolvane::test::MakeJpeg({.width = side, .height = side, .progressive = true});
    };
    RunFolder folder({progressive(1024), progressive(1000), progressive(1024), progressive(1008), progressive(2048),
                      MakePhoto(200, 150, 6)});
    Recorder recorder;
    const tolvane::RunResult result = folder.Run(recorder, 4, nullptr, std::size_t{16} << 20);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failedIndex, 4u);
    EXPECT_EQ(tolvane::FailureText(*result.failure), QStringLiteral("メモリが足りません"));
    EXPECT_EQ(result.failure->path, QDir(folder.PathOf(5)).absolutePath());
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(folder.RenderedAlone(i)) << "photo " << i;
    EXPECT_TRUE(folder.Unchanged(5));
    EXPECT_TRUE(folder.Unchanged(6));
}

// A photo's file counts against the memory budget beside its decode: photos with
// large metadata wait for each other, and one whose file alone is more than the
// whole budget fails with the memory failure, unread.
TEST(ResizeRun, PhotoFilesCountAgainstTheMemoryBudget)
{
    const auto withMetadata = [](int mebibytes, int seed) {
        const tolvane::test::Segment xmp{0xE1, Bytes(65533, static_cast<std::uint8_t>(seed))};
        return tolvane::test::MakeJpeg(
            {.width = 200, .height = 150, .segments = std::vector(static_cast<std::size_t>(mebibytes) * 16, xmp)});
    };
    RunFolder folder(
        {withMetadata(10, 1), withMetadata(10, 2), withMetadata(10, 3), withMetadata(30, 4), MakePhoto(200, 150, 5)});
    Recorder recorder;
    const tolvane::RunResult result = folder.Run(recorder, 4, nullptr, std::size_t{24} << 20);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failedIndex, 3u);
    EXPECT_EQ(tolvane::FailureText(*result.failure), QStringLiteral("メモリが足りません"));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(folder.RenderedAlone(i)) << "photo " << i;
    EXPECT_TRUE(folder.Unchanged(4));
    EXPECT_TRUE(folder.Unchanged(5));
}

// Distinct profiles on many photos, crafted ones among them, on several workers: each
// photo comes out as it would alone (converted, or as if it had no profile), though
// the run keeps only the latest conversions.
TEST(ResizeRun, PhotosWithDistinctProfilesComeOutAsEachWouldAlone)
{
    const std::vector<tolvane::test::CraftedProfile> crafted = tolvane::test::CraftedProfiles();
    std::vector<Bytes> photos;
    for (int i = 0; i < 40; ++i) {
        tolvane::test::JpegRecipe recipe{.width = 64 + i, .height = 48};
        if (i % 5 == 4) {
            const tolvane::test::CraftedProfile& profile = crafted[static_cast<std::size_t>(i / 5) % crafted.size()];
            recipe.components = profile.components;
            recipe.iccProfile = profile.profile;
        } else {
            recipe.iccProfile = tolvane::test::DisplayP3Icc(
                tolvane::test::SrgbCurveData(), false, {{"cprt", tolvane::test::TextData(std::to_string(i).c_str())}});
        }
        photos.push_back(tolvane::test::MakeJpeg(recipe));
    }
    RunFolder folder(photos);
    Recorder recorder;
    const tolvane::RunResult result = folder.Run(recorder, 4);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.written, photos.size());
    for (int i = 1; i <= static_cast<int>(photos.size()); ++i)
        EXPECT_TRUE(folder.RenderedAlone(i)) << "photo " << i;
}

#ifndef _WIN32
// Two names of the folder that lead to one file (links to a photo kept elsewhere): the
// file is written once, from what it held, and both names count as written.
TEST(ResizeRun, FileReachedThroughTwoNamesIsWrittenOnce)
{
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        QTemporaryDir root;
        const QString kept = root.filePath(QStringLiteral("kept.jpg"));
        const Bytes original = MakePhoto(300, 200, 1);
        WriteAll(kept, original);
        const QString photos = root.filePath(QStringLiteral("photos"));
        ASSERT_TRUE(QDir().mkpath(photos));
        for (const char* name : {"/a.jpg", "/b.jpg"})
            ASSERT_EQ(symlink("../kept.jpg", QFile::encodeName(photos + QLatin1String(name)).constData()), 0);
        WriteAll(photos + QStringLiteral("/c.jpg"), MakePhoto(200, 150, 2));
        const tolvane::PhotoListing listing = tolvane::ListPhotos(photos + u'/');
        ASSERT_EQ(listing.photos.size(), 3u);

        Recorder recorder;
        tolvane::RunOptions options;
        options.workers = workers;
        const tolvane::RunResult result = tolvane::RunResize(listing.folder, listing.photos, 160, recorder, options);
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(result.written, 3u);
        EXPECT_EQ(recorder.events, (std::vector<Event>{{'T', 0}, {'W', 0}, {'T', 1}, {'W', 1}, {'T', 2}, {'W', 2}}));
        const Bytes once = tolvane::RenderPhoto(original, 160);
        EXPECT_EQ(ReadAll(kept),
                  QByteArray(reinterpret_cast<const char*>(once.data()), static_cast<qsizetype>(once.size())))
            << "resized once";
        EXPECT_TRUE(QFileInfo(photos + QStringLiteral("/b.jpg")).isSymLink());
    }
}
#endif

// A stop reaches into the decode of the photo whose turn it is: here one of tens of
// seconds (65500 × 65500 pixels of gray), which nothing of is written.
TEST(ResizeRun, CancelStopsThePhotoBeingDecoded)
{
    const Bytes huge = tolvane::test::ClaimingSize(
        tolvane::test::MakeJpeg({.width = 16, .height = 16, .components = 1}), 65500, 65500);
    RunFolder folder({huge, MakePhoto(200, 150, 2)});
    std::atomic<bool> cancel{false};
    Recorder recorder;
    recorder.onTurn = [&](std::size_t) { cancel = true; };
    const tolvane::RunResult result = folder.Run(recorder, 1, &cancel);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.written, 0u);
    EXPECT_TRUE(folder.Unchanged(1));
    EXPECT_TRUE(folder.Unchanged(2));
}

} // namespace
