// What the POSIX and Windows back ends of PhotoFile share.
#pragma once

#include "Platform.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane::file_parts {

// Hidden and without a JPEG extension: never listed as a photo, even if a kill
// leaves it.
inline constexpr char kTemporaryPrefix[] = ".tolvane-";
inline constexpr int kTemporarySuffixLength = 6;

// Timestamps are only as fine as the file system's clock tick (two seconds on
// FAT), and a file server's clock may lag ours: a file changed within this long
// before it was read could be changed again without its times showing it.
inline constexpr int kTrustedAgeSeconds = 10;

// A fresh temporary name: the prefix and random letters and digits.
QByteArray RandomName();
bool IsTemporaryName(QByteArrayView name);

std::size_t HashOf(std::span<const std::uint8_t> bytes);

// One read of the system: the bytes read, 0 at the end, -1 with LastSystemError()
// set on failure (interruptions are retried).
std::int64_t ReadSome(NativeHandle file, std::uint8_t* into, std::size_t size);

} // namespace tolvane::file_parts
