// The resize and the gallery build run on the same workers, decodes and memory budget:
// what that engine promises holds on both roads, whatever the number of workers.

#include "Errors.h"
#include "TestJpeg.h"
#include "decode/Jpeg.h"
#include "files/PhotoList.h"
#include "gallery/Gallery.h"
#include "gallery/GalleryImage.h"
#include "run/ResizeRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the bytes so they compare directly with file contents read through QFile.
QByteArray AsBytes(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Forwards PhotoTurn to an optional callback so a test can act at the moment a photo's turn
// begins; PhotoWritten is ignored.
class NoteTurns : public RunObserver {
public:
    std::function<void(std::size_t)> onTurn;
    void PhotoTurn(std::size_t index) override
    {
        if (onTurn)
            onTurn(index);
    }
    void PhotoWritten(std::size_t) override {}
};

// A folder p1.jpg .. pN.jpg, and a gallery's folder beside it.
class Scene {
public:
    // Writes each photo as p1.jpg upward and lists the folder; the listing must find every photo,
    // or the roads below would index the wrong files.
    explicit Scene(const std::vector<Bytes>& photos) : photos_(photos)
    {
        EXPECT_TRUE(QDir().mkpath(Folder()));
        for (std::size_t i = 0; i < photos.size(); ++i)
            test::WriteFile(EncodeName(PathOf(i)), photos[i]);
        // The trailing slash is part of the folder string ListPhotos receives.
        listing_ = ListPhotos(Folder() + u'/');
        EXPECT_EQ(listing_.photos.size(), photos.size());
    }

    QString Folder() const { return dir_.filePath(QStringLiteral("photos")); }
    QString Gallery() const { return dir_.filePath(QStringLiteral("gallery")); }
    // Indexes count from zero while file names count from one: index 2 is p3.jpg.
    QString PathOf(std::size_t i) const { return Folder() + QStringLiteral("/p%1.jpg").arg(i + 1); }
    const Bytes& Original(std::size_t i) const { return photos_[i]; }
    const PhotoListing& Listing() const { return listing_; }

    // Names beginning as the writer's temporary files do, in the photo folder and the
    // gallery's folders.
    QStringList Leftovers() const
    {
        // The two excluded names are the gallery's own marker and lock files, which a run may
        // leave; any other ".tolvane-" file is an unfinished temporary one.
        QStringList found;
        for (const QString& folder :
             {Folder(), Gallery(), Gallery() + QStringLiteral("/thumbs"), Gallery() + QStringLiteral("/photos")}) {
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
                if (name.startsWith(QStringLiteral(".tolvane-")) && name != QStringLiteral(".tolvane-gallery") &&
                    name != QStringLiteral(".tolvane-lock"))
                    found << folder + u'/' + name;
        }
        return found;
    }

private:
    // The temporary directory is removed with the Scene, so each loop iteration starts from empty
    // folders.
    QTemporaryDir dir_;
    std::vector<Bytes> photos_;
    PhotoListing listing_;
};

struct Outcome {
    RunResult run;
    // Always empty for the resize road, which has no skipped list.
    std::vector<Failure> skipped; // the gallery's photos left out
};

// One road through the engine, and how it shows a photo's result.
struct Road {
    const char* name;
    bool stopsAtFailure; // the resize stops; the gallery leaves the photo out
    // The next three fields are function pointers: run drives the road, madeAsAlone checks a
    // photo's output against the same photo rendered with no other photo or worker involved, and
    // untouched checks that nothing was written for it.
    Outcome (*run)(const Scene&, const RunOptions&, RunObserver&);
    bool (*madeAsAlone)(const Scene&, std::size_t);
    bool (*untouched)(const Scene&, std::size_t);
};

const Road kRoads[] = {
    {"resize", true,
     [](const Scene& s, const RunOptions& options, RunObserver& observer) {
         // The resize overwrites the photos in their own folder at 160 pixels, so madeAsAlone
         // reads them back from PathOf.
         return Outcome{RunResize(s.Listing().folder, s.Listing().photos, 160, observer, options), {}};
     },
     [](const Scene& s, std::size_t i) { return Contents(s.PathOf(i)) == AsBytes(RenderPhoto(s.Original(i), 160)); },
     [](const Scene& s, std::size_t i) { return Contents(s.PathOf(i)) == AsBytes(s.Original(i)); }},
    {"gallery", false,
     [](const Scene& s, const RunOptions& options, RunObserver& observer) {
         GalleryOptions gallery;
         gallery.run = options;
         const GalleryResult result =
             BuildGallery(s.Listing().folder, s.Listing().photos, s.Gallery(), observer, gallery);
         return Outcome{result.run, result.skipped};
     },
     [](const Scene& s, std::size_t i) {
         // The gallery writes a 160 thumbnail and an 800 copy; both must match a lone decode byte
         // for byte.
         const GalleryImages images = DecodeGalleryImages(s.Original(i), 160, 800);
         const QString name = QStringLiteral("/p%1.jpg").arg(i + 1);
         return Contents(s.Gallery() + QStringLiteral("/thumbs") + name) == AsBytes(EncodeJpeg(images.thumbnail)) &&
                Contents(s.Gallery() + QStringLiteral("/photos") + name) == AsBytes(EncodeJpeg(images.copy));
     },
     [](const Scene& s, std::size_t i) {
         // A missing file reads as an empty array in Contents, so absence is checked with exists
         // rather than by comparing contents.
         return !QFile::exists(s.Gallery() + QStringLiteral("/thumbs/p%1.jpg").arg(i + 1)) &&
                Contents(s.PathOf(i)) == AsBytes(s.Original(i));
     }},
};

Bytes Progressive(int side)
{
    return test::MakeJpeg({.width = side, .height = side, .progressive = true});
}

Bytes Small(int seed)
{
    // Each seed gives a different width, so no two small photos are identical.
    return test::MakeJpeg({.width = 120 + seed, .height = 90});
}

TEST(BothRuns, ACancelReachesIntoTheDecodeOfALargeProgressivePhoto)
{
    // 400 scans over 36 megapixels: seconds of work in libjpeg's reading of the scans,
    // before a single row comes out.
    const Bytes large = test::ClaimingSize(
        test::MakeJpeg({.width = 16, .height = 16, .components = 1, .progressive = true, .scans = 400}), 6000, 6000);
    for (const Road& road : kRoads) {
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(std::string(road.name) + ", workers " + std::to_string(workers));
            const Scene scene({large, Small(1), Small(2)});
            std::atomic<bool> cancel{false};
            NoteTurns observer;
            // Cancel is raised at the first turn, which may be the large photo's, so the cancel
            // must reach into a decode already under way.
            observer.onTurn = [&](std::size_t) { cancel = true; };
            const Outcome outcome = road.run(scene, {.workers = workers, .cancel = &cancel}, observer);
            EXPECT_TRUE(outcome.run.cancelled);
            EXPECT_FALSE(outcome.run.failure);
            // A cancelled decode must not be reported as a failure or a skipped photo.
            EXPECT_TRUE(outcome.skipped.empty()) << "a stopped decode is no photo left out";
            EXPECT_EQ(outcome.run.written, 0U);
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_TRUE(road.untouched(scene, i)) << "photo " << i + 1;
            EXPECT_EQ(scene.Leftovers(), QStringList());
        }
    }
}

// Progressive photos hold all their coefficients while decoded; a budget of 16 MiB holds
// one of these at a time, and not the third at all.
TEST(BothRuns, PhotosWaitForATinyMemoryBudgetAndOneTooBigForItIsRefused)
{
    const std::vector<Bytes> photos{Progressive(1024), Progressive(1000), Progressive(2048), Small(4)};
    for (const Road& road : kRoads) {
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(std::string(road.name) + ", workers " + std::to_string(workers));
            const Scene scene(photos);
            NoteTurns observer;
            const Outcome outcome =
                road.run(scene, {.workers = workers, .memoryBudget = std::size_t{16} << 20}, observer);
            EXPECT_TRUE(road.madeAsAlone(scene, 0));
            EXPECT_TRUE(road.madeAsAlone(scene, 1));
            EXPECT_TRUE(road.untouched(scene, 2));
            // The resize reports its refusal as the run's failure; the gallery must have skipped
            // exactly one photo, or refused stays empty and the assert fails.
            const std::optional<Failure> refused =
                road.stopsAtFailure ? outcome.run.failure
                                    : (outcome.skipped.size() == 1 ? std::optional(outcome.skipped[0]) : std::nullopt);
            ASSERT_TRUE(refused);
            // The text must be the out-of-memory message, not some other failure.
            EXPECT_EQ(FailureText(*refused), QStringLiteral("メモリが足りません"));
            EXPECT_EQ(refused->path, QDir(scene.PathOf(2)).absolutePath());
            // The resize stops at the refused third photo, so the fourth stays untouched; the
            // gallery goes on, makes the fourth and reports no run failure.
            if (road.stopsAtFailure) {
                EXPECT_EQ(outcome.run.failedIndex, 2U);
                EXPECT_TRUE(road.untouched(scene, 3));
            } else {
                EXPECT_FALSE(outcome.run.failure);
                EXPECT_TRUE(road.madeAsAlone(scene, 3));
            }
            // No temporary file may survive a refusal or a wait for memory.
            EXPECT_EQ(scene.Leftovers(), QStringList());
        }
    }
}

} // namespace
} // namespace tolvane
