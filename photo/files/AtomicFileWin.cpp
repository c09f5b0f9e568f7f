/*
 * Writes a replacement file as a hidden, unshared file beside the target under a random name,
 * marked to be deleted when its handle closes. The caller writes it, optionally flushes it and
 * copies attributes and the original's DACL onto it, then calls Close or Commit, which clear the
 * delete mark before letting go of the handle. After Close the file survives under its temporary
 * name until Commit moves it over the target, or until the destructor deletes it by path.
 * RemoveStaleTemporaries deletes prefixed files, and a live run's file resists deletion because
 * its handle shares nothing.
 */
#include "files/AtomicFileWin.h"

#include "files/PhotoFileParts.h"

#include <algorithm>
#include <string>

#include <windows.h>
#include <aclapi.h>

namespace tolvane::file_parts {
namespace {

std::wstring Wide(const QString& path)
{
    return path.toStdWString();
}

// Marks a file to go when its last handle closes, or takes the mark back.
bool DeleteOnClose(HANDLE file, bool remove)
{
    // DeleteFile set to TRUE marks the file, FALSE clears the mark.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

} // namespace

AtomicFile::AtomicFile(const QString& folder)
{
    // A name collision is retried while attempt is below 100, so the 101st collision throws.
    for (int attempt = 0;; ++attempt) {
        path_ = folder + QString::fromLatin1(RandomName());
        // WRITE_DAC, which a file's creator always has: a photo's new file takes on its ACL.
        const HANDLE file = ::CreateFileW(Wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            file_ = FileHandle(file);
            break;
        }
        const DWORD error = ::GetLastError();
        if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100)
            continue;
        path_.clear();
        throw SystemError{error};
    }
    // Where marking fails, marked_ stays false and the destructor deletes the file by its path
    // instead.
    marked_ = DeleteOnClose(file_.get(), true);
}

AtomicFile::~AtomicFile()
{
    // The marked file is removed by the handle's closing, so no delete by path is needed.
    if (file_.valid() && marked_)
        return; // closing it deletes it
    file_.Reset();
    if (!path_.isEmpty())
        ::DeleteFileW(Wide(path_).c_str());
}

void AtomicFile::Write(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // WriteFile takes a DWORD count, so writes are capped at 1 GiB each: 3 GiB goes out as
        // three chunks.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, DWORD{1} << 30));
        if (!::WriteFile(file_.get(), bytes.data() + done, chunk, &written, nullptr))
            throw SystemError{::GetLastError()};
        if (written == 0)
            throw SystemError{ERROR_DISK_FULL};
        done += written;
    }
}

void AtomicFile::Flush()
{
    if (!::FlushFileBuffers(file_.get()))
        throw SystemError{::GetLastError()};
}

void AtomicFile::SetAttributes(std::uint32_t attributes)
{
    FILE_BASIC_INFO basic{}; // zero times: left as they are
    // A zero FileAttributes would leave the attributes unchanged, keeping the file hidden, so
    // FILE_ATTRIBUTE_NORMAL is passed to clear them instead.
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic))
        throw SystemError{::GetLastError()};
}

void AtomicFile::KeepSecurityOf(NativeHandle original)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // On failure the file keeps the ACL inherited from its folder.
    if (::GetSecurityInfo(original, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // Carrying the protected flag over keeps inheritance from the folder blocked or allowed just
    // as on the original.
    const bool isProtected =
        ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    (void)::SetSecurityInfo(file_.get(), SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
}

void AtomicFile::Close()
{
    // The mark must be cleared before the handle closes, or closing would delete the finished
    // file.
    if (marked_ && !DeleteOnClose(file_.get(), false))
        throw SystemError{::GetLastError()};
    marked_ = false;
    file_.Reset();
}

void AtomicFile::Commit(const QString& target)
{
    // The move works by path, so the file is closed and unmarked first.
    Close();
    if (!::MoveFileExW(Wide(path_).c_str(), Wide(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw SystemError{::GetLastError()};
    // Clears path_ so the destructor does not delete what is now the target.
    Committed();
}

std::size_t RemoveStaleTemporaries(const QString& folder)
{
    const std::wstring pattern = Wide(folder + QString::fromLatin1(kTemporaryPrefix) + u'*');
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    std::size_t removed = 0;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        // Directories and reparse points are never deleted, even under a temporary name.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !IsTemporaryName(name))
            continue;
        // A live run holds its file without sharing: then this fails and the file stays.
        if (::DeleteFileW(Wide(folder + name).c_str()))
            ++removed;
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return removed;
}

} // namespace tolvane::file_parts
