#include "gallery/Gallery.h"

#include "decode/Jpeg.h"
#include "files/PhotoFile.h"
#include "gallery/GalleryImage.h"
#include "gallery/GalleryManifest.h"
#include "gallery/GalleryMetadata.h"
#include "gallery/GalleryModel.h"
#include "gallery/GalleryNames.h"
#include "gallery/GalleryOutput.h"
#include "gallery/GalleryPages.h"
#include "run/OrderedWorkers.h"
#include "run/RunShare.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <optional>
#include <vector>

namespace tolvane {
namespace {

SourceState StateOf(const QString& folder, const PhotoEntry& photo)
{
    const std::optional<PhotoStamp> stamp = StampOf(folder, photo);
    if (!stamp)
        return {};
    return {stamp->size, stamp->modified};
}

// The images by kGalleryImages' order: thumbnail, copy, and each at 2×. A 2× image of
// the 1× size is not encoded: there is no file for it.
struct Rendered {
    Bytes images[kGalleryImages];
    PixelSize sizes[kGalleryImages];
    PhotoMetadata metadata;
    Bytes original; // the photo's bytes as read, when the gallery keeps a copy
    std::exception_ptr failure;
};

constexpr GalleryPart kImageParts[kGalleryImages] = {GalleryPart::Thumbs, GalleryPart::Photos, GalleryPart::Thumbs2x,
                                                     GalleryPart::Photos2x};

bool HasFile(std::size_t image, const PixelSize (&sizes)[kGalleryImages])
{
    return image < 2 || sizes[image] != sizes[image - 2];
}

Rendered Render(const RunShare& share, const PhotoEntry& photo, const GalleryOptions& options,
                const DecodeOptions& decode, PhotoBuffer& original)
{
    Rendered result;
    try {
        MemoryBudget::Reservation held;
        ReadReserved(share.handle, share.folder, photo, original, decode, held);
        // From the bytes already read: the file is not opened twice.
        result.metadata = ReadPhotoMetadata(original.bytes());
        DecodeOptions reserved = decode;
        reserved.held = &held;
        GalleryImages images = DecodeGalleryImages(original.bytes(), options.thumbSide, options.copySide, reserved);
        if (options.originals == GalleryOriginals::Copy)
            result.original.assign(original.bytes().begin(), original.bytes().end());
        original.Trim();
        for (std::size_t k = 0; k < kGalleryImages; ++k)
            result.sizes[k] = images.Of(k).size;
        for (std::size_t k = 0; k < kGalleryImages; ++k) {
            if (HasFile(k, result.sizes))
                result.images[k] = EncodeJpeg(images.Of(k));
            images.Of(k) = {};
        }
    } catch (...) {
        result.failure = std::current_exception();
    }
    original.Trim();
    return result;
}

bool Cancelled(const GalleryOptions& options)
{
    return options.run.cancel != nullptr && options.run.cancel->load();
}

QString FolderTitle(const QString& photoFolder)
{
    const QString canonical = QFileInfo(photoFolder.isEmpty() ? QStringLiteral(".") : photoFolder).canonicalFilePath();
    const QString name = QFileInfo(canonical).fileName();
    return name.isEmpty() ? canonical : name;
}

using Made = std::vector<std::optional<ManifestEntry>>; // by photo: what its images are, once they are

// After a stop: the manifest records the images made so far, and keeps every old entry
// they did not replace, so the next run redoes none of those and still knows every file
// of ours. Pages stay as the last complete run left them. Best effort: without it, the
// next run only does more work.
void Remember(GalleryOutput& output, const Made& made, const Manifest& old)
{
    Manifest now;
    QSet<QString> outputs;
    for (const std::optional<ManifestEntry>& entry : made) {
        if (entry) {
            now.push_back(*entry);
            outputs.insert(OutputKey(entry->output));
        }
    }
    for (const ManifestEntry& entry : old)
        if (!outputs.contains(OutputKey(entry.output)))
            now.push_back(entry);
    try {
        output.Sync();
        output.Update(GalleryPart::Top, QString::fromLatin1(kGalleryMarker), FormatManifest(now));
    } catch (...) {
    }
}

void Fail(GalleryResult& result, std::exception_ptr failure, std::size_t index, const QString& path)
{
    result.run.failure = FailureOf(failure);
    if (result.run.failure->path.isEmpty())
        result.run.failure->path = path;
    result.run.failedIndex = index;
}

} // namespace

GalleryResult BuildGallery(const QString& photoFolder, const PhotoList& photos, const QString& outputFolder,
                           RunObserver& observer, const GalleryOptions& options)
{
    GalleryResult result;
    std::optional<GalleryOutput> output;
    try {
        output.emplace(photoFolder, outputFolder);
    } catch (...) {
        Fail(result, std::current_exception(), photos.size(), QDir::cleanPath(QDir(outputFolder).absolutePath()));
        return result;
    }

    const Manifest old = ParseManifest(output->Marker());
    QHash<QString, const ManifestEntry*> oldByOutput;
    for (const ManifestEntry& entry : old)
        oldByOutput.insert(OutputKey(entry.output), &entry);

    const std::vector<QString> names = OutputNames(photos);
    std::vector<SourceState> states(photos.size());
    Made made(photos.size());
    std::vector<std::size_t> jobs;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        states[i] = StateOf(photoFolder, photos[i]);
        const ManifestEntry* entry = oldByOutput.value(OutputKey(names[i]));
        const bool current =
            entry && entry->diskName == NameBytes(photos[i].diskName) && entry->output == names[i] &&
            entry->imageFormat == kGalleryImageFormat && entry->thumbSide == options.thumbSide &&
            entry->copySide == options.copySide && entry->source == states[i] && states[i].size >= 0 &&
            output->Exists(GalleryPart::Thumbs, names[i]) && output->Exists(GalleryPart::Photos, names[i]) &&
            (entry->thumbnail2x == entry->thumbnail || output->Exists(GalleryPart::Thumbs2x, names[i])) &&
            (entry->copy2x == entry->copy || output->Exists(GalleryPart::Photos2x, names[i])) &&
            (options.originals != GalleryOriginals::Copy || output->Exists(GalleryPart::Originals, names[i]));
        if (current)
            made[i] = *entry;
        else
            jobs.push_back(i);
    }

    {
        RunShare share(photoFolder, options.run);
        const DecodeOptions decode = share.Decode(options.run.cancel);
        std::optional<OrderedWorkers<Rendered, PhotoBuffer>> queue;
        if (!jobs.empty()) {
            queue.emplace(jobs.size(), share.Workers(jobs.size()), options.run.cancel,
                          [&](std::size_t job, PhotoBuffer& original, const std::atomic<bool>& stop) {
                              DecodeOptions ahead = decode;
                              ahead.cancel = &stop;
                              return Render(share, photos[jobs[job]], options, ahead, original);
                          });
            if (queue->Workers() == 0) {
                Fail(result, std::make_exception_ptr(EOutOfResources()), jobs[0],
                     DisplayPhotoPath(photoFolder, photos[jobs[0]]));
                return result;
            }
        }
        std::size_t nextJob = 0;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (Cancelled(options)) {
                result.run.cancelled = true;
                Remember(*output, made, old);
                return result;
            }
            observer.PhotoTurn(i);
            if (nextJob < jobs.size() && jobs[nextJob] == i) {
                ++nextJob;
                const Rendered done = queue->Take();
                // A decode the cancel stopped comes back as a failure: no photo to leave out.
                if (done.failure && Cancelled(options)) {
                    result.run.cancelled = true;
                    Remember(*output, made, old);
                    return result;
                }
                if (options.run.afterRender)
                    options.run.afterRender(i);
                if (done.failure) {
                    // A gallery is no rewrite in place: one photo that cannot be read
                    // costs only its own place in it.
                    Failure& skipped = result.skipped.emplace_back(FailureOf(done.failure));
                    skipped.path = DisplayPhotoPath(photoFolder, photos[i]);
                    ++result.run.written;
                    continue;
                }
                GalleryPart part = GalleryPart::Thumbs;
                try {
                    const bool hadFiles = oldByOutput.contains(OutputKey(names[i]));
                    for (std::size_t k = 0; k < kGalleryImages; ++k) {
                        part = kImageParts[k];
                        const Bytes& image = done.images[k];
                        if (HasFile(k, done.sizes)) {
                            output->Write(part, names[i], {reinterpret_cast<const char*>(image.data()), image.size()});
                            ++result.filesWritten;
                        } else if (hadFiles) {
                            // The photo was replaced by a smaller one: its old 2× image goes.
                            result.filesRemoved += output->Remove(part, names[i]) ? 1 : 0;
                        }
                    }
                    if (options.originals == GalleryOriginals::Copy) {
                        part = GalleryPart::Originals;
                        output->Write(part, names[i],
                                      {reinterpret_cast<const char*>(done.original.data()), done.original.size()});
                        ++result.filesWritten;
                    }
                } catch (...) {
                    Fail(result, std::current_exception(), i, output->Path(part, names[i]));
                    Remember(*output, made, old);
                    return result;
                }
                made[i] = ManifestEntry{NameBytes(photos[i].diskName),
                                        names[i],
                                        states[i],
                                        kGalleryImageFormat,
                                        options.thumbSide,
                                        options.copySide,
                                        done.sizes[0],
                                        done.sizes[1],
                                        done.sizes[2],
                                        done.sizes[3],
                                        done.metadata.caption,
                                        done.metadata.taken};
                ++result.decoded;
            }
            ++result.run.written;
            observer.PhotoWritten(i);
        }
    }
    if (Cancelled(options)) {
        result.run.cancelled = true;
        Remember(*output, made, old);
        return result;
    }

    // From a page in pages/ up to the gallery's folder, then to the photos' folder.
    const QString photoFolderPath = photoFolder.isEmpty() ? QStringLiteral(".") : photoFolder;
    const QString photosFromGallery =
        options.originals == GalleryOriginals::Link
            ? RelativeFolderLink(QFileInfo(output->Path(GalleryPart::Top)).canonicalFilePath(),
                                 QFileInfo(photoFolderPath).canonicalFilePath())
            : QString();
    GalleryPageModel model;
    model.title = options.title.isEmpty() ? FolderTitle(photoFolder) : options.title;
    model.intervalMs = options.intervalMs;
    Manifest now;
    QSet<QString> kept;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (!made[i])
            continue;
        GalleryPageEntry& entry =
            model.photos.emplace_back(DisplayName(made[i]->diskName), names[i], made[i]->thumbnail, made[i]->copy);
        entry.thumbnail2x = made[i]->thumbnail2x;
        entry.copy2x = made[i]->copy2x;
        entry.caption = made[i]->caption;
        entry.taken = made[i]->taken;
        if (options.originals == GalleryOriginals::Link)
            entry.original = OriginalLink(photosFromGallery, made[i]->diskName);
        else if (options.originals == GalleryOriginals::Copy)
            entry.original = QStringLiteral("../originals/") + PercentEncoded(names[i]);
        now.push_back(*made[i]);
        kept.insert(OutputKey(names[i]));
    }
    OrderPhotos(model.photos, options.order);

    GalleryPart part = GalleryPart::Top; // the file being written or removed, for the message
    QString name;
    try {
        auto update = [&](GalleryPart in, const QString& file, const QByteArray& bytes) {
            part = in;
            name = file;
            if (output->Update(in, file, bytes))
                ++result.filesWritten;
        };
        for (std::size_t k = 0; k < model.photos.size(); ++k) {
            const QString page = model.photos[k].output + QStringLiteral(".html");
            update(GalleryPart::Pages, page, PhotoPage(model, k));
            update(GalleryPart::Show, page, ShowPage(model, k));
        }
        update(GalleryPart::Top, QStringLiteral("gallery.css"), GalleryStylesheet());
        update(GalleryPart::Top, QStringLiteral("gallery.js"), GalleryScript());
        update(GalleryPart::Top, QStringLiteral("list.js"), ListScript(model));
        update(GalleryPart::Top, QStringLiteral("slideshow.html"), SlideshowPage(model));
        update(GalleryPart::Top, QStringLiteral("index.html"), IndexPage(model));

        // Only what the last manifest says we made, and only what no photo uses now.
        for (const ManifestEntry& entry : old) {
            if (kept.contains(OutputKey(entry.output)))
                continue;
            const QString page = entry.output + QStringLiteral(".html");
            for (const auto& [in, file] :
                 {std::pair{GalleryPart::Thumbs, entry.output}, std::pair{GalleryPart::Photos, entry.output},
                  std::pair{GalleryPart::Thumbs2x, entry.output}, std::pair{GalleryPart::Photos2x, entry.output},
                  std::pair{GalleryPart::Originals, entry.output}, std::pair{GalleryPart::Pages, page},
                  std::pair{GalleryPart::Show, page}}) {
                part = in;
                name = file;
                result.filesRemoved += output->Remove(in, file) ? 1 : 0;
            }
        }
        // Copies of originals no longer asked for, by the names the last manifest recorded.
        if (options.originals != GalleryOriginals::Copy) {
            for (const ManifestEntry& entry : now) {
                if (!oldByOutput.contains(OutputKey(entry.output)))
                    continue;
                part = GalleryPart::Originals;
                name = entry.output;
                result.filesRemoved += output->Remove(part, name) ? 1 : 0;
            }
        }
        part = GalleryPart::Top;
        name.clear();
        result.filesRemoved += output->RemoveLeftovers();

        const QByteArray manifest = FormatManifest(now);
        if (output->Marker() != manifest) {
            output->Sync();
            update(GalleryPart::Top, QString::fromLatin1(kGalleryMarker), manifest);
        }
    } catch (...) {
        Fail(result, std::current_exception(), photos.size(), output->Path(part, name));
    }
    return result;
}

} // namespace tolvane
