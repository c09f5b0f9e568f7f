#include "Gallery.h"

#include "GalleryImage.h"
#include "GalleryNames.h"
#include "GalleryOutput.h"
#include "GalleryPages.h"
#include "Jpeg.h"
#include "PhotoFile.h"
#include "Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QList>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

// Bumped whenever the images made from the same photo would differ, so galleries made
// by an older build are remade.
constexpr int kImageFormat = 1;
constexpr char kManifestHeader[] = "tolvane-gallery 1";

struct SourceState {
    qint64 size = -1;
    qint64 mtimeNs = -1;
    friend bool operator==(const SourceState&, const SourceState&) = default;
};

struct ManifestEntry {
    SourceState source;
    PixelSize thumbnail;
    PixelSize copy;
};

struct Manifest {
    int thumbSide = 0;
    int copySide = 0;
    QHash<QByteArray, ManifestEntry> photos; // by name on disk
};

QByteArray FormatManifest(const Manifest& manifest, const PhotoList& photos)
{
    QByteArray text = QByteArray(kManifestHeader) + '\n';
    text += "images " + QByteArray::number(kImageFormat) + ' ' + QByteArray::number(manifest.thumbSide) + ' ' +
            QByteArray::number(manifest.copySide) + '\n';
    for (const PhotoEntry& photo : photos) {
        const auto found = manifest.photos.constFind(NameBytes(photo.diskName));
        if (found == manifest.photos.cend())
            continue;
        const ManifestEntry& e = *found;
        text += NameBytes(photo.diskName).toHex() + ' ' + QByteArray::number(e.source.size) + ' ' +
                QByteArray::number(e.source.mtimeNs) + ' ' + QByteArray::number(e.thumbnail.width) + ' ' +
                QByteArray::number(e.thumbnail.height) + ' ' + QByteArray::number(e.copy.width) + ' ' +
                QByteArray::number(e.copy.height) + '\n';
    }
    return text;
}

// Anything unreadable counts as no manifest: every photo is then made anew.
Manifest ParseManifest(const QByteArray& text)
{
    Manifest manifest;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || lines[0] != kManifestHeader)
        return manifest;
    const QList<QByteArray> images = lines[1].split(' ');
    if (images.size() != 4 || images[0] != "images" || images[1].toInt() != kImageFormat)
        return manifest;
    manifest.thumbSide = images[2].toInt();
    manifest.copySide = images[3].toInt();
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        if (f.size() != 7)
            continue;
        ManifestEntry e;
        e.source = {f[1].toLongLong(), f[2].toLongLong()};
        e.thumbnail = {f[3].toInt(), f[4].toInt()};
        e.copy = {f[5].toInt(), f[6].toInt()};
        manifest.photos.insert(QByteArray::fromHex(f[0]), e);
    }
    return manifest;
}

SourceState StateOf(const QString& folder, const PhotoEntry& photo)
{
    const std::optional<PhotoStamp> stamp = StampOf(folder, photo);
    if (!stamp)
        return {};
    return {stamp->size, stamp->modified};
}

struct Rendered {
    Bytes thumbnail;
    Bytes copy;
    PixelSize thumbnailSize;
    PixelSize copySize;
    std::exception_ptr failure;
};

Rendered Render(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo,
                const GalleryOptions& options, PhotoBuffer& original)
{
    Rendered result;
    try {
        ReadPhotoFile(handle, photo.diskName, DisplayPhotoPath(folder, photo), original);
        GalleryImages images = DecodeGalleryImages(original.bytes(), options.thumbSide, options.copySide);
        original.Trim();
        result.thumbnailSize = images.thumbnail.size;
        result.copySize = images.copy.size;
        result.thumbnail = EncodeJpeg(images.thumbnail);
        result.copy = EncodeJpeg(images.copy);
    } catch (...) {
        result.failure = std::current_exception();
    }
    original.Trim();
    return result;
}

// Workers render the listed jobs ahead, in order, at most `window` beyond the one being
// committed, so memory stays bounded by a handful of photos whatever the folder.
class RenderQueue {
public:
    RenderQueue(const QString& folder, const PhotoList& photos, const std::vector<std::size_t>& jobs,
                const GalleryOptions& options, int workers, std::size_t window)
        : folder_(folder), handle_(folder), photos_(photos), jobs_(jobs), options_(options), window_(window)
    {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this] { Work(); });
    }

    ~RenderQueue()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Waits for the next job in order and hands it over.
    Rendered Take()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !slots_.empty() && slots_.front().has_value(); });
        Rendered done = std::move(*slots_.front());
        slots_.pop_front();
        ++committed_;
        lock.unlock();
        changed_.notify_all();
        return done;
    }

private:
    void Work()
    {
        PhotoBuffer original;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (next_ < jobs_.size() && next_ < committed_ + window_); });
            if (stopping_)
                return;
            const std::size_t job = next_++;
            slots_.emplace_back();
            lock.unlock();
            Rendered done = Render(handle_, folder_, photos_[jobs_[job]], options_, original);
            lock.lock();
            slots_[job - committed_] = std::move(done);
            changed_.notify_all();
        }
    }

    const QString& folder_;
    const FolderHandle handle_; // one for the whole build, so a renamed folder cannot redirect a read
    const PhotoList& photos_;
    const std::vector<std::size_t>& jobs_;
    const GalleryOptions& options_;
    const std::size_t window_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::optional<Rendered>> slots_;
    std::size_t next_ = 0;
    std::size_t committed_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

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

// After a stop at photo `stopped`: the manifest records the images made so far, and
// keeps the old records of the photos after it, so the next run redoes neither. Pages
// stay as the last complete run left them. Best effort: without it, the next run only
// does more work.
void Remember(GalleryOutput& output, Manifest& now, const Manifest& old, const PhotoList& photos, std::size_t stopped)
{
    for (std::size_t i = stopped + 1; i < photos.size(); ++i) {
        const auto found = old.photos.constFind(NameBytes(photos[i].diskName));
        if (found != old.photos.cend() && old.thumbSide == now.thumbSide && old.copySide == now.copySide)
            now.photos.insert(NameBytes(photos[i].diskName), *found);
    }
    try {
        output.Sync();
        output.Update(QString::fromLatin1(kGalleryMarker), FormatManifest(now, photos));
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
        Fail(result, std::current_exception(), photos.size(), QDir(outputFolder).absolutePath());
        return result;
    }

    Manifest old;
    if (output->Claimed()) {
        if (const std::optional<QByteArray> text = output->Read(QString::fromLatin1(kGalleryMarker)))
            old = ParseManifest(*text);
    }
    const bool sameImages = old.thumbSide == options.thumbSide && old.copySide == options.copySide;
    Manifest now;
    now.thumbSide = options.thumbSide;
    now.copySide = options.copySide;

    const std::vector<QString> names = OutputNames(photos);
    std::vector<SourceState> states(photos.size());
    std::vector<std::size_t> jobs;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        states[i] = StateOf(photoFolder, photos[i]);
        const auto found = old.photos.constFind(NameBytes(photos[i].diskName));
        const bool current = sameImages && found != old.photos.cend() && found->source == states[i] &&
                             states[i].size >= 0 && output->Exists(QStringLiteral("thumbs/") + names[i]) &&
                             output->Exists(QStringLiteral("photos/") + names[i]);
        if (current)
            now.photos.insert(NameBytes(photos[i].diskName), *found);
        else
            jobs.push_back(i);
    }

    try {
        // The marker claims the folder before anything else is written in it, so a
        // first run that stops early can be run again into the same folder.
        if (!output->Claimed())
            output->Write(QString::fromLatin1(kGalleryMarker), QByteArray(kManifestHeader) + '\n');
    } catch (...) {
        Fail(result, std::current_exception(), photos.size(), output->Path(QString::fromLatin1(kGalleryMarker)));
        return result;
    }

    {
        int workers = options.run.workers > 0 ? options.run.workers : UsableCores();
        workers = std::clamp(workers, 1, static_cast<int>(std::clamp<std::size_t>(jobs.size(), 1, 256)));
        std::optional<RenderQueue> queue;
        if (!jobs.empty())
            queue.emplace(photoFolder, photos, jobs, options, workers, static_cast<std::size_t>(workers) + 1);
        std::size_t nextJob = 0;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (Cancelled(options)) {
                result.run.cancelled = true;
                if (i > 0)
                    Remember(*output, now, old, photos, i - 1);
                return result;
            }
            observer.PhotoTurn(i);
            if (nextJob < jobs.size() && jobs[nextJob] == i) {
                ++nextJob;
                Rendered done = queue->Take();
                if (!done.failure) {
                    try {
                        output->Write(QStringLiteral("thumbs/") + names[i],
                                      {reinterpret_cast<const char*>(done.thumbnail.data()), done.thumbnail.size()});
                        output->Write(QStringLiteral("photos/") + names[i],
                                      {reinterpret_cast<const char*>(done.copy.data()), done.copy.size()});
                        result.filesWritten += 2;
                    } catch (...) {
                        done.failure = std::current_exception();
                    }
                }
                if (done.failure) {
                    Fail(result, done.failure, i, DisplayPhotoPath(photoFolder, photos[i]));
                    Remember(*output, now, old, photos, i);
                    return result;
                }
                now.photos.insert(NameBytes(photos[i].diskName), {states[i], done.thumbnailSize, done.copySize});
                ++result.decoded;
            }
            ++result.run.written;
            observer.PhotoWritten(i);
        }
    }
    if (Cancelled(options)) {
        result.run.cancelled = true;
        return result;
    }

    GalleryPageModel model;
    model.title = options.title.isEmpty() ? FolderTitle(photoFolder) : options.title;
    model.intervalMs = options.intervalMs;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const ManifestEntry& entry = now.photos[NameBytes(photos[i].diskName)];
        model.photos.push_back({DisplayName(NameBytes(photos[i].diskName)), names[i], entry.thumbnail, entry.copy});
    }

    QString current; // the file being written, for the message
    try {
        auto update = [&](const QString& relative, const QByteArray& bytes) {
            current = relative;
            if (output->Update(relative, bytes))
                ++result.filesWritten;
        };
        std::set<QByteArray> images;
        std::set<QByteArray> pages;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const QString page = names[i] + QStringLiteral(".html");
            update(QStringLiteral("pages/") + page, PhotoPage(model, i));
            update(QStringLiteral("show/") + page, ShowPage(model, i));
            images.insert(QFile::encodeName(names[i]));
            pages.insert(QFile::encodeName(page));
        }
        update(QStringLiteral("gallery.css"), GalleryStylesheet());
        update(QStringLiteral("gallery.js"), GalleryScript());
        update(QStringLiteral("list.js"), ListScript(model));
        update(QStringLiteral("slideshow.html"), SlideshowPage(model));
        update(QStringLiteral("index.html"), IndexPage(model));

        current.clear();
        result.filesRemoved += output->Prune(QStringLiteral("thumbs"), images);
        result.filesRemoved += output->Prune(QStringLiteral("photos"), images);
        result.filesRemoved += output->Prune(QStringLiteral("pages"), pages);
        result.filesRemoved += output->Prune(QStringLiteral("show"), pages);
        result.filesRemoved += output->Prune(QString(), {}, true);

        const QByteArray manifest = FormatManifest(now, photos);
        if (output->Read(QString::fromLatin1(kGalleryMarker)) != manifest) {
            output->Sync();
            update(QString::fromLatin1(kGalleryMarker), manifest);
        }
    } catch (...) {
        Fail(result, std::current_exception(), photos.size(), output->Path(current));
    }
    return result;
}

} // namespace tolvane
