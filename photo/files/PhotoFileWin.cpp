#include "files/PhotoFileWin.h"

#include "Errors.h"
#include "files/AtomicFileWin.h"
#include "files/PhotoFileParts.h"
#include "trash/Trash.h"

#include <algorithm>
#include <string>

#include <windows.h>

namespace tolvane {

namespace file_parts {

std::int64_t ReadSome(NativeHandle file, std::uint8_t* into, std::size_t size)
{
    DWORD got = 0;
    if (!::ReadFile(file, into, static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30)), &got, nullptr))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

} // namespace file_parts

namespace {

using namespace file_parts;

// One second in FILETIME ticks.
constexpr std::int64_t kTicksPerSecond = 10000000;

// What the new file takes over from the photo; the rest (compression, encryption,
// sparseness) belongs to the file system and the replace.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

FileHandle Opened(HANDLE handle)
{
    return FileHandle(handle == INVALID_HANDLE_VALUE ? kNoHandle : handle);
}

std::wstring Wide(const QString& path)
{
    return path.toStdWString();
}

std::int64_t Ticks(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

bool StateOf(HANDLE file, FileState& state, DWORD* attributes = nullptr)
{
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(file, &info) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    state.volume = info.dwVolumeSerialNumber;
    state.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    state.modified = basic.LastWriteTime.QuadPart;
    state.changed = basic.ChangeTime.QuadPart;
    if (attributes != nullptr)
        *attributes = basic.FileAttributes;
    return true;
}

bool SameFile(const FileState& a, const FileState& b)
{
    return a.volume == b.volume && a.index == b.index;
}

bool Unchanged(const FileState& now, const FileState& state)
{
    return SameFile(now, state) && now.size == state.size && now.modified == state.modified &&
           now.changed == state.changed;
}

bool RecentlyChanged(const FileState& state)
{
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return std::max(state.modified, state.changed) + kTrustedAgeSeconds * kTicksPerSecond >= Ticks(now);
}

// What path names now, links followed; false when it names nothing that can be looked at.
bool StateAt(const QString& path, FileState& state)
{
    // No data access: a photo held without sharing can still be looked at.
    const FileHandle file = Opened(::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
    return file.valid() && StateOf(file.get(), state);
}

// The path of the file a link leads to; the path itself for a file that is no link.
// plain tells whether path is the file's own entry, no link and still there.
QString FinalPath(HANDLE file, const QString& path, bool& plain)
{
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    plain = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return path;
        if (length < final.size()) {
            final.resize(length);
            return QString::fromStdWString(final);
        }
        final.resize(length);
    }
}

// ReplaceFileW could not finish, or the file system does not offer it: the new
// content still reaches the photo's name, by a plain rename.
bool ReplaceUnavailable(DWORD error)
{
    return error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether the folder's watch can vouch for the file just opened (FolderWatch.h says
// what it cannot see): one of the folder's own entries, not reached through a link.
// Its hard links elsewhere do not matter: the run's read handle keeps their writers out.
bool Watched(const FolderHandle::Held& folder, const DiskName& name, bool plain)
{
    return folder.watch && plain && !name.contains(u'\\') && !name.contains(u'/');
}

// The name still leads to the very file that was read, and that file is as it
// was read. A watched file is so if nothing was reported of it since its read;
// with compareContent, another recently changed file is read again and compared,
// since its times may not show a change.
bool StillAsRead(const FolderHandle& folder, const DiskName& name, const PhotoSource::Held& source, bool compareContent)
{
    const bool reported = source.watchedSince && folder.held().watch->ChangedSince(name, *source.watchedSince);
    FileState now;
    if (!source.file.valid() || !StateOf(source.file.get(), now) || !Unchanged(now, source.state))
        return false; // written in place
    if (!StateAt(source.path, now) || !Unchanged(now, source.state))
        return false; // replaced under its name, or removed
    if (!StateAt(folder.held().path + name, now) || !SameFile(now, source.state))
        return false;        // a link pointed elsewhere, or the name gone
    if (source.watchedSince) // its content was not kept: read again whatever may have changed
        return !reported;
    if (!source.recent || !compareContent)
        return true;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(source.file.get(), start, nullptr, FILE_BEGIN))
        return false;
    return HashToEnd(source.file.get()) == source.contentHash;
}

} // namespace

FolderHandle::FolderHandle(const QString& folder, bool watch) : held_(new Held)
{
    Held& h = *held_;
    h.path = WideFolderPath(folder);
    // Held without delete sharing: the folder cannot be renamed or replaced while
    // the run reaches its photos by path. No data access, so a folder that may be
    // passed through but not listed still holds photos to rewrite.
    h.handle = Opened(::CreateFileW(Wide(FolderItself(h.path)).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.handle.valid()) {
        h.error = static_cast<int>(::GetLastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        h.handle.Reset();
        h.error = ERROR_DIRECTORY;
        return;
    }
    if (watch)
        h.watch = FolderWatch::Start(h.handle.get());
}

FolderHandle::FolderHandle(const FolderHandle& above, const std::vector<DiskName>& below) : held_(new Held)
{
    Held& h = *held_;
    if (!above.valid()) {
        h.error = above.error();
        return;
    }
    // Each step held without delete sharing while the next is opened: a folder with an
    // open handle below it cannot be renamed, so the path keeps naming what was checked.
    h.path = above.held().path;
    FileHandle step;
    for (const DiskName& name : below) {
        h.path += name + u'\\';
        FileHandle next = Opened(::CreateFileW(Wide(FolderItself(h.path)).c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!next.valid() || !::GetFileInformationByHandle(next.get(), &info)) {
            h.error = static_cast<int>(::GetLastError());
            return;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            h.error = ERROR_CANT_ACCESS_FILE;
            return;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            h.error = ERROR_DIRECTORY;
            return;
        }
        step = std::move(next);
    }
    if (below.empty())
        step = Opened(::CreateFileW(Wide(FolderItself(h.path)).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!step.valid() && h.error == 0)
        h.error = static_cast<int>(::GetLastError());
    h.handle = std::move(step);
}

void FolderHandle::RemoveStaleTemporaries() const
{
    if (valid())
        file_parts::RemoveStaleTemporaries(held_->path);
}

PhotoSource ReadPhotoFile(const FolderHandle& folder, const DiskName& name, const QString& displayPath,
                          PhotoBuffer& into, const std::function<void(std::size_t)>& beforeRead)
{
    if (!folder.valid())
        throw EFOpenError(displayPath, folder.error());
    const QString path = folder.held().path + name;
    // Before the photo is opened, so that every change from then on is reported after
    // the mark.
    const std::optional<std::uint64_t> mark = folder.held().watch ? folder.held().watch->Now() : std::nullopt;
    PhotoSource result;
    result.held.reset(new PhotoSource::Held);
    PhotoSource::Held& source = *result.held;
    // Others may read meanwhile, but not write: the bytes read are the photo's.
    source.file = Opened(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.file.valid())
        throw EFOpenError(displayPath, static_cast<int>(::GetLastError()));
    if (::GetFileType(source.file.get()) != FILE_TYPE_DISK)
        throw EFOpenError(displayPath, kErrNotRegularFile);
    if (!StateOf(source.file.get(), source.state))
        throw EFOpenError(displayPath, static_cast<int>(::GetLastError()));
    bool plain = false;
    source.path = FinalPath(source.file.get(), path, plain);
    source.recent = RecentlyChanged(source.state);
    if (mark && Watched(folder.held(), name, plain))
        source.watchedSince = mark;
    if (beforeRead)
        beforeRead(static_cast<std::size_t>(source.state.size));
    if (!into.ReadToEnd(source.file.get(), static_cast<std::size_t>(source.state.size)))
        throw EFOpenError(displayPath, static_cast<int>(::GetLastError()));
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
    if (!StillAsRead(folder, name, source, false))
        return std::nullopt;
    auto fail = [&](DWORD error) { throw EFCreateError(displayPath, static_cast<int>(error)); };
    FileState state;
    DWORD attributes = 0;
    if (!StateOf(source.file.get(), state, &attributes))
        fail(::GetLastError());
    // A photo the user marked read-only stays as it is.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        fail(ERROR_ACCESS_DENIED);

    const QString folderOfFile = source.path.left(source.path.lastIndexOf(u'\\') + 1);
    FileState written;
    try {
        AtomicFile temporary(folderOfFile);
        temporary.Write(bytes);
        temporary.Flush();
        // The photo's, so the new file is not left hidden wherever the replace keeps its own.
        temporary.SetAttributes(attributes & kKeptAttributes);
        // What the replace would carry over, for the move that takes its place.
        if (trash != nullptr)
            temporary.KeepSecurityOf(source.file.get());
        // The last look before the replace: whatever happened during the write
        // counts too.
        if (!StillAsRead(folder, name, source, true))
            return std::nullopt;
        if (!StateOf(temporary.handle(), written))
            throw SystemError{::GetLastError()};
        temporary.Close();
        // The replace needs the photo free of our own read handle.
        source.file.Reset();
        const std::wstring target = Wide(source.path);
        // Another program holding the photo without delete sharing refuses the
        // replace: asked first, so that no replace is begun in vain (wine's leaves a
        // file of its own behind then).
        if (!Opened(::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr))
                 .valid())
            throw SystemError{::GetLastError()};
        const std::wstring replacement = Wide(temporary.path());
        if (trash != nullptr) {
            const QString pendingName = temporary.path().mid(temporary.path().lastIndexOf(u'\\') + 1);
            trash::Claim claim = trash->PutAway(kNoHandle, source.path, kNoHandle, bytes, [&] { return pendingName; });
            if (claim.error() != 0)
                throw SystemError{static_cast<DWORD>(claim.error())};
            // The original is in the bin: from here the new file is the photo and is never
            // deleted, even when it cannot take the name (the next run moves it in).
            temporary.Committed();
            if (!::MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
                throw SystemError{::GetLastError()};
            const FileHandle placed = Opened(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                           nullptr, OPEN_EXISTING, 0, nullptr));
            if (placed.valid())
                claim.Committed(placed.get());
        } else if (!::ReplaceFileW(target.c_str(), replacement.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
            const DWORD error = ::GetLastError();
            if (!ReplaceUnavailable(error))
                throw SystemError{error};
            if (!::MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                throw SystemError{::GetLastError()};
        }
        temporary.Committed();
    } catch (const SystemError& error) {
        fail(error.code);
    }
    // The replace may give the photo's name a file of its own making: what the name
    // holds now is what was written.
    FileState now;
    return IdentityOf(StateAt(source.path, now) ? now : written);
}

} // namespace tolvane
