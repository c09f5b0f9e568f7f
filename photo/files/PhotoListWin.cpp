/*
 * Lists a folder's JPEG files and stamps photos with the Windows API. ListFolder walks the folder
 * with FindFirstFileExW and FindNextFileW, keeping each name twice: lowered for comparison and as
 * found on disk. StampOf opens one photo only to read its attributes, then turns its size and
 * last-write time into a PhotoStamp. CollationLocale hands sorting to the system's own locale.
 */
#include "files/PhotoList.h"

#include <windows.h>

namespace tolvane {
namespace {

// Directories fall under the same test as hidden and system entries, so subfolders never reach the
// extension check.
constexpr DWORD kSkipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

// 100-nanosecond ticks from 1601 to 1970.
constexpr qint64 kUnixEpochTicks = 116444736000000000;

} // namespace

// The user's own setting: QCollator collates through the system's CompareStringEx.
QLocale CollationLocale()
{
    return QLocale::system();
}

int ListFolder(const QString& folder, PhotoList& photos)
{
    // The trailing * matches every entry; the JPEG filter is applied to each name below.
    const std::wstring pattern = (WideFolderPath(folder) + u'*').toStdWString();
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // ERROR_FILE_NOT_FOUND means nothing matched, so it counts as success with nothing added
        // to photos.
        return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error); // an empty drive root
    }
    // The first entry came from FindFirstFileExW, so it is examined before the first FindNextFileW
    // call.
    do {
        // Hidden and system entries are the system's or the user's business, not photos.
        if ((found.dwFileAttributes & kSkipped) != 0)
            continue;
        const QString name = QString::fromWCharArray(found.cFileName);
        // The disk name kept is the wide name itself, and the lowered copy is only for comparing.
        if (HasJpegExtension(name))
            photos.push_back({AsciiLower(name), name});
    } while (::FindNextFileW(find, &found));
    // Any other failure would only repeat: the listing ends there, short.
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    return error == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(error);
}

std::optional<PhotoStamp> StampOf(const QString& folder, const PhotoEntry& photo)
{
    const std::wstring path = (WideFolderPath(folder) + photo.diskName).toStdWString();
    // Only attributes are asked for, and every share mode is granted, so the open can succeed
    // while another program has the photo open.
    HANDLE file =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known)
        return std::nullopt;
    // Each 64-bit value is built from two 32-bit halves; the high half is widened before the shift
    // so its bits are kept.
    const qint64 size = static_cast<qint64>((static_cast<quint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const qint64 ticks = static_cast<qint64>((static_cast<quint64>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                             info.ftLastWriteTime.dwLowDateTime);
    // Ticks count from 1601, so kUnixEpochTicks is subtracted, and each 100 ns tick times 100
    // gives nanoseconds: a write time of kUnixEpochTicks + 10 gives 1000.
    return PhotoStamp{size, (ticks - kUnixEpochTicks) * 100};
}

} // namespace tolvane
