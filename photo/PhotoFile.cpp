#include "PhotoFile.h"

#include "Errors.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) { // no progress and no reason given: call it a full disk
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Removes the temporary file unless the rename took it.
class TemporaryFile {
public:
    explicit TemporaryFile(QByteArray path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!path_.isEmpty())
            ::unlink(path_.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const char* path() const { return path_.constData(); }
    void Committed() { path_.clear(); }

private:
    QByteArray path_;
};

// Far beyond any real photo. A bigger file (a sparse one, say) would only fill the
// memory, for minutes, before failing as no JPEG; it is refused before it is read.
constexpr std::size_t kMaxPhotoBytes = std::size_t{1} << 30;

QByteArray DirectoryOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

// Buffers up to this size stay with their reader for the next photo; a bigger one
// (a panorama, say) is given back once its photo is done.
constexpr std::size_t kKeptBufferBytes = std::size_t{64} << 20;

void PhotoBuffer::Reserve(std::size_t capacity)
{
    if (capacity <= capacity_)
        return;
    // Rounded up, so a folder of photos of slowly growing sizes does not allocate (and
    // fault in) a new buffer for each.
    capacity = std::bit_ceil(std::max(capacity, std::size_t{1} << 20));
    std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[capacity]); // uninitialised
    if (!grown)
        throw EStreamError();
    if (size_ > 0)
        std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
}

void PhotoBuffer::Trim()
{
    size_ = 0;
    if (capacity_ > kKeptBufferBytes) {
        data_.reset();
        capacity_ = 0;
    }
}

void ReadPhotoFile(const QByteArray& nativePath, const QString& displayPath, PhotoBuffer& into)
{
    into.size_ = 0;
    // O_NONBLOCK: a FIFO put in the photo's place must not hang the run.
    FileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        throw EFOpenError(displayPath, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw EFOpenError(displayPath, errno);
    if (!S_ISREG(info.st_mode))
        throw EFOpenError(displayPath, S_ISDIR(info.st_mode) ? EISDIR : kErrNotRegularFile);

    if (static_cast<std::size_t>(info.st_size) > kMaxPhotoBytes)
        throw EStreamError();

    // One byte more than the size tells whether the file grew meanwhile.
    into.Reserve(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
        const ssize_t got = ::read(file.get(), into.data_.get() + into.size_, into.capacity_ - into.size_);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw EFOpenError(displayPath, errno);
        }
        if (got == 0)
            return;
        into.size_ += static_cast<std::size_t>(got);
        if (into.size_ == into.capacity_) {
            if (into.size_ > kMaxPhotoBytes) // grew meanwhile
                throw EStreamError();
            into.Reserve(into.capacity_ * 2);
        }
    }
}

void WritePhotoFile(const QByteArray& nativePath, const QString& displayPath, std::span<const std::uint8_t> bytes)
{
    // The link's target gets the new content; the link itself stays.
    char resolved[PATH_MAX];
    if (::realpath(nativePath.constData(), resolved) == nullptr)
        throw EFCreateError(displayPath, errno);
    const QByteArray target(resolved);

    struct stat info {};
    if (::stat(target.constData(), &info) != 0)
        throw EFCreateError(displayPath, errno);
    // Root may write anything; a photo the user marked read-only stays as it is all the same.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        throw EFCreateError(displayPath, EACCES);
    if (::access(target.constData(), W_OK) != 0)
        throw EFCreateError(displayPath, errno);

    // Hidden and without a JPEG extension: never listed as a photo, even if a crash leaves it.
    QByteArray pattern = DirectoryOf(target) + "/.tolvane-XXXXXX";
    FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0)
        throw EFCreateError(displayPath, errno);
    TemporaryFile temporary(pattern);

    auto fail = [&](int error) { throw EFCreateError(displayPath, error); };
    if (::geteuid() == 0 && (info.st_uid != ::geteuid() || info.st_gid != ::getegid()))
        (void)::fchown(file.get(), info.st_uid, info.st_gid); // best effort: the photo keeps its owner
    if (::fchmod(file.get(), info.st_mode & 07777) != 0)
        fail(errno);
    if (!WriteAll(file.get(), bytes))
        fail(errno);
    if (::fsync(file.get()) != 0)
        fail(errno);
    if (::close(file.release()) != 0)
        fail(errno);
    if (::rename(temporary.path(), target.constData()) != 0)
        fail(errno);
    temporary.Committed();

    // Makes the rename itself durable; the photo is already complete either way.
    FileDescriptor directory(::open(DirectoryOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        (void)::fsync(directory.get());
}

} // namespace tolvane
