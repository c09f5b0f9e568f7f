#include "files/FolderWatch.h"

#ifdef __linux__

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tolvane {
namespace {

// Local file systems only: on a network file system, changes made by other machines
// are never reported, and a FUSE or overlay mount may be changed beneath its back.
// With fine file times too, so the few changes a watch misses show in them (FAT's
// are two seconds apart).
bool ReportsEveryChange(int folder)
{
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // XFS
    case 0x9123683E: // Btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // F2FS
    case 0x2FC12FC1: // ZFS
        return true;
    default:
        return false;
    }
}

constexpr std::uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

struct FolderWatch::Queue {
    explicit Queue(int descriptor) : events(descriptor) {}
    ~Queue() { ::close(events); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    const int events;
};

std::unique_ptr<FolderWatch> FolderWatch::Start(NativeHandle folder)
{
    if (folder < 0 || !ReportsEveryChange(folder))
        return nullptr;
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events < 0)
        return nullptr;
    std::unique_ptr<FolderWatch> watch(new FolderWatch(std::make_unique<Queue>(events)));
    // Through the descriptor, so it is the very folder the run holds, wherever it was
    // moved meanwhile. Needs /proc and read permission on the folder.
    const std::string path = "/proc/self/fd/" + std::to_string(folder);
    if (::inotify_add_watch(events, path.c_str(), kChanges) < 0)
        return nullptr;
    return watch;
}

FolderWatch::FolderWatch(std::unique_ptr<Queue> queue) : queue_(std::move(queue)) {}

FolderWatch::~FolderWatch() = default;

DiskName FolderWatch::KeyOf(const DiskName& name)
{
    return name;
}

void FolderWatch::Drain()
{
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::read(queue_->events, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0 || errno != EAGAIN)
                gone_ = true; // what was reported can no longer be told
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW)
                Lost();
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT))
                gone_ = true;
            if (event.len > 0)
                Reported(QByteArray(name, static_cast<qsizetype>(::strnlen(name, event.len))));
        }
    }
}

} // namespace tolvane

#else // no watch: the content is compared instead

namespace tolvane {

struct FolderWatch::Queue {};

std::unique_ptr<FolderWatch> FolderWatch::Start(NativeHandle)
{
    return nullptr;
}

FolderWatch::FolderWatch(std::unique_ptr<Queue> queue) : queue_(std::move(queue)) {}

FolderWatch::~FolderWatch() = default;

DiskName FolderWatch::KeyOf(const DiskName& name)
{
    return name;
}

void FolderWatch::Drain()
{
    gone_ = true;
}

} // namespace tolvane

#endif
