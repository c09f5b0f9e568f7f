// Reading a photo whole, and replacing it so that it is always either its old bytes
// or its complete new bytes.
#pragma once

#include "Jpeg.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tolvane {

// Holds a photo's bytes as read. One buffer serves photo after photo, so a run does not
// clear and fault in fresh memory for each one: the memory is left uninitialised and
// only the bytes read are ever looked at.
class PhotoBuffer {
public:
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

    // Lets go of an unusually large buffer once its photo is done.
    void Trim();

private:
    friend void ReadPhotoFile(const QByteArray&, const QString&, PhotoBuffer&);
    void Reserve(std::size_t capacity); // keeps the first size_ bytes
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// The whole file, read into `into` and closed. Throws EFOpenError (displayPath names
// the file), or EStreamError when the buffer cannot grow; `into` then holds nothing
// of use.
void ReadPhotoFile(const QByteArray& nativePath, const QString& displayPath, PhotoBuffer& into);

// Writes bytes to a hidden temporary file beside the photo, flushes it to disk and
// renames it over the photo. The name on disk, the permission bits and (as root) the
// owner stay; a symbolic link keeps pointing at its target, which gets the bytes.
// A photo without any write permission bit is refused even for root. Every failure
// throws EFCreateError and leaves the photo as it was, with no temporary file left.
void WritePhotoFile(const QByteArray& nativePath, const QString& displayPath, std::span<const std::uint8_t> bytes);

} // namespace tolvane
