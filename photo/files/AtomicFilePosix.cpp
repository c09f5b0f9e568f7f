/*
 * Writes a replacement file next to a target, relative to a folder descriptor, and clears
 * leftovers of earlier runs. The constructor prefers an unnamed O_TMPFILE file and falls back to a
 * randomly named one opened with O_EXCL; either way the descriptor holds an exclusive flock for
 * its whole life. Name links an unnamed file into the folder through /proc only when a name is
 * needed, Commit renames that name over the target, and the destructor unlinks any name not
 * committed. RemoveStaleTemporaries unlinks only temporary-named regular files whose lock it can
 * take, which a live AtomicFile's lock prevents.
 */
#include "files/AtomicFilePosix.h"

#include "files/PhotoFileParts.h"
#include "platform/Platform.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::file_parts {
namespace {

// Unnamed linking needs /proc (or a capability an ordinary user lacks).
bool CanLinkUnnamed()
{
    // Checked once per process; the static is reused by every later AtomicFile.
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

AtomicFile::AtomicFile(int folder, mode_t mode) : folder_(folder)
{
    if (CanLinkUnnamed()) {
        file_ = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (file_ >= 0) {
            (void)::flock(file_, LOCK_EX);
            return;
        }
        // These errors mean the kernel or file system cannot make unnamed files here, so a named
        // one is made instead; any other error fails the constructor.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            throw SystemError{errno};
    }
    // A name collision is retried while attempt is below 100, so the 101st collision throws.
    for (int attempt = 0;; ++attempt) {
        name_ = RandomName();
        file_ = ::openat(folder, name_.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file_ < 0) {
            const int error = errno;
            name_.clear();
            if (error == EEXIST && attempt < 100)
                continue;
            throw SystemError{error};
        }
        // A run clearing stale files may have taken it between its creation and the
        // lock: then it is no longer ours under that name.
        (void)::flock(file_, LOCK_EX);
        struct stat mine {};
        struct stat named {};
        // Compares the inode behind the descriptor with the inode the name now leads to; if they
        // differ, the name was removed and possibly reused, so this descriptor is dropped and a
        // fresh name tried.
        if (::fstat(file_, &mine) == 0 && ::fstatat(folder, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(mine, named))
            return;
        ::close(file_);
        file_ = -1;
        name_.clear();
    }
}

AtomicFile::~AtomicFile()
{
    if (!name_.isEmpty())
        ::unlinkat(folder_, name_.constData(), 0);
    if (file_ >= 0)
        ::close(file_);
}

void AtomicFile::Write(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(file_, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError{errno};
        }
        // Without this, a write returning 0 with no error would loop forever.
        if (written == 0)
            throw SystemError{ENOSPC};
        done += static_cast<std::size_t>(written);
    }
}

const QByteArray& AtomicFile::Name()
{
    if (!name_.isEmpty())
        return name_;
    // Linking through the /proc path with AT_SYMLINK_FOLLOW names the open unnamed file itself;
    // this path is only reached when the file was opened unnamed, which required /proc.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file_);
    for (int attempt = 0;; ++attempt) {
        const QByteArray name = RandomName();
        if (::linkat(AT_FDCWD, self.constData(), folder_, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            name_ = name;
            return name_;
        }
        if (errno != EEXIST || attempt >= 100)
            throw SystemError{errno};
    }
}

void AtomicFile::Commit(const QByteArray& target)
{
    const QByteArray& name = Name();
    if (::renameat(folder_, name.constData(), folder_, target.constData()) != 0)
        throw SystemError{errno};
    // Cleared so the destructor does not unlink the name that now belongs to the target.
    name_.clear();
}

void AtomicFile::Close()
{
    // file_ is reset before close so the destructor never closes the descriptor twice, even when
    // close reports a failure.
    const int file = file_;
    file_ = -1;
    if (::close(file) != 0)
        throw SystemError{errno};
}

std::size_t RemoveStaleTemporaries(int folder)
{
    FileHandle listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed.valid())
        return 0;
    DIR* dir = ::fdopendir(listed.get());
    if (dir == nullptr)
        return 0;
    // The DIR now owns the descriptor.
    listed.Release(); // closedir closes it
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // DT_UNKNOWN is kept because some file systems do not fill d_type; the fstat check below
        // decides.
        if (!IsTemporaryName(entry->d_name) || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
            continue;
        // O_NONBLOCK and O_NOFOLLOW keep a FIFO under such a name from blocking the open and keep
        // a symlink from being followed.
        FileHandle file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        // Locked: a live run is writing it.
        if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
            ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Re-checks the name against the locked file so that a file renamed onto this name after
        // the open is not the one unlinked.
        if (::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened) &&
            ::unlinkat(folder, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace tolvane::file_parts
