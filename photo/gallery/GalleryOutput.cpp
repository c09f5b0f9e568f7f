/*
 * Holds the output folder's platform-independent parts: path checks made before anything is
 * opened, the subfolders' names, and operations built from the back end's primitives. OverlapOf
 * compares resolved paths, so the constructor can refuse an overlapping folder before Open creates
 * anything. RemoveAlbum, RemoveLeftovers and Update are composed from EnterAlbum, Remove,
 * RemoveStale, RemoveFolder, Read and Write, and leave the entered album as they document.
 */
#include "gallery/GalleryOutput.h"

#include "Errors.h"
#include "files/PhotoFileParts.h"
#include "gallery/GalleryManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tolvane {
namespace {

// The path as it will be once made: canonical up to the deepest part that exists.
QString Resolved(const QString& path)
{
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QString rest;
    // Strips components until one exists. Example: with only "/home/u" present,
    // "/home/u/gallery/new" gives the canonical form of "/home/u" followed by "/gallery/new".
    while (!QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        // When not even the first component exists, the plain absolute path is returned, links
        // unresolved.
        if (slash <= 0)
            return QDir::cleanPath(QDir(path).absolutePath());
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    // Only the part that exists can hold links, so only it is made canonical.
    return QFileInfo(existing).canonicalFilePath() + rest;
}

#ifdef _WIN32
constexpr Qt::CaseSensitivity kNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kNameCase = Qt::CaseSensitive;
#endif

// Requires a delimiter after the prefix, so "/a/photos2" is not within "/a/photos".
bool Within(const QString& inner, const QString& outer)
{
    return inner.compare(outer, kNameCase) == 0 ||
           inner.startsWith(outer.endsWith(u'/') ? outer : outer + u'/', kNameCase);
}

} // namespace

FolderOverlap OverlapOf(const QString& photoFolder, const QString& outputFolder)
{
    const QString photos = Resolved(photoFolder);
    const QString output = Resolved(outputFolder);
    // Tested before Within, which is also true for equal paths.
    if (output == photos)
        return FolderOverlap::Same;
    if (Within(output, photos))
        return FolderOverlap::Inside;
    if (Within(photos, output))
        return FolderOverlap::Holds;
    return FolderOverlap::None;
}

bool CanHoldGallery(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return true;
    if (!info.isDir())
        return false;
    const QDir dir(folder);
    // The marker counts only as a regular file, not a link, and only its first kMaxMarkerBytes are
    // read.
    QFile marker(dir.filePath(QString::fromLatin1(kGalleryMarker)));
    if (QFileInfo(marker).isFile() && !QFileInfo(marker).isSymLink() && marker.open(QIODevice::ReadOnly) &&
        ClaimsFolder(marker.read(kMaxMarkerBytes)))
        return true;
    // Hidden and system entries count as well, so a folder holding only a hidden file is refused;
    // an empty folder passes because all_of is true on no entries.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::all_of(entries.begin(), entries.end(), [](const QString& name) {
        return name == QLatin1String(kGalleryLock) || file_parts::IsTemporaryName(name);
    });
}

// These names also appear in kAlbumEntries, which keeps album folders from taking them.
QString PartName(GalleryPart part)
{
    switch (part) {
    case GalleryPart::Thumbs:
        return QStringLiteral("thumbs");
    case GalleryPart::Photos:
        return QStringLiteral("photos");
    case GalleryPart::Pages:
        return QStringLiteral("pages");
    case GalleryPart::Show:
        return QStringLiteral("show");
    case GalleryPart::Thumbs2x:
        return QStringLiteral("thumbs-2x");
    case GalleryPart::Photos2x:
        return QStringLiteral("photos-2x");
    case GalleryPart::Originals:
        return QStringLiteral("originals");
    case GalleryPart::Top:
        break;
    }
    return {};
}

GalleryOutput::GalleryOutput(const QString& photoFolder, const QString& outputFolder)
    : folder_(QDir::cleanPath(QDir(outputFolder).absolutePath()))
{
    // By path first, for a message before anything exists; by what was opened after.
    if (OverlapOf(photoFolder, outputFolder) != FolderOverlap::None)
        throw EFCreateError(folder_, kErrPhotoFolderOverlap);
    Open(photoFolder);
}

GalleryOutput::~GalleryOutput() = default;

QString GalleryOutput::Path(GalleryPart part, const QString& name) const
{
    // Example: folder_ "/srv/g", album_ "/trip", Photos and "a.jpg" give
    // "/srv/g/trip/photos/a.jpg".
    QString path = folder_ + album_;
    if (part != GalleryPart::Top)
        path += u'/' + PartName(part);
    if (!name.isEmpty())
        path += u'/' + name;
    return path;
}

std::size_t GalleryOutput::RemoveLeftovers()
{
    std::size_t removed = RemoveStale(GalleryPart::Top);
    for (const GalleryPart part : kGallerySubfolders)
        removed += RemoveStale(part);
    return removed;
}

std::size_t GalleryOutput::RemoveAlbum(const std::vector<QString>& albums)
{
    std::size_t removed = 0;
    // An empty list would mean the top's own pages, so nothing is removed then; an album whose
    // folder is absent removes nothing either.
    if (!albums.empty() && EnterAlbum(albums, false)) {
        for (const char16_t* page : {u"index.html", u"slideshow.html", u"list.js"})
            removed += Remove(GalleryPart::Top, QString::fromUtf16(page)) ? 1 : 0;
        removed += RemoveLeftovers();
        // RemoveFolder removes only empty folders, so one still holding a file not ours stays, and
        // so does the album's folder.
        for (const GalleryPart part : kGallerySubfolders)
            RemoveFolder(GalleryPart::Top, PartName(part));
        // Enters the parent (the top for a first-level album) to remove the album's folder by its
        // last name.
        if (EnterAlbum({albums.begin(), albums.end() - 1}, false))
            RemoveFolder(GalleryPart::Top, albums.back());
    }
    // Reached on every path, so the top is entered afterwards whether or not anything was removed.
    EnterAlbum({}, false);
    return removed;
}

bool GalleryOutput::Update(GalleryPart part, const QString& name, std::span<const char> bytes)
{
    // The whole old file is read; when it is no regular file or cannot be read, the new bytes are
    // written.
    const std::optional<QByteArray> old = Read(part, name);
    if (old && old->size() == static_cast<qsizetype>(bytes.size()) &&
        std::equal(bytes.begin(), bytes.end(), old->constBegin()))
        return false;
    Write(part, name, bytes);
    return true;
}

} // namespace tolvane
