/*
 * Answers Platform.h for POSIX systems. Names stay the bytes the system lists, and a handle is a
 * file descriptor that Reset closes. The core and memory counts come from the scheduler and
 * sysconf.
 */
#include "platform/Platform.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace tolvane {

void FileHandle::Reset()
{
    if (handle_ >= 0)
        ::close(handle_);
    handle_ = -1;
}

DiskName EncodeName(const QString& name)
{
    return QFile::encodeName(name);
}

QString DecodeName(const DiskName& name)
{
    return QFile::decodeName(name);
}

QByteArray NameBytes(const DiskName& name)
{
    return name;
}

int LastSystemError()
{
    return errno;
}

int UsableCores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the cores in this process's affinity mask. Elsewhere, or if the call fails, it
    // falls back to the hardware count, never below 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::uint64_t PhysicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a value it cannot report, which turns into 0 here.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace tolvane
