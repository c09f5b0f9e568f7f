#include "GalleryOutput.h"

#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <vector>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

constexpr char kTemporaryPrefix[] = ".tolvane-tmp-";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool WriteAll(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool IsEmptyFolder(int fd)
{
    const int copy = ::dup(fd);
    if (copy < 0)
        return false;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            return false;
    }
    return true;
}

} // namespace

void GalleryOutput::Open()
{
    if (!QDir().mkpath(folder_)) {
        // mkpath does not say why; the failing call does.
        const int error = errno != 0 ? errno : EACCES;
        throw EFCreateError(folder_, QFileInfo(folder_).exists() && !QFileInfo(folder_).isDir() ? ENOTDIR : error);
    }
    handle_ = FileHandle(::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle_.valid())
        throw EFCreateError(folder_, errno);

    struct stat marker {};
    claimed_ = ::fstatat(handle_.get(), kGalleryMarker, &marker, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(marker.st_mode);
    if (!claimed_ && !IsEmptyFolder(handle_.get())) {
        handle_.Reset();
        throw EFCreateError(folder_, kErrNotGalleryFolder);
    }

    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = static_cast<mode_t>(0666 & ~mask);
}

QByteArray GalleryOutput::Native(const QString& relative)
{
    return QFile::encodeName(relative);
}

std::optional<QByteArray> GalleryOutput::Read(const QString& relative) const
{
    FileHandle file(::openat(handle_.get(), Native(relative).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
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

bool GalleryOutput::Exists(const QString& relative) const
{
    struct stat info {};
    return ::fstatat(handle_.get(), Native(relative).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

void GalleryOutput::MakeSubfolder(const QByteArray& name)
{
    if (::mkdirat(handle_.get(), name.constData(), 0777) != 0 && errno != EEXIST)
        throw EFCreateError(Path(QFile::decodeName(name)), errno);
}

void GalleryOutput::Write(const QString& relative, std::span<const char> bytes)
{
    const QByteArray target = Native(relative);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : target.left(slash + 1);
    if (slash >= 0)
        MakeSubfolder(target.left(slash));

    auto fail = [&](int error) { throw EFCreateError(Path(relative), error); };
    // Hidden, so never listed as a photo, and removed by Prune if a crash leaves it.
    static std::atomic<unsigned> counter{0};
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary =
            folder + kTemporaryPrefix + QByteArray::number(::getpid()) + '-' + QByteArray::number(counter.fetch_add(1));
        fd = ::openat(handle_.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
        if (fd < 0 && (errno != EEXIST || attempt > 100))
            fail(errno);
    }
    FileHandle file(fd);
    struct Leftover {
        int folder;
        const QByteArray* name;
        ~Leftover()
        {
            if (name != nullptr)
                ::unlinkat(folder, name->constData(), 0);
        }
    } leftover{handle_.get(), &temporary};
    if (!WriteAll(fd, bytes.data(), bytes.size()))
        fail(errno);
    if (::close(file.Release()) != 0)
        fail(errno);
    if (::renameat(handle_.get(), temporary.constData(), handle_.get(), target.constData()) != 0)
        fail(errno);
    leftover.name = nullptr;
}

std::size_t GalleryOutput::Prune(const QString& subfolder, const std::set<QByteArray>& keep, bool leftoversOnly)
{
    const QByteArray native = Native(subfolder);
    const int fd =
        ::openat(handle_.get(), subfolder.isEmpty() ? "." : native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        throw EFCreateError(Path(subfolder), errno);
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        throw EFCreateError(Path(subfolder), errno);
    }
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || entry->d_type == DT_DIR || keep.count(name) != 0)
            continue;
        if (leftoversOnly && !name.startsWith(kTemporaryPrefix))
            continue;
        stale.push_back(name);
    }
    for (const QByteArray& name : stale) {
        if (::unlinkat(::dirfd(dir.get()), name.constData(), 0) != 0 && errno != ENOENT)
            throw EFCreateError(Path(subfolder + u'/' + QFile::decodeName(name)), errno);
    }
    return stale.size();
}

void GalleryOutput::Sync() const
{
    ::syncfs(handle_.get());
}

} // namespace tolvane
