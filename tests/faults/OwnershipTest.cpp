// Who owns a photo and who may read it do not change when it is rewritten: owner,
// group, mode, ACLs and extended attributes come back as they were, run by ordinary
// users. A photo whose owner the new file could not keep is refused, untouched. On a
// file system without Unix permissions photos are rewritten all the same.

#include "Support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tolvane::faults {
namespace {

constexpr int kLongSide = 160;
constexpr uid_t kRunner = 2001;
constexpr uid_t kColleague = 2002;
constexpr gid_t kFamily = 2100; // both are members; the runner's primary group is its own

// Everything about a file that says who may do what with it.
struct Access {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::map<std::string, std::string> attributes; // ACLs are system.posix_acl_* among them

    friend bool operator==(const Access&, const Access&) = default;
};

std::ostream& operator<<(std::ostream& out, const Access& access)
{
    out << access.owner << ':' << access.group << " mode " << std::oct << access.mode << std::dec;
    for (const auto& [name, value] : access.attributes)
        out << ' ' << name << '(' << value.size() << " bytes)";
    return out;
}

Access AccessOf(const std::string& path)
{
    Access access;
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    access.owner = info.st_uid;
    access.group = info.st_gid;
    access.mode = info.st_mode & 07777;
    char names[4096];
    const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof value);
        if (size >= 0)
            access.attributes[names + at] = std::string(value, static_cast<std::size_t>(size));
    }
    return access;
}

void Own(const std::string& path, uid_t owner, gid_t group, mode_t mode)
{
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void SetAcl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"setfacl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_TRUE(RunTool(argv)) << "setfacl failed";
}

struct OwnershipCase {
    const char* name;
    std::function<void(const std::string& folder, const std::string& photo)> prepare;
    const char* refusal; // nullptr: rewritten with its access as it was
};

std::vector<OwnershipCase> OwnershipCases()
{
    return {
        {"group that is not the runner's primary group",
         [](const std::string& folder, const std::string& photo) {
             Own(folder, kRunner, kFamily, 0775); // no setgid: new files get the runner's group
             Own(photo, kRunner, kFamily, 0640);
         },
         nullptr},
        {"ACL giving a colleague and a group access",
         [](const std::string& folder, const std::string& photo) {
             Own(folder, kRunner, kRunner, 0755);
             Own(photo, kRunner, kRunner, 0640);
             SetAcl({"-m", "u:2002:rw-,g:2100:r--", photo});
         },
         nullptr},
        {"user attributes and a setgid bit",
         [](const std::string& folder, const std::string& photo) {
             Own(folder, kRunner, kRunner, 0755);
             Own(photo, kRunner, kFamily, 02644);
             const std::string comment = "家族旅行 2024";
             ASSERT_EQ(setxattr(photo.c_str(), "user.comment", comment.data(), comment.size(), 0), 0);
             ASSERT_EQ(setxattr(photo.c_str(), "user.rating", "5", 1, 0), 0);
         },
         nullptr},
        {"folder default ACL not given to a photo that has none",
         [](const std::string& folder, const std::string& photo) {
             Own(folder, kRunner, kRunner, 0755);
             SetAcl({"-d", "-m", "u:2002:rwx", folder});
             Own(photo, kRunner, kRunner, 0600);
         },
         nullptr},
        // The new file would be the runner's: refused before anything is written.
        {"colleague's photo in a shared folder",
         [](const std::string& folder, const std::string& photo) {
             Own(folder, kColleague, kFamily, 02775);
             Own(photo, kColleague, kFamily, 0664);
         },
         "許可されていない操作です"},
    };
}

TEST(Ownership, AccessStaysAsItWasOrThePhotoIsRefused)
{
    if (!CanActAsOthers())
        GTEST_SKIP() << "needs root and setpriv to act as ordinary users";
    if (access("/usr/bin/setfacl", X_OK) != 0)
        GTEST_SKIP() << "needs setfacl (Debian package acl)";
    const Identity runner{kRunner, kRunner, {kFamily}};
    for (const OwnershipCase& item : OwnershipCases()) {
        SCOPED_TRACE(item.name);
        Folder base;
        const std::string folder = base.path();
        const std::string photo = base / "a.jpg";
        const Bytes before = Photo(90, 60, 1);
        WriteFile(photo, before);
        item.prepare(folder, photo);
        const Access access = AccessOf(photo);

        ChildOptions options;
        options.as = runner;
        const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--", folder}, options);

        EXPECT_EQ(AccessOf(photo), access);
        if (item.refusal == nullptr) {
            EXPECT_EQ(outcome.exitCode, 0) << outcome.stderrText;
            EXPECT_EQ(ReadFile(photo), Rendered(before, kLongSide));
        } else {
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_EQ(outcome.stderrText,
                      photo + ": ファイル \"" + photo + "\". " + item.refusal + " を作成できません\n");
            EXPECT_EQ(ReadFile(photo), before);
        }
        EXPECT_EQ(base.Names(), std::vector<std::string>{"a.jpg"}) << "a temporary file was left behind";
    }
}

// Root in a user namespace sees a colleague's photo as owned by an unmapped user and
// cannot give a new file that owner: the photo is refused, not handed to root.
TEST(Ownership, RootThatCannotKeepTheOwnerIsRefused)
{
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare";
    if (!RunTool({"/usr/bin/unshare", "--user", "--map-root-user", "/bin/true"}))
        GTEST_SKIP() << "user namespaces are not available here";
    Folder base;
    const std::string photo = base / "a.jpg";
    const Bytes before = Photo(90, 60, 1);
    WriteFile(photo, before);
    Own(photo, kColleague, kFamily, 0666); // writable by all: the namespace's root is no one special to it
    const Access access = AccessOf(photo);

    ChildOptions options;
    options.wrapper = {"/usr/bin/unshare", "--user", "--map-root-user"};
    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--", base.path()}, options);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.stderrText, photo + ": ファイル \"" + photo + "\". 許可されていない操作です を作成できません\n");
    EXPECT_EQ(ReadFile(photo), before);
    EXPECT_EQ(AccessOf(photo), access);
    EXPECT_EQ(base.Names(), std::vector<std::string>{"a.jpg"});
}

// FAT through FUSE: chmod and chown are not implemented, extended attributes not
// supported, and there are no unnamed temporary files.
TEST(Ownership, FileSystemWithoutUnixPermissionsIsRewritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FAT image through FUSE";
    for (const char* tool : {"/sbin/mkfs.vfat", "/usr/bin/fusefat", "/dev/fuse"}) {
        if (access(tool, F_OK) != 0)
            GTEST_SKIP() << "needs " << tool << " (Debian packages dosfstools and fusefat)";
    }
    Folder base;
    const std::string image = base / "card.img";
    const std::string card = base / "card";
    ASSERT_EQ(mkdir(card.c_str(), 0755), 0);
    WriteFile(image, {});
    ASSERT_EQ(truncate(image.c_str(), 4 << 20), 0);
    ASSERT_TRUE(RunTool({"/sbin/mkfs.vfat", image}));
    if (!RunTool({"/usr/bin/fusefat", "-o", "rw+", image, card}))
        GTEST_SKIP() << "fusefat cannot mount here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{card};

    const std::vector<Bytes> before = {Photo(90, 60, 1), Photo(60, 90, 2)};
    WriteFile(card + "/DSC00001.JPG", before[0]);
    WriteFile(card + "/DSC00002.JPG", before[1]);
    const Access access = AccessOf(card + "/DSC00001.JPG");
    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--", card});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.stderrText;
    EXPECT_EQ(ReadFile(card + "/DSC00001.JPG"), Rendered(before[0], kLongSide));
    EXPECT_EQ(ReadFile(card + "/DSC00002.JPG"), Rendered(before[1], kLongSide));
    EXPECT_EQ(AccessOf(card + "/DSC00001.JPG"), access);
    // Without hard links the originals are moved into the card's own trash, and come back.
    EXPECT_EQ(Folder::NamesIn(card), (std::vector<std::string>{".Trash-0", "DSC00001.JPG", "DSC00002.JPG"}));
    EXPECT_EQ(ReadFile(card + "/.Trash-0/files/DSC00001.JPG"), before[0]);
    EXPECT_EQ(ReadFile(card + "/.Trash-0/files/DSC00002.JPG"), before[1]);
    const Outcome undo = RunResize({"--undo", card});
    EXPECT_EQ(undo.exitCode, 0) << undo.stderrText;
    EXPECT_EQ(ReadFile(card + "/DSC00001.JPG"), before[0]);
    EXPECT_EQ(ReadFile(card + "/DSC00002.JPG"), before[1]);
    EXPECT_EQ(Folder::NamesIn(card + "/.Trash-0/files"), std::vector<std::string>{});
}

} // namespace
} // namespace tolvane::faults
