#include "gallery/GalleryAlbums.h"

#include "gallery/GalleryNames.h"

#include <QDir>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace tolvane {
namespace {

#ifdef _WIN32
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// The cover of each album, from the last up: each album comes after the one above it,
// so its sub-albums' covers are known when its own is chosen.
std::vector<std::optional<GalleryCover>> Covers(const std::vector<GalleryAlbum>& albums)
{
    std::vector<std::optional<GalleryCover>> covers(albums.size());
    for (std::size_t album = albums.size(); album-- > 0;) {
        const GalleryAlbum& a = albums[album];
        if (!a.photos.empty()) {
            const GalleryPageEntry& first = a.photos.front();
            covers[album] = GalleryCover{{}, first.output, first.thumbnail, first.thumbnail2x};
            continue;
        }
        for (const std::size_t child : a.children) {
            if (covers[child]) {
                GalleryCover cover = *covers[child];
                cover.albums.insert(cover.albums.begin(), albums[child].output);
                covers[album] = std::move(cover);
                break;
            }
        }
    }
    return covers;
}

} // namespace

void OrderPhotos(std::vector<GalleryPageEntry>& photos, GalleryOrder order)
{
    if (order != GalleryOrder::Date)
        return;
    // The time as the camera's clock showed it: offsets are often missing, and a mix of
    // instants and local times has no order of its own.
    std::stable_sort(photos.begin(), photos.end(), [](const GalleryPageEntry& a, const GalleryPageEntry& b) {
        if (a.taken.isEmpty() || b.taken.isEmpty())
            return !a.taken.isEmpty() && b.taken.isEmpty();
        return QStringView(a.taken).left(19) < QStringView(b.taken).left(19);
    });
}

std::vector<GalleryPageModel> AlbumModels(const std::vector<GalleryAlbum>& albums, const QString& title,
                                          int intervalMs)
{
    const std::vector<std::optional<GalleryCover>> covers = Covers(albums);
    std::vector<GalleryPageModel> models(albums.size());
    for (std::size_t i = 0; i < albums.size(); ++i) {
        const GalleryAlbum& album = albums[i];
        GalleryPageModel& model = models[i];
        model.title = title;
        model.intervalMs = intervalMs;
        model.trail = album.trail;
        model.photos = album.photos;
        for (const std::size_t child : album.children) {
            const GalleryAlbum& sub = albums[child];
            model.albums.push_back({sub.trail.empty() ? QString() : sub.trail.back(), sub.output, sub.photos.size(),
                                    sub.children.size(), covers[child]});
        }
    }
    return models;
}

QString OriginalLink(const QString& sourceFromOutput, std::size_t depth, const std::vector<QByteArray>& folders,
                     const QByteArray& name)
{
    QString link = sourceFromOutput;
    if (!link.contains(u':')) // relative: from the photo's page up to the gallery's folder first
        link = QStringLiteral("../").repeated(static_cast<qsizetype>(depth + 1)) + link;
    if (!link.endsWith(u'/'))
        link += u'/';
    for (const QByteArray& folder : folders)
        link += PercentEncodedBytes(folder) + u'/';
    return link + PercentEncodedBytes(name);
}

QString RelativeFolderLink(const QString& from, const QString& to)
{
    const QStringList a = QDir::cleanPath(from).split(u'/', Qt::SkipEmptyParts);
    const QStringList b = QDir::cleanPath(to).split(u'/', Qt::SkipEmptyParts);
    qsizetype common = 0;
    while (common < a.size() && common < b.size() && a[common].compare(b[common], kPathCase) == 0)
        ++common;
#ifdef _WIN32
    if (common == 0) // another drive: no relative way
        return QUrl::fromLocalFile(QDir::cleanPath(to)).toString(QUrl::FullyEncoded);
#endif
    QStringList steps;
    for (qsizetype i = common; i < a.size(); ++i)
        steps << QStringLiteral("..");
    for (qsizetype i = common; i < b.size(); ++i)
        steps << PercentEncoded(b[i]);
    return steps.isEmpty() ? QStringLiteral(".") : steps.join(u'/');
}

} // namespace tolvane
