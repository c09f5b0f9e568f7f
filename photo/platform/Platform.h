// What differs between the systems the engine runs on: how a file is named and held,
// and how the system words its errors. Each system has its own Platform*.cpp.
#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace tolvane {

#ifdef _WIN32
// UTF-16 exactly as the system lists it, unpaired surrogates included.
using DiskName = QString;
using NativeHandle = void*; // HANDLE; nullptr when empty, never INVALID_HANDLE_VALUE
inline constexpr NativeHandle kNoHandle = nullptr;
#else
// Bytes exactly as the system lists them, whatever their encoding.
using DiskName = QByteArray;
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

// Owns an open file or folder of the system.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(NativeHandle handle) : handle_(handle) {}
    ~FileHandle() { Reset(); }
    FileHandle(FileHandle&& other) noexcept : handle_(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            handle_ = other.Release();
        }
        return *this;
    }
    NativeHandle get() const { return handle_; }
    bool valid() const { return handle_ != kNoHandle; }
    NativeHandle Release()
    {
        const NativeHandle handle = handle_;
        handle_ = kNoHandle;
        return handle;
    }
    void Reset();

private:
    NativeHandle handle_ = kNoHandle;
};

// A name as the system takes it, and back.
DiskName EncodeName(const QString& name);
QString DecodeName(const DiskName& name);

// The name as bytes, the same on every system for the same valid name (UTF-8 where
// names are UTF-16), and distinct for distinct names: for keys and hashes that
// outlive a run.
QByteArray NameBytes(const DiskName& name);

#ifdef _WIN32
inline constexpr int kNoSuchFileError = 2; // ERROR_FILE_NOT_FOUND
#else
inline constexpr int kNoSuchFileError = ENOENT;
#endif

// The code of the system's last failure (errno, or GetLastError()).
int LastSystemError();

// A system error code in words as the file texts carry them; our own kErr codes are
// worded by Errors.cpp before this is asked.
QString PlatformErrorText(int code);
// For the back ends: the system's words without trailing white space, line breaks or
// full stops, and the text of a code no one has words for.
QString TidySystemText(QString text);
QString UnknownSystemErrorText(int code, const QString& description);

// The cores this process may run on (taskset, cgroups and affinity masks included).
int UsableCores();

// The machine's memory in bytes; 0 when it cannot be told.
std::uint64_t PhysicalMemoryBytes();

#ifdef _WIN32
// The folder of path (empty: the current one) as the wide file functions take it:
// absolute, with backslashes and the prefix that lifts MAX_PATH, ending with a
// backslash so that a name can follow.
QString WideFolderPath(const QString& folder);
// Such a path for opening the folder itself: without its last backslash unless it is
// a drive's root.
QString FolderItself(const QString& wideFolderPath);
#endif

} // namespace tolvane
