// Which files a resize run rewrites: the JPEG files of one folder, in the user's
// collation order.
#pragma once

#include "Errors.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tolvane {

struct PhotoEntry {
    QString name;        // as listed, shown and sorted: ASCII capitals lowered
    QByteArray diskName; // the name exactly as found on disk; always used to reach the file
};

using PhotoList = std::vector<PhotoEntry>;

struct PhotoListing {
    QString folder; // ends with its last path delimiter, or is empty
    PhotoList photos;
    std::optional<Failure> failure; // the folder could not be listed (photos may be partial)
};

// The folder part of path: everything up to and including the last delimiter.
QString FolderPart(const QString& path);

// True when the name's extension, ASCII upper-cased, is exactly ".JPEG" or ".JPG".
bool HasJpegExtension(const QString& name);

// Lowers "A".."Z" only, so the name still names the same file.
QString AsciiLower(QString name);

// Lists the JPEG files in the folder of path. Never fails: a missing or unreadable
// folder gives an empty list, with the folder set all the same.
PhotoListing ListPhotos(const QString& path);

// The native path that reaches the photo (the name as found, byte for byte).
QByteArray NativePhotoPath(const QString& folder, const PhotoEntry& photo);

// The photo's path for messages: made absolute.
QString DisplayPhotoPath(const QString& folder, const PhotoEntry& photo);

} // namespace tolvane
