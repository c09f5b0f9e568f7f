/*
 * Tests RescalePhoto, which rewrites a photo so its long side has the chosen length. Each test
 * runs it on files in a temporary folder and compares the thrown exception's kind and message,
 * through Outcome, with expected text built the same way. Each failure case also checks that the
 * photo's bytes are unchanged and that no other file is left in the folder. POSIX-only cases cover
 * modes, owners, symbolic links, FIFOs, and a tmpfs mounted as root that is filled or made
 * read-only. One test checks that ContentHash gives the same value whether it is fed the data in
 * pieces or all at once.
 */
#include "run/RescalePhoto.h"
#include "Errors.h"
#include "TestJpeg.h"
#include "files/PhotoFileParts.h"
#include "files/PhotoList.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane {
namespace {

using test::JpegRecipe;

// Tries each listed class in turn, so a class derived from two listed ones reports the one tested
// first, and any other Exception reports "Exception".
std::string KindOf(const Exception& e)
{
    if (dynamic_cast<const EFOpenError*>(&e))
        return "EFOpenError";
    if (dynamic_cast<const EFCreateError*>(&e))
        return "EFCreateError";
    if (dynamic_cast<const EJPEG*>(&e))
        return "EJPEG";
    if (dynamic_cast<const EDivByZero*>(&e))
        return "EDivByZero";
    if (dynamic_cast<const EOutOfMemory*>(&e))
        return "EOutOfMemory";
    if (dynamic_cast<const EStreamError*>(&e))
        return "EStreamError";
    if (dynamic_cast<const EOutOfResources*>(&e))
        return "EOutOfResources";
    return "Exception";
}

// "Kind: message" of the failure, or "no failure".
std::string Outcome(const QString& folder, const PhotoEntry& photo, int longSide)
{
    // Only Exception is caught; anything else escapes and fails the test as an uncaught exception.
    try {
        RescalePhoto(folder, photo, longSide);
    } catch (const Exception& e) {
        return KindOf(e) + ": " + e.Message().toStdString();
    }
    return "no failure";
}

std::string FileText(const char* pattern, const QString& path, const QString& description)
{
    // QString::arg with two arguments fills both markers in one pass, so a "%2" inside the path
    // stays literal instead of receiving the description; native separators make the expected path
    // match on Windows.
    return QString::fromUtf8(pattern).arg(QDir::toNativeSeparators(path), description).toStdString();
}

std::string OpenText(const QString& path, const QString& description)
{
    return FileText("EFOpenError: ファイル \"%1\". %2 は開けません", path, description);
}

#ifndef _WIN32 // the cases that need it are POSIX's
std::string CreateText(const QString& path, const QString& description)
{
    return FileText("EFCreateError: ファイル \"%1\". %2 を作成できません", path, description);
}
#endif

// The system's words for a missing file.
QString NoSuchFile()
{
#ifdef _WIN32
    return SystemErrorText(ERROR_FILE_NOT_FOUND);
#else
    return QStringLiteral("そのようなファイルやディレクトリはありません");
#endif
}

bool IsFrameHeader(int marker)
{
    // Markers C0 to CF are start-of-frame markers except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic conditioning), which share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Where the payload of the first header segment with this marker (0: the frame header) begins.
std::size_t PayloadOffset(const Bytes& jpeg, int marker)
{
    // Starts past the two-byte start-of-image marker. Each segment is FF, then the marker, then a
    // big-endian length that counts its own two bytes, so the payload is at pos + 4 and the next
    // segment at pos + 2 + length. Example: a segment at 2 with length 17 has its payload at 6,
    // and the next segment starts at 21.
    std::size_t pos = 2;
    // Stops at the first byte that is not FF, such as entropy-coded data after start-of-scan, and
    // throws rather than reading past the end.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const int found = jpeg[pos + 1];
        if (found == marker || (marker == 0 && IsFrameHeader(found)))
            return pos + 4;
        pos += 2 + static_cast<std::size_t>(jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    }
    throw std::runtime_error("no such segment");
}

Bytes Head(const Bytes& jpeg, std::size_t length)
{
    // length must not exceed jpeg.size(); the result holds bytes [0, length).
    return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(length));
}

// The frame header with other values: marker, precision, height, width.
Bytes WithFrame(Bytes jpeg, int marker, int precision, int height, int width)
{
    // sof is the payload start, so sof - 4 holds FF, sof - 3 the marker byte, and sof - 2 and sof
    // - 1 the segment length, which is left unchanged; the payload starts with the precision, then
    // height and width as big-endian 16-bit values.
    const std::size_t sof = PayloadOffset(jpeg, 0);
    jpeg[sof - 3] = static_cast<std::uint8_t>(marker);
    jpeg[sof] = static_cast<std::uint8_t>(precision);
    jpeg[sof + 1] = static_cast<std::uint8_t>(height >> 8);
    jpeg[sof + 2] = static_cast<std::uint8_t>(height & 0xFF);
    jpeg[sof + 3] = static_cast<std::uint8_t>(width >> 8);
    jpeg[sof + 4] = static_cast<std::uint8_t>(width & 0xFF);
    return jpeg;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

class RescalePhotoTest : public testing::Test {
protected:
    // The trailing slash lets a file name be appended directly.
    QString Folder() const { return dir_.path() + u'/'; }
    DiskName NativePath(const QString& name) const { return EncodeName(Folder() + name); }
    // Pairs the ASCII-lowercased name, the form ListPhotos also gives ("img_0001.jpg" for
    // "IMG_0001.JPG"), with the encoded name on disk.
    static PhotoEntry Entry(const QString& diskName) { return {AsciiLower(diskName), EncodeName(diskName)}; }

    void Put(const QString& name, const Bytes& bytes) const { test::WriteFile(NativePath(name), bytes); }
    Bytes Get(const QString& name) const { return test::ReadFile(NativePath(name)); }

    // Every entry of the folder, hidden ones included.
    static QStringList Entries(const QString& folder)
    {
        // Sorted by name, with hidden and system entries included, so a temporary file left beside
        // the photo shows in the comparisons even if its name starts with a dot.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    QTemporaryDir dir_;
};

// A recently changed photo is compared with what it held, its hash fed a piece at a time;
// pieces that do not fall on the hash's words must give the hash of the whole, or every
// such photo would look changed at its turn.
TEST(ContentHash, PiecesOfAnySizeGiveTheHashOfTheWholeAndAnyChangedByteShows)
{
    Bytes content(1000);
    // Bytes follow i * 37 + i / 7, kept modulo 256: i = 8 gives 296 + 1 = 297, stored as 41.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
    // Feeds the bytes in pieces of the given size, the last one shorter when the size does not
    // divide the length: pieces of 13 over 1000 bytes give 76 full pieces and one of 12.
    const auto hash = [](std::span<const std::uint8_t> bytes, std::size_t piece) {
        file_parts::ContentHash h;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            h.Add(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        return h.Value();
    };
    const std::uint64_t whole = hash(content, content.size());
    // Sizes both dividing and not dividing 8 and 1000; 999 leaves a last piece of a single byte.
    for (const std::size_t piece : {1, 3, 7, 8, 13, 64, 999})
        EXPECT_EQ(hash(content, piece), whole) << piece;
    for (const std::size_t at : {0, 5, 8, 500, 999}) {
        Bytes changed = content;
        changed[at] ^= 1;
        EXPECT_NE(hash(changed, 13), whole) << at;
    }
    // The length matters as well as the bytes: dropping the last byte or appending a zero byte
    // must each change the value.
    EXPECT_NE(hash(std::span(content).first(999), 13), whole) << "one byte shorter";
    Bytes longer = content;
    longer.push_back(0);
    EXPECT_NE(hash(longer, 13), whole) << "one zero longer";
}

TEST_F(RescalePhotoTest, ContentThatCannotBeDecodedFailsWithItsMessageAndStaysAsItWas)
{
    // The cut-off cases look up markers C0 and C4 in this image, and PayloadOffset throws if
    // either is absent.
    const Bytes good = test::MakeJpeg({.width = 32, .height = 32});
    const Bytes progressive = test::MakeJpeg({.width = 32, .height = 32, .progressive = true});
    const struct {
        const char* name;
        Bytes content;
        const char* outcome;
    } cases[] = {
        {"empty file", {}, "EDivByZero: ゼロによる除算"},
        {"text", Text("これは写真ではありません\n"), "EJPEG: JPEG エラー #53"},
        {"PNG data", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D}, "EJPEG: JPEG エラー #53"},
        {"start and end of image only", {0xFF, 0xD8, 0xFF, 0xD9}, "EJPEG: JPEG エラー #51"},
        {"cut off before the frame header", Head(good, PayloadOffset(good, 0xC0) - 4), "EJPEG: JPEG エラー #51"},
        {"cut off after the frame header", Head(good, PayloadOffset(good, 0xC4) - 4), "EJPEG: JPEG エラー #59"},
        {"width 0", WithFrame(good, 0xC0, 8, 32, 0), "EJPEG: JPEG エラー #32"},
        {"wider than 65500", WithFrame(good, 0xC0, 8, 32, 65535), "EJPEG: JPEG エラー #41"},
        {"12-bit samples", WithFrame(good, 0xC0, 12, 32, 32), "EJPEG: JPEG エラー #15"},
        {"lossless process", WithFrame(good, 0xC3, 8, 32, 32), "EJPEG: JPEG エラー #60"},
        {"two components", test::MakeJpeg({.width = 32, .height = 32, .components = 2}), "EJPEG: JPEG エラー #27"},
        // Decoding would need a coefficient buffer of some 12 GB: refused, not attempted.
        {"progressive 65500 x 65500 header", WithFrame(progressive, 0xC2, 8, 65500, 65500),
         "EOutOfMemory: メモリが足りません"},
    };
    // All cases reuse one file name and folder; the checks after each run require the bytes
    // unchanged and Photo.jpg alone, so a leftover from any case fails that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put("Photo.jpg", c.content);

        EXPECT_EQ(Outcome(Folder(), Entry("Photo.jpg"), 800), c.outcome);

        EXPECT_EQ(Get("Photo.jpg"), c.content);
        EXPECT_EQ(Entries(Folder()), QStringList{"Photo.jpg"}) << "nothing left beside the photo";
    }
}

TEST_F(RescalePhotoTest, PhotoThatCannotBeOpenedFailsWithItsAbsolutePath)
{
    // A directory stands where a photo named folder.jpg would be.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.jpg")); // a photo replaced by a folder
#ifndef _WIN32
    // The link names a file that never exists.
    ASSERT_EQ(::symlink("missing.jpg", NativePath("broken.jpg").constData()), 0);
    ASSERT_EQ(::mkfifo(NativePath("fifo.jpg").constData(), 0644), 0); // must not hang the run
#endif

    // gone.jpg is never created.
    EXPECT_EQ(Outcome(Folder(), Entry("gone.jpg"), 160), OpenText(Folder() + "gone.jpg", NoSuchFile()));
    // The "%2" in the name checks that the path enters the message literally, not as an argument
    // marker.
    EXPECT_EQ(Outcome(Folder(), Entry("100%2 gone.jpg"), 160), OpenText(Folder() + "100%2 gone.jpg", NoSuchFile()));
#ifdef _WIN32
    // On Windows, opening a directory as a file is reported as access denied.
    EXPECT_EQ(Outcome(Folder(), Entry("folder.jpg"), 160),
              OpenText(Folder() + "folder.jpg", SystemErrorText(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(Entries(Folder()), (QStringList{"folder.jpg"}));
#else
    EXPECT_EQ(Outcome(Folder(), Entry("broken.jpg"), 160), OpenText(Folder() + "broken.jpg", NoSuchFile()));
    EXPECT_EQ(Outcome(Folder(), Entry("folder.jpg"), 160), OpenText(Folder() + "folder.jpg", "ディレクトリです"));
    EXPECT_EQ(Outcome(Folder(), Entry("fifo.jpg"), 160),
              OpenText(Folder() + "fifo.jpg", "通常のファイルではありません"));
    // The directory, link and FIFO all remain, and nothing else appears.
    EXPECT_EQ(Entries(Folder()), (QStringList{"broken.jpg", "fifo.jpg", "folder.jpg"}));
#endif
}

TEST_F(RescalePhotoTest, PhotoInTheCurrentDirectoryIsNamedByItsAbsolutePath)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    // An empty folder string leaves the name relative to the current directory; the message must
    // still give the absolute path.
    const std::string outcome = Outcome(QString(), Entry("gone.jpg"), 160);
    // Restored before the check, so the rest of the run does not sit in a temporary directory that
    // is removed when this test ends.
    QDir::setCurrent(previous);
    EXPECT_EQ(outcome, OpenText(QDir(dir_.path()).absoluteFilePath("gone.jpg"), NoSuchFile()));
}

#ifdef _WIN32
// The Windows counterparts (read-only attribute, attributes kept, a photo held by
// another process) are WindowsFileTest's.
TEST(RescalePhotoPosix, Skipped)
{
    GTEST_SKIP() << "modes, owners, symbolic links and tmpfs mounts are POSIX's: ReadOnlyPhotoIsRefusedEvenForRoot, "
                    "RewritesInPlaceKeepingTheNameOnDiskTheModeAndTheOwner, the link tests and SmallFileSystemTest";
}
#else
TEST_F(RescalePhotoTest, ReadOnlyPhotoIsRefusedEvenForRootAndStaysAsItWas)
{
    const Bytes photo = test::MakeJpeg({});
    Put("y.jpg", photo);
    // Root can open a 0444 file for writing anyway, so under root this expects a refusal that
    // open() alone would not give.
    ASSERT_EQ(::chmod(NativePath("y.jpg").constData(), 0444), 0);

    EXPECT_EQ(Outcome(Folder(), Entry("y.jpg"), 320), CreateText(Folder() + "y.jpg", "許可がありません"));

    EXPECT_EQ(Get("y.jpg"), photo);
    EXPECT_EQ(Entries(Folder()), QStringList{"y.jpg"});
}

TEST_F(RescalePhotoTest, RewritesInPlaceKeepingTheNameOnDiskTheModeAndTheOwner)
{
    Put("IMG_0001.JPG", test::MakeJpeg({.width = 64, .height = 48}));
    const QByteArray path = NativePath("IMG_0001.JPG");
    ASSERT_EQ(::chmod(path.constData(), 0640), 0);
    // chown to arbitrary ids needs root; otherwise only the mode is checked.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.constData(), 4321, 4322), 0);
    }

    const PhotoListing listing = ListPhotos(Folder());
    ASSERT_EQ(listing.photos.size(), 1u);
    ASSERT_EQ(listing.photos[0].name, "img_0001.jpg");
    // Goes through ListPhotos so the entry carries the on-disk name in its original case; the file
    // must stay under that name, not the lowercased one.
    RescalePhoto(listing.folder, listing.photos[0], 800);

    EXPECT_EQ(Entries(Folder()), QStringList{"IMG_0001.JPG"}) << "no second file, no temporary file";
    // 64 x 48 at long side 800 is enlarged to 800 x 600.
    EXPECT_EQ(test::DecodeRgb(Get("IMG_0001.JPG")).size, (PixelSize{800, 600}));
    struct stat info {};
    ASSERT_EQ(::stat(path.constData(), &info), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
    }
}

// Links are followed folder by folder, each read relative to the folder it lies in;
// the file at the end gets the new photo and every link stays as it was.
TEST_F(RescalePhotoTest, LinkKeepsPointingAtItsTargetWhichGetsTheNewPhoto)
{
    ASSERT_TRUE(QDir(dir_.path()).mkpath("originals/inner"));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("album"));
    const struct {
        const char* name;
        QByteArray link;    // in album/
        QString target;     // where the photo is, from the top folder
        QByteArray further; // a second link, at originals/hop.jpg
    } cases[] = {
        {"relative, into another folder", "../originals/Real.JPG", "originals/Real.JPG", {}},
        {"absolute", QFile::encodeName(Folder()) + "originals/Abs.JPG", "originals/Abs.JPG", {}},
        {"link to a link, relative to its own folder", "../originals/hop.jpg", "originals/inner/Deep.JPG",
         "inner/Deep.JPG"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        Put(item.target, test::MakeJpeg({.width = 64, .height = 48}));
        const QByteArray link = NativePath("album/link.jpg");
        ::unlink(link.constData());
        ::unlink(NativePath("originals/hop.jpg").constData());
        // Both links from the previous case were removed first, since symlink fails on a name that
        // exists.
        ASSERT_EQ(::symlink(item.link.constData(), link.constData()), 0);
        if (!item.further.isEmpty()) {
            ASSERT_EQ(::symlink(item.further.constData(), NativePath("originals/hop.jpg").constData()), 0);
        }

        // Listing album/ yields the link as the photo, so RescalePhoto gets the album folder, not
        // the target's.
        const PhotoListing listing = ListPhotos(Folder() + "album/");
        ASSERT_EQ(listing.photos.size(), 1u);
        EXPECT_EQ(Outcome(listing.folder, listing.photos[0], 160), "no failure");

        // readlink writes no terminator; a zeroed buffer read with one byte to spare keeps the
        // text terminated.
        char target[512] = {};
        ASSERT_GT(::readlink(link.constData(), target, sizeof target - 1), 0);
        EXPECT_EQ(QByteArray(target), item.link);
        // 64 x 48 at 160 gives 160 x 120 in the file the chain ends at.
        EXPECT_EQ(test::DecodeRgb(Get(item.target)).size, (PixelSize{160, 120}));
    }
    // All three targets are still files under their own names, and hop.jpg is the link left by the
    // last case.
    EXPECT_EQ(Entries(Folder() + "originals"), (QStringList{"Abs.JPG", "Real.JPG", "hop.jpg", "inner"}));
    EXPECT_EQ(Entries(Folder() + "originals/inner"), QStringList{"Deep.JPG"});
    EXPECT_EQ(Entries(Folder() + "album"), QStringList{"link.jpg"});
}

TEST_F(RescalePhotoTest, LinkThatLeadsNowhereFailsToOpen)
{
    // Two links naming each other make resolution fail with too many levels of links.
    ASSERT_EQ(::symlink("loop-b.jpg", NativePath("loop-a.jpg").constData()), 0);
    ASSERT_EQ(::symlink("loop-a.jpg", NativePath("loop-b.jpg").constData()), 0);
    ASSERT_EQ(::symlink("missing/x.jpg", NativePath("broken.jpg").constData()), 0);
    EXPECT_EQ(Outcome(Folder(), Entry("loop-a.jpg"), 160),
              OpenText(Folder() + "loop-a.jpg", "シンボリックリンクの階層が多すぎます"));
    EXPECT_EQ(Outcome(Folder(), Entry("broken.jpg"), 160),
              OpenText(Folder() + "broken.jpg", "そのようなファイルやディレクトリはありません"));
}

// A small file system of our own, to fill or to make read-only. Mounting needs root;
// elsewhere these tests are skipped.
class SmallFileSystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        // A 256 KiB tmpfs mounted over the fresh temporary directory holds every file these tests
        // write.
        if (::mount("tmpfs", Native().constData(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }

    void TearDown() override
    {
        if (mounted_) {
            // MNT_DETACH detaches even if something still holds the mount, leaving the plain
            // directory for QTemporaryDir to remove.
            EXPECT_EQ(::umount2(Native().constData(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    QByteArray Native() const { return QFile::encodeName(dir_.path()); }
    QString Folder() const { return dir_.path() + u'/'; }

    QTemporaryDir dir_;
    bool mounted_ = false;
};

TEST_F(SmallFileSystemTest, FullDiskLeavesThePhotoAsItWasAndNoTemporaryFile)
{
    const Bytes photo = test::MakeJpeg({.width = 64, .height = 48});
    test::WriteFile(Native() + "/a.jpg", photo);
    {
        // The photo is written first, then the filler takes every remaining block, so rewriting
        // has nowhere to put new data.
        const int filler = ::open((Native() + "/filler").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'x');
        // Loops until a write stops succeeding; a partial last write returns fewer bytes, and the
        // next one returns -1.
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(filler);
    }

    // The entry is written out directly since the name is already lowercase.
    EXPECT_EQ(Outcome(Folder(), {"a.jpg", "a.jpg"}, 800),
              CreateText(Folder() + "a.jpg", "デバイスに空き領域がありません"));

    EXPECT_EQ(test::ReadFile(Native() + "/a.jpg"), photo);
    // Only the photo and the filler may remain.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"a.jpg", "filler"}));
}

TEST_F(SmallFileSystemTest, FolderWhereNothingCanBeCreatedLeavesThePhotoAsItWas)
{
    const Bytes photo = test::MakeJpeg({.width = 64, .height = 48});
    test::WriteFile(Native() + "/a.jpg", photo);
    // MS_REMOUNT with MS_RDONLY turns the same mount read-only while a.jpg stays readable.
    ASSERT_EQ(::mount("tmpfs", Native().constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"), 0)
        << std::strerror(errno);

    // Reading still succeeds and creating fails, so the read-only error arrives as an
    // EFCreateError.
    EXPECT_EQ(Outcome(Folder(), {"a.jpg", "a.jpg"}, 160),
              CreateText(Folder() + "a.jpg", "読み込み専用ファイルシステムです"));

    EXPECT_EQ(test::ReadFile(Native() + "/a.jpg"), photo);
}
#endif

} // namespace
} // namespace tolvane
