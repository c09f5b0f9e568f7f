#include "gallery/GalleryAlbums.h"

#include "files/PhotoFileWin.h"

#include <windows.h>

namespace tolvane {

// The gallery's folder can reach into the photo folder here only as a junction, and
// junctions, like every reparse point, are no albums: nothing to tell apart by identity.
FolderIdentity IdentityOfFolder(const QString&)
{
    return {};
}

int ListAlbumFolder(const FolderHandle& folder, PhotoList& photos, std::vector<DiskName>& folders,
                    const FolderIdentity&)
{
    if (!folder.valid())
        return folder.error();
    const std::wstring pattern = (folder.held().path + u'*').toStdWString();
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error);
    }
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        // Hidden and system entries are the system's or the user's business; a reparse
        // point (a link, a junction) leads elsewhere.
        if (name.startsWith(u'.') || (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                folders.push_back(name);
            continue;
        }
        if (HasJpegExtension(name))
            photos.push_back({AsciiLower(name), name});
    } while (::FindNextFileW(find, &found));
    // Any other failure would only repeat: the listing ends there, short.
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    return error == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(error);
}

std::optional<PhotoStamp> StampIn(const FolderHandle& folder, const PhotoEntry& photo)
{
    if (!folder.valid())
        return std::nullopt;
    return StampOf(folder.held().path, photo);
}

} // namespace tolvane
