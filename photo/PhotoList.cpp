#include "PhotoList.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvane {
namespace {

bool IsDelimiter(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'\\' || c == u'/' || c == u':';
#else
    return c == u'/';
#endif
}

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

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

QString FolderPart(const QString& path)
{
    for (qsizetype i = path.size(); i > 0; --i) {
        if (IsDelimiter(path.at(i - 1)))
            return path.left(i);
    }
    return {};
}

bool HasJpegExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QString extension = AsciiLower(name.mid(dot));
    return extension == u".jpeg" || extension == u".jpg";
}

QString AsciiLower(QString name)
{
    for (QChar& c : name) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return name;
}

PhotoListing ListPhotos(const QString& path)
{
    PhotoListing listing;
    listing.folder = FolderPart(path);

    const QByteArray nativeFolder = listing.folder.isEmpty() ? QByteArray(".") : QFile::encodeName(listing.folder);
    const auto failed = [&](int error) {
        listing.failure = EFOpenError(QDir(listing.folder.isEmpty() ? QStringLiteral(".") : listing.folder).absolutePath(),
                                      error)
                              .Value();
    };
    std::unique_ptr<DIR, DirCloser> dir(opendir(nativeFolder.constData()));
    if (!dir) {
        failed(errno);
        return listing;
    }

    const int dirFd = dirfd(dir.get());
    for (;;) {
        errno = 0; // readdir's end and its failure differ only in errno
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                failed(errno);
            break;
        }
        const QByteArray diskName(entry->d_name);
        if (diskName.startsWith('.')) // hidden, and "." and ".."
            continue;
        const QString name = QFile::decodeName(diskName);
        if (!HasJpegExtension(name) || !IsRegularFile(dirFd, *entry))
            continue;
        listing.photos.push_back({AsciiLower(name), diskName});
    }

    if (listing.photos.size() < 2)
        return listing;

    QCollator collator{CollationLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Keyed {
        QCollatorSortKey key;
        PhotoEntry photo;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(listing.photos.size());
    // Folded first: in the C locale Qt's sort keys are the bare code points and keep
    // case apart whatever the collator's case sensitivity ("Ｂ" before "ａ").
    for (PhotoEntry& photo : listing.photos)
        keyed.push_back({collator.sortKey(photo.name.toCaseFolded()), std::move(photo)});
    // Equal keys fall back to the raw name so that the order never depends on the
    // order of the directory.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.photo.diskName < b.photo.diskName;
    });
    listing.photos.clear();
    for (Keyed& item : keyed)
        listing.photos.push_back(std::move(item.photo));
    return listing;
}

QByteArray NativePhotoPath(const QString& folder, const PhotoEntry& photo)
{
    return QFile::encodeName(folder) + photo.diskName;
}

QString DisplayPhotoPath(const QString& folder, const PhotoEntry& photo)
{
    return QDir(folder + QFile::decodeName(photo.diskName)).absolutePath();
}

} // namespace tolvane
