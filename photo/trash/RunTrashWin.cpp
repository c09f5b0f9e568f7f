// The Recycle Bin on Windows. There are no hard links into it, so an original is
// recycled only once its replacement is complete and flushed beside it, and the
// replacement then moves into the free name: a kill between the two leaves the state
// that the record's M line describes, which the next run or undo completes.
//
// The record is the one of Trash.h, in %LOCALAPPDATA%\Tolvane\: a claim's name is the
// photo's whole path (UTF-8), its entry the name it has in the bin, device and inode
// are volume serial and file index, times are FILETIME ticks, and an O line carries
// the original's content hash, which undo checks once the shell has put it back.
#include "trash/Trash.h"

#include "files/PhotoFile.h"
#include "files/PhotoFileParts.h"
#include "files/PhotoFileWin.h"
#include "trash/RunRecord.h"

#include <QDir>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

namespace tolvane::trash {
namespace {

constexpr char kRecordSuffix[] = ".run";

std::wstring Wide(const QString& text)
{
    return text.toStdWString();
}

struct Ident {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};

bool IdentOf(HANDLE file, Ident& into)
{
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(file, &info) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    into.volume = info.dwVolumeSerialNumber;
    into.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    into.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    into.modified = basic.LastWriteTime.QuadPart;
    into.changed = basic.ChangeTime.QuadPart;
    return true;
}

FileHandle OpenForLook(const QString& path, DWORD access)
{
    const HANDLE file =
        ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return FileHandle(file == INVALID_HANDLE_VALUE ? kNoHandle : file);
}

bool IdentAt(const QString& path, Ident& into)
{
    const FileHandle file = OpenForLook(path, FILE_READ_ATTRIBUTES);
    return file.valid() && IdentOf(file.get(), into);
}

bool Exists(const QString& path)
{
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The content hash of the whole file, read from its start.
std::optional<std::uint64_t> HashOf(HANDLE file, std::int64_t size)
{
    LARGE_INTEGER start{};
    if (size < 0 || !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, qsizetype{1} << 30));
        if (!::ReadFile(file, bytes.data() + done, chunk, &got, nullptr) || got == 0)
            return std::nullopt;
        done += got;
    }
    return ContentHash({reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(size)});
}

// The file at path is a plain file of this identity (when given), size and content.
bool HoldsContent(const QString& path, const Ident* expected, std::int64_t size, std::uint64_t hash)
{
    const FileHandle file = OpenForLook(path, GENERIC_READ);
    Ident now;
    if (!file.valid() || !IdentOf(file.get(), now) || now.size != size)
        return false;
    if (expected != nullptr && (now.volume != expected->volume || now.index != expected->index))
        return false;
    return HashOf(file.get(), size) == hash;
}

QString PhotoPathOf(const Claimed& claim)
{
    return QString::fromUtf8(claim.name);
}

QString FolderOf(const QString& path)
{
    return path.left(path.lastIndexOf(u'\\') + 1);
}

QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'\\') + 1);
}

// The path as the shell takes and shows it: without the \\?\ that lifts the length limit,
// which the shell's file operations do not understand.
QString ShellPath(const QString& path)
{
    if (path.startsWith(u"\\\\?\\UNC\\"))
        return QStringLiteral("\\\\") + path.mid(8);
    return path.startsWith(u"\\\\?\\") ? path.mid(4) : path;
}

bool AppendLines(HANDLE record, const QByteArray& lines)
{
    DWORD written = 0;
    return ::WriteFile(record, lines.constData(), static_cast<DWORD>(lines.size()), &written, nullptr) &&
           written == static_cast<DWORD>(lines.size());
}

QByteArray ReadAll(HANDLE file)
{
    QByteArray bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0 && bytes.size() < (64 << 20))
        bytes.append(buffer, got);
    return bytes;
}

// %LOCALAPPDATA%\Tolvane\, made when missing; empty when there is no such place. The
// variable first, as everywhere on Windows, so that a test can have its own.
QString StateFolder(int& error)
{
    QString path = qEnvironmentVariable("LOCALAPPDATA");
    PWSTR base = nullptr;
    if (path.isEmpty() && SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)))
        path = QString::fromWCharArray(base);
    ::CoTaskMemFree(base);
    if (!path.isEmpty())
        path = QDir::toNativeSeparators(path) + QStringLiteral("\\Tolvane\\");
    error = 0;
    if (path.isEmpty()) {
        error = ERROR_PATH_NOT_FOUND;
    } else if (!::CreateDirectoryW(Wide(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = static_cast<int>(::GetLastError());
        path.clear();
    }
    return path;
}

QByteArray RecordPrefix(const Ident& folder)
{
    return QByteArray::number(static_cast<qulonglong>(folder.volume)) + '-' +
           QByteArray::number(static_cast<qulonglong>(folder.index)) + '-';
}

// The records of a folder, newest first.
std::vector<QString> RecordsOf(const QString& state, const Ident& folder)
{
    const QString prefix = QString::fromLatin1(RecordPrefix(folder));
    std::vector<QString> names;
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileExW(Wide(state + prefix + u'*').c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name.startsWith(prefix) && name.endsWith(QLatin1String(kRecordSuffix)))
            names.push_back(name);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    std::sort(names.begin(), names.end(), std::greater<>()); // a fixed-width start time leads
    return names;
}

QByteArray NewRecordName(const Ident& folder)
{
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const QByteArray ticks =
        QByteArray::number((static_cast<qulonglong>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return RecordPrefix(folder) + QByteArray(20 - ticks.size(), '0') + ticks + '-' +
           QByteArray::number(static_cast<qulonglong>(::GetCurrentProcessId())) + kRecordSuffix;
}

QByteArray LocalDate()
{
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
    return text;
}

// Runs `work` on a thread of its own in a single-threaded apartment, as the shell's
// file operations and folders want, whatever apartment the caller's thread is in.
template <typename Work>
void InShellApartment(Work work)
{
    std::thread([&] {
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        work();
        if (SUCCEEDED(init))
            ::CoUninitialize();
    }).join();
}

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr()
    {
        if (p != nullptr)
            p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// One item of the Recycle Bin that may be an original of the run.
struct BinItem {
    QString name;   // as it had before it was recycled
    QString folder; // where it was, ending with its delimiter
    PITEMID_CHILD child = nullptr;
};

QString ColumnText(IShellFolder2* bin, PCUITEMID_CHILD child, UINT column)
{
    SHELLDETAILS details{};
    wchar_t text[MAX_PATH * 2] = {};
    if (FAILED(bin->GetDetailsOf(child, column, &details)) ||
        FAILED(::StrRetToBufW(&details.str, child, text, static_cast<UINT>(std::size(text)))))
        return {};
    return QString::fromWCharArray(text);
}

// The bin's original name and folder of an item: by their property keys where the shell
// has them, else by the bin's first two columns, which are those.
void Describe(IShellFolder2* bin, BinItem& item)
{
    static const SHCOLUMNID kFrom = {PSGUID_DISPLACED, PID_DISPLACED_FROM};
    VARIANT value;
    ::VariantInit(&value);
    if (SUCCEEDED(bin->GetDetailsEx(item.child, &kFrom, &value)) && value.vt == VT_BSTR)
        item.folder = QString::fromWCharArray(value.bstrVal);
    else
        item.folder = ColumnText(bin, item.child, 1);
    ::VariantClear(&value);
    STRRET name{};
    wchar_t text[MAX_PATH * 2] = {};
    // The name without the folder, extension included whatever Explorer hides.
    if (SUCCEEDED(bin->GetDisplayNameOf(item.child, SHGDN_INFOLDER | SHGDN_FORPARSING, &name)) &&
        SUCCEEDED(::StrRetToBufW(&name, item.child, text, static_cast<UINT>(std::size(text)))))
        item.name = QString::fromWCharArray(text);
    // Real Windows parses an item by its $R name in the bin: the shown name is the original's.
    if (item.name.startsWith(QLatin1String("$R")) || item.name.isEmpty())
        item.name = ColumnText(bin, item.child, 0);
    if (!item.folder.isEmpty() && !item.folder.endsWith(u'\\'))
        item.folder += u'\\';
}

// The "Restore" command of an item's context menu, by its verb, or the menu's first
// command where the shell gives no verbs (wine's first is Restore).
bool RestoreItem(IShellFolder2* bin, PCUITEMID_CHILD child)
{
    ComPtr<IContextMenu> menu;
    if (FAILED(bin->GetUIObjectOf(nullptr, 1, &child, IID_IContextMenu, nullptr, reinterpret_cast<void**>(menu.out()))))
        return false;
    const HMENU popup = ::CreatePopupMenu();
    constexpr UINT kFirst = 1;
    bool done = false;
    if (SUCCEEDED(menu->QueryContextMenu(popup, 0, kFirst, 0x7FFF, CMF_NORMAL))) {
        int command = -1;
        const int count = ::GetMenuItemCount(popup);
        for (int i = 0; i < count && command < 0; ++i) {
            const UINT id = ::GetMenuItemID(popup, i);
            wchar_t verb[64] = {};
            if (id != UINT(-1) && id >= kFirst &&
                SUCCEEDED(menu->GetCommandString(id - kFirst, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(verb),
                                                 static_cast<UINT>(std::size(verb)))) &&
                _wcsicmp(verb, L"undelete") == 0)
                command = static_cast<int>(id - kFirst);
        }
        if (command < 0 && count > 0 && ::GetMenuItemID(popup, 0) >= kFirst)
            command = static_cast<int>(::GetMenuItemID(popup, 0) - kFirst);
        if (command >= 0) {
            CMINVOKECOMMANDINFO invoke{};
            invoke.cbSize = sizeof invoke;
            invoke.lpVerb = MAKEINTRESOURCEA(command);
            invoke.nShow = SW_HIDE;
            invoke.fMask = CMIC_MASK_FLAG_NO_UI;
            done = SUCCEEDED(menu->InvokeCommand(&invoke));
        }
    }
    ::DestroyMenu(popup);
    return done;
}

// The Recycle Bin's shell folder and its items, listed once.
struct Bin {
    PIDLIST_ABSOLUTE list = nullptr;
    ComPtr<IShellFolder2> folder;
    std::vector<BinItem> items;

    Bin() = default;
    Bin(const Bin&) = delete;
    Bin& operator=(const Bin&) = delete;
    ~Bin()
    {
        for (BinItem& item : items)
            ::CoTaskMemFree(item.child);
        ::CoTaskMemFree(list);
    }

    bool Open()
    {
        ComPtr<IShellFolder> desktop;
        ComPtr<IEnumIDList> listed;
        if (FAILED(::SHGetKnownFolderIDList(FOLDERID_RecycleBinFolder, 0, nullptr, &list)) ||
            FAILED(::SHGetDesktopFolder(desktop.out())) ||
            FAILED(desktop->BindToObject(list, nullptr, IID_PPV_ARGS(folder.out()))) ||
            folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, listed.out()) !=
                S_OK)
            return false;
        PITEMID_CHILD child = nullptr;
        while (listed->Next(1, &child, nullptr) == S_OK) {
            BinItem item;
            item.child = child;
            Describe(folder.p, item);
            items.push_back(item);
        }
        return true;
    }

    // The items that were `path` before they were recycled.
    std::vector<BinItem*> ItemsOf(const QString& path)
    {
        std::vector<BinItem*> found;
        for (BinItem& item : items) {
            if (item.child != nullptr && item.name.compare(FileNameOf(path), Qt::CaseInsensitive) == 0 &&
                item.folder.compare(ShellPath(FolderOf(path)), Qt::CaseInsensitive) == 0)
                found.push_back(&item);
        }
        return found;
    }

    // Restores the item to where it was, and forgets it.
    bool Restore(BinItem& item)
    {
        if (!RestoreItem(folder.p, item.child))
            return false;
        ::CoTaskMemFree(item.child);
        item.child = nullptr;
        return true;
    }
};

// Refuses every delete that would not go to the Recycle Bin: a file too large for
// the bin, or a drive whose bin was turned off, would be gone for good.
class RecycleOnly final : public IFileOperationProgressSink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IFileOperationProgressSink) {
            *out = static_cast<IFileOperationProgressSink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; } // on the stack of its user
    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override
    {
        if ((flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) != 0)
            return S_OK;
        refused_ = true;
        return E_ABORT;
    }
    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT, IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }
    virtual ~RecycleOnly() = default;

    bool refused() const { return refused_; }

private:
    ULONG references_ = 1;
    bool refused_ = false;
};

// Through IFileOperation, whose sink makes sure nothing is deleted for good. E_NOTIMPL
// where the system has it only in name (wine).
HRESULT RecycleByOperation(const QString& path, bool& refused)
{
    ComPtr<IFileOperation> operation;
    HRESULT result = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation.out()));
    if (FAILED(result))
        return E_NOTIMPL;
    result = operation->SetOperationFlags(FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI | FOFX_EARLYFAILURE |
                                          FOFX_RECYCLEONDELETE);
    if (FAILED(result))
        return result;
    ComPtr<IShellItem> item;
    result = ::SHCreateItemFromParsingName(Wide(ShellPath(path)).c_str(), nullptr, IID_PPV_ARGS(item.out()));
    if (FAILED(result))
        return result;
    RecycleOnly sink;
    DWORD cookie = 0;
    if (FAILED(result = operation->Advise(&sink, &cookie)))
        return result;
    if (SUCCEEDED(result = operation->DeleteItem(item.p, nullptr)))
        result = operation->PerformOperations();
    BOOL aborted = FALSE;
    if (SUCCEEDED(result) && SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && aborted)
        result = E_ABORT;
    operation->Unadvise(cookie);
    refused = sink.refused();
    return refused ? E_ABORT : result;
}

// IFileOperation does its work here (wine has it only in name).
bool OperationAvailable()
{
    static const bool available = [] {
        bool works = false;
        InShellApartment([&] {
            ComPtr<IFileOperation> operation;
            works = SUCCEEDED(
                        ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation.out()))) &&
                    SUCCEEDED(operation->SetOperationFlags(FOF_NOCONFIRMATION | FOFX_RECYCLEONDELETE));
        });
        return works;
    }();
    return available;
}

// SHFileOperationW with FOF_ALLOWUNDO deletes for good, without asking, whatever the bin
// cannot take: only for folders that BinTakes found served by a bin.
int RecycleByShellOperation(const QString& path)
{
    std::wstring from = Wide(ShellPath(path));
    from.push_back(L'\0'); // a list of one, ended by an empty name
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI | FOF_NORECURSION;
    const int status = ::SHFileOperationW(&operation);
    if (status != 0)
        return status;
    return operation.fAnyOperationsAborted || Exists(path) ? static_cast<int>(ERROR_CANCELLED) : 0;
}

// Puts the file into the Recycle Bin; 0, or the reason it is still where it was.
int Recycle(const QString& path)
{
    if (!OperationAvailable())
        return RecycleByShellOperation(path);
    HRESULT result = E_FAIL;
    bool refused = false;
    InShellApartment([&] { result = RecycleByOperation(path, refused); });
    if (refused)
        return kErrNoRecycleBin;
    if (FAILED(result))
        return HRESULT_FACILITY(result) == FACILITY_WIN32 ? static_cast<int>(HRESULT_CODE(result))
                                                          : static_cast<int>(ERROR_CANCELLED);
    return Exists(path) ? static_cast<int>(ERROR_CANCELLED) : 0;
}

// Without IFileOperation's refusal, whether the bin serves a folder is found out: an
// empty file of ours is recycled, looked for in the bin, and restored and removed. Not
// found, it was deleted for good, and so would the photos be.
bool BinTakes(const QString& folder)
{
    const QString probe = folder + QString::fromLatin1(file_parts::RandomName());
    const HANDLE file =
        ::CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    if (RecycleByShellOperation(probe) != 0) {
        ::DeleteFileW(Wide(probe).c_str());
        return false;
    }
    bool found = false;
    InShellApartment([&] {
        Bin bin;
        if (!bin.Open())
            return;
        for (BinItem* item : bin.ItemsOf(probe))
            found = bin.Restore(*item) || found;
    });
    ::DeleteFileW(Wide(probe).c_str());
    return found;
}

// 0 when originals in the folder (a path ending with its delimiter) can go to a Recycle
// Bin: a local fixed drive whose bin answers. Network shares and removable drives delete
// for good.
int BinProblem(const QString& folder)
{
    wchar_t root[MAX_PATH + 1] = {};
    // A drive letter's root, not \\?\C:\, which GetDriveTypeW does not know.
    if (!::GetVolumePathNameW(Wide(ShellPath(folder)).c_str(), root, MAX_PATH))
        return static_cast<int>(::GetLastError());
    const UINT type = ::GetDriveTypeW(root);
    if (type == DRIVE_REMOTE)
        return kErrNetworkFolder;
    if (type != DRIVE_FIXED)
        return kErrNoRecycleBin;
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    if (FAILED(::SHQueryRecycleBinW(root, &info)))
        return kErrNoRecycleBin;
    return OperationAvailable() || BinTakes(folder) ? 0 : kErrNoRecycleBin;
}

// One record file, open for reading and appending, shared with readers only: while
// one run or undo holds it, no other can take it.
struct OpenRecord {
    FileHandle file;
    QString path;
    Record record;

    bool Open(const QString& at, bool exclusive)
    {
        path = at;
        const HANDLE handle = ::CreateFileW(
            Wide(at).c_str(), exclusive ? GENERIC_READ | FILE_APPEND_DATA : GENERIC_READ,
            exclusive ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        file = FileHandle(handle);
        record = ParseRecord(ReadAll(handle));
        return true;
    }
    void End(int index, Claimed& claim, char end)
    {
        claim.end = end;
        AppendLines(file.get(), EndLine(index, end));
    }
    bool Finished() const
    {
        return std::all_of(record.claims.begin(), record.claims.end(),
                           [](const auto& item) { return item.second.end != 0; });
    }
    void RemoveIfFinished()
    {
        if (Finished()) {
            file.Reset();
            ::DeleteFileW(Wide(path).c_str());
        }
    }
};

void MarkWritten(OpenRecord& open, int index, Claimed& claim, const Ident& now)
{
    claim.written = true;
    claim.newDevice = now.volume;
    claim.newInode = now.index;
    claim.modified = now.modified;
    claim.changed = now.changed;
    AppendLines(open.file.get(), WrittenLine(index, claim));
}

// Brings a claim that a killed run or undo left halfway to one of its ends, or back to
// "new file at its name, original in the bin".
void TidyClaim(OpenRecord& open, int index, Claimed& claim)
{
    const QString path = PhotoPathOf(claim);
    const QString pending = FolderOf(path) + QString::fromUtf8(claim.pending);
    Ident atName;
    const bool named = IdentAt(path, atName);
    Ident newFile;
    newFile.volume = claim.moved ? claim.pendingDevice : claim.newDevice;
    newFile.index = claim.moved ? claim.pendingInode : claim.newInode;
    if (claim.written) {
        // An undo killed with the run's file set aside: it goes back to its name.
        if (!named && claim.moved && HoldsContent(pending, &newFile, claim.newSize, claim.newHash))
            ::MoveFileExW(Wide(pending).c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH);
        return;
    }
    if (!claim.moved) { // announced only: the original was never touched
        open.End(index, claim, 'A');
        return;
    }
    if (named && atName.volume == claim.originalDevice && atName.index == claim.originalInode) {
        // Killed before the recycle: the new file is let go.
        if (HoldsContent(pending, &newFile, claim.newSize, claim.newHash))
            ::DeleteFileW(Wide(pending).c_str());
        open.End(index, claim, 'A');
        return;
    }
    if (!named && HoldsContent(pending, &newFile, claim.newSize, claim.newHash) &&
        ::MoveFileExW(Wide(pending).c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH) && IdentAt(path, atName)) {
        MarkWritten(open, index, claim, atName); // recycled, the new file not yet in: it goes in now
        return;
    }
    if (named && atName.volume == newFile.volume && atName.index == newFile.index) {
        MarkWritten(open, index, claim, atName); // killed just after the move
        return;
    }
    // The photo's name is taken by another file, or the new one is gone: the original
    // stays in the bin as an ordinary item.
    open.End(index, claim, 'K');
}

bool FolderIdent(const FolderHandle& folder, Ident& into)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder.valid() || !::GetFileInformationByHandle(folder.handle(), &info))
        return false;
    into.volume = info.dwVolumeSerialNumber;
    into.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// The folder's records, newest first, each tidied; the finished ones are removed on the
// way. `visit` returns false to stop.
template <typename Visit>
void ForEachRecord(const FolderHandle& folder, bool exclusive, Visit visit)
{
    Ident ident;
    int error = 0;
    const QString state = StateFolder(error);
    if (!FolderIdent(folder, ident) || state.isEmpty())
        return;
    for (const QString& name : RecordsOf(state, ident)) {
        OpenRecord open;
        if (!open.Open(state + name, exclusive))
            continue; // a live run's, or another undo's
        if (exclusive) {
            for (auto& [index, claim] : open.record.claims) {
                if (claim.end == 0)
                    TidyClaim(open, index, claim);
            }
            open.RemoveIfFinished();
            if (!open.file.valid())
                continue;
        }
        const bool any = std::any_of(open.record.claims.begin(), open.record.claims.end(),
                                     [](const auto& item) { return item.second.end == 0 && item.second.written; });
        if (!any)
            continue;
        const bool goOn = visit(open);
        if (exclusive)
            open.RemoveIfFinished();
        if (!goOn)
            return;
    }
}

// The photo is still the file the run wrote: identity and times, then content.
bool StillWritten(const Claimed& claim, bool readContent)
{
    const QString path = PhotoPathOf(claim);
    Ident now;
    if (!IdentAt(path, now) || now.volume != claim.newDevice || now.index != claim.newInode ||
        now.size != claim.newSize || now.modified != claim.modified)
        return false;
    return !readContent || HoldsContent(path, &now, claim.newSize, claim.newHash);
}

Failure RestoreFailure(const QString& path, int error)
{
    Failure failure;
    failure.kind = FailureKind::Restore;
    failure.path = ShellPath(path);
    failure.systemError = error;
    return failure;
}

} // namespace

struct RunTrash::State {
    std::mutex lock;
    QString recordPath;
    FileHandle record;
    int nextClaim = 0;
    bool kept = false;        // a claim reached the bin: the record stays for undo
    std::set<QString> served; // folders a bin was found to serve, lower case
    struct Live {
        Claimed claim;
    };
    std::map<int, Live> live;

    bool Append(const QByteArray& lines) { return AppendLines(record.get(), lines); }
};

RunTrash::RunTrash(std::unique_ptr<State> state) : state_(std::move(state)) {}

RunTrash::~RunTrash()
{
    while (!state_->live.empty())
        Abandon(state_->live.begin()->first);
    state_->record.Reset();
    if (!state_->kept)
        ::DeleteFileW(Wide(state_->recordPath).c_str());
}

int TrashProblem(const FolderHandle& folder)
{
    if (!folder.valid())
        return folder.error();
    if (const int problem = BinProblem(folder.held().path))
        return problem;
    int error = 0;
    StateFolder(error);
    return error;
}

std::unique_ptr<RunTrash> RunTrash::Begin(const FolderHandle& folder, int& error)
{
    Ident ident;
    if (!FolderIdent(folder, ident)) {
        error = folder.valid() ? static_cast<int>(::GetLastError()) : folder.error();
        return nullptr;
    }
    const QString state = StateFolder(error);
    if (state.isEmpty())
        return nullptr;
    TidyFolder(folder);
    auto s = std::make_unique<State>();
    s->recordPath = state + QString::fromLatin1(NewRecordName(ident));
    const HANDLE record = ::CreateFileW(Wide(s->recordPath).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(::GetLastError());
        return nullptr;
    }
    s->record = FileHandle(record);
    s->served.insert(folder.held().path.toLower());
    RecordedFolder recorded{ident.volume, ident.index, folder.held().path.toUtf8(), 0};
    if (!s->Append(HeaderLines(recorded))) {
        error = static_cast<int>(::GetLastError());
        s->record.Reset();
        ::DeleteFileW(Wide(s->recordPath).c_str());
        return nullptr;
    }
    error = 0;
    return std::unique_ptr<RunTrash>(new RunTrash(std::move(s)));
}

// On Windows `directory` and `original` are unused and `name` is the photo's whole path:
// the original is recycled by its path, once `nameNewFile` has given the name (in the
// photo's folder) of the complete, closed new file. No handle of ours may be open on it.
Claim RunTrash::PutAway(NativeHandle, const DiskName& name, NativeHandle, std::span<const std::uint8_t> newBytes,
                        const std::function<DiskName()>& nameNewFile)
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    // Looked at through a handle of our own, closed again before the recycle: wine moves
    // a file to a bin on another device by copying it, and does not remove it while a
    // handle is open.
    Ident before;
    std::optional<std::uint64_t> originalHash;
    {
        const FileHandle file = OpenForLook(name, GENERIC_READ);
        if (!file.valid() || !IdentOf(file.get(), before))
            return Claim(nullptr, -1, static_cast<int>(::GetLastError()), false);
        if (!(originalHash = HashOf(file.get(), before.size)))
            return Claim(nullptr, -1, static_cast<int>(::GetLastError()), false);
    }

    Claimed claim;
    claim.name = name.toUtf8();
    claim.entry = FileNameOf(name).toUtf8();
    claim.infoPath = InfoPathEncoded(FolderOf(name).toUtf8());
    claim.date = LocalDate();
    claim.originalDevice = before.volume;
    claim.originalInode = before.index;
    claim.originalSize = before.size;
    claim.newSize = static_cast<std::int64_t>(newBytes.size());
    claim.newHash = ContentHash(newBytes);
    claim.hashed = true;
    claim.originalHash = *originalHash;
    // A photo reached through a link may lie on another drive: its bin is asked first.
    if (const QString folder = FolderOf(name); !s.served.contains(folder.toLower())) {
        if (const int problem = BinProblem(folder))
            return Claim(nullptr, -1, problem, false);
        s.served.insert(folder.toLower());
    }
    const QString pending = nameNewFile();
    Ident waiting;
    if (pending.isEmpty() || !IdentAt(FolderOf(name) + pending, waiting))
        return Claim(nullptr, -1, pending.isEmpty() ? ERROR_INVALID_PARAMETER : static_cast<int>(::GetLastError()),
                     false);
    claim.moved = true;
    claim.pending = pending.toUtf8();
    claim.pendingDevice = waiting.volume;
    claim.pendingInode = waiting.index;

    const int index = s.nextClaim++;
    // Announced and flushed before the recycle: after a kill or a power loss it is what
    // puts the photo back together.
    if (!s.Append(ClaimLine(index, claim) + OriginalLine(index, claim) + MovedLine(index, claim)) ||
        !::FlushFileBuffers(s.record.get()))
        return Claim(nullptr, -1, static_cast<int>(::GetLastError()), false);
    // Gone from its name all the same, it is in the bin: the new file must follow.
    if (const int error = Recycle(name); error != 0 && Exists(name)) {
        claim.end = 'A';
        s.Append(EndLine(index, 'A'));
        return Claim(nullptr, -1, error, false);
    }
    s.kept = true;
    s.live.emplace(index, State::Live{claim});
    return Claim(this, index, 0, true);
}

void RunTrash::Commit(int index, NativeHandle newFile)
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    const auto found = s.live.find(index);
    if (found == s.live.end())
        return;
    Claimed& claim = found->second.claim;
    Ident now;
    // Without its line, the next run tells the new file by its identity.
    if (IdentOf(newFile, now)) {
        claim.written = true;
        claim.newDevice = now.volume;
        claim.newInode = now.index;
        claim.modified = now.modified;
        claim.changed = now.changed;
        s.Append(WrittenLine(index, claim));
    }
    s.live.erase(found);
}

// The original is in the bin and the new file could not take its name: both stay as
// they are for the next run of the folder, which finishes the move or lets the
// original be an ordinary item of the bin.
void RunTrash::Abandon(int index)
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    s.live.erase(index);
}

void TidyFolder(const FolderHandle& folder)
{
    ForEachRecord(folder, true, [](OpenRecord&) { return true; });
}

// Without looking into the bin, which only the shell can list: an original taken out
// of it since still counts, until undo finds it gone.
int UndoableCount(const QString& folder)
{
    const FolderHandle handle(folder);
    int count = 0;
    ForEachRecord(handle, false, [&](OpenRecord& open) {
        for (const auto& [index, claim] : open.record.claims) {
            if (claim.written && claim.end == 0 && StillWritten(claim, false))
                ++count;
        }
        return false;
    });
    return count;
}

UndoResult Undo(const QString& folder)
{
    UndoResult result;
    const FolderHandle handle(folder);
    if (!handle.valid()) {
        result.failure = FolderFailure(FailureKind::FileOpen, folder, handle.error());
        return result;
    }
    ForEachRecord(handle, true, [&](OpenRecord& open) {
        InShellApartment([&] {
            Bin bin;
            if (!bin.Open()) {
                result.failure = NoTrashFailure(folder, kErrNoRecycleBin);
                return;
            }
            for (auto& [index, claim] : open.record.claims) {
                if (!claim.written || claim.end != 0)
                    continue;
                const QString path = PhotoPathOf(claim);
                const std::vector<BinItem*> candidates = bin.ItemsOf(path);
                if (candidates.empty()) {
                    open.End(index, claim, 'K'); // taken out of the bin, or the bin emptied
                    continue;
                }
                if (!StillWritten(claim, true)) {
                    result.leftAlone.push_back(RestoreFailure(path, kErrChangedSinceRun));
                    open.End(index, claim, 'K');
                    continue;
                }
                // The run's file steps aside so the shell can restore into a free name; the
                // record says where, so a kill meanwhile puts it back.
                const QString aside = FolderOf(path) + QString::fromLatin1(file_parts::RandomName());
                claim.moved = true;
                claim.pending = FileNameOf(aside).toUtf8();
                claim.pendingDevice = claim.newDevice;
                claim.pendingInode = claim.newInode;
                if (!AppendLines(open.file.get(), MovedLine(index, claim)) || !::FlushFileBuffers(open.file.get()) ||
                    !::MoveFileExW(Wide(path).c_str(), Wide(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
                    result.leftAlone.push_back(RestoreFailure(path, static_cast<int>(::GetLastError())));
                    continue;
                }
                bool restored = false;
                for (BinItem* item : candidates) {
                    if (!bin.Restore(*item) || !Exists(path))
                        continue;
                    // Another original of the same name from another run: back to the bin.
                    if (!claim.hashed || !HoldsContent(path, nullptr, claim.originalSize, claim.originalHash)) {
                        if (Recycle(path) != 0)
                            break;
                        continue;
                    }
                    restored = true;
                    break;
                }
                if (restored) {
                    ::DeleteFileW(Wide(aside).c_str());
                    open.End(index, claim, 'R');
                    ++result.restored;
                } else {
                    const DWORD error = ::GetLastError() != 0 ? ::GetLastError() : ERROR_FILE_NOT_FOUND;
                    if (!Exists(path))
                        ::MoveFileExW(Wide(aside).c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH);
                    result.leftAlone.push_back(RestoreFailure(path, static_cast<int>(error)));
                }
            }
        });
        return false;
    });
    return result;
}

} // namespace tolvane::trash
