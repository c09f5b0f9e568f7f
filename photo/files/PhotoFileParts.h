// What the POSIX and Windows back ends of PhotoFile share.
#pragma once

#include "platform/Platform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvane::file_parts {

// The name of every temporary file of the program, a photo's or a gallery's: hidden
// and without a JPEG extension, so never listed as a photo, even if a kill leaves it.
inline constexpr char kTemporaryPrefix[] = ".tolvane-";
inline constexpr int kTemporarySuffixLength = 6;

// Timestamps are only as fine as the file system's clock tick (two seconds on
// FAT), and a file server's clock may lag ours: a file changed within this long
// before it was read could be changed again without its times showing it.
inline constexpr int kTrustedAgeSeconds = 10;

// A fresh temporary name: the prefix and random letters and digits.
QByteArray RandomName();
bool IsTemporaryName(QByteArrayView name);
bool IsTemporaryName(QStringView name);

// A hash of a file's content, fed in pieces of any size: a file is compared with what
// it held without being read whole into memory again. A change within one 8-byte word
// always shows; other changes go unseen with odds of about 2^-64.
class ContentHash {
public:
    void Add(std::span<const std::uint8_t> bytes);
    std::uint64_t Value() const;
    static std::uint64_t Of(std::span<const std::uint8_t> bytes)
    {
        ContentHash hash;
        hash.Add(bytes);
        return hash.Value();
    }

private:
    static constexpr std::size_t kBlock = 32; // four words, mixed into four lanes side by side
    void Mix(const std::uint8_t* block);
    std::uint64_t lanes_[4] = {0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89};
    std::uint64_t length_ = 0;
    std::uint8_t pending_[kBlock] = {};
    std::size_t pendingBytes_ = 0;
};

// The hash of the file from its current offset to its end; none when reading fails.
std::optional<std::uint64_t> HashToEnd(NativeHandle file);

// One read of the system: the bytes read, 0 at the end, -1 with LastSystemError()
// set on failure (interruptions are retried).
std::int64_t ReadSome(NativeHandle file, std::uint8_t* into, std::size_t size);

} // namespace tolvane::file_parts
