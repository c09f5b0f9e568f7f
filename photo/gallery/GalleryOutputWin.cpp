#include "GalleryOutput.h"

#include "Errors.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <windows.h>

namespace tolvane {
namespace {

constexpr char kTemporaryPrefix[] = ".tolvane-tmp-";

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

// Calls fn with every entry of the folder but "." and ".."; false with the system's
// error when the folder cannot be listed to its end.
template <typename Fn>
bool ForEachEntry(const QString& folder, Fn fn, DWORD& error)
{
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileExW(Wide(folder + u'*').c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    error = ERROR_NO_MORE_FILES;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != u"." && name != u"..")
            fn(name, found.dwFileAttributes);
    } while (::FindNextFileW(find, &found) || (error = ::GetLastError()) != ERROR_NO_MORE_FILES);
    ::FindClose(find);
    return error == ERROR_NO_MORE_FILES;
}

} // namespace

void GalleryOutput::Open()
{
    if (!QDir().mkpath(folder_)) {
        // mkpath does not say why; the failing call may have.
        const int error = ::GetLastError() != ERROR_SUCCESS ? LastError() : ERROR_ACCESS_DENIED;
        throw EFCreateError(folder_,
                            QFileInfo(folder_).exists() && !QFileInfo(folder_).isDir() ? ERROR_DIRECTORY : error);
    }
    native_ = WideFolderPath(folder_);
    // Held without delete sharing, so it cannot be renamed or replaced while the
    // gallery is written into it by path.
    handle_ = Opened(::CreateFileW(Wide(FolderItself(native_)).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle_.valid())
        throw EFCreateError(folder_, LastError());

    claimed_ = IsPlainFile(::GetFileAttributesW(Wide(native_ + QString::fromLatin1(kGalleryMarker)).c_str()));
    bool empty = true;
    DWORD error = 0;
    const bool listed = ForEachEntry(native_, [&](const QString&, DWORD) { empty = false; }, error);
    if (!claimed_ && !(listed && empty)) {
        handle_.Reset();
        throw EFCreateError(folder_, kErrNotGalleryFolder);
    }
}

DiskName GalleryOutput::Native(const QString& relative)
{
    return QDir::toNativeSeparators(relative);
}

std::optional<QByteArray> GalleryOutput::Read(const QString& relative) const
{
    const FileHandle file = Opened(::CreateFileW(Wide(native_ + Native(relative)).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info) || !IsPlainFile(info.dwFileAttributes) ||
        info.nFileSizeHigh != 0 || info.nFileSizeLow > 0x7FFFFFFF)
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

bool GalleryOutput::Exists(const QString& relative) const
{
    return IsPlainFile(::GetFileAttributesW(Wide(native_ + Native(relative)).c_str()));
}

void GalleryOutput::MakeSubfolder(const DiskName& name)
{
    if (!::CreateDirectoryW(Wide(native_ + name).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        throw EFCreateError(Path(QDir::fromNativeSeparators(name)), LastError());
}

void GalleryOutput::Write(const QString& relative, std::span<const char> bytes)
{
    const DiskName target = Native(relative);
    const qsizetype slash = target.lastIndexOf(u'\\');
    const QString folder = slash < 0 ? QString() : target.left(slash + 1);
    if (slash >= 0)
        MakeSubfolder(target.left(slash));

    auto fail = [&](int error) { throw EFCreateError(Path(relative), error); };
    // Removed by Prune if a crash leaves it.
    static std::atomic<unsigned> counter{0};
    QString temporary;
    FileHandle file;
    for (int attempt = 0; !file.valid(); ++attempt) {
        temporary = native_ + folder + QString::fromLatin1(kTemporaryPrefix) + QString::number(::GetCurrentProcessId()) +
                    u'-' + QString::number(counter.fetch_add(1));
        file = Opened(::CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD error = ::GetLastError();
        if (!file.valid() && ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt > 100))
            fail(static_cast<int>(error));
    }
    struct Leftover {
        const QString* path;
        ~Leftover()
        {
            if (path != nullptr)
                ::DeleteFileW(Wide(*path).c_str());
        }
    } leftover{&temporary};
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, DWORD{1} << 30));
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
            fail(LastError());
        if (written == 0)
            fail(ERROR_DISK_FULL);
        done += written;
    }
    // No folder-wide flush exists for an ordinary user: each file reaches the disk
    // before it takes its name.
    if (!::FlushFileBuffers(file.get()))
        fail(LastError());
    file.Reset();
    if (!::MoveFileExW(Wide(temporary).c_str(), Wide(native_ + target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(LastError());
    leftover.path = nullptr;
}

std::size_t GalleryOutput::Prune(const QString& subfolder, const std::set<QByteArray>& keep, bool leftoversOnly)
{
    const QString folder = subfolder.isEmpty() ? native_ : native_ + Native(subfolder) + u'\\';
    std::vector<QString> stale;
    DWORD error = 0;
    const bool listed = ForEachEntry(
        folder,
        [&](const QString& name, DWORD attributes) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || keep.count(NameBytes(name)) != 0)
                return;
            if (leftoversOnly && !name.startsWith(QLatin1String(kTemporaryPrefix)))
                return;
            stale.push_back(name);
        },
        error);
    if (!listed) {
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
            return 0;
        throw EFCreateError(Path(subfolder), static_cast<int>(error));
    }
    for (const QString& name : stale) {
        if (!::DeleteFileW(Wide(folder + name).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            throw EFCreateError(Path(subfolder.isEmpty() ? name : subfolder + u'/' + name), LastError());
    }
    return stale.size();
}

void GalleryOutput::Sync() const
{
    // Every file was flushed before its rename.
}

} // namespace tolvane
