// Preloaded into tolvane-resize by the kill test: counts the calls that change files
// (creating, writing, flushing, linking, renaming, removing, changing modes, owners
// and attributes) and kills the
// process with SIGKILL just before or just after the call that TOLVANE_KILL_AT names:
// point 2k-1 is before the k-th such call, point 2k right after it. Reads are not
// counted, so the count does not depend on the workers that render ahead.

#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Reads TOLVANE_KILL_AT once and keeps it. An unset or unparsable value gives 0, which no point
// ever equals because points start at 1, so such a run is never killed.
long KillPoint()
{
    static const long point = [] {
        const char* text = std::getenv("TOLVANE_KILL_AT");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    return point;
}

// Shared by every thread of the process. The atomic increment gives each counted call its own k,
// even when workers call at the same moment.
std::atomic<long> calls{0};

void Point(long point)
{
    if (point == KillPoint())
        kill(getpid(), SIGKILL);
}

// RTLD_NEXT finds the next definition after this preloaded library, normally the C library's.
// Calling that one keeps each wrapper from calling itself.
template <typename Fn>
Fn* Real(const char* name)
{
    return reinterpret_cast<Fn*>(dlsym(RTLD_NEXT, name));
}

// For example, the third counted call gets k = 3: a kill point of 5 ends the process before the
// call runs, and 6 ends it right after the call returns, whatever the call returned.
template <typename Call>
auto Counted(Call call)
{
    const long k = ++calls;
    Point(2 * k - 1);
    auto result = call();
    Point(2 * k);
    return result;
}

// O_RDONLY is zero, so a plain read-only open is never counted; any write, create or truncate flag
// makes the open count.
bool Changes(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

} // namespace

// The pointer is a static local, so each wrapper looks up its real function only on its first
// call.
#define REAL(name) static auto* const real = Real<decltype(name)>(#name)

extern "C" {

int mkostemp(char* pattern, int flags)
{
    REAL(mkostemp);
    return Counted([&] { return real(pattern, flags); });
}

int mkstemp(char* pattern)
{
    REAL(mkstemp);
    return Counted([&] { return real(pattern); });
}

int open(const char* path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    // A caller passes the mode only when it creates a file, so the variadic argument is read only
    // then; otherwise 0 is passed on.
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(list, int)) : 0;
    va_end(list);
    REAL(open);
    return Changes(flags) ? Counted([&] { return real(path, flags, mode); }) : real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(list, int)) : 0;
    va_end(list);
    REAL(open64);
    return Changes(flags) ? Counted([&] { return real(path, flags, mode); }) : real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    // For openat an unnamed O_TMPFILE file also takes a mode argument, so the mode is read for
    // that flag too.
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(list, int)) : 0;
    va_end(list);
    REAL(openat);
    return Changes(flags) ? Counted([&] { return real(dir, path, flags, mode); }) : real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(list, int)) : 0;
    va_end(list);
    REAL(openat64);
    return Changes(flags) ? Counted([&] { return real(dir, path, flags, mode); }) : real(dir, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size)
{
    REAL(write);
    // Writes to standard input, output and error are not counted, so printed messages do not shift
    // the kill points of file changes.
    if (fd <= STDERR_FILENO)
        return real(fd, data, size);
    return Counted([&] { return real(fd, data, size); });
}

int fsync(int fd)
{
    REAL(fsync);
    return Counted([&] { return real(fd); });
}

int fdatasync(int fd)
{
    REAL(fdatasync);
    return Counted([&] { return real(fd); });
}

int ftruncate(int fd, off_t length)
{
    REAL(ftruncate);
    return Counted([&] { return real(fd, length); });
}

int fchmod(int fd, mode_t mode)
{
    REAL(fchmod);
    return Counted([&] { return real(fd, mode); });
}

int fchown(int fd, uid_t owner, gid_t group)
{
    REAL(fchown);
    return Counted([&] { return real(fd, owner, group); });
}

int rename(const char* from, const char* to)
{
    REAL(rename);
    return Counted([&] { return real(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    REAL(renameat);
    return Counted([&] { return real(fromDir, from, toDir, to); });
}

int unlink(const char* path)
{
    REAL(unlink);
    return Counted([&] { return real(path); });
}

int unlinkat(int dir, const char* path, int flags)
{
    REAL(unlinkat);
    return Counted([&] { return real(dir, path, flags); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    REAL(linkat);
    return Counted([&] { return real(fromDir, from, toDir, to, flags); });
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    REAL(fsetxattr);
    return Counted([&] { return real(fd, name, value, size, flags); });
}

int fremovexattr(int fd, const char* name)
{
    REAL(fremovexattr);
    return Counted([&] { return real(fd, name); });
}

} // extern "C"
