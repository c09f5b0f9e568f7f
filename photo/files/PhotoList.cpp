#include "files/PhotoList.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QtGlobal>

#include <algorithm>

namespace tolvane {
namespace {

bool IsDelimiter(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'\\' || c == u'/' || c == u':';
#else
    return c == u'/';
#endif
}

} // namespace

QString FolderPart(const QString& path)
{
    for (qsizetype i = path.size(); i > 0; --i) {
        if (IsDelimiter(path.at(i - 1)))
            return path.left(i);
    }
    return {};
}

bool HasJpegExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QString extension = AsciiLower(name.mid(dot));
    return extension == u".jpeg" || extension == u".jpg";
}

QString AsciiLower(QString name)
{
    for (QChar& c : name) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return name;
}

PhotoListing ListPhotos(const QString& path)
{
    PhotoListing listing;
    listing.folder = FolderPart(path);

    if (const int error = ListFolder(listing.folder, listing.photos); error != 0)
        listing.failure =
            EFOpenError(QDir(listing.folder.isEmpty() ? QStringLiteral(".") : listing.folder).absolutePath(), error)
                .Value();

    SortPhotos(listing.photos);
    return listing;
}

void SortPhotos(PhotoList& photos)
{
    if (photos.size() < 2)
        return;
    QCollator collator{CollationLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Keyed {
        QCollatorSortKey key;
        PhotoEntry photo;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(photos.size());
    // Folded first: in the C locale Qt's sort keys are the bare code points and keep
    // case apart whatever the collator's case sensitivity ("Ｂ" before "ａ").
    for (PhotoEntry& photo : photos)
        keyed.push_back({collator.sortKey(photo.name.toCaseFolded()), std::move(photo)});
    // Equal keys fall back to the raw name so that the order never depends on the
    // order of the directory.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.photo.diskName < b.photo.diskName;
    });
    photos.clear();
    for (Keyed& item : keyed)
        photos.push_back(std::move(item.photo));
}

DiskName NativePhotoPath(const QString& folder, const PhotoEntry& photo)
{
    return EncodeName(folder) + photo.diskName;
}

QString DisplayPhotoPath(const QString& folder, const PhotoEntry& photo)
{
    return QDir(folder + DecodeName(photo.diskName)).absolutePath();
}

} // namespace tolvane
