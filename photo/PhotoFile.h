// Reading a photo whole, and replacing it so that it is always either its old bytes
// or its complete new bytes.
#pragma once

#include "Jpeg.h"

#include <QByteArray>
#include <QString>

namespace tolvane {

// The whole file, read and closed. Throws EFOpenError (displayPath names the file),
// or EStreamError when the copy cannot grow.
Bytes ReadPhotoFile(const QByteArray& nativePath, const QString& displayPath);

// Writes bytes to a hidden temporary file beside the photo, flushes it to disk and
// renames it over the photo. The name on disk, the permission bits and (as root) the
// owner stay; a symbolic link keeps pointing at its target, which gets the bytes.
// A photo without any write permission bit is refused even for root. Every failure
// throws EFCreateError and leaves the photo as it was, with no temporary file left.
void WritePhotoFile(const QByteArray& nativePath, const QString& displayPath, std::span<const std::uint8_t> bytes);

} // namespace tolvane
