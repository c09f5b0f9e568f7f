/*
 * Tests the photo listing. ListPhotos takes any path and lists the folder that FolderPart cuts
 * from it. It returns lower-cased display names together with the names as found on disk, in the
 * collation order of the locale, plus a failure record when the folder cannot be read. The fixture
 * creates files in a fresh temporary folder through EncodeName, so they reach disk under the bytes
 * the listing will read back. Names and DiskNames reduce a listing to one of its two name columns.
 * Platform branches cover what only POSIX or only Windows can create, and the last test rescales a
 * photo through its undecoded disk name.
 */
#include "files/PhotoList.h"
#include "TestJpeg.h"
#include "run/RescalePhoto.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane {
namespace {

class PhotoListTest : public testing::Test {
protected:
    // Ends with the separator so a bare name can be appended, and so it compares equal to
    // listing.folder, which keeps its trailing slash.
    QString Folder() const { return dir_.path() + u'/'; }
    // Creating files through EncodeName gives them the same bytes the listing later reads, rather
    // than whatever a different conversion would produce.
    DiskName NativePath(const QString& name) const { return EncodeName(Folder() + name); }
#ifndef _WIN32
    // Appends raw bytes without decoding them, for names that would change if they passed through
    // a QString.
    QByteArray RawPath(const QByteArray& diskName) const
    {
        return QFile::encodeName(Folder()) + diskName;
    }
#endif

    // The content does not matter for listing, which goes by name and file type; only the last
    // test writes a real JPEG.
    void Touch(const QString& name, const std::string& content = "x") const
    {
        test::WriteFile(NativePath(name), content);
    }

    static QStringList Names(const PhotoListing& listing)
    {
        QStringList names;
        for (const PhotoEntry& photo : listing.photos)
            names << photo.name;
        return names;
    }

    // Decodes each stored disk name so it can be compared with the text the file was created
    // under.
    static QStringList DiskNames(const PhotoListing& listing)
    {
        QStringList names;
        for (const PhotoEntry& photo : listing.photos)
            names << DecodeName(photo.diskName);
        return names;
    }

    // Deleted together with its contents when the fixture is destroyed, so each test starts from
    // an empty folder.
    QTemporaryDir dir_;
};

TEST_F(PhotoListTest, ListsJpegFilesLowerCasedInCollationOrderAndKeepsTheirDiskNames)
{
    // Of the six names, only the three with a .jpg or .jpeg extension in any case survive; .jpe, a
    // trailing .bak and .txt are dropped.
    for (const char* name : {"DSC01.JPG", "b.Jpeg", "a.jpg", "notes.txt", "c.jpe", "d.jpg.bak"})
        Touch(QString::fromUtf8(name));

    // Any path in the folder will do; the file itself need not exist.
    const PhotoListing listing = ListPhotos(Folder() + QStringLiteral("whatever.jpg"));

    // The folder is the given path up to and including its last slash, whether or not the named
    // file exists.
    EXPECT_EQ(listing.folder, Folder());
    // Ordered by the lowered name, so "DSC01.JPG" comes last as "dsc01.jpg", while DiskNames below
    // keeps the case each file was created with.
    EXPECT_EQ(Names(listing), (QStringList{"a.jpg", "b.jpeg", "dsc01.jpg"}));
    EXPECT_EQ(DiskNames(listing), (QStringList{"a.jpg", "b.Jpeg", "DSC01.JPG"}));
}

TEST_F(PhotoListTest, ListsOnlyVisibleRegularFilesAndLinksToThem)
{
#ifdef _WIN32
    GTEST_SKIP() << "dot names, modes, symbolic links and FIFOs are POSIX's; Windows lists by attributes "
                    "(WindowsFileTest)";
#else
    Touch(".x.jpg"); // hidden
    Touch(".JPG");   // a JPEG extension alone, but hidden
    Touch("jpg");    // no extension at all
    Touch("e.jpg "); // trailing blank
    Touch("f.jfif");
    Touch("g.jpeg");
    Touch("y.jpg");
    ASSERT_EQ(::chmod(NativePath(QStringLiteral("y.jpg")).constData(), 0444), 0); // read-only is listed
    ASSERT_TRUE(QDir(dir_.path()).mkdir("z.jpg"));
    Touch("target.bin");
    ASSERT_EQ(::symlink("target.bin", NativePath(QStringLiteral("link.jpg")).constData()), 0);
    ASSERT_EQ(::symlink("missing.bin", NativePath(QStringLiteral("broken.jpg")).constData()), 0);
    ASSERT_EQ(::symlink("z.jpg", NativePath(QStringLiteral("folderlink.jpg")).constData()), 0);
    ASSERT_EQ(::mkfifo(NativePath(QStringLiteral("fifo.jpg")).constData(), 0644), 0);

    // Of thirteen entries only three remain. g.jpeg and the read-only y.jpg are regular files, and
    // link.jpg leads to one. Hidden names, f.jfif, the directory, the FIFO, the broken link and
    // the link to a directory are all dropped.
    EXPECT_EQ(Names(ListPhotos(Folder())), (QStringList{"g.jpeg", "link.jpg", "y.jpg"}));
#endif
}

TEST_F(PhotoListTest, ExtensionRuleUpperCasesAsciiOnly)
{
    const struct {
        const char16_t* name;
        bool jpeg;
    } cases[] = {
        {u"a.JpG", true},
        {u"a.jpeg", true},
        {u".JPG", true},
        {u"a.jpg.bak", false},
        {u"a.jpe", false},
        {u"a.jpg ", false},
        {u"jpg", false},
        {u"a.", false},
        {u"ａ.ｊｐｇ", false}, // full-width letters are no
                               // ASCII
        {u"写真.JPEG", true},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        // Tags any failure with the name under test, since the loop runs every case in one test.
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(HasJpegExtension(name), c.jpeg);
    }
}

TEST_F(PhotoListTest, JapaneseNamesKeepTheirCharactersAndOnlyAsciiCapitalsAreLowered)
{
#ifdef _WIN32
    const QString other = QStringLiteral("写真の表.jpg"); // a backslash delimits there
#else
    const QString other = QStringLiteral("写真\\表.jpg"); // a backslash is an ordinary character here
#endif
    Touch(QStringLiteral("アルバムA.JPG"));
    Touch(other);

    // Passing a path that ends in the second photo also checks that the folder is cut at the last
    // '/', not at the backslash inside that name.
    const PhotoListing listing = ListPhotos(Folder() + other);

    EXPECT_EQ(listing.folder, Folder());
    // Only ASCII capitals are lowered: "A" and "JPG" change, while the katakana and the other name
    // stay as they were.
    EXPECT_EQ(Names(listing), (QStringList{QStringLiteral("アルバムa.jpg"), other}));
    EXPECT_EQ(DiskNames(listing), (QStringList{QStringLiteral("アルバムA.JPG"), other}));
}

TEST_F(PhotoListTest, OrderIgnoresCaseBeyondAscii)
{
    // Full-width letters are common in Japanese names, and ASCII lowering leaves them
    // as they are: the collation itself has to ignore their case.
    Touch(QStringLiteral("Ｂ.jpg"));
    Touch(QStringLiteral("ａ.jpg"));
    Touch(QStringLiteral("Éb.jpg"));
    Touch(QStringLiteral("éa.jpg"));

    const PhotoListing listing = ListPhotos(Folder());

    // Asserted first because indexOf returns -1 for a missing name, which would let the EXPECT_LT
    // checks below pass without the name being listed at all.
    ASSERT_EQ(listing.photos.size(), 4u);
    const QStringList names = Names(listing);
    EXPECT_LT(names.indexOf(QStringLiteral("ａ.jpg")), names.indexOf(QStringLiteral("Ｂ.jpg")))
        << names.join(' ').toStdString();
    EXPECT_LT(names.indexOf(QStringLiteral("éa.jpg")), names.indexOf(QStringLiteral("Éb.jpg")))
        << names.join(' ').toStdString();
}

TEST_F(PhotoListTest, EachCallListsTheFolderAfresh)
{
    Touch("a.jpg");
    Touch("b.jpg");
#ifdef _WIN32
    // Names differing in case only are one file there: no tie to break.
    Touch("ａ.jpg");
    Touch("d.jpg");
    const PhotoListing first = ListPhotos(Folder());
    const PhotoListing second = ListPhotos(Folder());
    EXPECT_EQ(DiskNames(second), DiskNames(first));
    EXPECT_EQ(first.photos.size(), 4u);
#else
    Touch("Ａ.jpg"); // equal to its small form when case is ignored: the tie needs a fixed order
    Touch("ａ.jpg");
    const PhotoListing first = ListPhotos(Folder());
    const PhotoListing second = ListPhotos(Folder());
    EXPECT_EQ(DiskNames(second), DiskNames(first));
    EXPECT_EQ(first.photos.size(), 4u);
    const QStringList found = DiskNames(first);
    // Ties are broken on the name as found, and that puts "Ａ" ahead of "ａ".
    EXPECT_LT(found.indexOf(QStringLiteral("Ａ.jpg")), found.indexOf(QStringLiteral("ａ.jpg")))
        << "ties go by the name as found";
#endif

    // A listing kept from the first call would still show a.jpg and would lack c.jpg.
    ASSERT_TRUE(QFile::remove(dir_.path() + "/a.jpg"));
    Touch("c.jpg");
    const QStringList third = Names(ListPhotos(Folder()));
    EXPECT_FALSE(third.contains("a.jpg"));
    EXPECT_TRUE(third.contains("c.jpg"));
    // One file removed and one added leaves four: b.jpg, c.jpg and the two platform-specific
    // names.
    EXPECT_EQ(third.size(), 4);
}

// The order is the collation setting's, whatever the language of messages: Japanese
// collation puts the full-width "ｂ" with "b", before "c"; code-point order puts it after.
TEST_F(PhotoListTest, OrderFollowsTheCollationSetting)
{
#ifdef _WIN32
    GTEST_SKIP() << "LC_ALL, LC_COLLATE and LANG are POSIX's; Windows collates by the user's locale";
#else
    Touch(QStringLiteral("c.jpg"));
    Touch(QStringLiteral("ｂ.jpg"));
    const QStringList japanese{QStringLiteral("ｂ.jpg"), QStringLiteral("c.jpg")};
    const QStringList codePoints{QStringLiteral("c.jpg"), QStringLiteral("ｂ.jpg")};
    struct Case {
        const char* lcAll;
        const char* lcCollate;
        const char* lang;
        QStringList order;
    };
    // Each row is a precedence case. LC_ALL beats LC_COLLATE, and LC_COLLATE beats LANG. In the
    // fourth row LC_ALL=ja_JP.UTF-8 overrides LC_COLLATE=C, giving the Japanese order. An empty
    // string in the table means unset.
    const Case cases[] = {
        {"", "ja_JP.UTF-8", "C.UTF-8", japanese},
        {"", "C", "ja_JP.UTF-8", codePoints},
        {"", "", "ja_JP.UTF-8", japanese},
        {"ja_JP.UTF-8", "C", "C", japanese},
        {"C.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", codePoints},
    };
    const char* names[] = {"LC_ALL", "LC_COLLATE", "LANG"};
    QByteArray saved[3];
    // Whether a variable was set is kept apart from its value, because a variable set to an empty
    // string is not the same as an unset one.
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        had[i] = qEnvironmentVariableIsSet(names[i]);
        saved[i] = qgetenv(names[i]);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + c.lcAll + " LC_COLLATE=" + c.lcCollate + " LANG=" + c.lang);
        const char* values[] = {c.lcAll, c.lcCollate, c.lang};
        for (int i = 0; i < 3; ++i) {
            // Unset rather than set to empty, so the next variable down in precedence decides.
            if (*values[i] != '\0')
                qputenv(names[i], values[i]);
            else
                qunsetenv(names[i]);
        }
        // EXPECT, not ASSERT, so a mismatch does not return before the loop below restores the
        // environment.
        EXPECT_EQ(Names(ListPhotos(Folder())), c.order);
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            qputenv(names[i], saved[i]);
        else
            qunsetenv(names[i]);
    }
#endif
}

// The list stays empty with the folder set; the reason comes with it, naming the folder.
TEST_F(PhotoListTest, FolderThatCannotBeListedGivesAnEmptyListAndTheReason)
{
    Touch("file.jpg");
#ifdef _WIN32
    // No folder mode to take the listing right away without an ACL; the system's code
    // is whatever it reports.
    const char* folders[] = {"nowhere", "file.jpg"};
#else
    // Mode 0 lets the folder be made but not read, which should yield EACCES.
    ASSERT_EQ(::mkdir(NativePath(QStringLiteral("locked")).constData(), 0), 0);
    const char* folders[] = {"nowhere", "file.jpg", "locked"};
    // Index-aligned with folders: a missing folder, a regular file used as a folder, and a folder
    // that cannot be read.
    const int errors[] = {ENOENT, ENOTDIR, EACCES};
#endif
    for (std::size_t i = 0; i < std::size(folders); ++i) {
        SCOPED_TRACE(folders[i]);
#ifndef _WIN32
        if (errors[i] == EACCES && ::geteuid() == 0)
            continue; // root reads any folder; the command-line tests cover it as nobody
#endif
        // The folder keeps its trailing slash here, while the failure path checked below is
        // expected without it.
        const QString folder = Folder() + QString::fromUtf8(folders[i]) + u'/';
        const PhotoListing listing = ListPhotos(folder + QStringLiteral("x.jpg"));
        EXPECT_EQ(listing.folder, folder);
        EXPECT_TRUE(listing.photos.empty());
        ASSERT_TRUE(listing.failure);
        EXPECT_EQ(listing.failure->kind, FailureKind::FileOpen);
        EXPECT_EQ(listing.failure->path, Folder() + QString::fromUtf8(folders[i]));
#ifdef _WIN32
        EXPECT_NE(listing.failure->systemError, 0);
#else
        EXPECT_EQ(listing.failure->systemError, errors[i]);
#endif
    }
    // A readable folder reports no failure, so the checks above do not pass on a failure that is
    // always set.
    EXPECT_FALSE(ListPhotos(Folder()).failure);
}

TEST_F(PhotoListTest, FolderPartEndsWithTheLastSlash)
{
    // A trailing slash keeps the whole path, and a bare name gives an empty folder, which the next
    // fixture shows means the current directory.
    const struct {
        const char16_t* path;
        const char16_t* folder;
    } cases[] = {
        {u"/photos/2024/a.jpg", u"/photos/2024/"},
        {u"/a.jpg", u"/"},
        {u"/photos/", u"/photos/"},
        {u"a.jpg", u""},
#ifdef _WIN32
        {u"写真\\表.jpg", u"写真\\"},
        {u"C:\\写真/a.jpg", u"C:\\写真/"},
        {u"C:a.jpg", u"C:"},
#else
        {u"写真\\表.jpg", u""}, // neither "\" nor ":" delimits on this platform
        {u"C:a.jpg", u""},
#endif
        {u"", u""},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf16(c.path);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(FolderPart(path), QString::fromUtf16(c.folder));
    }
}

// A path without a delimiter lists the current directory, and its photos are reached
// relative to it.
class CurrentDirectoryTest : public PhotoListTest {
protected:
    void SetUp() override
    {
        // The working directory is process-wide, so it is saved and restored around each test.
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    // gtest calls TearDown even when SetUp or the test body fails, so the directory is always put
    // back.
    void TearDown() override { QDir::setCurrent(previous_); }

    QString previous_;
};

TEST_F(CurrentDirectoryTest, PathWithoutDelimiterListsTheCurrentDirectory)
{
    Touch("a.jpg");
    Touch("B.JPG");

    // With an empty folder, the listing reads the current directory, which SetUp pointed at the
    // temporary folder.
    const PhotoListing listing = ListPhotos(QStringLiteral("a.jpg"));

    EXPECT_EQ(listing.folder, QString());
    EXPECT_EQ(Names(listing), (QStringList{"a.jpg", "b.jpg"}));
    // photos[1] is "B.JPG", sorted after "a.jpg" by its lowered name; its native path stays
    // relative, while the display path below is made absolute.
    EXPECT_EQ(NativePhotoPath(listing.folder, listing.photos[1]), EncodeName(QStringLiteral("B.JPG")));
    EXPECT_EQ(DisplayPhotoPath(listing.folder, listing.photos[1]), QDir(dir_.path()).absoluteFilePath("B.JPG"));
}

TEST_F(PhotoListTest, NameThatIsNotUtf8IsReachedAsFound)
{
#ifdef _WIN32
    GTEST_SKIP() << "names are bytes on POSIX only; Windows names are UTF-16";
#else
    // The raw name, and the name it would become if it were decoded and encoded again.
    const QByteArray raw("\xff\xfe.jpg");
    // Decoding and encoding again gives different bytes, and the ASSERT below makes sure of that;
    // without it the test would prove nothing.
    const QByteArray mangled = QFile::encodeName(QFile::decodeName(raw));
    ASSERT_NE(raw, mangled);
    const Bytes photo = test::MakeJpeg({.width = 40, .height = 30});
    // QTemporaryDir cannot remove what it cannot name.
    struct Remove {
        QByteArray path;
        // Runs on scope exit even when an ASSERT returns early; only the raw name needs it,
        // because the mangled one can be decoded and removed with the folder.
        ~Remove() { ::unlink(path.constData()); }
    } remove{RawPath(raw)};
    test::WriteFile(RawPath(raw), photo);
    // Both files hold the same photo, so only their sizes afterwards show which one was rescaled.
    test::WriteFile(RawPath(mangled), photo);

    const PhotoListing listing = ListPhotos(Folder());
    ASSERT_EQ(listing.photos.size(), 2u);
    const auto it = std::find_if(listing.photos.begin(), listing.photos.end(),
                                 [&](const PhotoEntry& entry) { return entry.diskName == raw; });
    ASSERT_NE(it, listing.photos.end());

    // The 40×30 photo is rescaled to 160, which keeps its 4:3 shape as 160×120.
    RescalePhoto(listing.folder, *it, 160);

    EXPECT_EQ(test::DecodeRgb(test::ReadFile(RawPath(raw))).size, (PixelSize{160, 120}));
    // The mangled file is unchanged byte for byte, so the rescale opened the raw name and not a
    // re-encoded one.
    EXPECT_EQ(test::ReadFile(RawPath(mangled)), photo);
#endif
}

} // namespace
} // namespace tolvane
