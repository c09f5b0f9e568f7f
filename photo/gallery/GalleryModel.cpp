/*
 * Orders a gallery's photos, builds relative links from pages to original photos and between
 * folders, and picks each album's cover. SetCovers walks albums from the last index down, so it
 * relies on every sub-album having a higher index than its parent, and on children[album][tile]
 * matching models[album].albums[tile].
 */
#include "gallery/GalleryModel.h"

#include "gallery/GalleryNames.h"

#include <QDir>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace tolvane {
namespace {

#ifdef _WIN32
// Windows paths are compared without case, so C:/Photos and c:/photos share a common prefix.
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

} // namespace

void OrderPhotos(std::vector<GalleryPageEntry>& photos, GalleryOrder order)
{
    if (order != GalleryOrder::Date)
        return;
    // The time as the camera's clock showed it: offsets are often missing, and a mix of
    // instants and local times has no order of its own.
    std::stable_sort(photos.begin(), photos.end(), [](const GalleryPageEntry& a, const GalleryPageEntry& b) {
        // Photos with no time go after those with one; two without a time compare equal, so the
        // stable sort keeps their order.
        if (a.taken.isEmpty() || b.taken.isEmpty())
            return !a.taken.isEmpty() && b.taken.isEmpty();
        // Only the first 19 characters count, so 10:00:00+02:00 sorts after 09:00:00 whatever the
        // offsets.
        return QStringView(a.taken).left(19) < QStringView(b.taken).left(19);
    });
}

QString OriginalLink(const QString& sourceFromOutput, const std::vector<QByteArray>& folders, const QByteArray& name)
{
    QString link = sourceFromOutput;
    // With two album folders the prefix is ../../../; a link with a colon, such as a URL or a
    // drive path, is kept as given.
    if (!link.contains(u':')) // relative: from the page up to the gallery's folder first
        link = QStringLiteral("../").repeated(static_cast<qsizetype>(folders.size() + 1)) + link;
    if (!link.endsWith(u'/'))
        link += u'/';
    for (const QByteArray& folder : folders)
        link += PercentEncodedBytes(folder) + u'/';
    return link + PercentEncodedBytes(name);
}

void SetCovers(std::vector<GalleryPageModel>& models, const std::vector<std::vector<std::size_t>>& children)
{
    // From the last up: an album's sub-albums have their covers when its own is chosen.
    std::vector<std::optional<GalleryCover>> covers(models.size());
    for (std::size_t album = models.size(); album-- > 0;) {
        const GalleryPageModel& model = models[album];
        if (!model.photos.empty()) {
            const GalleryPageEntry& first = model.photos.front();
            covers[album] = GalleryCover{{}, first.output, first.thumbnail, first.thumbnail2x};
        } else {
            // The first sub-album in tile order that has a cover gives it, with that tile's output
            // put in front of its album path.
            for (std::size_t tile = 0; tile < children[album].size() && !covers[album]; ++tile) {
                if (const std::optional<GalleryCover>& below = covers[children[album][tile]]) {
                    covers[album] = *below;
                    covers[album]->albums.insert(covers[album]->albums.begin(), model.albums[tile].output);
                }
            }
        }
        for (std::size_t tile = 0; tile < children[album].size(); ++tile)
            models[album].albums[tile].cover = covers[children[album][tile]];
    }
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
    // Example: from /a/b/c to /a/d gives ../../d, and the same folder gives a single dot.
    return steps.isEmpty() ? QStringLiteral(".") : steps.join(u'/');
}

} // namespace tolvane
