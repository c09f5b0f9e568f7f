// Awkward file names: every photo is reached through its own name and rewritten from
// its own content, and no other file is touched. Each photo has its own proportions,
// so a photo written from another's content would show in its size.

#include "Support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolvane::faults {
namespace {

constexpr int kLongSide = 160;

struct Named {
    std::string name;
    bool photo;
};

const std::vector<Named>& Names()
{
    static const std::vector<Named> names = {
        {"写真 一枚目.jpg", true},
        {"it's \"quoted\".JPG", true},
        {"-rf.jpg", true},
        {"--size.jpeg", true},
        {"line\nbreak.jpg", true},
        {"\xff\xfe not utf-8.jpg", true},
        // what the name above becomes when its bytes are decoded as UTF-8 with replacement
        {"\xef\xbf\xbd\xef\xbf\xbd not utf-8.jpg", true},
        {"Same.JPG", true}, // listed with the same lowered name as the next one
        {"same.jpg", true},
        {"$(touch x); `y` *?.jpg", true},
        {"back\\slash.jpg", true},
        {" leading space.jpg", true},
        {"trailing space.jpg ", false},
        {"line\nbreak.jpg.bak", false},
        {".hidden.jpg", false},
        {"notes.txt", false},
    };
    return names;
}

TEST(Names, EveryPhotoIsRewrittenThroughItsOwnNameAndNothingElseIsTouched)
{
    Folder folder;
    std::vector<Bytes> before;
    for (std::size_t i = 0; i < Names().size(); ++i) {
        const int side = 30 + static_cast<int>(i);
        before.push_back(i % 2 == 0 ? Photo(side, 24, static_cast<int>(i)) : Photo(24, side, static_cast<int>(i)));
        WriteFile(folder / Names()[i].name, before.back());
    }
    const std::vector<std::string> namesBefore = folder.Names();

    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), folder.path()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.stderrText;
    EXPECT_EQ(outcome.stderrText, "");
    for (std::size_t i = 0; i < Names().size(); ++i) {
        const Named& named = Names()[i];
        SCOPED_TRACE(named.name);
        const std::optional<Bytes> now = ReadFile(folder / named.name);
        ASSERT_TRUE(now);
        EXPECT_EQ(*now, named.photo ? Rendered(before[i], kLongSide) : before[i]);
    }
    EXPECT_EQ(folder.Names(), namesBefore);
}

// The path given on the command line: a file whose name begins with a dash, in a
// folder whose name holds quotes, a newline and Japanese, given relative to the
// working folder.
TEST(Names, PathArgumentWithDashesQuotesAndNewlines)
{
    Folder folder;
    const std::string inner = "-写真 \"x\"\nフォルダ";
    ASSERT_EQ(mkdir((folder / inner).c_str(), 0755), 0);
    const Bytes photo = Photo(50, 20, 1);
    const Bytes other = Photo(20, 50, 2);
    WriteFile(folder / inner + "/-rf.jpg", photo);
    WriteFile(folder / "-rf.jpg", other); // beside the folder: not in it

    ChildOptions options;
    options.workingDirectory = folder.path();
    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), "--", inner + "/-rf.jpg"}, options);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.stderrText;
    EXPECT_EQ(ReadFile(folder / inner + "/-rf.jpg"), Rendered(photo, kLongSide));
    EXPECT_EQ(ReadFile(folder / "-rf.jpg"), other);
}

// A path argument that is not valid UTF-8 would be decoded into the name of another
// folder that may exist beside it: it is refused and neither folder is touched.
TEST(Names, PathArgumentThatIsNotUtf8IsRefused)
{
    Folder folder;
    const std::string raw = "\xff dir";
    const std::string decoded = "\xef\xbf\xbd dir";
    ASSERT_EQ(mkdir((folder / raw).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder / decoded).c_str(), 0755), 0);
    const Bytes photo = Photo(50, 20, 1);
    WriteFile(folder / raw + "/a.jpg", photo);
    WriteFile(folder / decoded + "/a.jpg", photo);

    const Outcome outcome = RunResize({"--size", std::to_string(kLongSide), folder / raw});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.stderrText.find("not valid UTF-8"), std::string::npos) << outcome.stderrText;
    EXPECT_EQ(ReadFile(folder / raw + "/a.jpg"), photo);
    EXPECT_EQ(ReadFile(folder / decoded + "/a.jpg"), photo);
}

} // namespace
} // namespace tolvane::faults
