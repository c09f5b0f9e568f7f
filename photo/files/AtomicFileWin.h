// The one way the program writes a file on Windows, photos and gallery files alike: the
// new content in a hidden file of its own beside the old one, held without any sharing
// (a later run's clean-up cannot delete it while it is written) and marked to go with
// its handle, so a killed run leaves nothing behind where the file system allows; it
// takes the old one's place once complete.
#pragma once

#include "platform/Platform.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane::file_parts {

// A failed system call on the way to the new file, carried to the one place that
// turns it into the failure of the file being written.
struct SystemError {
    unsigned long code; // GetLastError()
};

class AtomicFile {
public:
    // A new empty file in the folder, a path ending with its delimiter. Throws
    // SystemError.
    explicit AtomicFile(const QString& folder);
    // A file not committed is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    NativeHandle handle() const { return file_.get(); }
    const QString& path() const { return path_; }

    // Writes all of bytes. Throws SystemError; a write that makes no progress and gives
    // no reason counts as a full disk.
    void Write(std::span<const std::uint8_t> bytes);

    // Flushes it to the disk. Throws SystemError.
    void Flush();

    // Gives it these attributes (FILE_ATTRIBUTE_*) in place of its hidden one. Throws
    // SystemError.
    void SetAttributes(std::uint32_t attributes);

    // Gives it the ACL of `original`, inheritance kept as it was; where the system
    // refuses, it keeps the folder's. The owner is whoever runs us: taking another
    // user's would need WRITE_OWNER, which asked for could refuse the whole write.
    void KeepSecurityOf(NativeHandle original);

    // Lets go of the file, complete, so that it can take another's place. Throws
    // SystemError.
    void Close();

    // The file took another's place by the caller's own means.
    void Committed() { path_.clear(); }

    // Closes the file and moves it over `target`, a path in the same folder. Throws
    // SystemError.
    void Commit(const QString& target);

private:
    FileHandle file_;
    QString path_;        // empty once committed
    bool marked_ = false; // to be deleted with its handle
};

// Removes the temporary files dead runs left in the folder (a path ending with its
// delimiter): those of our naming that no live process holds. Returns how many went.
std::size_t RemoveStaleTemporaries(const QString& folder);

} // namespace tolvane::file_parts
