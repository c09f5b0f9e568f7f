#include "files/PhotoFilePosix.h"

#include "Errors.h"
#include "files/AtomicFilePosix.h"
#include "files/PhotoFileParts.h"
#include "trash/Trash.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tolvane {

namespace file_parts {

std::int64_t ReadSome(NativeHandle file, std::uint8_t* into, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(file, into, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace file_parts

namespace {

using namespace file_parts;

FileState StateOf(const struct stat& info)
{
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool SameFile(const struct stat& info, const FileState& state)
{
    return info.st_dev == state.device && info.st_ino == state.inode;
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Unchanged(const struct stat& info, const FileState& state)
{
    return SameFile(info, state) && S_ISREG(info.st_mode) && info.st_size == state.size &&
           SameTime(info.st_mtim, state.modified) && SameTime(info.st_ctim, state.changed);
}

bool RecentlyChanged(const FileState& state)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t latest = std::max(state.modified.tv_sec, state.changed.tv_sec);
    return latest + kTrustedAgeSeconds >= now.tv_sec;
}

// Changed within a few ticks of the clock that stamps file times before now: a change
// right after could keep the same times.
bool ChangedJustNow(const FileState& state)
{
    constexpr std::int64_t kTicksNanoseconds = 100'000'000;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec latest = std::max(state.modified, state.changed, [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    });
    return (now.tv_sec - latest.tv_sec) * std::int64_t{1'000'000'000} + (now.tv_nsec - latest.tv_nsec) <
           kTicksNanoseconds;
}

// An entry reached from a folder: the folder that holds it (empty: the folder
// started from) and its name there.
struct Location {
    FileHandle held;
    QByteArray name;
    int error = 0;

    int Directory(int start) const { return held.get() >= 0 ? held.get() : start; }
};

// Follows symbolic links from `name` in the folder `start` to the entry the
// last one leads to, which need not exist. Folders on the way are opened, so
// each link is read relative to the folder it lies in.
Location Resolve(int start, QByteArray name)
{
    Location at;
    for (int hops = 0; hops <= 40; ++hops) {
        const qsizetype slash = name.lastIndexOf('/');
        if (slash >= 0) {
            const QByteArray parent = slash == 0 ? QByteArray("/") : name.left(slash);
            FileHandle folder(::openat(at.Directory(start), parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() < 0) {
                at.error = errno;
                return at;
            }
            at.held = std::move(folder);
            name = name.mid(slash + 1);
        }
        if (name.isEmpty()) { // a link to "somewhere/": a folder at best
            at.error = EISDIR;
            return at;
        }
        at.name = name;
        struct stat info {};
        if (::fstatat(at.Directory(start), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode))
            return at;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(at.Directory(start), name.constData(), target.data(), target.size());
        if (length < 0 || length >= target.size()) {
            at.error = length < 0 ? errno : ENAMETOOLONG;
            return at;
        }
        target.truncate(length);
        name = target;
    }
    at.error = ELOOP;
    return at;
}

bool NoUnixPermissions(int error)
{
    return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// The new file gets the photo's owner and group, or nothing is written: a photo
// must never silently change hands. Where the file system has no owners, there
// is nothing to keep.
void KeepOwner(int temporary, const struct stat& photo)
{
    struct stat now {};
    if (::fstat(temporary, &now) != 0)
        throw SystemError{errno};
    if (now.st_uid == photo.st_uid && now.st_gid == photo.st_gid)
        return;
    if (::fchown(temporary, now.st_uid == photo.st_uid ? static_cast<uid_t>(-1) : photo.st_uid,
                 now.st_gid == photo.st_gid ? static_cast<gid_t>(-1) : photo.st_gid) != 0 &&
        !NoUnixPermissions(errno))
        throw SystemError{errno == EINVAL ? EPERM : errno}; // EINVAL: an owner this user namespace cannot name
}

void KeepMode(int temporary, const struct stat& photo)
{
    struct stat now {};
    if (::fstat(temporary, &now) != 0)
        throw SystemError{errno};
    const mode_t mode = photo.st_mode & 07777;
    if ((now.st_mode & 07777) != mode && ::fchmod(temporary, mode) != 0 && !NoUnixPermissions(errno))
        throw SystemError{errno};
}

std::vector<QByteArray> AttributeNames(int fd)
{
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (NoUnixPermissions(errno)) // a file system without extended attributes
                return {};
            throw SystemError{errno};
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) // grew meanwhile: ask again
            throw SystemError{errno};
    }
    std::vector<QByteArray> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t length = std::strlen(list.data() + at);
        if (length > 0)
            names.emplace_back(list.data() + at, static_cast<qsizetype>(length));
        at += length + 1;
    }
    return names;
}

// Labels that only the system or a privileged process may set: the new file
// keeps what the system gives it where they cannot be copied.
bool Privileged(const QByteArray& name)
{
    return name.startsWith("security.") || name.startsWith("trusted.");
}

// The photo's extended attributes, its POSIX ACLs among them, and no others (a
// default ACL of the folder may have given the new file some of its own).
void KeepAttributes(int temporary, int photo)
{
    const std::vector<QByteArray> wanted = AttributeNames(photo);
    for (const QByteArray& name : AttributeNames(temporary)) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            ::fremovexattr(temporary, name.constData()) != 0 && !Privileged(name))
            throw SystemError{errno};
    }
    std::vector<char> value;
    for (const QByteArray& name : wanted) {
        ssize_t size = ::fgetxattr(photo, name.constData(), nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(photo, name.constData(), value.data(), value.size());
        }
        if (size < 0) {
            if (errno == ENODATA) // removed meanwhile
                continue;
            throw SystemError{errno};
        }
        if (::fsetxattr(temporary, name.constData(), value.data(), static_cast<std::size_t>(size), 0) != 0 &&
            !(Privileged(name) && (errno == EPERM || errno == EACCES || NoUnixPermissions(errno))))
            throw SystemError{errno};
    }
}

// The mount a file is reached through; none where the system cannot tell.
std::optional<std::uint64_t> MountOf(int file)
{
    struct statx info {};
    if (::statx(file, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 ||
        !(info.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return info.stx_mnt_id;
}

// Times with no fraction of a second come from a file system that keeps whole seconds
// (ext4 with small inodes): a change within the second of the one before keeps them.
bool FineTimes(const FileState& state)
{
    return state.modified.tv_nsec != 0 || state.changed.tv_nsec != 0;
}

// Nobody holds the file open for writing right now: a read lease cannot be had
// otherwise, and a shared writable mapping holds it so. Writes through such a mapping
// change neither the times nor report anything, so only the writer's presence shows.
// Needs the file to be the user's own (or CAP_LEASE); elsewhere the answer is no.
bool NoWriterNow(int file)
{
    // A lease broken by another process's open for writing is announced with SIGIO to
    // its holder, which would end the whole program in the instant the lease is held.
    // Nothing here wants that signal; a handler someone else installed is left alone.
    static const bool breaksIgnored = [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGIO, SIG_IGN);
        return true;
    }();
    (void)breaksIgnored;
    if (::fcntl(file, F_SETLEASE, F_RDLCK) != 0)
        return false;
    (void)::fcntl(file, F_SETLEASE, F_UNLCK);
    return true;
}

// Whether the folder's watch can vouch for the file just opened (FolderWatch.h says
// what it cannot see): a file of the folder's own entries, with no other name, on the
// folder's mount, whose times would show a later change, with no writer at this moment.
bool Watched(const FolderHandle::Held& folder, const PhotoSource::Held& source, const struct stat& info)
{
    return folder.watch && source.directory.get() < 0 && info.st_nlink == 1 && FineTimes(source.state) &&
           !ChangedJustNow(source.state) && MountOf(source.file.get()) == folder.mount &&
           NoWriterNow(source.file.get());
}

// The name still leads to the very file that was read, and that file is as it
// was read. A watched file is so if nothing was reported of it since its read, it got
// no other name and no writer holds it; with compareContent, another recently changed
// file is read again and compared, since its times may not show a change.
bool StillAsRead(const FolderHandle::Held& handle, const QByteArray& name, const PhotoSource::Held& source,
                 bool compareContent)
{
    // Asked before the times are looked at: a write is reported once its bytes are in,
    // but stamps the times before, so one under way shows in the times.
    const bool reported = source.watchedSince && handle.watch->ChangedSince(source.name, *source.watchedSince);
    const int folder = handle.handle.get();
    struct stat info {};
    if (::fstat(source.file.get(), &info) != 0 || !Unchanged(info, source.state))
        return false; // written in place
    const nlink_t links = info.st_nlink;
    if (::fstatat(source.directory.get() >= 0 ? source.directory.get() : folder, source.name.constData(), &info,
                  AT_SYMLINK_NOFOLLOW) != 0 ||
        !Unchanged(info, source.state))
        return false; // replaced under its name, or removed
    if (::fstatat(folder, name.constData(), &info, 0) != 0 || !SameFile(info, source.state))
        return false;        // a link pointed elsewhere, or the name gone
    if (source.watchedSince) // its content was not kept: read again whatever may have changed
        return !reported && links == 1 && NoWriterNow(source.file.get());
    if (!source.recent || !compareContent)
        return true;
    if (::lseek(source.file.get(), 0, SEEK_SET) != 0)
        return false;
    return HashToEnd(source.file.get()) == source.contentHash;
}

} // namespace

FolderHandle::FolderHandle(const QString& folder, bool watch) : held_(new Held)
{
    const QByteArray path = folder.isEmpty() ? QByteArray(".") : QFile::encodeName(folder);
    FileHandle& opened = held_->handle;
    opened = FileHandle(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that may be passed through but not listed still holds photos to
    // rewrite.
    if (!opened.valid() && errno == EACCES)
        opened = FileHandle(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) {
        held_->error = errno;
        return;
    }
    if (watch) {
        const std::optional<std::uint64_t> mount = MountOf(opened.get());
        if (mount) {
            held_->watch = FolderWatch::Start(opened.get());
            held_->mount = *mount;
        }
    }
}

FolderHandle::FolderHandle(const FolderHandle& above, const std::vector<DiskName>& below) : held_(new Held)
{
    if (!above.valid()) {
        held_->error = above.error();
        return;
    }
    FileHandle step;
    int at = above.handle();
    for (const DiskName& name : below) {
        step = FileHandle(::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!step.valid()) {
            held_->error = errno;
            return;
        }
        at = step.get();
    }
    held_->handle = below.empty() ? FileHandle(::fcntl(above.handle(), F_DUPFD_CLOEXEC, 0)) : std::move(step);
    if (!held_->handle.valid() && held_->error == 0)
        held_->error = errno;
}

void FolderHandle::RemoveStaleTemporaries() const
{
    file_parts::RemoveStaleTemporaries(handle());
}

PhotoSource ReadPhotoFile(const FolderHandle& folder, const DiskName& name, const QString& displayPath,
                          PhotoBuffer& into, const std::function<void(std::size_t)>& beforeRead)
{
    if (!folder.valid())
        throw EFOpenError(displayPath, folder.error());
    PhotoSource result;
    result.held.reset(new PhotoSource::Held);
    PhotoSource::Held& source = *result.held;
    // Before anything of the file is looked at, so that every change from then on is
    // reported after the mark.
    const std::optional<std::uint64_t> mark = folder.held().watch ? folder.held().watch->Now() : std::nullopt;
    for (int attempt = 0;; ++attempt) {
        Location at = Resolve(folder.handle(), name);
        if (at.error != 0)
            throw EFOpenError(displayPath, at.error);
        // O_NONBLOCK: a FIFO put in the photo's place must not hang the run.
        // O_NOFOLLOW: a link put there since it was resolved is resolved again.
        source.file = FileHandle(::openat(at.Directory(folder.handle()), at.name.constData(),
                                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
        if (source.file.get() < 0 && errno == ELOOP && attempt < 3)
            continue;
        if (source.file.get() < 0)
            throw EFOpenError(displayPath, errno);
        source.directory = std::move(at.held);
        source.name = at.name;
        break;
    }
    struct stat info {};
    if (::fstat(source.file.get(), &info) != 0)
        throw EFOpenError(displayPath, errno);
    if (!S_ISREG(info.st_mode))
        throw EFOpenError(displayPath, S_ISDIR(info.st_mode) ? EISDIR : kErrNotRegularFile);
    source.state = StateOf(info);
    source.recent = RecentlyChanged(source.state);
    if (mark && Watched(folder.held(), source, info))
        source.watchedSince = mark;
    if (beforeRead)
        beforeRead(static_cast<std::size_t>(info.st_size));
    if (!into.ReadToEnd(source.file.get(), static_cast<std::size_t>(info.st_size)))
        throw EFOpenError(displayPath, errno);
    if (source.recent && !source.watchedSince)
        source.contentHash = ContentHash::Of(into.bytes());
    return result;
}

std::optional<FileIdentity> WritePhotoFile(const FolderHandle& folder, const DiskName& name, const QString& displayPath,
                                           PhotoSource& read, std::span<const std::uint8_t> bytes,
                                           trash::RunTrash* trash)
{
    PhotoSource::Held& source = *read.held;
    // A first look, by the times alone, before anything is written.
    if (!StillAsRead(folder.held(), name, source, false))
        return std::nullopt;
    const int directory = source.directory.get() >= 0 ? source.directory.get() : folder.handle();
    auto fail = [&](int error) { throw EFCreateError(displayPath, error); };

    struct stat photo {};
    if (::fstat(source.file.get(), &photo) != 0)
        fail(errno);
    // Root may write anything; a photo the user marked read-only stays as it is
    // all the same.
    if ((photo.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        fail(EACCES);
    if (::faccessat(directory, source.name.constData(), W_OK, 0) != 0)
        fail(errno);

    struct stat written {};
    try {
        AtomicFile temporary(directory, 0600);
        KeepOwner(temporary.handle(), photo);
        KeepMode(temporary.handle(), photo);
        KeepAttributes(temporary.handle(), source.file.get());
        temporary.Write(bytes);
        if (::fsync(temporary.handle()) != 0 || ::fstat(temporary.handle(), &written) != 0)
            throw SystemError{errno};
        // The last look before the rename: whatever happened during the write
        // counts too.
        if (!StillAsRead(folder.held(), name, source, true))
            return std::nullopt;
        // Until Committed, a failure or a throw gives the original its place back.
        std::optional<trash::Claim> claim;
        if (trash != nullptr) {
            claim.emplace(
                trash->PutAway(directory, source.name, source.file.get(), bytes, [&] { return temporary.Name(); }));
            if (claim->error() != 0)
                fail(claim->error());
        }
        temporary.Commit(source.name);
        if (claim)
            claim->Committed(temporary.handle());
    } catch (const SystemError& error) {
        fail(error.code);
    }

    // Makes the rename itself durable; the photo is already complete either way.
    FileHandle synced(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (synced.get() >= 0)
        (void)::fsync(synced.get());
    return IdentityOf(StateOf(written));
}

} // namespace tolvane
