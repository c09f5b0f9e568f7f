#include "platform/Platform.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <sched.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::uint64_t PhysicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

WarmMemory::WarmMemory()
{
#ifdef __GLIBC__
    // By default glibc maps each block above a threshold that it raises as they come
    // back, and returns the top of the heap once 2 times that is free: a photo's
    // buffers of a few MiB each went to the system and came back zeroed photo after
    // photo. Fixed thresholds keep them; blocks beyond 32 MiB, and free memory beyond
    // 256 MiB at the heap's top, still go back at once.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

WarmMemory::~WarmMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace tolvane
