/*
 * Finds and opens the freedesktop.org trash for a folder on Linux. FindTrash first tries the home
 * trash, which it takes only when the nearest existing part of its path lies on the folder's own
 * mount; it then makes that trash and checks the mount again once it is open. Otherwise it walks
 * up through ".." to the mount's top directory and tries .Trash/$uid, then .Trash-$uid. Every
 * trash, and its files/ and info/, is opened with O_NOFOLLOW and must belong to the effective
 * user. OpenTrash and OpenVerifiedFolder reopen recorded paths only while their device and inode
 * still match.
 */
#include "trash/TrashDir.h"

#include "Errors.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef STATX_MNT_ID
// Defined here only where the system headers lack it; MountOf reads stx_mask to learn whether the
// kernel actually filled in the mount id.
#define STATX_MNT_ID 0x00001000U
#endif

namespace tolvane::trash {
namespace {

// Which mount a file lies on. Two mounts of one device (bind mounts) still refuse
// links and renames between them, so the mount counts where the system tells it.
struct MountKey {
    dev_t device = 0;
    std::uint64_t mount = 0; // 0: not told

    bool operator==(const MountKey&) const = default;
};

int MountOf(int fd, MountKey& key)
{
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &info) != 0)
        return errno;
    key.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    // A kernel that reports no mount id leaves the bit clear, so mount is 0 and two such keys
    // compare by device alone.
    key.mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
    return 0;
}

bool IsNetwork(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case V9FS_MAGIC:
        return true;
    default:
        return false;
    }
}

// A folder we may put files in: a real folder (not a link: O_NOFOLLOW) owned by
// us. `create`: made with mode 0700 when missing.
int OpenOwnFolder(int parent, const char* name, bool create, FileHandle& into)
{
    into = FileHandle(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only a missing folder is created; any other failure of the first open is returned below.
    if (!into.valid() && errno == ENOENT && create) {
        // EEXIST means another process made the folder between the open and here; the second open
        // takes that folder, and the owner check below still applies to it.
        if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
            return errno;
        into = FileHandle(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!into.valid())
        return errno == ELOOP || errno == ENOTDIR ? kErrUnsafeTrash : errno;
    struct stat info {};
    if (::fstat(into.get(), &info) != 0)
        return errno;
    // The owner is compared with the effective uid, so a folder made by someone else is refused
    // and its handle dropped, even in a place we may write.
    if (info.st_uid != ::geteuid()) {
        into.Reset();
        return kErrUnsafeTrash;
    }
    return 0;
}

// files/ and info/ of an opened trash folder, and its identity.
int OpenInside(TrashDir& trash, bool create)
{
    struct stat info {};
    if (::fstat(trash.folder.get(), &info) != 0)
        return errno;
    // This identity is the trash folder's own, for a record to name and for OpenTrash to check
    // later.
    trash.device = info.st_dev;
    trash.inode = info.st_ino;
    if (const int error = OpenOwnFolder(trash.folder.get(), "files", create, trash.files))
        return error;
    return OpenOwnFolder(trash.folder.get(), "info", create, trash.info);
}

QByteArray HomeFolder()
{
    // HOME counts only when it is absolute; otherwise the password entry of the effective uid is
    // used, and an empty result means there is no home trash.
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// The user's own folders are reached as the user has laid them out, links
// included: no one else can place a link there.
int OpenUserPath(const QByteArray& path, FileHandle& into)
{
    into = FileHandle(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return into.valid() ? 0 : errno;
}

// Makes the missing folders of an absolute path under the user's home, 0700 as
// XDG base directories are to be.
int MakeUserPath(const QByteArray& path)
{
    // Each prefix is made in turn: for "/home/u/.local/share/Trash" that is /home, /home/u,
    // /home/u/.local and so on, with existing ones passing on EEXIST; the full path comes last.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            return 0;
    }
}

// The nearest folder of the path that exists, opened.
FileHandle NearestExisting(QByteArray path)
{
    for (;;) {
        // Any error other than ENOENT, such as EACCES, returns the invalid handle and stops the
        // climb.
        FileHandle folder(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.valid() || errno != ENOENT)
            return folder;
        const qsizetype slash = path.lastIndexOf('/');
        // Once only the root is left (a slash at 0), or no slash remains, the root itself is
        // opened.
        if (slash <= 0)
            return FileHandle(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        path.truncate(slash);
    }
}

// The mount's top directory: the highest folder above `directory` on the same
// mount, walked up through "..", which no one can turn into a link. `levels`: how
// many folders up it is.
int TopDirectory(int directory, const MountKey& mount, FileHandle& top, int& levels)
{
    top = FileHandle(::openat(directory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid())
        return errno;
    levels = 0;
    for (;;) {
        FileHandle parent(::openat(top.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent.valid())
            return errno;
        struct stat here {};
        struct stat above {};
        MountKey key;
        if (::fstat(top.get(), &here) != 0 || ::fstat(parent.get(), &above) != 0)
            return errno;
        if (const int error = MountOf(parent.get(), key))
            return error;
        // The walk stops at the file system root, where ".." is the folder itself, or when the
        // parent lies on another mount; top then holds the last folder on ours.
        if ((here.st_dev == above.st_dev && here.st_ino == above.st_ino) || !(key == mount))
            return 0;
        top = std::move(parent);
        ++levels;
    }
}

int CanCreateIn(int folder)
{
    struct statvfs info {};
    // A read-only mount gives EROFS even where the permission bits would allow writing; AT_EACCESS
    // checks with the effective ids.
    if (::fstatvfs(folder, &info) == 0 && (info.f_flag & ST_RDONLY) != 0)
        return EROFS;
    return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// $topdir/.Trash/$uid, usable only inside a real, sticky .Trash.
int OpenSharedTrash(int top, const QByteArray& uid, bool create, TrashDir& into)
{
    FileHandle shared(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!shared.valid())
        return errno == ELOOP || errno == ENOTDIR ? kErrUnsafeTrash : errno;
    if (::fstat(shared.get(), &info) != 0)
        return errno;
    // Without the sticky bit, other users could remove or rename our $uid folder, so such a .Trash
    // is refused.
    if ((info.st_mode & S_ISVTX) == 0)
        return kErrUnsafeTrash;
    if (!create) {
        // Without create, a missing $uid folder is not made: the answer is only whether it could
        // be, and into stays unopened.
        FileHandle mine(::openat(shared.get(), uid.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!mine.valid() && errno == ENOENT)
            return CanCreateIn(shared.get());
    }
    into.kind = TrashKind::Shared;
    if (const int error = OpenOwnFolder(shared.get(), uid.constData(), create, into.folder))
        return error;
    return OpenInside(into, create);
}

// $topdir/.Trash-$uid, never a link nor another user's.
int OpenOwnTrash(int top, const QByteArray& name, bool create, TrashDir& into)
{
    if (!create) {
        FileHandle mine(::openat(top, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!mine.valid() && errno == ENOENT)
            return CanCreateIn(top);
    }
    into.kind = TrashKind::Own;
    if (const int error = OpenOwnFolder(top, name.constData(), create, into.folder))
        return error;
    return OpenInside(into, create);
}

// The last `levels` components of an absolute path, without a leading slash.
QByteArray LastComponents(const QByteArray& path, int levels)
{
    if (levels == 0)
        return {};
    qsizetype at = path.size();
    // For "/mnt/usb/photos/2020" and 2 levels, at steps 20 → 15 → 8, giving "photos/2020"; more
    // levels than the path has components give the whole path without its leading slash.
    for (int i = 0; i < levels && at > 0; ++i)
        at = path.lastIndexOf('/', at - 1);
    return at <= 0 ? path.mid(1) : path.mid(at + 1);
}

} // namespace

QByteArray PathOf(int folder)
{
    // readlink of /proc/self/fd/N gives the path the kernel now holds for the descriptor. A result
    // that fills the whole buffer may be cut off, and a non-absolute one is not a path, so both
    // give an empty result.
    QByteArray path(PATH_MAX, '\0');
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(folder);
    const ssize_t length = ::readlink(link.constData(), path.data(), static_cast<std::size_t>(path.size()));
    if (length <= 0 || length >= path.size() || path[0] != '/')
        return {};
    path.truncate(length);
    return path;
}

int FindTrash(int directory, bool create, TrashDir& into, QByteArray& pathPrefix)
{
    MountKey mount;
    if (const int error = MountOf(directory, mount))
        return error;
    if (IsNetwork(directory))
        return kErrNetworkFolder;
    const QByteArray folderPath = PathOf(directory);
    if (folderPath.isEmpty())
        return ENOENT;

    // XDG_DATA_HOME counts only when it is absolute; otherwise $HOME/.local/share is used.
    QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    if (!dataHome.startsWith('/')) {
        const QByteArray home = HomeFolder();
        dataHome = home.isEmpty() ? QByteArray() : home + "/.local/share";
    }
    if (!dataHome.isEmpty()) {
        const QByteArray trashPath = dataHome + "/Trash";
        MountKey homeMount;
        // The nearest existing part of the home trash's path tells which mount the trash would be
        // on, before anything is created.
        const FileHandle nearest = NearestExisting(trashPath);
        if (nearest.valid() && MountOf(nearest.get(), homeMount) == 0 && homeMount == mount) {
            into.kind = TrashKind::Home;
            into.path = trashPath;
            if (const int error = MakeUserPath(trashPath))
                return error;
            if (const int error = OpenUserPath(trashPath, into.folder))
                return error;
            MountKey opened;
            if (MountOf(into.folder.get(), opened) == 0 && opened == mount) {
                // Here Path= prefixes are absolute: "/photos" gives "/photos/", and the root gives
                // "/" alone.
                pathPrefix = folderPath == "/" ? QByteArray("/") : folderPath + '/';
                return OpenInside(into, true);
            }
            into.folder.Reset(); // a link to another file system made on the way
        }
    }

    FileHandle top;
    int levels = 0;
    if (const int error = TopDirectory(directory, mount, top, levels))
        return error;
    // For "/mnt/usb/photos/2020" two levels below its mount's top, relative is "photos/2020",
    // pathPrefix is "photos/2020/" and topSlash is "/mnt/usb/". At the top itself, pathPrefix is
    // empty and topSlash is the whole path plus '/'.
    const QByteArray relative = LastComponents(folderPath, levels);
    pathPrefix = relative.isEmpty() ? QByteArray() : relative + '/';
    QByteArray topSlash = folderPath.left(folderPath.size() - relative.size());
    if (!topSlash.endsWith('/'))
        topSlash += '/';
    const QByteArray uid = QByteArray::number(::geteuid());
    // Any failure of the shared .Trash, whether unsafe or just missing, falls back to .Trash-$uid,
    // with into cleared of whatever the attempt set.
    if (OpenSharedTrash(top.get(), uid, create, into) == 0) {
        into.path = topSlash + ".Trash/" + uid;
        return 0;
    }
    into = TrashDir{};
    into.path = topSlash + ".Trash-" + uid;
    return OpenOwnTrash(top.get(), ".Trash-" + uid, create, into);
}

int OpenTrash(const QByteArray& path, dev_t device, ino_t inode, TrashKind kind, TrashDir& into)
{
    into.kind = kind;
    into.path = path;
    into.folder = OpenVerifiedFolder(path, device, inode);
    if (!into.folder.valid())
        return ENOENT;
    struct stat info {};
    if (::fstat(into.folder.get(), &info) != 0 || info.st_uid != ::geteuid())
        return kErrUnsafeTrash;
    return OpenInside(into, false);
}

FileHandle OpenVerifiedFolder(const QByteArray& path, dev_t device, ino_t inode)
{
    FileHandle folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() && errno == EACCES) // passed through, never listed
        folder = FileHandle(::open(path.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // Device and inode are checked on the opened descriptor, so a different folder placed at the
    // path after it was recorded is refused.
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || info.st_dev != device || info.st_ino != inode)
        return {};
    return folder;
}

} // namespace tolvane::trash
