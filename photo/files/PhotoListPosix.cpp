#include "files/PhotoList.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvane {
namespace {

// Regular files, and symbolic links that lead to one. Sockets, FIFOs, devices and
// broken links are the system entries of this platform.
bool IsRegularFile(int dirFd, const dirent& entry)
{
    if (entry.d_type == DT_REG)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat info {};
    return fstatat(dirFd, entry.d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

// The user's sort order is the collation setting, which may differ from the language
// of messages that QLocale::system() follows: LC_ALL, else LC_COLLATE, else LANG, as
// the C library reads them. ICU collates without the system locale being installed.
QLocale CollationLocale()
{
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value == u"C" || value == u"POSIX" || value.startsWith(u"C.") ? QLocale::c() : QLocale(value);
    }
    return QLocale::c();
}

int ListFolder(const QString& folder, PhotoList& photos)
{
    const QByteArray nativeFolder = folder.isEmpty() ? QByteArray(".") : QFile::encodeName(folder);
    std::unique_ptr<DIR, DirCloser> dir(opendir(nativeFolder.constData()));
    if (!dir)
        return errno;

    const int dirFd = dirfd(dir.get());
    for (;;) {
        errno = 0; // readdir's end and its failure differ only in errno
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr)
            return errno;
        const QByteArray diskName(entry->d_name);
        if (diskName.startsWith('.')) // hidden, and "." and ".."
            continue;
        const QString name = QFile::decodeName(diskName);
        if (!HasJpegExtension(name) || !IsRegularFile(dirFd, *entry))
            continue;
        photos.push_back({AsciiLower(name), diskName});
    }
}

std::optional<PhotoStamp> StampOf(const QString& folder, const PhotoEntry& photo)
{
    struct stat info {};
    if (::stat(NativePhotoPath(folder, photo).constData(), &info) != 0)
        return std::nullopt;
    return PhotoStamp{static_cast<qint64>(info.st_size), static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 +
                                                             static_cast<qint64>(info.st_mtim.tv_nsec)};
}

} // namespace tolvane
