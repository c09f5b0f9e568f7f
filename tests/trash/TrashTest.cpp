// Originals into the trash and back, driven through the writer's stand-in as a child
// process: as root and as nobody, on the home file system, on a tmpfs of its own
// (the top directory's trash) and on FAT through FUSE (moved, not linked). What is
// in the trash is read back by trash-list (Debian's trash-cli), an independent
// reader of the format.

#include "trash/Trash.h"
#include "Errors.h"
#include "Support.h"

#include <gtest/gtest.h>

#include <QString>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tolvane::faults {
namespace {

// Owner uid and gid of the directories that the hostile cases hand to another user, and the user
// granted read access by the ACL entry "u:2002:r--" in MakePhotos, so each photo carries an entry
// for a second user that must survive the trip.
constexpr uid_t kColleague = 2002;

// The outcome of one child process: how it ended and every byte it wrote to standard output, which
// the tests compare exactly.
struct Ran {
    int exitCode = -1; // -1: ended by a signal
    std::string out;
};

// Builds the null-terminated array that posix_spawn takes for argv and envp. The pointers aim into
// the strings' own buffers, so `strings` must stay alive and unchanged while the array is in use;
// in Spawn the temporaries last to the end of the posix_spawn call.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    // The trailing null ends the list, as exec requires.
    pointers.push_back(nullptr);
    return pointers;
}

// Runs a program to its end with only the given environment, as `as` through
// setpriv when given; its standard output is kept.
Ran Spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::optional<Identity>& as)
{
    // With an identity, the program spawned is setpriv and the real command follows "--".
    // --clear-groups drops the caller's supplementary groups, so only the given uid and gid decide
    // access.
    if (as) {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(as->uid),
                                   "--regid=" + std::to_string(as->gid), "--clear-groups", "--"});
    }
    // The child gets only the caller's entries plus these two, so nothing from the test's own
    // environment leaks in, and the locale is fixed for every child.
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("LC_ALL=C.UTF-8");
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto standard output makes a
    // descriptor without close-on-exec, so the child still writes there.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty and standard error is discarded, so only standard output reaches
    // Ran::out and diagnostics never upset an exact comparison.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, Pointers(argv).data(), Pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end right away; otherwise the read loop below
    // would never see end of file.
    close(pipeFds[1]);
    Ran ran;
    if (error != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(error));
    }
    char buffer[4096];
    ssize_t got;
    // Reads until end of file; an EINTR is retried, and max(got, 0) makes that retry append
    // nothing.
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        ran.out.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    close(pipeFds[0]);
    int status = 0;
    // Retried on EINTR so that the child is always reaped before its status is read.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// Everything of a file that the trash must keep: its bytes, who may use it, its
// attributes (ACLs among them), its modification time and its inode.
struct Snapshot {
    // Left empty when lstat fails, so a missing file compares unequal to any file that exists.
    std::optional<Bytes> content;
    uid_t owner = 0;
    gid_t group = 0;
    // Permission bits only, with setuid, setgid and sticky (07777); the file type is dropped.
    mode_t mode = 0;
    std::map<std::string, std::string> attributes;
    // Nanoseconds since the epoch, from st_mtim.
    std::int64_t modified = 0;
    // Zero when the inode is not to be compared, on both sides.
    ino_t inode = 0;

    // Defaulted equality compares every field, so one EXPECT_EQ checks content, owner, mode,
    // attributes, time and inode together.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Prints for failure messages: the content's size instead of its bytes, and attribute names
// without their values.
std::ostream& operator<<(std::ostream& out, const Snapshot& s)
{
    out << (s.content ? std::to_string(s.content->size()) + " bytes" : "missing") << ' ' << s.owner << ':' << s.group
        << " mode " << std::oct << s.mode << std::dec << " mtime " << s.modified << " inode " << s.inode;
    for (const auto& [name, value] : s.attributes)
        out << ' ' << name;
    return out;
}

// lstat and the l-variants of the xattr calls look at a link itself, never at what it points to.
// An ACL set with setfacl shows up here as an extended attribute, so it is compared with the rest.
Snapshot SnapshotOf(const std::string& path, bool withInode)
{
    Snapshot snapshot;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return snapshot;
    snapshot.content = ReadFile(path);
    snapshot.owner = info.st_uid;
    snapshot.group = info.st_gid;
    snapshot.mode = info.st_mode & 07777;
    snapshot.modified = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    snapshot.inode = withInode ? info.st_ino : 0;
    char names[4096];
    // The name list is NUL-separated; on failure length is -1 and no attribute is recorded. Each
    // step skips one name and its NUL: for "user.comment\0", the next name starts at offset 13.
    const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        // A value that does not fit the buffer makes lgetxattr fail, and that attribute is left
        // out.
        const ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof value);
        if (size >= 0)
            snapshot.attributes[names + at] = std::string(value, static_cast<std::size_t>(size));
    }
    return snapshot;
}

// The snapshot of `path`, to compare with `expected`. FAT keeps times to two seconds,
// and the FUSE driver stamps a file when it gets round to releasing it, after close()
// has returned, seconds later on a loaded machine: there only the bytes are exact.
Snapshot SnapshotBeside(const std::string& path, const Snapshot& expected, bool unixFileSystem)
{
    // The inode is compared only on a Unix file system; on FAT it is zero on both sides.
    Snapshot snapshot = SnapshotOf(path, unixFileSystem);
    // The window is 30 s in nanoseconds. With an expected time of 100 s and a found time of 102 s
    // the gap is 2e9, within it, so the expected time is copied in and equality rests on the other
    // fields; a larger gap still fails.
    if (!unixFileSystem && std::llabs(snapshot.modified - expected.modified) <= 30000000000LL)
        snapshot.modified = expected.modified;
    return snapshot;
}

// "[Trash Info]", a Path= line and a DeletionDate= of the form YYYY-MM-DDThh:mm:ss.
bool IsTrashInfo(const std::string& text)
{
    // The Path= line must be the only line before DeletionDate: the first newline after the head
    // must be the date's. The length must be exactly the date line's offset, plus 14 for
    // "\nDeletionDate=", 19 for the timestamp and 1 for the final newline; with the date line at
    // offset 25, that is 59 bytes.
    const std::string head = "[Trash Info]\nPath=";
    const std::size_t date = text.find("\nDeletionDate=");
    if (text.compare(0, head.size(), head) != 0 || date == std::string::npos || date <= head.size() ||
        text.find('\n', head.size()) != date || text.size() != date + 14 + 19 + 1 || text.back() != '\n')
        return false;
    const std::string value = text.substr(date + 14, 19);
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Per position of YYYY-MM-DDThh:mm:ss: 4 and 7 are '-', 10 is 'T', 13 and 16 are ':', and
        // '0' marks a place where any digit may stand.
        const char wanted = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
        if (wanted == '0' ? !std::isdigit(static_cast<unsigned char>(value[i])) : value[i] != wanted)
            return false;
    }
    return true;
}

// Predicts what the "run" command writes for a photo: "resized " and the decimal ContentHash of
// its old bytes.
std::string NewContent(const Bytes& old)
{
    return "resized " + std::to_string(trash::ContentHash(old));
}

Bytes AsBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A scene: a base folder holding the runner's home, and mounts undone at the end.
class Scene {
public:
    // The home is created 0700 and handed to the runner, so a child running as that user can
    // create its trash and records inside it.
    explicit Scene(std::optional<Identity> runner) : runner_(std::move(runner))
    {
        home_ = base_ / "home";
        EXPECT_EQ(mkdir(home_.c_str(), 0700), 0);
        GiveToRunner(home_);
    }
    ~Scene()
    {
        // Unmounted in reverse order, so a later mount goes before an earlier one; MNT_DETACH
        // detaches even while the mount is still busy.
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }

    std::string operator/(const std::string& name) const { return base_ / name; }
    const std::string& home() const { return home_; }
    // Zero when the scene runs as root, which makes the top directory's trash .Trash-0.
    uid_t uid() const { return runner_ ? runner_->uid : 0; }

    void GiveToRunner(const std::string& path) const
    {
        // Only when acting as another user; as root, files stay root's.
        if (runner_) {
            EXPECT_EQ(chown(path.c_str(), runner_->uid, runner_->gid), 0) << path;
        }
    }

    // A tmpfs mounted at `path`: a file system of its own, so the home trash is not
    // on it. Everyone may create in its top directory, as in /tmp.
    bool MountTmpfs(const std::string& path)
    {
        // mode=1777 makes the top world-writable and sticky, so the runner can create its own
        // .Trash-$uid there.
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        if (mount("tolvane-trash", path.c_str(), "tmpfs", 0, "size=8m,mode=1777") != 0)
            return false;
        mounts_.push_back(path);
        return true;
    }

    bool MountFat(const std::string& path)
    {
        // An 8 MiB (8 << 20) image is created, formatted and mounted read-write through fusefat;
        // any failing step returns false and the caller asserts.
        const std::string image = path + ".img";
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        WriteFile(image, {});
        if (truncate(image.c_str(), 8 << 20) != 0 || !RunTool({"/sbin/mkfs.vfat", image}) ||
            !RunTool({"/usr/bin/fusefat", "-o", "rw+", image, path}))
            return false;
        mounts_.push_back(path);
        return true;
    }

    Ran StandIn(const std::string& command, const std::string& folder, std::vector<std::string> env = {}) const
    {
        // HOME decides where the home trash and the records go, so both stay inside the scene.
        env.push_back("HOME=" + home_);
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The shim comes before the sanitizer runtime in the sanitizer builds.
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
        // The child runs as the scene's runner, or as root when there is none.
        return Spawn({TOLVANE_TRASH_STANDIN, command, folder}, env, runner_);
    }

    // The original paths trash-list shows for this scene, sorted.
    std::vector<std::string> TrashList() const
    {
        // trash-list runs as the same user with the same HOME, so it reads the trashes the child
        // wrote.
        const Ran ran = Spawn({"/usr/bin/trash-list"}, {"HOME=" + home_}, runner_);
        std::vector<std::string> paths;
        std::istringstream lines(ran.out);
        for (std::string line; std::getline(lines, line);) {
            // "YYYY-MM-DD hh:mm:ss PATH"
            if (line.size() > 20 && line.compare(20, base_.path().size(), base_.path()) == 0)
                paths.push_back(line.substr(20));
        }
        // Sorted so it compares with the sorted list of expected paths.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // After a finished undo this must be empty: the tests take leftover records as failures.
    std::vector<std::string> Records() const { return Folder::NamesIn(home_ + "/.local/state/tolvane"); }

private:
    Folder base_;
    std::optional<Identity> runner_;
    std::string home_;
    std::vector<std::string> mounts_;
};

bool FuseFatAvailable()
{
    // Mounting needs root, and the FAT cases need both tools and /dev/fuse; without them a case is
    // skipped with a note, not failed.
    return geteuid() == 0 && access("/sbin/mkfs.vfat", X_OK) == 0 && access("/usr/bin/fusefat", X_OK) == 0 &&
           access("/dev/fuse", F_OK) == 0;
}

// Home: the home trash. TopOwn: .Trash-$uid in a tmpfs's top directory. TopShared: $uid inside a
// sticky .Trash there. Fat: .Trash-$uid on a FAT card through FUSE.
enum class Place { Home, TopOwn, TopShared, Fat };

struct PlaceCase {
    const char* label;
    Place place;
    // True to run the child as Identity{} through setpriv, false to run it as root.
    bool asNobody;
};

// Photos with names that need encoding; their owner, mode, ACL and attributes set
// where the file system has them.
std::vector<std::string> MakePhotos(const Scene& scene, const std::string& folder, bool unixFileSystem)
{
    // The Unix names hold a space, a '%' and non-ASCII characters, so the trash info's Path= must
    // percent-encode them; the FAT names avoid '%' and non-ASCII characters.
    const std::vector<std::string> names = unixFileSystem ? std::vector<std::string>{"a.jpg", "b c%.jpg", "写真.jpg"}
                                                          : std::vector<std::string>{"DSC00001.JPG", "DSC 00002.JPG"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = folder + '/' + names[i];
        // Sizes and seeds differ per photo, so no two originals have the same bytes and each can
        // be matched in the trash.
        WriteFile(path, Photo(40 + 8 * static_cast<int>(i), 30, static_cast<int>(i)));
        // FAT keeps no owner, mode or extended attributes, so those steps are skipped there.
        if (!unixFileSystem)
            continue;
        scene.GiveToRunner(path);
        // The first photo gets 0640 and the others 0604, so each file's own mode has to come back.
        EXPECT_EQ(chmod(path.c_str(), i == 0 ? 0640 : 0604), 0);
        const std::string comment = "旅行 " + std::to_string(i);
        EXPECT_EQ(setxattr(path.c_str(), "user.comment", comment.data(), comment.size(), 0), 0) << path;
        EXPECT_TRUE(RunTool({"setfacl", "-m", "u:2002:r--", path})) << path;
    }
    return names;
}

TEST(Trash, OriginalsGoToTheRightTrashAndComeBackWhole)
{
    if (!CanActAsOthers())
        GTEST_SKIP() << "needs root and setpriv to act as nobody";
    for (const char* tool : {"/usr/bin/trash-list", "/usr/bin/setfacl"}) {
        if (access(tool, X_OK) != 0)
            GTEST_SKIP() << "needs " << tool << " (Debian packages trash-cli and acl)";
    }
    const PlaceCase cases[] = {
        {"home file system, root", Place::Home, false},
        {"home file system, nobody", Place::Home, true},
        {".Trash-$uid of a tmpfs, root", Place::TopOwn, false},
        {".Trash-$uid of a tmpfs, nobody", Place::TopOwn, true},
        {"sticky .Trash of a tmpfs, nobody", Place::TopShared, true},
        {"FAT through FUSE, root", Place::Fat, false},
    };
    for (const PlaceCase& item : cases) {
        SCOPED_TRACE(item.label);
        if (item.place == Place::Fat && !FuseFatAvailable()) {
            std::printf("skipped: %s (needs dosfstools, fusefat and /dev/fuse)\n", item.label);
            continue;
        }
        // Identity{} is the user the skip message calls nobody; without it the scene runs as root.
        Scene scene(item.asNobody ? std::optional<Identity>(Identity{}) : std::nullopt);
        const std::string uid = std::to_string(scene.uid());
        std::string folder;
        std::string trashFolder;
        std::string top;
        // Home photos go to $HOME/.local/share/Trash, FAT and TopOwn to top/.Trash-$uid, TopShared
        // to top/.Trash/$uid.
        if (item.place == Place::Home) {
            folder = scene / "photos";
            trashFolder = scene.home() + "/.local/share/Trash";
        } else if (item.place == Place::Fat) {
            top = scene / "card";
            ASSERT_TRUE(scene.MountFat(top)) << "fusefat cannot mount here";
            folder = top + "/DCIM";
            trashFolder = top + "/.Trash-" + uid;
        } else {
            top = scene / "volume";
            ASSERT_TRUE(scene.MountTmpfs(top)) << "cannot mount a tmpfs: " << std::strerror(errno);
            folder = top + "/my photos";
            if (item.place == Place::TopShared) {
                // chmod after mkdir because the umask can strip the world-write bit from mkdir's
                // mode, and a shared .Trash must be 01777.
                ASSERT_EQ(mkdir((top + "/.Trash").c_str(), 01777), 0);
                ASSERT_EQ(chmod((top + "/.Trash").c_str(), 01777), 0);
                trashFolder = top + "/.Trash/" + uid;
            } else {
                trashFolder = top + "/.Trash-" + uid;
            }
        }
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        scene.GiveToRunner(folder);
        const bool unixFileSystem = item.place != Place::Fat;
        const std::vector<std::string> names = MakePhotos(scene, folder, unixFileSystem);
        std::vector<Snapshot> before;
        std::vector<std::string> paths;
        for (const std::string& name : names) {
            // The snapshot is taken with its inode on Unix file systems, so the file found in the
            // trash must be the very same inode.
            before.push_back(SnapshotOf(folder + '/' + name, unixFileSystem));
            paths.push_back(folder + '/' + name);
        }
        std::sort(paths.begin(), paths.end());

        // "0" is what "problem" prints when the trash can be used.
        EXPECT_EQ(scene.StandIn("problem", folder).out, "0\n");
        const Ran run = scene.StandIn("run", folder);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(ReadFile(folder + '/' + names[i]), AsBytes(NewContent(*before[i].content)));
            // Linked, it is the very inode; moved, the very file.
            EXPECT_EQ(SnapshotBeside(trashFolder + "/files/" + names[i], before[i], unixFileSystem), before[i]);
            const std::optional<Bytes> info = ReadFile(trashFolder + "/info/" + names[i] + ".trashinfo");
            ASSERT_TRUE(info);
            const std::string text(info->begin(), info->end());
            EXPECT_TRUE(IsTrashInfo(text)) << text;
            // Absolute in the home trash, relative to the top directory elsewhere.
            EXPECT_EQ(text.compare(0, 19, "[Trash Info]\nPath=/") == 0, item.place == Place::Home) << text;
        }
        // trash-list reads the entries back independently and must report the original paths.
        EXPECT_EQ(scene.TrashList(), paths);
        EXPECT_EQ(scene.StandIn("count", folder).out, std::to_string(names.size()) + "\n");

        const Ran undo = scene.StandIn("undo", folder);
        EXPECT_EQ(undo.exitCode, 0) << undo.out;
        // Exactly this line: any photo left alone would add a line and fail.
        EXPECT_EQ(undo.out, "restored " + std::to_string(names.size()) + "\n");
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(SnapshotBeside(folder + '/' + names[i], before[i], unixFileSystem), before[i]) << names[i];
        // Each entry is removed from files/ and info/ once its original is back.
        EXPECT_EQ(Folder::NamesIn(trashFolder + "/files"), std::vector<std::string>{});
        EXPECT_EQ(Folder::NamesIn(trashFolder + "/info"), std::vector<std::string>{});
        EXPECT_EQ(scene.TrashList(), std::vector<std::string>{});
        EXPECT_EQ(scene.Records(), std::vector<std::string>{}) << "the record of an undone run is kept";
        // No temporary or set-aside file may remain beside the photos.
        EXPECT_EQ(Folder::NamesIn(folder).size(), names.size());
    }
}

// A trash that another user prepared in a shared top directory is never written
// through: either the freedesktop trash's own fallback, or a refusal with
// nothing written at all.
TEST(Trash, HostileTopDirectoryTrashIsNotUsed)
{
    if (!CanActAsOthers())
        GTEST_SKIP() << "needs root and setpriv to act as nobody";
    // Every case runs as Identity{}, so this is the $uid in the trash names it prepares.
    const std::string uid = std::to_string(Identity{}.uid);
    struct HostileCase {
        const char* label;
        std::function<void(const std::string& top, const std::string& elsewhere)> prepare;
        bool refused; // else the originals go to .Trash-$uid
    };
    // Makes a directory with exactly `mode`, since chmod overrides the umask, and hands it to
    // kColleague, so it belongs to another user.
    auto colleagues = [](const std::string& path, mode_t mode) {
        ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(chown(path.c_str(), kColleague, kColleague), 0);
    };
    // The first four spoil .Trash, and the originals must fall back to .Trash-$uid; the last three
    // spoil .Trash-$uid or its files/, and the run must be refused with kErrUnsafeTrash.
    const HostileCase cases[] = {
        {".Trash a link to a sticky folder",
         [](const std::string& top, const std::string& elsewhere) {
             // The link points at a sticky, world-writable folder, so only the fact that .Trash is
             // a link makes it unfit.
             ASSERT_EQ(symlink(elsewhere.c_str(), (top + "/.Trash").c_str()), 0);
         },
         false},
        {".Trash not sticky", [&](const std::string& top, const std::string&) { colleagues(top + "/.Trash", 0777); },
         false},
        {".Trash a file", [](const std::string& top, const std::string&) { WriteFile(top + "/.Trash", {}); }, false},
        {".Trash/$uid made by another user",
         [&](const std::string& top, const std::string&) {
             colleagues(top + "/.Trash", 01777);
             colleagues(top + "/.Trash/" + uid, 0777);
         },
         false},
        {".Trash-$uid a link to elsewhere",
         [&](const std::string& top, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), (top + "/.Trash-" + uid).c_str()), 0);
         },
         true},
        {".Trash-$uid another user's folder",
         [&](const std::string& top, const std::string&) { colleagues(top + "/.Trash-" + uid, 0777); }, true},
        {"files/ a link to elsewhere",
         [&](const std::string& top, const std::string& elsewhere) {
             // The trash itself is the runner's and 0700; only files/ is a link.
             const std::string trash = top + "/.Trash-" + uid;
             ASSERT_EQ(mkdir(trash.c_str(), 0700), 0);
             ASSERT_EQ(chown(trash.c_str(), Identity{}.uid, Identity{}.gid), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), (trash + "/files").c_str()), 0);
         },
         true},
    };
    for (const HostileCase& item : cases) {
        SCOPED_TRACE(item.label);
        Scene scene(Identity{});
        const std::string top = scene / "volume";
        const std::string elsewhere = scene / "elsewhere";
        ASSERT_TRUE(scene.MountTmpfs(top)) << "cannot mount a tmpfs: " << std::strerror(errno);
        // Writable by anyone, so a write through any of the links would succeed and show up in the
        // final check.
        ASSERT_EQ(mkdir(elsewhere.c_str(), 01777), 0);
        ASSERT_EQ(chmod(elsewhere.c_str(), 01777), 0);
        item.prepare(top, elsewhere);
        const std::string folder = top + "/photos";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        scene.GiveToRunner(folder);
        const Bytes photo = Photo(40, 30, 1);
        WriteFile(folder + "/a.jpg", photo);
        scene.GiveToRunner(folder + "/a.jpg");

        const std::string refusal = std::to_string(kErrUnsafeTrash);
        // "problem" must predict the refusal before any run.
        EXPECT_EQ(scene.StandIn("problem", folder).out, (item.refused ? refusal : "0") + "\n");
        const Ran run = scene.StandIn("run", folder);
        if (item.refused) {
            // Exit 2 and "refused CODE" is how the "run" command reports a trash it may not use.
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.out, "refused " + refusal + "\n");
            const Failure why{FailureKind::NoTrash, QString::fromStdString(folder), kErrUnsafeTrash};
            EXPECT_EQ(FailureText(why).toStdString(),
                      "フォルダー \"" + folder +
                          "\" ではごみ箱が使えません。ごみ箱のフォルダーがリンクか、ほかのユーザーのものです");
            // On refusal the photo is untouched and no temporary file is left beside it.
            EXPECT_EQ(ReadFile(folder + "/a.jpg"), photo);
            EXPECT_EQ(Folder::NamesIn(folder), std::vector<std::string>{"a.jpg"});
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.out;
            // On fallback the original sits in the top directory's own trash.
            EXPECT_EQ(ReadFile(top + "/.Trash-" + uid + "/files/a.jpg"), photo);
        }
        EXPECT_EQ(Folder::NamesIn(elsewhere), std::vector<std::string>{}) << "written through a link";
    }
}

// One photo rewritten in place with its times put back (only its content tells),
// one replaced by another file: both are left as they are and named, the third
// comes back. Their originals stay in the trash, and the run is undone for good.
TEST(Trash, UndoLeavesChangedPhotosAloneAndNamesThem)
{
    Scene scene(std::nullopt);
    const std::string folder = scene / "photos";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg"};
    std::vector<Bytes> before;
    for (std::size_t i = 0; i < names.size(); ++i) {
        before.push_back(Photo(40, 30, static_cast<int>(i)));
        WriteFile(folder + '/' + names[i], before.back());
    }
    ASSERT_EQ(scene.StandIn("run", folder).exitCode, 0);

    const std::string b = folder + "/b.jpg";
    struct stat info {};
    ASSERT_EQ(stat(b.c_str(), &info), 0);
    // The same length as the run's output with its first byte changed: size and times stay the
    // same, and only the content differs.
    std::string edited = NewContent(before[1]);
    edited[0] = 'R';
    const int fd = open(b.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, edited.data(), edited.size(), 0), static_cast<ssize_t>(edited.size()));
    // Puts back the access and modification times read before the write, so only the bytes show
    // the edit.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    const std::string c = folder + "/c.jpg";
    // c.jpg gets exactly the bytes the run wrote, but as a new file renamed over it, so its
    // content matches and its identity does not.
    WriteFile(c + ".new", AsBytes(NewContent(before[2])));
    ASSERT_EQ(rename((c + ".new").c_str(), c.c_str()), 0);

    // The count reads no content, so the rewritten b.jpg still counts and the replaced c.jpg does
    // not.
    EXPECT_EQ(scene.StandIn("count", folder).out, "2\n") << "the count reads no content";
    const Ran undo = scene.StandIn("undo", folder);
    EXPECT_EQ(undo.exitCode, 1);
    const auto text = [](const std::string& path) {
        return FailureText({FailureKind::Restore, QString::fromStdString(path), kErrChangedSinceRun}).toStdString();
    };
    // One line per photo left alone, in this order, after the restored count.
    EXPECT_EQ(undo.out, "restored 1\n" + text(b) + "\n" + text(c) + "\n");
    EXPECT_EQ(text(b), "ファイル \"" + b + "\". サイズ変更の後に変更されています は元に戻せません");
    EXPECT_EQ(ReadFile(folder + "/a.jpg"), before[0]);
    EXPECT_EQ(ReadFile(b), AsBytes(edited));
    EXPECT_EQ(ReadFile(c), AsBytes(NewContent(before[2])));
    // The originals of photos left alone stay in the trash.
    const std::string files = scene.home() + "/.local/share/Trash/files/";
    EXPECT_EQ(ReadFile(files + "b.jpg"), before[1]);
    EXPECT_EQ(ReadFile(files + "c.jpg"), before[2]);
    // The record is gone although two originals stayed, so a later count and undo find nothing.
    EXPECT_EQ(scene.Records(), std::vector<std::string>{});
    EXPECT_EQ(scene.StandIn("count", folder).out, "0\n");
    EXPECT_EQ(scene.StandIn("undo", folder).out, "restored 0\n");
}

// Two runs over one folder: the first undo takes back the second run, the next one
// the first, whose photos are again exactly what it wrote.
TEST(Trash, EachUndoTakesBackOneRunMostRecentFirst)
{
    Scene scene(std::nullopt);
    const std::string folder = scene / "photos";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::vector<std::string> names = {"a.jpg", "b.jpg"};
    std::vector<Bytes> original;
    std::vector<Bytes> once;
    for (std::size_t i = 0; i < names.size(); ++i) {
        original.push_back(Photo(40, 30, static_cast<int>(i)));
        once.push_back(AsBytes(NewContent(original.back())));
        WriteFile(folder + '/' + names[i], original.back());
    }
    ASSERT_EQ(scene.StandIn("run", folder).exitCode, 0);
    // The second run's originals are the first run's outputs.
    ASSERT_EQ(scene.StandIn("run", folder).exitCode, 0);
    // The second run's originals collide by name with the first's: numbered.
    EXPECT_EQ(Folder::NamesIn(scene.home() + "/.local/share/Trash/files"),
              (std::vector<std::string>{"a.2.jpg", "a.jpg", "b.2.jpg", "b.jpg"}));

    // The first undo must bring back the first run's output, the second the true originals.
    for (const std::vector<Bytes>* expected : {&once, &original}) {
        EXPECT_EQ(scene.StandIn("count", folder).out, "2\n");
        EXPECT_EQ(scene.StandIn("undo", folder).out, "restored 2\n");
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(ReadFile(folder + '/' + names[i]), (*expected)[i]) << names[i];
    }
    EXPECT_EQ(scene.StandIn("count", folder).out, "0\n");
    EXPECT_EQ(Folder::NamesIn(scene.home() + "/.local/share/Trash/files"), std::vector<std::string>{});
    EXPECT_EQ(scene.Records(), std::vector<std::string>{});
}

// Every photo is its old bytes at its name, or its new bytes there with its old
// ones in the trash (under whichever name it got).
void ExpectNothingLost(const std::string& folder, const std::string& trashFolder, const std::vector<std::string>& names,
                       const std::vector<Bytes>& before, long point)
{
    // The bytes of every file in the trash, whatever its name; an unreadable entry counts as
    // empty.
    std::vector<Bytes> inTrash;
    for (const std::string& entry : Folder::NamesIn(trashFolder + "/files"))
        inTrash.push_back(ReadFile(trashFolder + "/files/" + entry).value_or(Bytes{}));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::optional<Bytes> now = ReadFile(folder + '/' + names[i]);
        const bool trashed = std::find(inTrash.begin(), inTrash.end(), before[i]) != inTrash.end();
        // Old bytes at the name: nothing to check. Otherwise the original must be in the trash,
        // and anything at the name must be the new content; a missing name is allowed only if the
        // original is in the trash.
        if (now == before[i])
            continue;
        EXPECT_TRUE(trashed) << names[i] << ": original neither at its name nor in the trash after point " << point;
        if (now) {
            EXPECT_EQ(*now, AsBytes(NewContent(before[i]))) << names[i] << " after point " << point;
        }
    }
}

// Killed before and after each call that changes a file, one child per point, in
// a run and then in an undo: no original is ever lost, and the undo that follows
// puts everything back and leaves no stray entry, record or hidden file.
TEST(Trash, KilledAtEveryStepNothingIsLostAndUndoCleansUp)
{
    struct KillCase {
        const char* label;
        bool fat;
    };
    // On the home file system the originals are linked into the trash; on FAT they are moved.
    for (const KillCase item : {KillCase{"linked, home file system", false}, KillCase{"moved, FAT", true}}) {
        SCOPED_TRACE(item.label);
        if (item.fat && !FuseFatAvailable()) {
            std::printf("skipped: %s (needs root, dosfstools, fusefat and /dev/fuse)\n", item.label);
            continue;
        }
        Scene scene(std::nullopt);
        std::string folder = scene / "photos";
        std::string trashFolder = scene.home() + "/.local/share/Trash";
        if (item.fat) {
            ASSERT_TRUE(scene.MountFat(scene / "card")) << "fusefat cannot mount here";
            folder = scene / "card/DCIM";
            // .Trash-0, since these children run as root.
            trashFolder = scene / "card/.Trash-0";
        }
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::vector<std::string> names = {"P1.JPG", "P2.JPG", "P3.JPG"};
        std::vector<Bytes> before;
        for (std::size_t i = 0; i < names.size(); ++i) {
            before.push_back(Photo(40, 30, static_cast<int>(i)));
            WriteFile(folder + '/' + names[i], before.back());
        }
        // The state expected after an undo that finished: originals at their names, no other file
        // in the folder, an empty trash and no record.
        auto expectClean = [&](long point) {
            for (std::size_t i = 0; i < names.size(); ++i)
                ASSERT_EQ(ReadFile(folder + '/' + names[i]), before[i]) << names[i] << " after point " << point;
            ASSERT_EQ(Folder::NamesIn(folder), names) << "a stray file after point " << point;
            ASSERT_EQ(Folder::NamesIn(trashFolder + "/files"), std::vector<std::string>{}) << "point " << point;
            ASSERT_EQ(Folder::NamesIn(trashFolder + "/info"), std::vector<std::string>{}) << "point " << point;
            ASSERT_EQ(scene.Records(), std::vector<std::string>{}) << "point " << point;
        };

        // Kill points are first walked through a run, then through an undo.
        for (const char* killed : {"run", "undo"}) {
            SCOPED_TRACE(killed);
            const bool killingUndo = std::strcmp(killed, "undo") == 0;
            int kills = 0;
            // Each point is a later step at which the preloaded shim kills the child; the loop
            // ends when the child survives, as there is no step left. Over 2000 points means it
            // never finished.
            for (long point = 1;; ++point) {
                ASSERT_LT(point, 2000) << "never got through";
                if (killingUndo) {
                    // Each undo point starts from a run that finished, so there is something to
                    // undo.
                    ASSERT_EQ(scene.StandIn("run", folder).exitCode, 0);
                }
                // The point is handed to the preloaded shim through TOLVANE_KILL_AT.
                const std::vector<std::string> shim = {"LD_PRELOAD=" TOLVANE_KILL_SHIM,
                                                       "TOLVANE_KILL_AT=" + std::to_string(point)};
                const Ran ran = scene.StandIn(killed, folder, shim);
                // The child was not killed: it must have succeeded, and after a run a full undo
                // must put all three back.
                if (ran.exitCode != -1) {
                    ASSERT_EQ(ran.exitCode, 0) << ran.out;
                    if (!killingUndo) {
                        ASSERT_EQ(scene.StandIn("undo", folder).out, "restored 3\n");
                    }
                    expectClean(point);
                    break;
                }
                // A killed child: nothing may be lost, the count must still work, and an undo must
                // succeed and leave everything clean, so the next point starts from the original
                // state.
                ++kills;
                ExpectNothingLost(folder, trashFolder, names, before, point);
                EXPECT_EQ(scene.StandIn("count", folder).exitCode, 0) << "after point " << point;
                const Ran undo = scene.StandIn("undo", folder);
                ASSERT_EQ(undo.exitCode, 0) << undo.out << " after point " << point;
                expectClean(point);
                // Later points would build on a broken folder, so a fatal failure ends the test.
                if (HasFatalFailure())
                    return;
            }
            std::printf("%s, %s: %d kills\n", item.label, killed, kills);
            // Fewer than 20 kills means the shim most likely never acted.
            EXPECT_GE(kills, 20) << "too few steps: is the shim preloaded?";
        }
    }
}

TEST(Trash, ContentHashIsXxh64)
{
    // Reference values of XXH64 with seed 0, from libxxhash.
    const std::string stripes = "0123456789abcdef0123456789abcdefXYZ!";
    // All 256 byte values three times plus "tail17": 774 bytes, with every byte value and a length
    // that no power of two divides; "stripes" gives 36 bytes, and the other inputs 0, 1 and 3
    // bytes.
    std::string long_;
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 256; ++c)
            long_ += static_cast<char>(c);
    long_ += "tail17";
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"", 0xEF46DB3751D8E999ull},      {"a", 0xD24EC4F1A98C6E5Bull},   {"abc", 0x44BC2CF5AD770999ull},
        {stripes, 0x045C287B1BDAB58Dull}, {long_, 0x628A5EFAC182BE04ull},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(trash::ContentHash(AsBytes(text)), expected) << text.size() << " bytes";
}

} // namespace
} // namespace tolvane::faults
