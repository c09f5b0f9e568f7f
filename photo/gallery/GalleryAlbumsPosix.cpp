/*
 * POSIX back end of the album walk. A folder's identity is its device and inode number from stat.
 * Each listing reads a second descriptor of the held folder, so the folder's own handle stays
 * open, and looks at every entry without following links. Stamps are read relative to the handle
 * too.
 */
#include "gallery/GalleryAlbums.h"

#include "files/PhotoFilePosix.h"

#include <QFile>

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

FolderIdentity IdentityOfFolder(const QString& path)
{
    struct stat info {};
    // An empty path, a failed stat or a non-folder gives known false, which never matches an entry
    // below.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
}

int ListAlbumFolder(const FolderHandle& folder, PhotoList& photos, std::vector<DiskName>& folders,
                    const FolderIdentity& skip)
{
    if (!folder.valid())
        return folder.error();
    // fdopendir takes this descriptor over and closedir closes it, leaving the FolderHandle's own
    // descriptor open.
    const int copy = ::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return errno;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        // Saved first, since close can overwrite errno. On failure fdopendir leaves the descriptor
        // with the caller.
        const int error = errno;
        ::close(copy);
        return error;
    }
    for (;;) {
        errno = 0; // readdir's end and its failure differ only in errno
        const dirent* entry = ::readdir(dir.get());
        // 0 at the end of the listing; on a read error, what was gathered so far stays in photos
        // and folders.
        if (entry == nullptr)
            return errno;
        const QByteArray name(entry->d_name);
        if (name.startsWith('.')) // hidden, and "." and ".."
            continue;
        // Not following a link: a link to a folder is no album. A link to a file may be a
        // photo, as in the photo folder itself.
        struct stat info {};
        if (::fstatat(copy, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            // Matching by device and inode, not path, leaves out the output folder however it is
            // reached.
            if (!(skip.known && skip.volume == static_cast<std::uint64_t>(info.st_dev) &&
                  skip.index == static_cast<std::uint64_t>(info.st_ino)))
                folders.push_back(name);
            continue;
        }
        const QString decoded = QFile::decodeName(name);
        if (!HasJpegExtension(decoded))
            continue;
        // A link counts as a photo only when its target is a regular file. A dangling link, or one
        // to a folder, is dropped.
        if (S_ISLNK(info.st_mode) && (::fstatat(copy, name.constData(), &info, 0) != 0 || !S_ISREG(info.st_mode)))
            continue;
        if (S_ISREG(info.st_mode))
            photos.push_back({AsciiLower(decoded), name});
    }
}

std::optional<PhotoStamp> StampIn(const FolderHandle& folder, const PhotoEntry& photo)
{
    struct stat info {};
    if (!folder.valid() || ::fstatat(folder.handle(), photo.diskName.constData(), &info, 0) != 0)
        return std::nullopt;
    // For example, 2 s and 5 ns give 2000000005.
    return PhotoStamp{static_cast<qint64>(info.st_size), static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 +
                                                             static_cast<qint64>(info.st_mtim.tv_nsec)};
}

} // namespace tolvane
