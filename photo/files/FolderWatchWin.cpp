#include "files/FolderWatch.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include <windows.h>

namespace tolvane {
namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;

// Room for the reports of one reply; the system keeps this much for the folder between
// requests too, and says so when more came meanwhile. No more than a network folder
// takes, should one slip through.
constexpr DWORD kReplyBytes = 64 * 1024;

FileHandle Opened(HANDLE handle)
{
    return FileHandle(handle == INVALID_HANDLE_VALUE ? kNoHandle : handle);
}

// The path of the folder held open, as the system names it now.
std::wstring PathOf(HANDLE folder)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
}

bool SameFolder(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// A local NTFS or ReFS volume: changes made by another machine to a network folder are
// reported only as far as its server cares to, and other file systems' reports are
// not all known to be whole.
bool ReportsEveryChange(HANDLE folder, const std::wstring& path)
{
    const std::wstring unc = L"\\\\?\\UNC\\";
    if (path.compare(0, unc.size(), unc) == 0)
        return false;
    // \\?\X:\... : the drive's own type, whatever the folder's path within it.
    if (path.size() >= 7 && path.compare(0, 4, L"\\\\?\\") == 0 && path[5] == L':' &&
        ::GetDriveTypeW(path.substr(4, 2).append(L"\\").c_str()) == DRIVE_REMOTE)
        return false;
    FILE_REMOTE_PROTOCOL_INFO remote{};
    if (::GetFileInformationByHandleEx(folder, FileRemoteProtocolInfo, &remote, sizeof remote))
        return false;
    std::array<wchar_t, MAX_PATH + 1> system{};
    if (!::GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr, system.data(),
                                         static_cast<DWORD>(system.size())))
        return false;
    const std::wstring name = system.data();
    return name == L"NTFS" || name == L"ReFS";
}

// An entry's 8.3 alias, which a report carries when the entry was reached by it: no
// telling which entry it stands for.
bool MayBeShortName(const QString& name)
{
    return name.size() <= 12 && name.contains(u'~');
}

} // namespace

struct FolderWatch::Queue {
    FileHandle folder; // opened for listing, asynchronous
    FileHandle replied;
    OVERLAPPED request{};
    bool pending = false;
    alignas(FILE_NOTIFY_INFORMATION) std::array<std::byte, kReplyBytes> reply;

    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    ~Queue()
    {
        // The system may write into reply until the request is over, even one that is
        // finished but not yet collected.
        if (pending) {
            (void)::CancelIoEx(folder.get(), &request);
            DWORD got = 0;
            (void)::GetOverlappedResult(folder.get(), &request, &got, TRUE);
        }
    }

    bool Ask()
    {
        pending = ::ReadDirectoryChangesW(folder.get(), reply.data(), kReplyBytes, FALSE, kChanges, nullptr, &request,
                                          nullptr) != 0;
        return pending;
    }
};

std::unique_ptr<FolderWatch> FolderWatch::Start(NativeHandle folder)
{
    if (folder == kNoHandle)
        return nullptr;
    const std::wstring path = PathOf(folder);
    if (path.empty() || !ReportsEveryChange(folder, path))
        return nullptr;
    auto queue = std::make_unique<Queue>();
    // The run's handle may not list the folder: another one that may, checked to be the
    // very folder the run holds, not one put at its path since.
    queue->folder =
        Opened(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!queue->folder.valid() || !SameFolder(folder, queue->folder.get()))
        return nullptr;
    queue->replied = FileHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!queue->replied.valid())
        return nullptr;
    queue->request.hEvent = queue->replied.get();
    // The system keeps the folder's reports from the first request on.
    if (!queue->Ask())
        return nullptr;
    return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(queue)));
}

FolderWatch::FolderWatch(std::unique_ptr<Queue> queue) : queue_(std::move(queue)) {}

FolderWatch::~FolderWatch() = default;

DiskName FolderWatch::KeyOf(const DiskName& name)
{
    // As the back end compares names elsewhere (Qt::CaseInsensitive).
    return name.toCaseFolded();
}

void FolderWatch::Drain()
{
    Queue& queue = *queue_;
    while (queue.pending) {
        // A wait, even of no time, is where wine hands over a finished request.
        if (::WaitForSingleObject(queue.replied.get(), 0) != WAIT_OBJECT_0)
            return;
        DWORD got = 0;
        const bool done = ::GetOverlappedResult(queue.folder.get(), &queue.request, &got, FALSE) != 0;
        const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        queue.pending = false;
        // More came than the system could keep, or the thread that asked ended, which
        // ends its request: what came meanwhile is not known.
        if (error == ERROR_NOTIFY_ENUM_DIR || error == ERROR_OPERATION_ABORTED || (done && got == 0)) {
            Lost();
        } else if (!done) {
            gone_ = true; // the folder removed, or no longer to be listed
            return;
        }
        for (DWORD at = 0; done && got > 0;) {
            constexpr DWORD kHead = offsetof(FILE_NOTIFY_INFORMATION, FileName);
            FILE_NOTIFY_INFORMATION report;
            if (at + kHead > got)
                break;
            std::memcpy(&report, queue.reply.data() + at, kHead);
            const DWORD bytes = report.FileNameLength;
            if (at + kHead + bytes > got)
                break;
            QString name(static_cast<qsizetype>(bytes / sizeof(char16_t)), Qt::Uninitialized);
            std::memcpy(name.data(), queue.reply.data() + at + kHead, name.size() * sizeof(char16_t));
            if (MayBeShortName(name))
                Lost();
            Reported(KeyOf(name));
            if (report.NextEntryOffset == 0)
                break;
            at += report.NextEntryOffset;
        }
        if (!queue.Ask()) {
            gone_ = true;
            return;
        }
    }
}

} // namespace tolvane
