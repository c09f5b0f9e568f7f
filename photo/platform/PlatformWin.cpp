#include "platform/Platform.h"

#include <QDir>

#include <algorithm>
#include <bit>
#include <string>
#include <thread>

#include <windows.h>

namespace tolvane {

void FileHandle::Reset()
{
    if (handle_ != kNoHandle)
        ::CloseHandle(handle_);
    handle_ = kNoHandle;
}

DiskName EncodeName(const QString& name)
{
    return name;
}

QString DecodeName(const DiskName& name)
{
    return name;
}

// UTF-8, with an unpaired surrogate written as its own three bytes (as UTF-8 would
// write the code point if it were one), so that no two names share their bytes.
QByteArray NameBytes(const DiskName& name)
{
    QByteArray bytes;
    // Each UTF-16 unit yields at most three bytes, and a pair yields four from two units, so three
    // bytes per unit always suffices.
    bytes.reserve(name.size() * 3);
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        // A high surrogate joins only when a low one follows it. A lone surrogate stays a value in
        // D800..DFFF and takes the three-byte branch; for example, the pair D83D DE00 gives
        // 0x1F600, written F0 9F 98 80.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(i).unicode(), name.at(i + 1).unicode());
            ++i;
        }
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

int LastSystemError()
{
    return static_cast<int>(::GetLastError());
}

int UsableCores()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // A zero or failed mask falls back to the hardware count.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(static_cast<std::uint64_t>(process));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::uint64_t PhysicalMemoryBytes()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status))
        return 0;
    return status.ullTotalPhys;
}

QString WideFolderPath(const QString& folder)
{
    const QString given = QDir::toNativeSeparators(folder.isEmpty() ? QStringLiteral(".") : folder);
    // An already prefixed path is kept as it is and only gets its closing backslash.
    if (given.startsWith(u"\\\\?\\"))
        return given.endsWith(u'\\') ? given : given + u'\\';
    // Resolved as the system does: \dir (how wine hands over /dir) lies on the current
    // drive and C:dir in that drive's current folder; QDir gets both wrong.
    const std::wstring wide = given.toStdWString();
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // The first try uses a MAX_PATH buffer. When that is too small the call returns the size it
    // needs, so the buffer grows and the call is made again.
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    // Only a length that fits counts as success; otherwise QDir's absolute path stands in.
    const QString absolute = length > 0 && length < full.size()
                                 ? QString::fromWCharArray(full.data(), static_cast<qsizetype>(length))
                                 : QDir::toNativeSeparators(QDir::cleanPath(QDir(given).absolutePath()));
    QString path = absolute.startsWith(u"\\\\") ? QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2)
                                                : QStringLiteral("\\\\?\\") + absolute;
    if (!path.endsWith(u'\\'))
        path += u'\\';
    return path;
}

QString FolderItself(const QString& wideFolderPath)
{
    const bool driveRoot = wideFolderPath.size() == 7 && wideFolderPath.at(5) == u':';
    return wideFolderPath.endsWith(u'\\') && !driveRoot ? wideFolderPath.chopped(1) : wideFolderPath;
}

} // namespace tolvane
