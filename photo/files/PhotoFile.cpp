#include "files/PhotoFile.h"

// The system's side of the types: each back end has its own.
#ifdef _WIN32
#include "files/PhotoFileWin.h"
#else
#include "files/PhotoFilePosix.h"
#endif

#include "Errors.h"
#include "files/PhotoFileParts.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tolvane {
namespace {

// Far beyond any real photo. A bigger file (a sparse one, say) would only fill
// the memory, for minutes, before failing as no JPEG; it is refused before it
// is read.
constexpr std::size_t kMaxPhotoBytes = std::size_t{1} << 30;

// Buffers up to this size stay with their reader for the next photo; a bigger
// one (a panorama, say) is given back once its photo is done.
constexpr std::size_t kKeptBufferBytes = std::size_t{64} << 20;

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Uninitialised; at a huge page's boundary where the system has them, so that
// its whole pages can be lent as such.
std::uint8_t* AllocateBuffer(std::size_t capacity)
{
#ifdef __linux__
    if (capacity % kHugePage == 0)
        return static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, capacity));
#endif
    return static_cast<std::uint8_t*>(std::malloc(capacity));
}

} // namespace

namespace file_parts {

QByteArray RandomName()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    QByteArray name = kTemporaryPrefix;
    for (int i = 0; i < kTemporarySuffixLength; ++i)
        name += kAlphabet[random() % (sizeof kAlphabet - 1)];
    return name;
}

bool IsTemporaryName(QByteArrayView name)
{
    const qsizetype prefix = sizeof kTemporaryPrefix - 1;
    if (name.size() != prefix + kTemporarySuffixLength || !name.startsWith(QByteArrayView(kTemporaryPrefix)))
        return false;
    return std::all_of(name.begin() + prefix, name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

bool IsTemporaryName(QStringView name)
{
    const QByteArray latin1 = name.toLatin1();
    return QString::fromLatin1(latin1) == name && IsTemporaryName(QByteArrayView(latin1));
}

namespace {

// A bijection of the state for a given word, so words that differ leave states that
// differ, whatever follows.
inline std::uint64_t Step(std::uint64_t state, std::uint64_t word)
{
    state = (state ^ word) * 0x9E3779B97F4A7C15;
    return state ^ (state >> 29);
}

} // namespace

void ContentHash::Mix(const std::uint8_t* block)
{
    for (std::size_t lane = 0; lane < 4; ++lane) {
        std::uint64_t word = 0;
        std::memcpy(&word, block + 8 * lane, 8);
        lanes_[lane] = Step(lanes_[lane], word);
    }
}

void ContentHash::Add(std::span<const std::uint8_t> bytes)
{
    length_ += bytes.size();
    const std::uint8_t* at = bytes.data();
    const std::uint8_t* const end = at + bytes.size();
    if (pendingBytes_ > 0) {
        const std::size_t taken = std::min<std::size_t>(kBlock - pendingBytes_, static_cast<std::size_t>(end - at));
        std::memcpy(pending_ + pendingBytes_, at, taken);
        pendingBytes_ += taken;
        at += taken;
        if (pendingBytes_ < kBlock)
            return;
        Mix(pending_);
        pendingBytes_ = 0;
    }
    for (; end - at >= static_cast<std::ptrdiff_t>(kBlock); at += kBlock)
        Mix(at);
    std::memcpy(pending_, at, static_cast<std::size_t>(end - at));
    pendingBytes_ = static_cast<std::size_t>(end - at);
}

std::uint64_t ContentHash::Value() const
{
    ContentHash last = *this;
    std::memset(last.pending_ + pendingBytes_, 0, kBlock - pendingBytes_);
    last.Mix(last.pending_);
    std::uint64_t value = length_;
    for (const std::uint64_t lane : last.lanes_)
        value = Step(value, lane);
    return value;
}

std::optional<std::uint64_t> HashToEnd(NativeHandle file)
{
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kPiece]);
    if (!piece)
        return std::nullopt;
    ContentHash hash;
    for (;;) {
        const std::int64_t got = ReadSome(file, piece.get(), kPiece);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return hash.Value();
        hash.Add({piece.get(), static_cast<std::size_t>(got)});
    }
}

} // namespace file_parts

void FolderHandle::Release::operator()(Held* held) const
{
    delete held;
}

bool FolderHandle::valid() const
{
    return held_->handle.valid();
}

NativeHandle FolderHandle::handle() const
{
    return held_->handle.get();
}

int FolderHandle::error() const
{
    return held_->error;
}

void PhotoSource::Release::operator()(Held* held) const
{
    delete held;
}

FileIdentity PhotoSource::Identity() const
{
    return IdentityOf(held->state);
}

void PhotoBuffer::Reserve(std::size_t capacity)
{
    if (capacity <= capacity_)
        return;
    // Rounded up, so a folder of photos of slowly growing sizes does not allocate
    // (and fault in) a new buffer for each.
    capacity = std::bit_ceil(std::max(capacity, std::size_t{1} << 20));
    std::unique_ptr<std::uint8_t, Free> grown(AllocateBuffer(capacity));
    if (!grown)
        throw EStreamError();
    if (size_ > 0)
        std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
    advised_ = 0;
}

// Fresh memory is faulted in a page at a time as a photo is read into it: a few
// thousand faults for a camera photo, which on virtual machines cost more than
// the read itself. The whole huge pages the photo will fill are asked for as such
// (the system may refuse: a hint); the last part stays in small pages, so that no
// more memory is taken than the photo's bytes.
void PhotoBuffer::AdviseHugePages([[maybe_unused]] std::size_t size)
{
#ifdef __linux__
    const std::size_t whole = std::min(size, capacity_) / kHugePage * kHugePage;
    if (whole > advised_ && reinterpret_cast<std::uintptr_t>(data_.get()) % kHugePage == 0) {
        ::madvise(data_.get() + advised_, whole - advised_, MADV_HUGEPAGE);
        advised_ = whole;
    }
#endif
}

void PhotoBuffer::Free::operator()(std::uint8_t* bytes) const
{
    std::free(bytes);
}

void PhotoBuffer::Trim()
{
    size_ = 0;
    if (capacity_ > kKeptBufferBytes) {
        data_.reset();
        capacity_ = 0;
    }
}

bool PhotoBuffer::ReadToEnd(NativeHandle file, std::size_t expectedSize)
{
    size_ = 0;
    if (expectedSize > kMaxPhotoBytes)
        throw EStreamError();
    // One byte more than the size tells whether the file grew meanwhile.
    Reserve(expectedSize + 1);
    AdviseHugePages(expectedSize);
    for (;;) {
        const std::int64_t got = file_parts::ReadSome(file, data_.get() + size_, capacity_ - size_);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        size_ += static_cast<std::size_t>(got);
        if (size_ == capacity_) {
            if (size_ > kMaxPhotoBytes) // grew meanwhile
                throw EStreamError();
            Reserve(capacity_ * 2);
        }
    }
}

} // namespace tolvane
