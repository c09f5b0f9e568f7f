// Reading a photo whole, and replacing it so that it is always either its old
// bytes or its complete new bytes, and only while it is still the file that was
// read.
#pragma once

#include "decode/Jpeg.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QString>

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#ifndef _WIN32
#include <ctime>
#include <sys/types.h>
#endif

namespace tolvane {

// The folder of a run, opened once: every photo and temporary file is reached
// relative to it, so a folder renamed or swapped meanwhile cannot redirect a
// read or a write (on Windows it is held open so that it cannot be renamed).
class FolderHandle {
public:
    explicit FolderHandle(const QString& folder); // empty: the current folder
    bool valid() const { return handle_.valid(); }
    NativeHandle handle() const { return handle_.get(); }
    int error() const { return error_; } // the system's code for the opening, when not valid()
#ifdef _WIN32
    const QString& path() const { return path_; } // absolute, native, ending with its delimiter
#endif

    // Removes the temporary files that earlier runs left behind when killed: only
    // those that no live process holds locked, so a concurrent run's file is
    // never touched.
    void RemoveStaleTemporaries() const;

private:
    FileHandle handle_;
    int error_ = 0;
#ifdef _WIN32
    QString path_;
#endif
};

// Holds a photo's bytes as read. One buffer serves photo after photo, so a run
// does not clear and fault in fresh memory for each one: the memory is left
// uninitialised and only the bytes read are ever looked at.
class PhotoBuffer {
public:
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

    // Lets go of an unusually large buffer once its photo is done.
    void Trim();

    // Reads the file from its current offset to its end; false with
    // LastSystemError() set when reading fails. Throws EStreamError when the
    // buffer cannot grow or the file is beyond any photo.
    bool ReadToEnd(NativeHandle file, std::size_t expectedSize);

private:
    void Reserve(std::size_t capacity); // keeps the first size_ bytes
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// What a photo's file was when it was read, to tell at commit whether it still
// is.
struct FileState {
#ifdef _WIN32
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // FILETIME ticks
    std::int64_t changed = 0;
#else
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
#endif
};

// A file whatever name leads to it: device and inode, on Windows volume and file
// index.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity IdentityOf(const FileState& state)
{
#ifdef _WIN32
    return {state.volume, state.index};
#else
    return {static_cast<std::uint64_t>(state.device), static_cast<std::uint64_t>(state.inode)};
#endif
}

// Where a photo's bytes came from. For a symbolic link, the file it led to:
// that file gets the new bytes and the link stays a link.
struct PhotoSource {
    FileHandle file; // kept open from the read, so writes in place show in its times
#ifdef _WIN32
    QString path; // that file's final path
#else
    FileHandle directory; // the folder holding that file; empty: the run's folder
    QByteArray name; // that file's name in it
#endif
    FileState state; // taken before the bytes were read
    // Changed so recently that a later write could keep the same times: then the
    // content itself is compared at commit.
    bool recent = false;
    std::uint64_t contentHash = 0;
};

// The whole file `name` of the folder, read into `into`; the file stays open in
// the result. beforeRead, when set, is told the file's size before its bytes are
// read (a run reserves memory for them there, and may throw). Throws EFOpenError
// (displayPath names the file; a folder that could not be opened fails here too),
// or EStreamError when the buffer cannot grow.
PhotoSource ReadPhotoFile(const FolderHandle& folder, const DiskName& name, const QString& displayPath,
                          PhotoBuffer& into, const std::function<void(std::size_t)>& beforeRead = {});

// Writes bytes to a temporary file beside the photo's file, with its owner,
// group, mode, ACLs and extended attributes, flushes it to disk and renames it
// over that file, but only if `name` still leads to the very file `source` was
// read from, unchanged: then the result is the identity of the file that now holds
// the bytes; otherwise nothing is written and the result is none. A
// photo without any write permission bit is refused even for root, and so is a
// photo whose owner or group the new file could not keep. Every failure throws
// EFCreateError and leaves the photo as it was, with no temporary file left.
// Where times cannot tell, the content is compared, a piece at a time. On Windows the
// replace keeps the photo's ACL, owner and attributes, a read-only photo is
// refused, and `source` lets go of the photo just before the replace.
std::optional<FileIdentity> WritePhotoFile(const FolderHandle& folder, const DiskName& name,
                                           const QString& displayPath, PhotoSource& source,
                                           std::span<const std::uint8_t> bytes);

} // namespace tolvane
