/*
 * Builds a static web gallery from a tree of albums in two phases. BuildGallery first compares
 * each photo with the manifest held in the output's marker and queues only the photos whose source
 * or images changed. OrderedWorkers renders those in parallel through Render, while the main loop
 * takes the results in index order, writes each photo's images and records its ManifestEntry in
 * made. It then works out which albums are shown, fills one GalleryPageModel per shown album,
 * writes the pages, removes the files and album folders the old manifest names but nothing uses
 * now, and writes the new manifest last. Every stop before the end goes through Remember, which
 * merges made with the old manifest.
 */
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

#include <algorithm>
#include <optional>
#include <vector>

namespace tolvane {
namespace {

// Returns a default SourceState when the photo's stamp cannot be read; it is taken before
// rendering, so the manifest records the state seen at the check.
SourceState StateOf(const FolderHandle& folder, const PhotoEntry& photo)
{
    const std::optional<PhotoStamp> stamp = StampIn(folder, photo);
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
    // Set in place of the images when anything in Render throws, so the exception reaches the main
    // loop through Take rather than escaping the worker.
    std::exception_ptr failure;
};

// Maps each image index to the part it is written to; index k+2 is the 2× of index k, which
// HasFile relies on.
constexpr GalleryPart kImageParts[kGalleryImages] = {GalleryPart::Thumbs, GalleryPart::Photos, GalleryPart::Thumbs2x,
                                                     GalleryPart::Photos2x};

bool HasFile(std::size_t image, const PixelSize (&sizes)[kGalleryImages])
{
    // Images 0 and 1 always get a file, and a 2× image gets one only when its size differs from
    // the 1× image two places before. For example, a thumbnail of 160×120 whose 2× is also 160×120
    // gives HasFile(2) false.
    return image < 2 || sizes[image] != sizes[image - 2];
}

// Runs on a worker. It reads the photo into original under a memory reservation and takes the
// metadata and all four decoded images from those bytes, then encodes only the images that get
// files.
Rendered Render(const FolderHandle& folder, const QString& folderPath, const PhotoEntry& photo,
                const GalleryOptions& options, const DecodeOptions& decode, PhotoBuffer& original)
{
    Rendered result;
    try {
        // held lives until the end of the try block, so the reservation covers both the read and
        // the decode, which is handed the reservation through reserved.held.
        MemoryBudget::Reservation held;
        ReadReserved(folder, folderPath, photo, original, decode, held);
        // From the bytes already read: the file is not opened twice.
        result.metadata = ReadPhotoMetadata(original.bytes());
        DecodeOptions reserved = decode;
        reserved.held = &held;
        GalleryImages images = DecodeGalleryImages(original.bytes(), options.thumbSide, options.copySide, reserved);
        // The copy is taken from the read bytes before the buffer is trimmed below.
        if (options.originals == GalleryOriginals::Copy)
            result.original.assign(original.bytes().begin(), original.bytes().end());
        original.Trim();
        for (std::size_t k = 0; k < kGalleryImages; ++k)
            result.sizes[k] = images.Of(k).size;
        for (std::size_t k = 0; k < kGalleryImages; ++k) {
            if (HasFile(k, result.sizes))
                result.images[k] = EncodeJpeg(images.Of(k));
            // Each decoded image's pixels are released right after it is encoded, before the next
            // one is encoded.
            images.Of(k) = {};
        }
    } catch (...) {
        result.failure = std::current_exception();
    }
    // Trimmed again here because a throw can skip the Trim inside the try block.
    original.Trim();
    return result;
}

bool Cancelled(const GalleryOptions& options)
{
    // A null cancel pointer means the run cannot be cancelled.
    return options.run.cancel != nullptr && options.run.cancel->load();
}

QString FolderTitle(const QString& photoFolder)
{
    // canonicalFilePath resolves "." and links to the real folder, so an empty or relative folder
    // still yields a name; for a root folder the name is empty and the whole canonical path is
    // used instead.
    const QString canonical = QFileInfo(photoFolder.isEmpty() ? QStringLiteral(".") : photoFolder).canonicalFilePath();
    const QString name = QFileInfo(canonical).fileName();
    return name.isEmpty() ? canonical : name;
}

QString KeyOf(const ManifestEntry& entry)
{
    // The key combines the album's output folders with the photo's output name, the same way keys
    // are built for the current photos in BuildGallery.
    return OutputKey(entry.albumOutputs, entry.output);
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
            outputs.insert(KeyOf(*entry));
        }
    }
    // An old entry survives unless a photo made in this run now holds its key, so photos not
    // reached before the stop keep their old entries.
    for (const ManifestEntry& entry : old)
        if (!outputs.contains(KeyOf(entry)))
            now.push_back(entry);
    try {
        // The marker lives in the top folder, hence EnterAlbum({}). Sync comes before the update
        // so the images already written are on disk before the manifest names them.
        output.EnterAlbum({}, false);
        output.Sync();
        output.Update(GalleryPart::Top, QString::fromLatin1(kGalleryMarker), FormatManifest(now));
    } catch (...) {
    }
}

void Fail(GalleryResult& result, std::exception_ptr failure, std::size_t index, const QString& path)
{
    result.run.failure = FailureOf(failure);
    // A failure that carries no path of its own takes the one given here.
    if (result.run.failure->path.isEmpty())
        result.run.failure->path = path;
    // index is the photo's position, or the photo count when the failure belongs to no single
    // photo.
    result.run.failedIndex = index;
}

// Where each album's files go, and each photo's: names given among siblings, as the
// rule for names asks.
struct Places {
    std::vector<std::vector<QByteArray>> folders; // by album: NameBytes of its folders
    std::vector<std::vector<QString>> outputs;    // by album: its folders' output names
    // By album: the indices of its direct child albums, in source order.
    std::vector<std::vector<std::size_t>> children;
    std::vector<std::vector<QString>> names; // by album, by photo: OutputNames
};

Places PlacesOf(const GallerySource& source)
{
    const std::size_t count = source.albums.size();
    Places places;
    places.folders.resize(count);
    places.outputs.resize(count);
    places.children.resize(count);
    places.names.resize(count);
    // Album 0 is the top and has no parent, so the loop starts at 1.
    for (std::size_t j = 1; j < count; ++j)
        places.children[source.albums[j].parent].push_back(j);
    for (std::size_t j = 0; j < count; ++j) {
        // Photo output names are chosen within one album, so two albums may use the same name.
        places.names[j] = OutputNames(source.albums[j].photos);
        std::vector<QByteArray> siblings;
        for (const std::size_t child : places.children[j])
            siblings.push_back(NameBytes(source.albums[child].folders.back()));
        const std::vector<QString> outputs = AlbumOutputNames(siblings);
        // Each child comes after its parent: the parent's path is known.
        for (std::size_t k = 0; k < places.children[j].size(); ++k) {
            const std::size_t child = places.children[j][k];
            // A child's paths are its parent's with one component added. For example, parent
            // folders {a} and child folder b give {a, b}.
            places.folders[child] = places.folders[j];
            places.folders[child].push_back(siblings[k]);
            places.outputs[child] = places.outputs[j];
            places.outputs[child].push_back(outputs[k]);
        }
    }
    return places;
}

} // namespace

GalleryResult BuildGallery(const QString& photoFolder, const PhotoList& photos, const QString& outputFolder,
                           RunObserver& observer, const GalleryOptions& options)
{
    GallerySource source;
    // A single top album with no folders below the photo folder; its parent index 0 is never read.
    source.albums.push_back({{}, photoFolder, photos, 0});
    return BuildGallery(source, outputFolder, observer, options);
}

GalleryResult BuildGallery(const GallerySource& source, const QString& outputFolder, RunObserver& observer,
                           const GalleryOptions& options)
{
    GalleryResult result;
    // Folders that could not be listed come first in skipped, ahead of any photo left out during
    // this run.
    result.skipped = source.unread;
    // source.albums must not be empty; album 0 is the top, and its folder is the photo folder.
    const QString& photoFolder = source.albums.front().folder;
    // Every photo of the tree by one index, album after album.
    struct Item {
        std::size_t album;
        std::size_t photo;
    };
    std::vector<Item> items;
    for (std::size_t j = 0; j < source.albums.size(); ++j)
        for (std::size_t k = 0; k < source.albums[j].photos.size(); ++k)
            items.push_back({j, k});
    const std::size_t total = items.size();
    // Maps a flat index back to its album's photo through items.
    auto photoOf = [&](std::size_t i) -> const PhotoEntry& {
        return source.albums[items[i].album].photos[items[i].photo];
    };

    std::optional<GalleryOutput> output;
    try {
        // Opening the output can throw. Nothing has been written yet, so the failure carries the
        // absolute output path and the index total.
        output.emplace(photoFolder, outputFolder);
    } catch (...) {
        Fail(result, std::current_exception(), total, QDir::cleanPath(QDir(outputFolder).absolutePath()));
        return result;
    }

    // The pointers stored in oldByOutput point into old, which stays unchanged for the rest of the
    // build.
    const Manifest old = ParseManifest(output->Marker());
    QHash<QString, const ManifestEntry*> oldByOutput;
    for (const ManifestEntry& entry : old)
        oldByOutput.insert(KeyOf(entry), &entry);

    const Places places = PlacesOf(source);
    std::vector<QString> names(total);
    std::vector<QString> keys(total);
    for (std::size_t i = 0; i < total; ++i) {
        names[i] = places.names[items[i].album][items[i].photo];
        keys[i] = OutputKey(places.outputs[items[i].album], names[i]);
    }
    // A photo's entry in made is filled either from its unchanged old entry or after its images
    // are written; until then it stays empty.
    std::vector<SourceState> states(total);
    Made made(total);
    std::vector<std::size_t> jobs;
    // Every album's folder is looked at here, before anything is written: one that is a
    // link stops the build now.
    try {
        const FolderHandle top(photoFolder);
        std::size_t i = 0;
        for (std::size_t j = 0; j < source.albums.size(); ++j) {
            const GalleryAlbumSource& album = source.albums[j];
            const FolderHandle folder(top, album.folders);
            // With false the album's output folder is only looked up; present decides whether any
            // photo of the album can be reused.
            const bool present = output->EnterAlbum(places.outputs[j], false);
            for (std::size_t k = 0; k < album.photos.size(); ++k, ++i) {
                states[i] = StateOf(folder, album.photos[k]);
                const ManifestEntry* entry = oldByOutput.value(keys[i]);
                // The old entry is reused only when everything that shapes the files still
                // matches: the source name, output name and album paths, the image format and
                // sides, the size and time, and a readable stamp. Its files must also still exist.
                // A 2× file is required only when its size differed from the 1× size, and the copy
                // of the original only when copies are asked for.
                const bool current =
                    present && entry && entry->diskName == NameBytes(album.photos[k].diskName) &&
                    entry->output == names[i] && entry->albumFolders == places.folders[j] &&
                    entry->albumOutputs == places.outputs[j] && entry->imageFormat == kGalleryImageFormat &&
                    entry->thumbSide == options.thumbSide && entry->copySide == options.copySide &&
                    entry->source == states[i] && states[i].size >= 0 &&
                    output->Exists(GalleryPart::Thumbs, names[i]) && output->Exists(GalleryPart::Photos, names[i]) &&
                    (entry->thumbnail2x == entry->thumbnail || output->Exists(GalleryPart::Thumbs2x, names[i])) &&
                    (entry->copy2x == entry->copy || output->Exists(GalleryPart::Photos2x, names[i])) &&
                    (options.originals != GalleryOriginals::Copy || output->Exists(GalleryPart::Originals, names[i]));
                if (current)
                    made[i] = *entry;
                else
                    jobs.push_back(i);
            }
        }
    } catch (...) {
        Fail(result, std::current_exception(), total, output->Path(GalleryPart::Top));
        return result;
    }

    {
        // share gives the workers the shared handle, folder and decode settings, and the number of
        // workers for the jobs.
        RunShare share(photoFolder, options.run);
        const DecodeOptions decode = share.Decode(options.run.cancel);
        // No queue is made when every photo is current; the loop below then takes nothing.
        std::optional<OrderedWorkers<Rendered, PhotoBuffer>> queue;
        if (!jobs.empty()) {
            // jobs is filled in index order, so it is ascending, and the job numbers here follow
            // that order.
            queue.emplace(jobs.size(), share.Workers(jobs.size()), options.run.cancel,
                          [&](std::size_t job, PhotoBuffer& original, const std::atomic<bool>& stop) {
                              // Each decode also watches the queue's own stop flag, so a stopped
                              // queue ends its decodes early.
                              DecodeOptions ahead = decode;
                              ahead.cancel = &stop;
                              const GalleryAlbumSource& album = source.albums[items[jobs[job]].album];
                              const PhotoEntry& photo = photoOf(jobs[job]);
                              // Photos of the top album are read through the shared handle
                              // directly.
                              if (album.folders.empty())
                                  return Render(share.handle, share.folder, photo, options, ahead, original);
                              // Reached from the photo folder as the walk reached it.
                              const FolderHandle folder(share.handle, album.folders);
                              return Render(folder, album.folder, photo, options, ahead, original);
                          });
            // No worker could be started: the failure is reported as out of resources against the
            // first photo to be rendered.
            if (queue->Workers() == 0) {
                Fail(result, std::make_exception_ptr(EOutOfResources()), jobs[0],
                     DisplayPhotoPath(source.albums[items[jobs[0]].album].folder, photoOf(jobs[0])));
                return result;
            }
        }
        std::size_t nextJob = 0;
        // The album whose output folder was last entered for writing. It is reset before each
        // entry, so it never names an album whose entry failed.
        std::optional<std::size_t> entered;
        for (std::size_t i = 0; i < total; ++i) {
            const std::size_t j = items[i].album;
            if (Cancelled(options)) {
                result.run.cancelled = true;
                Remember(*output, made, old);
                return result;
            }
            observer.PhotoTurn(i);
            // A photo that is not in jobs is current, and it only counts as written.
            if (nextJob < jobs.size() && jobs[nextJob] == i) {
                ++nextJob;
                // Take waits for this job's result; since jobs ascend, the next job always belongs
                // to the photo being handled now.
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
                    skipped.path = DisplayPhotoPath(source.albums[j].folder, photoOf(i));
                    // A photo left out still counts in written, so written keeps pace with the
                    // photo index.
                    ++result.run.written;
                    continue;
                }
                // part names the file being written when something throws, and it becomes the
                // failure's path.
                GalleryPart part = GalleryPart::Thumbs;
                try {
                    if (entered != j) {
                        entered.reset();
                        output->EnterAlbum(places.outputs[j], true);
                        entered = j;
                    }
                    // The old manifest has an entry under this key, so a 2× file from an earlier
                    // build may still be there.
                    const bool hadFiles = oldByOutput.contains(keys[i]);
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
                // Recorded only after all of the photo's files are written. A stop in between
                // leaves its old entry, if any, for Remember.
                made[i] = ManifestEntry{NameBytes(photoOf(i).diskName),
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
                                        done.metadata.taken,
                                        places.folders[j],
                                        places.outputs[j]};
                ++result.decoded;
            }
            // Current photos and newly rendered ones both count here.
            ++result.run.written;
            observer.PhotoWritten(i);
        }
    }
    // A cancel that comes after the last photo still leaves the pages untouched.
    if (Cancelled(options)) {
        result.run.cancelled = true;
        Remember(*output, made, old);
        return result;
    }

    // From a page in pages/ up to the gallery's folder, then to the photos' folder.
    output->EnterAlbum({}, false); // the top's path, not the last album's
    const QString photoFolderPath = photoFolder.isEmpty() ? QStringLiteral(".") : photoFolder;
    // With Link, this is the relative path from the top output folder to the photo folder; both
    // are canonical, so the link holds through symbolic links.
    const QString photosFromGallery =
        options.originals == GalleryOriginals::Link
            ? RelativeFolderLink(QFileInfo(output->Path(GalleryPart::Top)).canonicalFilePath(),
                                 QFileInfo(photoFolderPath).canonicalFilePath())
            : QString();

    // An album is shown when it, or an album below it, has a photo in the gallery; the
    // top always is.
    const std::size_t albumCount = source.albums.size();
    std::vector<bool> shown(albumCount, false);
    shown[0] = true;
    for (std::size_t i = 0; i < total; ++i)
        if (made[i])
            shown[items[i].album] = true;
    // A parent's index is lower than its children's, so a single pass from the highest index down
    // carries each mark up to the top.
    for (std::size_t j = albumCount; j-- > 1;)
        if (shown[j])
            shown[source.albums[j].parent] = true;
    // The models of the albums shown, by their order; each tile's album by index.
    std::vector<std::size_t> modelOf(albumCount, 0);
    std::vector<std::size_t> albumOf;
    for (std::size_t j = 0; j < albumCount; ++j) {
        if (shown[j]) {
            // For an album that is not shown, modelOf stays 0, but it is only read for shown
            // albums.
            modelOf[j] = albumOf.size();
            albumOf.push_back(j);
        }
    }
    std::vector<GalleryPageModel> models(albumOf.size());
    std::vector<std::vector<std::size_t>> tiles(albumOf.size());
    Manifest now;
    QSet<QString> kept;
    for (std::size_t m = 0; m < albumOf.size(); ++m) {
        const std::size_t j = albumOf[m];
        GalleryPageModel& model = models[m];
        // Every album page carries the gallery's title.
        model.title = options.title.isEmpty() ? FolderTitle(photoFolder) : options.title;
        model.intervalMs = options.intervalMs;
        for (const QByteArray& folder : places.folders[j])
            model.trail.push_back(DisplayName(folder));
        for (std::size_t k = 0; k < places.children[j].size(); ++k) {
            const std::size_t child = places.children[j][k];
            if (!shown[child])
                continue;
            GalleryAlbumTile& tile = model.albums.emplace_back();
            tile.display = DisplayName(places.folders[child].back());
            tile.output = places.outputs[child].back();
            // tiles[m][t] is the model index of tile t; tile counts and covers are filled from it
            // once the photos are ordered.
            tiles[m].push_back(modelOf[child]);
        }
    }
    for (std::size_t i = 0; i < total; ++i) {
        if (!made[i])
            continue;
        const std::size_t j = items[i].album;
        // Photos are appended in index order, so each model holds the list's order until
        // OrderPhotos runs.
        GalleryPageEntry& entry = models[modelOf[j]].photos.emplace_back(DisplayName(made[i]->diskName), names[i],
                                                                         made[i]->thumbnail, made[i]->copy);
        entry.thumbnail2x = made[i]->thumbnail2x;
        entry.copy2x = made[i]->copy2x;
        entry.caption = made[i]->caption;
        entry.taken = made[i]->taken;
        if (options.originals == GalleryOriginals::Link)
            entry.original = OriginalLink(photosFromGallery, places.folders[j], made[i]->diskName);
        else if (options.originals == GalleryOriginals::Copy)
            entry.original = QStringLiteral("../originals/") + PercentEncoded(names[i]);
        // now holds only the photos in the gallery, in index order; kept marks their keys so that
        // their files survive the removals below.
        now.push_back(*made[i]);
        kept.insert(keys[i]);
    }
    for (std::size_t m = 0; m < models.size(); ++m) {
        OrderPhotos(models[m].photos, options.order);
        for (std::size_t t = 0; t < tiles[m].size(); ++t) {
            const GalleryPageModel& below = models[tiles[m][t]];
            // A tile's counts come from the child's model: its photos and its shown sub-albums.
            models[m].albums[t].photos = below.photos.size();
            models[m].albums[t].albums = below.albums.size();
        }
    }
    // Covers are set after every model is ordered, across all models at once through tiles.
    SetCovers(models, tiles);

    GalleryPart part = GalleryPart::Top; // the file being written or removed, for the message
    QString name;
    try {
        // update records part and name before writing, so a throw reports that file; a file is
        // counted only when Update reports a write.
        auto update = [&](GalleryPart in, const QString& file, const QByteArray& bytes) {
            part = in;
            name = file;
            if (output->Update(in, file, bytes))
                ++result.filesWritten;
        };
        for (std::size_t m = 0; m < models.size(); ++m) {
            const GalleryPageModel& model = models[m];
            part = GalleryPart::Top;
            name.clear();
            // With true the album's output folder is made when missing.
            output->EnterAlbum(places.outputs[albumOf[m]], true);
            for (std::size_t k = 0; k < model.photos.size(); ++k) {
                const QString page = model.photos[k].output + QStringLiteral(".html");
                update(GalleryPart::Pages, page, PhotoPage(model, k));
                update(GalleryPart::Show, page, ShowPage(model, k));
            }
            // Model 0 is always the top album, since shown[0] is set; the stylesheet and script
            // are written only there.
            if (m == 0) {
                update(GalleryPart::Top, QStringLiteral("gallery.css"), GalleryStylesheet());
                update(GalleryPart::Top, QStringLiteral("gallery.js"), GalleryScript());
            }
            update(GalleryPart::Top, QStringLiteral("list.js"), ListScript(model));
            update(GalleryPart::Top, QStringLiteral("slideshow.html"), SlideshowPage(model));
            update(GalleryPart::Top, QStringLiteral("index.html"), IndexPage(model));
        }

        // Only what the last manifest says we made, and only what no photo uses now.
        for (const ManifestEntry& entry : old) {
            // An old entry whose key is still in use keeps its files. Every other one loses each
            // kind of file a photo can have, and each Remove counts only when a file went.
            if (kept.contains(KeyOf(entry)))
                continue;
            part = GalleryPart::Top;
            name.clear();
            // An album folder that is no longer there has nothing left to remove.
            if (!output->EnterAlbum(entry.albumOutputs, false))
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
            // Only entries that were already in the old manifest can have a copy left from an
            // earlier build that asked for copies.
            for (const ManifestEntry& entry : now) {
                if (!oldByOutput.contains(KeyOf(entry)))
                    continue;
                part = GalleryPart::Top;
                name.clear();
                output->EnterAlbum(entry.albumOutputs, false);
                part = GalleryPart::Originals;
                name = entry.output;
                result.filesRemoved += output->Remove(part, name) ? 1 : 0;
            }
        }
        // The folders of albums gone: every album an old entry was in, and each above it,
        // that is not shown now; the deepest first, so a folder is empty when its turn comes.
        QSet<QString> shownPaths;
        for (const std::size_t j : albumOf)
            shownPaths.insert(OutputKey(places.outputs[j], {}));
        std::vector<std::vector<QString>> gone;
        QSet<QString> goneKeys;
        for (const ManifestEntry& entry : old) {
            // Each prefix of an old entry's album path is a candidate. For example, {a, b} gives
            // {a} and {a, b}; if only {a} is shown, {a, b} goes.
            for (std::size_t depth = 1; depth <= entry.albumOutputs.size(); ++depth) {
                std::vector<QString> path(entry.albumOutputs.begin(), entry.albumOutputs.begin() + depth);
                const QString key = OutputKey(path, {});
                if (!shownPaths.contains(key) && !goneKeys.contains(key)) {
                    goneKeys.insert(key);
                    gone.push_back(std::move(path));
                }
            }
        }
        // Longest paths first, so a child folder is removed before its parent; stable_sort keeps
        // the first-seen order among paths of equal depth.
        std::stable_sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const std::vector<QString>& path : gone) {
            part = GalleryPart::Top;
            name.clear();
            result.filesRemoved += output->RemoveAlbum(path);
        }
        part = GalleryPart::Top;
        name.clear();
        for (const std::size_t j : albumOf) {
            // Leftovers are cleared in every shown album, the top included.
            output->EnterAlbum(places.outputs[j], false);
            result.filesRemoved += output->RemoveLeftovers();
        }

        output->EnterAlbum({}, false);
        const QByteArray manifest = FormatManifest(now);
        // The marker is rewritten only when its bytes change. Sync comes first, so every file the
        // new manifest names is on disk before it.
        if (output->Marker() != manifest) {
            output->Sync();
            update(GalleryPart::Top, QString::fromLatin1(kGalleryMarker), manifest);
        }
    } catch (...) {
        // A throw anywhere in the page phase reports the last part and name that were set, with
        // the index total.
        Fail(result, std::current_exception(), total, output->Path(part, name));
    }
    return result;
}

} // namespace tolvane
