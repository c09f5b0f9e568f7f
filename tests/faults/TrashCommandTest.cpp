// tolvane-resize with the originals going to the trash: what trash-list (Debian's
// trash-cli, an independent reader of the trash) sees after a run, --undo, --no-trash,
// and the refusal where no trash can hold the originals.

#include "Support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::faults {
namespace {

constexpr int kLongSide = 160;

// The original paths trash-list shows in the child's home trash (and the trashes of
// the mounts it knows), those under `under`, sorted.
std::vector<std::string> TrashList(const ChildOptions& options, const std::string& under)
{
    // The program is named by its absolute path because posix_spawn does no PATH search. When the
    // child runs as another user, setpriv with that user's ids is put in front, so the listing
    // reads that user's trash. setpriv also clears the supplementary groups.
    std::vector<std::string> argv = {"/usr/bin/trash-list"};
    if (options.unprivileged || options.as) {
        // With unprivileged set and no explicit user, this falls back to Identity's defaults, uid
        // and gid 65534.
        const Identity who = options.as.value_or(Identity{});
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(who.uid),
                                   "--regid=" + std::to_string(who.gid), "--clear-groups", "--"});
    }
    // This list is the whole environment of trash-list. HOME is the same home the resize child
    // gets, so both look at one home trash.
    std::vector<std::string> env = {"HOME=" + ChildHome(options), "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    // O_CLOEXEC keeps the pipe ends out of the child. The dup2 onto stdout makes a copy without
    // that flag, so only stdout stays open to the pipe in trash-list.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args.front(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading. Otherwise read never sees end of file
    // and the loop blocks forever.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    // The loop retries on EINTR and stops on end of file or any other error. The max makes the
    // append add nothing when got is -1. If the spawn failed, nothing is read and the list comes
    // back empty.
    while (error == 0 && ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        out.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    close(pipeFds[0]);
    int status = 0;
    // This only reaps the child. Its exit status is not looked at.
    if (error == 0)
        waitpid(pid, &status, 0);
    std::vector<std::string> paths;
    std::istringstream lines(out);
    // The date and time take 10 + 1 + 8 + 1 = 20 characters, so the path starts at index 20. The
    // match is a plain prefix test on that path. Lines of 20 characters or fewer are dropped.
    for (std::string line; std::getline(lines, line);) {
        // "YYYY-MM-DD hh:mm:ss PATH"
        if (line.size() > 20 && line.compare(20, under.size(), under) == 0)
            paths.push_back(line.substr(20));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool CanListTrash()
{
    return access("/usr/bin/trash-list", X_OK) == 0;
}

// Three photos, one of them with a name that must be encoded in the trash.
struct ThreePhotos {
    Folder folder;
    // "b c%.jpg" holds a space and a percent sign, and the last name holds non-ASCII bytes. The
    // trash has to encode all of these in its records.
    std::vector<std::string> names{"a.jpg", "b c%.jpg", "写真.jpg"};
    std::vector<Bytes> before;
    std::vector<Bytes> after;
    explicit ThreePhotos(const std::optional<Identity>& owner = std::nullopt)
    {
        if (owner) {
            // With an owner, the folder and each photo belong to that user, so the child running
            // as that user may replace them. EXPECT lets setup go on after a failed chown.
            EXPECT_EQ(chown(folder.path().c_str(), owner->uid, owner->gid), 0);
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The sizes are 200, 216 and 232 by 150, with seeds 0, 1 and 2, so each photo differs.
            // The expected results are computed before any run.
            before.push_back(Photo(200 + 16 * static_cast<int>(i), 150, static_cast<int>(i)));
            after.push_back(Rendered(before.back(), kLongSide));
            WriteFile(folder / names[i], before.back());
            if (owner) {
                EXPECT_EQ(chown((folder / names[i]).c_str(), owner->uid, owner->gid), 0);
            }
        }
    }
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const std::string& name : names)
            paths.push_back(folder / name);
        // Sorted so the list compares equal to TrashList's sorted output.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // content is indexed like names, so it must be in the same order.
    void Expect(const std::vector<Bytes>& content, const char* what) const
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(ReadFile(folder / names[i]), content[i]) << names[i] << ' ' << what;
    }
};

TEST(TrashCommand, OriginalsGoToTheTrashAndUndoPutsBackEachRunInTurn)
{
    if (!CanListTrash())
        GTEST_SKIP() << "needs trash-list (Debian package trash-cli)";
    struct Case {
        const char* label;
        bool asNobody;
    };
    for (const Case item : {Case{"root", false}, Case{"nobody", true}}) {
        SCOPED_TRACE(item.label);
        // Without root and setpriv, the nobody case is skipped silently and only root runs.
        if (item.asNobody && !CanActAsOthers())
            continue;
        ChildOptions options;
        options.unprivileged = item.asNobody;
        ThreePhotos photos(item.asNobody ? std::optional<Identity>(Identity{}) : std::nullopt);
        const std::string folder = photos.folder.path();

        const Outcome run = RunResize({"--size", std::to_string(kLongSide), folder}, options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        photos.Expect(photos.after, "after the run");
        // After one run, the trash holds exactly the three originals, under their full paths.
        EXPECT_EQ(TrashList(options, folder), photos.Paths());

        // A second run of the folder: its originals are the first run's photos.
        std::vector<Bytes> twice;
        for (const Bytes& once : photos.after)
            twice.push_back(Rendered(once, 320));
        ASSERT_EQ(RunResize({"--size", "320", folder}, options).exitCode, 0);
        photos.Expect(twice, "after the second run");
        // Only the count is compared, because the second run trashes the same three paths again,
        // giving 2 × 3 = 6 entries.
        EXPECT_EQ(TrashList(options, folder).size(), 2 * photos.names.size());

        // Most recent run first, then the one before; then nothing is left to undo.
        Outcome undo = RunResize({"--undo", folder}, options);
        EXPECT_EQ(undo.exitCode, 0) << undo.stderrText;
        photos.Expect(photos.after, "after the first undo");
        // Undoing the latest run takes its three originals back out of the trash and leaves the
        // first run's three.
        EXPECT_EQ(TrashList(options, folder), photos.Paths());
        undo = RunResize({"--undo", folder + "/a.jpg"}, options); // a photo's path names its folder
        EXPECT_EQ(undo.exitCode, 0) << undo.stderrText;
        photos.Expect(photos.before, "after the second undo");
        EXPECT_EQ(TrashList(options, folder), std::vector<std::string>{});
        // With nothing left to undo, --undo still exits 0 and changes no photo.
        EXPECT_EQ(RunResize({"--undo", folder}, options).exitCode, 0);
        photos.Expect(photos.before, "after an undo with nothing to undo");
        EXPECT_EQ(photos.folder.Names().size(), photos.names.size()) << "files left in the folder";
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        // A record name starting with "<st_dev>-<st_ino>-" of this folder belongs to it.
        // rfind(ours, 0) returns 0 only for such a prefix, so no such record may remain once every
        // run is undone.
        const std::string ours = std::to_string(info.st_dev) + '-' + std::to_string(info.st_ino) + '-';
        for (const std::string& record : Folder::NamesIn(ChildHome(options) + "/.local/state/tolvane"))
            EXPECT_NE(record.rfind(ours, 0), 0u) << "the record of an undone run is kept: " << record;
    }
}

TEST(TrashCommand, NoTrashKeepsNothingAndUndoLeavesAChangedPhotoAlone)
{
    if (!CanListTrash())
        GTEST_SKIP() << "needs trash-list (Debian package trash-cli)";
    ThreePhotos photos;
    const std::string folder = photos.folder.path();
    ASSERT_EQ(RunResize({"--no-trash", "--size", std::to_string(kLongSide), folder}).exitCode, 0);
    photos.Expect(photos.after, "after a run without the trash");
    EXPECT_EQ(TrashList({}, folder), std::vector<std::string>{});
    // A run with --no-trash leaves undo nothing to restore: it exits 0 and keeps the results.
    EXPECT_EQ(RunResize({"--undo", folder}).exitCode, 0);
    photos.Expect(photos.after, "after an undo of a run that kept nothing");

    // The originals are written back so the next run has the known inputs again.
    for (std::size_t i = 0; i < photos.names.size(); ++i)
        WriteFile(photos.folder / photos.names[i], photos.before[i]);
    ASSERT_EQ(RunResize({"--size", std::to_string(kLongSide), folder}).exitCode, 0);
    const Bytes changed = Photo(90, 90, 9);
    WriteFile(photos.folder / photos.names[1], changed); // in place: same inode, new content
    const Outcome undo = RunResize({"--undo", folder});
    // Only the changed photo is refused. Exit code 1 comes with exactly one stderr line, naming
    // that path, while the other two photos are restored.
    EXPECT_EQ(undo.exitCode, 1);
    EXPECT_NE(undo.stderrText.find(photos.folder / photos.names[1] + ": "), std::string::npos) << undo.stderrText;
    EXPECT_EQ(std::count(undo.stderrText.begin(), undo.stderrText.end(), '\n'), 1) << undo.stderrText;
    EXPECT_EQ(ReadFile(photos.folder / photos.names[0]), photos.before[0]);
    EXPECT_EQ(ReadFile(photos.folder / photos.names[1]), changed);
    EXPECT_EQ(ReadFile(photos.folder / photos.names[2]), photos.before[2]);
    // Its original stays in the trash, where the file manager can still restore it.
    EXPECT_EQ(TrashList({}, folder), std::vector<std::string>{photos.folder / photos.names[1]});
}

// As nobody in a folder of a file system whose top directory nobody may write to: no
// trash can hold the originals there.
TEST(TrashCommand, FolderWithoutTrashIsRefusedUnlessNoTrash)
{
    if (!CanActAsOthers())
        GTEST_SKIP() << "needs root and setpriv to act as nobody";
    Folder base;
    const std::string top = base / "volume";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    // The tmpfs top is root's, with mode 0755, so nobody cannot create a trash folder there. A
    // failed mount skips the test instead of failing it.
    if (mount("tolvane-no-trash", top.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    // Declared after base, so it is destroyed first. That detaches the tmpfs before base removes
    // its tree, and it also runs when an ASSERT returns early.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{top};
    const std::string folder = top + "/photos";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The folder and the photo belong to 65534, so the refusal comes from the missing trash and
    // not from file modes.
    ASSERT_EQ(chown(folder.c_str(), Identity{}.uid, Identity{}.gid), 0);
    const Bytes before = Photo(200, 150, 1);
    WriteFile(folder + "/a.jpg", before);
    ASSERT_EQ(chown((folder + "/a.jpg").c_str(), Identity{}.uid, Identity{}.gid), 0);

    ChildOptions options;
    options.unprivileged = true;
    const Outcome refused = RunResize({"--size", std::to_string(kLongSide), folder}, options);
    // The refusal has exit code 2. Its message names the folder and points to --no-trash.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.stderrText.find(folder + ": "), std::string::npos) << refused.stderrText;
    EXPECT_NE(refused.stderrText.find("ごみ箱が使えません"), std::string::npos) << refused.stderrText;
    EXPECT_NE(refused.stderrText.find("--no-trash"), std::string::npos) << refused.stderrText;
    // The refused run changed nothing and made no trash folder on the volume.
    EXPECT_EQ(ReadFile(folder + "/a.jpg"), before);
    EXPECT_EQ(Folder::NamesIn(folder), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(Folder::NamesIn(top), std::vector<std::string>{"photos"}) << "a trash was made all the same";

    // The same run as nobody succeeds once the trash is waived.
    const Outcome run = RunResize({"--no-trash", "--size", std::to_string(kLongSide), folder}, options);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(ReadFile(folder + "/a.jpg"), Rendered(before, kLongSide));
}

} // namespace
} // namespace tolvane::faults
