// The one way the program writes a file on POSIX, photos and gallery files alike: the
// new content in a file of its own beside the old one, unnamed while it is written
// where the file system allows (a kill then leaves nothing behind), named only for the
// moment before the rename that puts it in place, and locked all its life, so that a
// later run can tell a named one from a dead run's leftover. Everything is reached
// relative to a folder held open.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <span>

#include <sys/types.h>

namespace tolvane::file_parts {

// A failed system call on the way to the new file, carried to the one place that
// turns it into the failure of the file being written.
struct SystemError {
    int code;
};

class AtomicFile {
public:
    // A new empty file in the folder, with `mode` as the umask leaves it. Throws
    // SystemError.
    AtomicFile(int folder, mode_t mode);
    // A file named and not committed is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int handle() const { return file_; }

    // Writes all of bytes. Throws SystemError; a write that makes no progress and gives
    // no reason counts as a full disk.
    void Write(std::span<const std::uint8_t> bytes);

    // Gives an unnamed file its hidden name in the folder. Throws SystemError.
    const QByteArray& Name();

    // Renames the file over `target` in the folder: from then on it is that file. Throws
    // SystemError.
    void Commit(const QByteArray& target);

    // Closes the file, with the failures some file systems report only then (a network
    // one's full disk). Throws SystemError.
    void Close();

private:
    int folder_;
    int file_ = -1;
    QByteArray name_; // empty while unnamed, and once committed
};

// Removes the temporary files dead runs left in the folder: those of our naming that no
// live process holds locked, so a concurrent run's file is never touched. Returns how
// many went.
std::size_t RemoveStaleTemporaries(int folder);

} // namespace tolvane::file_parts
