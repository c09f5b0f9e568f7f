#include "gallery/GalleryOutput.h"

#include "Errors.h"
#include "files/AtomicFileWin.h"
#include "files/PhotoFileParts.h"
#include "gallery/GalleryManifest.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

namespace tolvane {

// Windows opens by path only; what keeps the paths bound to the folders checked is that
// each is held open without delete sharing, so none of them can be renamed, removed or
// replaced by a junction while the build runs.
struct GalleryOutput::Handles {
    QString native; // the folder as the system takes it, ending with its delimiter
    FileHandle top;
    FileHandle subfolders[std::size(kGallerySubfolders)];
    FileHandle lock; // invalid where the file system cannot lock
    // The album entered below the top, if any: its path as native, and every folder on
    // the way held, so that none of them can be renamed or replaced meanwhile.
    QString album;
    std::vector<FileHandle> albumWay;
    FileHandle albumSubfolders[std::size(kGallerySubfolders)];

    QString Folder(GalleryPart part) const
    {
        const QString& base = album.isEmpty() ? native : album;
        return part == GalleryPart::Top ? base : base + PartName(part) + u'\\';
    }
};

void GalleryOutput::Closer::operator()(Handles* handles) const
{
    delete handles;
}

namespace {

FileHandle Opened(HANDLE handle)
{
    return FileHandle(handle == INVALID_HANDLE_VALUE ? kNoHandle : handle);
}

std::wstring Wide(const QString& path)
{
    return path.toStdWString();
}

int LastError()
{
    return static_cast<int>(::GetLastError());
}

bool IsPlainFile(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool IsPlainFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Calls fn with every entry of the folder but "." and ".."; false with the system's
// error when the folder cannot be listed to its end.
template <typename Fn>
bool ForEachEntry(const QString& folder, Fn fn, DWORD& error)
{
    WIN32_FIND_DATAW found{};
    HANDLE find =
        ::FindFirstFileExW(Wide(folder + u'*').c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != u"." && name != u"..")
            fn(name, found.dwFileAttributes);
    } while (::FindNextFileW(find, &found));
    // Any other failure would only repeat: the listing ends there, short.
    error = ::GetLastError();
    ::FindClose(find);
    return error == ERROR_NO_MORE_FILES;
}

// A regular file, the link itself never followed; nothing when it is anything else,
// larger than `most` or unreadable. Shared for everything: a build refused by another's
// lock reads that one's manifest, which must still be able to replace it.
std::optional<QByteArray> ReadRegular(const QString& path, qint64 most)
{
    const FileHandle file = Opened(
        ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info) || !IsPlainFile(info.dwFileAttributes) ||
        info.nFileSizeHigh != 0 || info.nFileSizeLow > 0x7FFFFFFF || info.nFileSizeLow > most)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(info.nFileSizeLow));
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr) ||
            got == 0)
            return std::nullopt;
        done += got;
    }
    return bytes;
}

// The path the system holds an open folder at, links resolved; empty when it will not say.
QString FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length >= path.size()) {
        path.resize(length);
        length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    if (length == 0 || length >= path.size())
        return {};
    QString final = QString::fromWCharArray(path.data(), static_cast<qsizetype>(length));
    if (!final.endsWith(u'\\'))
        final += u'\\';
    return final;
}

// By what was opened, not by the paths given: a junction or a rename cannot hide it.
FolderOverlap OverlapOfOpened(HANDLE output, const QString& photoFolder)
{
    const FileHandle photos =
        Opened(::CreateFileW(Wide(FolderItself(WideFolderPath(photoFolder))).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!photos.valid())
        return FolderOverlap::None; // the photos are read by path and say so themselves
    const QString out = FinalPath(output);
    const QString in = FinalPath(photos.get());
    if (out.isEmpty() || in.isEmpty())
        return FolderOverlap::None;
    if (out.compare(in, Qt::CaseInsensitive) == 0)
        return FolderOverlap::Same;
    if (out.startsWith(in, Qt::CaseInsensitive))
        return FolderOverlap::Inside;
    if (in.startsWith(out, Qt::CaseInsensitive))
        return FolderOverlap::Holds;
    return FolderOverlap::None;
}

} // namespace

void GalleryOutput::Open(const QString& photoFolder)
{
    if (!QDir().mkpath(folder_)) {
        // mkpath does not say why; the failing call may have.
        const int error = ::GetLastError() != ERROR_SUCCESS ? LastError() : ERROR_ACCESS_DENIED;
        throw EFCreateError(folder_,
                            QFileInfo(folder_).exists() && !QFileInfo(folder_).isDir() ? ERROR_DIRECTORY : error);
    }
    handles_.reset(new Handles);
    Handles& h = *handles_;
    h.native = WideFolderPath(folder_);
    h.top = Opened(::CreateFileW(Wide(FolderItself(h.native)).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr));
    if (!h.top.valid())
        throw EFCreateError(folder_, LastError());
    if (OverlapOfOpened(h.top.get(), photoFolder) != FolderOverlap::None)
        throw EFCreateError(folder_, kErrPhotoFolderOverlap);

    // As on POSIX: ours or empty but for what a killed build leaves, no subfolder that
    // leads elsewhere; before the lock (where our lock file defers to the check under
    // it) and again under it.
    auto inspect = [&](bool locked) {
        std::optional<QByteArray> marker = ReadRegular(h.native + QString::fromLatin1(kGalleryMarker), kMaxMarkerBytes);
        claimed_ = marker && ClaimsFolder(*marker);
        marker_ = claimed_ ? *marker : QByteArray();
        if (!claimed_) {
            bool empty = true;
            bool lockFile = false;
            DWORD error = 0;
            const bool listed = ForEachEntry(
                h.native,
                [&](const QString& name, DWORD) {
                    lockFile = lockFile || name == QLatin1String(kGalleryLock);
                    empty = empty && (name == QLatin1String(kGalleryLock) || file_parts::IsTemporaryName(name));
                },
                error);
            if (listed && !empty && lockFile && !locked)
                return;
            if (!listed || !empty)
                throw EFCreateError(folder_, kErrNotGalleryFolder);
        }
        for (const GalleryPart part : kGallerySubfolders) {
            const DWORD attributes = ::GetFileAttributesW(Wide(h.native + PartName(part)).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                    continue;
                throw EFCreateError(Path(part), static_cast<int>(error));
            }
            if (!IsPlainFolder(attributes))
                throw EFCreateError(Path(part), kErrNotPlainSubfolder);
        }
    };
    inspect(false);

    // A file system that cannot lock, or a folder no lock file can be made in (which
    // takes no gallery either), builds unlocked.
    h.lock = Opened(::CreateFileW(Wide(h.native + QString::fromLatin1(kGalleryLock)).c_str(),
                                  GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    OVERLAPPED whole{};
    if (h.lock.valid() &&
        !::LockFileEx(h.lock.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION)
            throw EFCreateError(folder_, kErrGalleryBusy);
        h.lock.Reset();
    }
    inspect(true);

    // The claim comes before the subfolders, so a build killed in between leaves a
    // folder the next one takes back.
    if (!claimed_)
        Write(GalleryPart::Top, QString::fromLatin1(kGalleryMarker), FormatManifest({}));
    for (const GalleryPart part : kGallerySubfolders) {
        const std::wstring path = Wide(h.native + PartName(part));
        if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw EFCreateError(Path(part), LastError());
        FileHandle& held = h.subfolders[static_cast<int>(part) - 1];
        held = Opened(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!held.valid())
            throw EFCreateError(Path(part), LastError());
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(held.get(), &info))
            throw EFCreateError(Path(part), LastError());
        if (!IsPlainFolder(info.dwFileAttributes))
            throw EFCreateError(Path(part), kErrNotPlainSubfolder);
    }
}

void GalleryOutput::LeaveAlbum()
{
    Handles& h = *handles_;
    for (FileHandle& held : h.albumSubfolders)
        held.Reset();
    h.albumWay.clear();
    h.album.clear();
    album_.clear();
}

bool GalleryOutput::EnterAlbum(const std::vector<QString>& albums, bool create)
{
    LeaveAlbum();
    if (albums.empty())
        return true;
    Handles& h = *handles_;
    auto open = [](const QString& path) {
        return Opened(::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    };
    auto plain = [](const FileHandle& folder) {
        BY_HANDLE_FILE_INFORMATION info{};
        return ::GetFileInformationByHandle(folder.get(), &info) && IsPlainFolder(info.dwFileAttributes);
    };
    QString native = h.native;
    QString path;
    std::vector<FileHandle> way;
    for (const QString& name : albums) {
        native += name;
        path += u'/' + name;
        if (create && !::CreateDirectoryW(Wide(native).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw EFCreateError(folder_ + path, LastError());
        FileHandle next = open(native);
        if (!next.valid()) {
            const DWORD error = ::GetLastError();
            if (!create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
                return false;
            throw EFCreateError(folder_ + path, static_cast<int>(error));
        }
        if (!plain(next))
            throw EFCreateError(folder_ + path, kErrNotPlainSubfolder);
        way.push_back(std::move(next));
        native += u'\\';
    }
    // Every subfolder checked before one is made or opened for writing.
    for (const GalleryPart part : kGallerySubfolders) {
        const DWORD attributes = ::GetFileAttributesW(Wide(native + PartName(part)).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                continue;
            throw EFCreateError(folder_ + path + u'/' + PartName(part), static_cast<int>(error));
        }
        if (!IsPlainFolder(attributes))
            throw EFCreateError(folder_ + path + u'/' + PartName(part), kErrNotPlainSubfolder);
    }
    for (const GalleryPart part : kGallerySubfolders) {
        const QString folder = native + PartName(part);
        if (create && !::CreateDirectoryW(Wide(folder).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw EFCreateError(folder_ + path + u'/' + PartName(part), LastError());
        FileHandle& held = h.albumSubfolders[static_cast<int>(part) - 1];
        held = open(folder);
        if (!held.valid()) {
            const DWORD error = ::GetLastError();
            if (!create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
                continue;
            throw EFCreateError(folder_ + path + u'/' + PartName(part), static_cast<int>(error));
        }
        if (!plain(held))
            throw EFCreateError(folder_ + path + u'/' + PartName(part), kErrNotPlainSubfolder);
    }
    h.albumWay = std::move(way);
    h.album = native;
    album_ = path;
    return true;
}

bool GalleryOutput::RemoveFolder(GalleryPart part, const QString& name)
{
    Handles& h = *handles_;
    // Held without delete sharing: let go first.
    if (part == GalleryPart::Top && !h.album.isEmpty())
        for (const GalleryPart sub : kGallerySubfolders)
            if (PartName(sub) == name)
                h.albumSubfolders[static_cast<int>(sub) - 1].Reset();
    const std::wstring path = Wide(h.Folder(part) + name);
    // Only an empty folder goes; a junction is left to its owner.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return IsPlainFolder(attributes) && ::RemoveDirectoryW(path.c_str());
}

std::optional<QByteArray> GalleryOutput::Read(GalleryPart part, const QString& name) const
{
    return ReadRegular(handles_->Folder(part) + name, 0x7FFFFFFF);
}

bool GalleryOutput::Exists(GalleryPart part, const QString& name) const
{
    return IsPlainFile(::GetFileAttributesW(Wide(handles_->Folder(part) + name).c_str()));
}

void GalleryOutput::Write(GalleryPart part, const QString& name, std::span<const char> bytes)
{
    try {
        file_parts::AtomicFile file(handles_->Folder(part));
        file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        // No folder-wide flush exists for an ordinary user: each file reaches the disk
        // before it takes its name.
        file.Flush();
        file.SetAttributes(FILE_ATTRIBUTE_NORMAL);
        file.Commit(handles_->Folder(part) + name);
    } catch (const file_parts::SystemError& error) {
        throw EFCreateError(Path(part, name), static_cast<int>(error.code));
    }
}

bool GalleryOutput::Remove(GalleryPart part, const QString& name)
{
    const std::wstring path = Wide(handles_->Folder(part) + name);
    if (!IsPlainFile(::GetFileAttributesW(path.c_str())))
        return false;
    if (::DeleteFileW(path.c_str()))
        return true;
    if (::GetLastError() == ERROR_FILE_NOT_FOUND)
        return false;
    throw EFCreateError(Path(part, name), LastError());
}

std::size_t GalleryOutput::RemoveStale(GalleryPart part)
{
    return file_parts::RemoveStaleTemporaries(handles_->Folder(part));
}

void GalleryOutput::Sync() const
{
    // Every file was flushed before its rename.
}

} // namespace tolvane
