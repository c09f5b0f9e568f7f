// Reading a photo whole, and replacing it so that it is always either its old
// bytes or its complete new bytes, and only while it is still the file that was
// read.
#pragma once

#include "platform/Platform.h"

#include <QString>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {

namespace trash {
class RunTrash;
}

// The folder of a run, opened once: every photo and temporary file is reached
// relative to it, so a folder renamed or swapped meanwhile cannot redirect a
// read or a write (on Windows it is held open so that it cannot be renamed).
class FolderHandle {
public:
    // Empty: the current folder. With `watch`, changes to the folder's entries are
    // watched from now on where the system can (FolderWatch.h): a recently changed
    // photo is then told unchanged at its commit without reading it again.
    explicit FolderHandle(const QString& folder, bool watch = false);
    // The folder reached from `above` through `below`, one name at a time, none of them a
    // link (on Windows, a reparse point): not valid, with ELOOP or ENOTDIR (there
    // ERROR_CANT_ACCESS_FILE or ERROR_DIRECTORY) when one is.
    FolderHandle(const FolderHandle& above, const std::vector<DiskName>& below);
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool valid() const;
    NativeHandle handle() const;
    int error() const; // the system's code for the opening, when not valid()

    // Removes the temporary files that earlier runs left behind when killed: only
    // those that no live process holds locked, so a concurrent run's file is
    // never touched.
    void RemoveStaleTemporaries() const;

    struct Held; // the system's, in the back end
    const Held& held() const { return *held_; }

private:
    struct Release {
        void operator()(Held* held) const;
    };
    std::unique_ptr<Held, Release> held_;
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
    void AdviseHugePages(std::size_t size);
    struct Free {
        void operator()(std::uint8_t* bytes) const;
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t advised_ = 0; // bytes from the start lent in huge pages
};

// A file whatever name leads to it: device and inode, on Windows volume and file
// index.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// Where a photo's bytes came from, and what its file was when they were read, to
// tell at commit whether it still is. For a symbolic link, the file it led to:
// that file gets the new bytes and the link stays a link. The file stays open, so
// writes in place show in its times.
class PhotoSource {
public:
    // The file that was read.
    FileIdentity Identity() const;

    struct Held; // the system's, in the back end
    struct Release {
        void operator()(Held* held) const;
    };
    std::unique_ptr<Held, Release> held;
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
// Where times cannot tell, the folder's watch tells, or else the content is compared, a
// piece at a time. On Windows the
// replace keeps the photo's ACL, owner and attributes, a read-only photo is
// refused, and `source` lets go of the photo just before the replace.
// With `trash`, the old file goes into it just before the rename; one that cannot
// fails as EFCreateError, with nothing written.
std::optional<FileIdentity> WritePhotoFile(const FolderHandle& folder, const DiskName& name, const QString& displayPath,
                                           PhotoSource& source, std::span<const std::uint8_t> bytes,
                                           trash::RunTrash* trash = nullptr);

} // namespace tolvane
