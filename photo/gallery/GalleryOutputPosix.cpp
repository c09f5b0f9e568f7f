#include "gallery/GalleryOutput.h"

#include "Errors.h"
#include "files/AtomicFilePosix.h"
#include "files/PhotoFileParts.h"
#include "gallery/GalleryManifest.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif

namespace tolvane {

struct GalleryOutput::Handles {
    FileHandle top;
    FileHandle subfolders[std::size(kGallerySubfolders)];
    FileHandle lock;    // invalid where the file system cannot lock
    mode_t mode = 0644; // what new files get: readable by a web server, as the umask allows
    // The album entered below the top, if any; a subfolder not made yet is invalid.
    FileHandle album;
    FileHandle albumSubfolders[std::size(kGallerySubfolders)];

    int Of(GalleryPart part) const
    {
        if (album.valid())
            return part == GalleryPart::Top ? album.get() : albumSubfolders[static_cast<int>(part) - 1].get();
        return part == GalleryPart::Top ? top.get() : subfolders[static_cast<int>(part) - 1].get();
    }
};

void GalleryOutput::Closer::operator()(Handles* handles) const
{
    delete handles;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

QByteArray Native(const QString& name)
{
    return QFile::encodeName(name);
}

// A regular file in the folder, not through a link; nothing when it is anything else,
// larger than `most` or unreadable.
std::optional<QByteArray> ReadRegular(int folder, const QByteArray& name, qint64 most)
{
    const FileHandle file(::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid())
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > most)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(info.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return bytes;
}

// Calls fn with each name in the folder but "." and ".."; false when it cannot be listed.
bool ForEachName(int folder, const std::function<void(const QByteArray&)>& fn)
{
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return false;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            fn(name);
        errno = 0;
    }
    return errno == 0;
}

// A folder directly in `folder`, never reached through a link.
int OpenSubfolder(int folder, const char* name)
{
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    static std::atomic<bool> unsupported{false};
    if (!unsupported.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        unsupported = true; // a kernel before 5.6: the name is one component, which O_NOFOLLOW covers
    }
#endif
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `wanted` is a folder above `folder`, by what the folders are, not by their
// paths: a bind mount or a rename cannot hide it.
bool HasAncestor(int folder, const struct stat& wanted)
{
    struct stat here {};
    if (::fstat(folder, &here) != 0)
        return false;
    FileHandle parent;
    int at = folder;
    for (int depth = 0; depth < 4096; ++depth) {
        FileHandle up(::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up.valid() || ::fstat(up.get(), &above) != 0 || SameFile(above, here))
            return false; // the root is its own parent
        if (SameFile(above, wanted))
            return true;
        here = above;
        parent = std::move(up);
        at = parent.get();
    }
    return false;
}

FolderOverlap OverlapOfOpened(int output, const QString& photoFolder)
{
    const FileHandle photos(::open(Native(photoFolder.isEmpty() ? QStringLiteral(".") : photoFolder).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat out {};
    struct stat in {};
    if (!photos.valid() || ::fstat(output, &out) != 0 || ::fstat(photos.get(), &in) != 0)
        return FolderOverlap::None; // the photos are read by path and say so themselves
    if (SameFile(out, in))
        return FolderOverlap::Same;
    if (HasAncestor(output, in))
        return FolderOverlap::Inside;
    if (HasAncestor(photos.get(), out))
        return FolderOverlap::Holds;
    return FolderOverlap::None;
}

} // namespace

void GalleryOutput::Open(const QString& photoFolder)
{
    if (!QDir().mkpath(folder_)) {
        // mkpath does not say why; the failing call does.
        const int error = errno != 0 ? errno : EACCES;
        throw EFCreateError(folder_, QFileInfo(folder_).exists() && !QFileInfo(folder_).isDir() ? ENOTDIR : error);
    }
    handles_.reset(new Handles);
    Handles& h = *handles_;
    h.top = FileHandle(::open(Native(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!h.top.valid())
        throw EFCreateError(folder_, errno);
    if (OverlapOfOpened(h.top.get(), photoFolder) != FolderOverlap::None)
        throw EFCreateError(folder_, kErrPhotoFolderOverlap);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    h.mode = static_cast<mode_t>(0666 & ~mask);

    // Ours by a manifest, or empty but for what a build of ours leaves when it is
    // killed at its start; and no subfolder that leads elsewhere. Checked before the
    // lock is taken, so a refused folder gets nothing, and again under the lock, which
    // an earlier build may have held while it changed the folder. Before the lock, a
    // folder that holds our lock file is left to the check under it: a build that
    // started meanwhile may have filled it between our reading its marker and its list.
    auto inspect = [&](bool locked) {
        std::optional<QByteArray> marker = ReadRegular(h.top.get(), kGalleryMarker, kMaxMarkerBytes);
        claimed_ = marker && ClaimsFolder(*marker);
        marker_ = claimed_ ? *marker : QByteArray();
        if (!claimed_) {
            bool empty = true;
            bool lockFile = false;
            const bool listed = ForEachName(h.top.get(), [&](const QByteArray& name) {
                lockFile = lockFile || name == kGalleryLock;
                empty = empty && (name == kGalleryLock || file_parts::IsTemporaryName(name));
            });
            if (listed && !empty && lockFile && !locked)
                return;
            if (!listed || !empty)
                throw EFCreateError(folder_, kErrNotGalleryFolder);
        }
        for (const GalleryPart part : kGallerySubfolders) {
            struct stat info {};
            if (::fstatat(h.top.get(), Native(PartName(part)).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                throw EFCreateError(Path(part), errno);
            }
            if (!S_ISDIR(info.st_mode))
                throw EFCreateError(Path(part), kErrNotPlainSubfolder);
        }
    };
    inspect(false);

    // A file system that cannot lock, or a folder no lock file can be made in (which
    // takes no gallery either), builds unlocked.
    int lock = ::openat(h.top.get(), kGalleryLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, h.mode);
    if (lock < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
        lock = ::openat(h.top.get(), kGalleryLock, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    h.lock = FileHandle(lock);
    while (h.lock.valid() && ::flock(h.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw EFCreateError(folder_, kErrGalleryBusy);
        if (errno != EINTR)
            h.lock.Reset();
    }
    inspect(true);

    // The claim comes before the subfolders, so a build killed in between leaves a
    // folder the next one takes back.
    if (!claimed_)
        Write(GalleryPart::Top, QString::fromLatin1(kGalleryMarker), FormatManifest({}));
    for (const GalleryPart part : kGallerySubfolders) {
        const QByteArray name = Native(PartName(part));
        if (::mkdirat(h.top.get(), name.constData(), 0777) != 0 && errno != EEXIST)
            throw EFCreateError(Path(part), errno);
        FileHandle& held = h.subfolders[static_cast<int>(part) - 1];
        held = FileHandle(OpenSubfolder(h.top.get(), name.constData()));
        if (!held.valid())
            throw EFCreateError(Path(part),
                                errno == ELOOP || errno == ENOTDIR || errno == EXDEV ? kErrNotPlainSubfolder : errno);
    }
}

void GalleryOutput::LeaveAlbum()
{
    Handles& h = *handles_;
    h.album.Reset();
    for (FileHandle& held : h.albumSubfolders)
        held.Reset();
    album_.clear();
}

bool GalleryOutput::EnterAlbum(const std::vector<QString>& albums, bool create)
{
    LeaveAlbum();
    if (albums.empty())
        return true;
    Handles& h = *handles_;
    auto refused = [](int error) {
        return error == ELOOP || error == ENOTDIR || error == EXDEV ? kErrNotPlainSubfolder : error;
    };
    QString path;
    FileHandle step;
    int at = h.top.get();
    for (const QString& name : albums) {
        path += u'/' + name;
        const QByteArray native = Native(name);
        if (create && ::mkdirat(at, native.constData(), 0777) != 0 && errno != EEXIST)
            throw EFCreateError(folder_ + path, errno);
        FileHandle next(OpenSubfolder(at, native.constData()));
        if (!next.valid()) {
            if (errno == ENOENT && !create)
                return false;
            throw EFCreateError(folder_ + path, refused(errno));
        }
        step = std::move(next);
        at = step.get();
    }
    // Every subfolder checked before one is made or opened for writing.
    for (const GalleryPart part : kGallerySubfolders) {
        struct stat info {};
        if (::fstatat(at, Native(PartName(part)).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            throw EFCreateError(folder_ + path + u'/' + PartName(part), errno);
        }
        if (!S_ISDIR(info.st_mode))
            throw EFCreateError(folder_ + path + u'/' + PartName(part), kErrNotPlainSubfolder);
    }
    for (const GalleryPart part : kGallerySubfolders) {
        const QByteArray name = Native(PartName(part));
        if (create && ::mkdirat(at, name.constData(), 0777) != 0 && errno != EEXIST)
            throw EFCreateError(folder_ + path + u'/' + PartName(part), errno);
        FileHandle& held = h.albumSubfolders[static_cast<int>(part) - 1];
        held = FileHandle(OpenSubfolder(at, name.constData()));
        if (!held.valid() && (create || errno != ENOENT))
            throw EFCreateError(folder_ + path + u'/' + PartName(part), refused(errno));
    }
    h.album = std::move(step);
    album_ = path;
    return true;
}

bool GalleryOutput::RemoveFolder(GalleryPart part, const QString& name)
{
    // Only an empty folder goes, and a link is no folder to it.
    return ::unlinkat(handles_->Of(part), Native(name).constData(), AT_REMOVEDIR) == 0;
}

std::optional<QByteArray> GalleryOutput::Read(GalleryPart part, const QString& name) const
{
    return ReadRegular(handles_->Of(part), Native(name), std::numeric_limits<qint64>::max());
}

bool GalleryOutput::Exists(GalleryPart part, const QString& name) const
{
    struct stat info {};
    return ::fstatat(handles_->Of(part), Native(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

void GalleryOutput::Write(GalleryPart part, const QString& name, std::span<const char> bytes)
{
    try {
        file_parts::AtomicFile file(handles_->Of(part), handles_->mode);
        file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        file.Commit(Native(name));
        file.Close();
    } catch (const file_parts::SystemError& error) {
        throw EFCreateError(Path(part, name), error.code);
    }
}

bool GalleryOutput::Remove(GalleryPart part, const QString& name)
{
    const int folder = handles_->Of(part);
    const QByteArray native = Native(name);
    struct stat info {};
    if (::fstatat(folder, native.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (::unlinkat(folder, native.constData(), 0) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw EFCreateError(Path(part, name), errno);
}

std::size_t GalleryOutput::RemoveStale(GalleryPart part)
{
    return file_parts::RemoveStaleTemporaries(handles_->Of(part));
}

void GalleryOutput::Sync() const
{
    ::syncfs(handles_->top.get());
}

} // namespace tolvane
