// Which files a resize run rewrites: the JPEG files of one folder, in the user's
// collation order.
#pragma once

#include "Errors.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <QtGlobal>

#include <optional>
#include <vector>

namespace tolvane {

struct PhotoEntry {
    QString name;      // as listed, shown and sorted: ASCII capitals lowered
    DiskName diskName; // the name exactly as found on disk; always used to reach the file
};

using PhotoList = std::vector<PhotoEntry>;

struct PhotoListing {
    QString folder; // ends with its last path delimiter, or is empty
    PhotoList photos;
    std::optional<Failure> failure; // FileOpen naming the folder: it could not be listed, or
                                    // not to its end (photos then hold what was read)
};

// The folder part of path: everything up to and including the last delimiter.
QString FolderPart(const QString& path);

// True when the name's extension, ASCII upper-cased, is exactly ".JPEG" or ".JPG".
bool HasJpegExtension(const QString& name);

// Lowers "A".."Z" only, so the name still names the same file.
QString AsciiLower(QString name);

// Lists the JPEG files in the folder of path. Throws nothing: a missing or unreadable
// folder gives an empty list, with the folder set all the same, and the reason in
// failure (a missing folder too: what was asked for could not be listed). Whoever
// shows the listing decides whether that matters at the time.
PhotoListing ListPhotos(const QString& path);

// Puts photos in the user's collation order, case ignored; equal names by their bytes.
void SortPhotos(PhotoList& photos);

// The native path that reaches the photo (the name as found, unit for unit).
DiskName NativePhotoPath(const QString& folder, const PhotoEntry& photo);

// The photo's size, and its time of last change in nanoseconds since 1970, with
// symbolic links followed; nothing when it cannot be told.
struct PhotoStamp {
    qint64 size = 0;
    qint64 modified = 0;
};
std::optional<PhotoStamp> StampOf(const QString& folder, const PhotoEntry& photo);

// For the system back ends: appends the JPEG files of the folder (native path, or
// empty for the current one) to photos, unsorted; 0 or the system's code for why the
// listing failed or ended early. And the locale whose collation orders the list.
int ListFolder(const QString& folder, PhotoList& photos);
QLocale CollationLocale();

// The photo's path for messages: made absolute.
QString DisplayPhotoPath(const QString& folder, const PhotoEntry& photo);

} // namespace tolvane
