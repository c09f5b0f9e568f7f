/*
 * Keeps run records as files in a per-user state folder, one file per run. Each name is the
 * folder's device and inode, then a zero-padded start time, then the process id. RecordsOf lists a
 * folder's records newest first by that name, and AppendLines adds lines to an open record.
 */
#include "trash/RunRecord.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::trash {
namespace {

constexpr char kSuffix[] = ".run";

QByteArray Unsigned(std::uint64_t value)
{
    return QByteArray::number(static_cast<qulonglong>(value));
}

QByteArray Number(std::int64_t value)
{
    return QByteArray::number(static_cast<qlonglong>(value));
}

QByteArray StatePath()
{
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored. Without an absolute HOME there is no path, and
    // OpenStateFolder then reports ENOENT.
    if (state.startsWith('/'))
        return state + "/tolvane";
    QByteArray home = qgetenv("HOME");
    if (!home.startsWith('/'))
        return {};
    return home + "/.local/state/tolvane";
}

QByteArray Prefix(dev_t device, ino_t inode)
{
    return Unsigned(device) + '-' + Unsigned(inode) + '-';
}

} // namespace

int OpenStateFolder(FileHandle& into)
{
    const QByteArray path = StatePath();
    if (path.isEmpty())
        return ENOENT;
    // Creates each component in turn, with mode 0700 where it is missing. For "/a/b/tolvane" it
    // tries "/a", then "/a/b", then the whole path, and EEXIST counts as success.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            break;
    }
    into = FileHandle(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return into.valid() ? 0 : errno;
}

std::vector<QByteArray> RecordsOf(int stateFolder, dev_t device, ino_t inode)
{
    const QByteArray prefix = Prefix(device, inode);
    std::vector<std::pair<QByteArray, QByteArray>> found; // start time, name
    // Opens a fresh descriptor for the folder, because fdopendir takes over the one it is given
    // and closedir closes it. This keeps stateFolder open for the caller.
    FileHandle listed(::openat(stateFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listed.valid() ? ::fdopendir(listed.get()) : nullptr;
    if (dir == nullptr)
        return {};
    listed.Release();
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name.startsWith(prefix) && name.endsWith(kSuffix))
            found.emplace_back(name.mid(prefix.size()), name); // a fixed-width start time leads
    }
    ::closedir(dir);
    // Names sort on the text after the prefix. That text starts with a 20-digit start time, so
    // text order is time order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<QByteArray> names;
    for (auto& item : found)
        names.push_back(std::move(item.second));
    return names;
}

QByteArray NewRecordName(dev_t device, ino_t inode)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const QByteArray nanoseconds = Number(static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
    // Pads the count to 20 digits, so a 19-digit count gets one leading '0'.
    return Prefix(device, inode) + QByteArray(20 - nanoseconds.size(), '0') + nanoseconds + '-' + Number(::getpid()) +
           kSuffix;
}

bool AppendLines(int record, const QByteArray& lines)
{
    for (;;) {
        const ssize_t written = ::write(record, lines.constData(), static_cast<std::size_t>(lines.size()));
        if (written == lines.size())
            return true;
        // Only an interrupted write that wrote nothing is tried again. A short write returns false
        // rather than splitting the line over two writes.
        if (written >= 0 || errno != EINTR)
            return false;
    }
}

} // namespace tolvane::trash
