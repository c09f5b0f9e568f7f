// The gallery builder end to end on small folders made at run time.

#include "gallery/Gallery.h"
#include "TestJpeg.h"
#include "TestMetadata.h"
#include "TestProfiles.h"
#include "gallery/GalleryImage.h"
#include "gallery/GalleryManifest.h"
#include "gallery/GalleryNames.h"
#include "gallery/GalleryOutput.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Readable failures for byte strings: paths and file names.
inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toStdString() << '"';
}

namespace tolvane {
namespace {

using test::DecodeRgb;
using test::JpegRecipe;
using test::MakeJpeg;
using test::ParseMarkers;
using test::ReadFile;
using test::WriteFile;

// An observer that only counts. `turns` counts the photos handed a turn and `written` counts the
// photos written, and both keep counting across every build that shares the observer.
class Silent : public RunObserver {
public:
    void PhotoTurn(std::size_t) override { ++turns; }
    void PhotoWritten(std::size_t) override { ++written; }
    int turns = 0;
    int written = 0;
};

// Photo-like content: smooth shading with detail at a few scales, in colour.
Bytes Scene(int width, int height, int components)
{
    // One byte per component per pixel, row by row. The product is formed in size_t, so a large
    // width × height × components does not overflow int.
    Bytes pixels(static_cast<std::size_t>(width) * height * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // fx and fy run from 0 towards 1 across the image and drive the smooth ramps in each
            // channel.
            const double fx = x / static_cast<double>(width);
            const double fy = y / static_cast<double>(height);
            // The last term is finer than any target pixel: averaging removes it,
            // sampling turns it into noise.
            const double detail = 25 * std::sin(x / 9.0) * std::cos(y / 13.0) + 12 * std::sin((x + 2 * y) / 4.0) +
                                  20 * std::sin(x * 2.2) * std::sin(y * 1.9);
            // Each channel is its own ramp plus the shared detail at its own weight. The three
            // channels differ but move together, and they may leave 0–255 before the clamp below.
            const double r = 40 + 150 * fx + detail;
            const double g = 60 + 120 * fy + 0.7 * detail;
            const double b = 200 - 120 * fx * fy + 0.5 * detail;
            std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * components;
            // Clamps first, then rounds to the nearest integer, so 255.4 gives 255 and -3 gives 0.
            auto clamp = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
            if (components == 1) {
                // A one-component photo stores a weighted sum of the three channels (0.3, 0.59,
                // 0.11) as its gray.
                p[0] = clamp(0.3 * r + 0.59 * g + 0.11 * b);
            } else {
                p[0] = clamp(r);
                p[1] = clamp(g);
                p[2] = clamp(b);
            }
        }
    }
    return pixels;
}

// Encodes the scene at quality 95. Only an orientation other than 1 adds the EXIF orientation
// segment, so an orientation-1 photo carries no APP1 at all.
Bytes Photo(int width, int height, int orientation = 1, int components = 3)
{
    JpegRecipe recipe{.width = width, .height = height, .components = components, .quality = 95};
    recipe.pixels = Scene(width, height, components);
    if (orientation != 1)
        recipe.segments.push_back(test::ExifOrientation(orientation));
    return MakeJpeg(recipe);
}

// The full decode turned upright, then each target pixel the float mean of the area it covers.
RgbImage Reference(std::span<const std::uint8_t> jpeg, int orientation, PixelSize target)
{
    // Decodes the stored pixels once. `at` then reads them in upright coordinates instead of
    // rotating a copy.
    const RgbImage stored = DecodeRgb(jpeg);
    // Orientations 5 to 8 swap the axes. For example, a 1000×700 photo with orientation 6 is
    // 700×1000 upright.
    const bool transposed = orientation >= 5;
    const int w = stored.size.width;
    const int h = stored.size.height;
    const int uw = transposed ? h : w;
    const int uh = transposed ? w : h;
    // Maps an upright (x, y) to stored coordinates. It transposes first for 5–8, then mirrors x
    // for 2, 3, 7 and 8 and mirrors y for 3, 4, 6 and 7. With orientation 3, upright (0,0) reads
    // the stored bottom-right pixel.
    auto at = [&](int x, int y, int c) {
        int sx = transposed ? y : x;
        int sy = transposed ? x : y;
        if (orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8)
            sx = w - 1 - sx;
        if (orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7)
            sy = h - 1 - sy;
        return stored.pixels[(static_cast<std::size_t>(sy) * w + sx) * 3 + c];
    };
    RgbImage out{target, Bytes(static_cast<std::size_t>(target.width) * target.height * 3)};
    // Source pixels per target pixel along each axis. Target column tx covers [tx·sx, (tx+1)·sx)
    // of the upright image.
    const double sx = static_cast<double>(uw) / target.width;
    const double sy = static_cast<double>(uh) / target.height;
    for (int ty = 0; ty < target.height; ++ty) {
        for (int tx = 0; tx < target.width; ++tx) {
            double sum[3] = {};
            double area = 0;
            // Rows run from the floor of the target row's top edge to the ceiling of its bottom
            // edge, clipped to the image. wy is the part of row y that lies inside. With sy = 2.5,
            // target row 1 covers [2.5, 5): row 2 weighs 0.5, and rows 3 and 4 weigh 1 each.
            for (int y = static_cast<int>(ty * sy); y < std::min(uh, static_cast<int>(std::ceil((ty + 1) * sy))); ++y) {
                const double wy = std::min(y + 1.0, (ty + 1) * sy) - std::max(static_cast<double>(y), ty * sy);
                // Columns are weighted the same way, and each source pixel's weight is wx·wy.
                for (int x = static_cast<int>(tx * sx); x < std::min(uw, static_cast<int>(std::ceil((tx + 1) * sx)));
                     ++x) {
                    const double wx = std::min(x + 1.0, (tx + 1) * sx) - std::max(static_cast<double>(x), tx * sx);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += wx * wy * at(x, y, c);
                    // `area` sums the weights, so dividing by it below gives the weighted mean
                    // whatever the coverage.
                    area += wx * wy;
                }
            }
            for (int c = 0; c < 3; ++c)
                out.pixels[(static_cast<std::size_t>(ty) * target.width + tx) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround(sum[c] / area));
        }
    }
    return out;
}

// PSNR over every byte: 10·log10(255²/MSE). An MSE of 6.5 gives about 40 dB. Identical images give
// an MSE of 0 and return 99 in place of infinity. `b` must have at least as many bytes as `a`.
double Psnr(const RgbImage& a, const RgbImage& b)
{
    double squared = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        squared += d * d;
    }
    const double mse = squared / static_cast<double>(a.pixels.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Turns a u"" literal into a QString, which keeps the many expected strings below short.
QString Q(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// The on-disk form of a path from EncodeName. The callers below join it with '/' and raw name
// bytes to reach files by their exact names.
DiskName Native(const QString& path)
{
    return EncodeName(path);
}

// Every file below root with its bytes, size, times and inode: what "unchanged" means.
struct FileState {
    // A file's contents. For a symbolic link it is "-> " followed by the link's target, so a link
    // that is retargeted compares unequal.
    QByteArray bytes;
    // Modification time in nanoseconds. The two platform walks fill it in the same unit so that
    // comparisons mean the same thing.
    qint64 mtimeNs = 0;
    // Change time. It moves when the file's metadata or contents are touched even if bytes and
    // mtime end up the same, so an equal ctime shows that nothing rewrote the file.
    qint64 ctimeNs = 0;
    // The file's identity on disk. It is compared too, so a file replaced by another with equal
    // bytes and times is told apart from one left in place.
    std::uint64_t inode = 0;
    // The defaulted equality compares all four fields. Snapshots compared with == therefore demand
    // identical bytes, times and identity.
    friend bool operator==(const FileState&, const FileState&) = default;
};
using Tree = std::map<QByteArray, FileState>;

#ifdef _WIN32
// Fills `tree` with every entry under root + relative. Keys are the UTF-8 relative path, and a
// folder's key ends in '/'. The walk recurses into each folder, and ASSERT failures end it early.
void Walk(const DiskName& root, const QString& relative, Tree& tree)
{
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW((root + relative + u'*').toStdWString().c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << (root + relative).toStdString();
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name == u"." || name == u"..")
            continue;
        const QString path = relative + name;
        // FILE_FLAG_OPEN_REPARSE_POINT describes a junction or link itself rather than its target,
        // and BACKUP_SEMANTICS lets a folder be opened. Only attributes are requested, with full
        // sharing, so the open does not get in the gallery's way.
        const HANDLE file =
            ::CreateFileW((root + path).toStdWString().c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path.toStdString();
        BY_HANDLE_FILE_INFORMATION info{};
        FILE_BASIC_INFO basic{};
        const bool known = ::GetFileInformationByHandle(file, &info) &&
                           ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
        ::CloseHandle(file);
        ASSERT_TRUE(known) << path.toStdString();
        // FILETIME counts 100 ns units, so multiplying by 100 gives nanoseconds, as the POSIX walk
        // records. The two halves of the file index join into one 64-bit identity.
        FileState state{{},
                        basic.LastWriteTime.QuadPart * 100,
                        basic.ChangeTime.QuadPart * 100,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            tree[path.toUtf8() + '/'] = state;
            Walk(root, path + u'/', tree);
        } else {
            const Bytes bytes = ReadFile(root + path);
            state.bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
            tree[path.toUtf8()] = state;
        }
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
}
#else
// Fills `tree` in the same key form as the Windows walk: relative byte paths, with folders ending
// in '/'. It recurses into each real folder.
void Walk(const QByteArray& root, const QByteArray& relative, Tree& tree)
{
    DIR* dir = ::opendir((root + relative).constData());
    ASSERT_NE(dir, nullptr) << (root + relative).constData();
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = relative + name;
        struct stat info {};
        // Uses lstat, not stat, so a symbolic link is recorded as itself and never followed into
        // what it points at.
        ASSERT_EQ(::lstat((root + path).constData(), &info), 0);
        // Seconds and nanoseconds are joined into one nanosecond count, matching the FileState
        // fields.
        FileState state{{},
                        info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                        info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec,
                        info.st_ino};
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            // readlink writes no terminating NUL. The length it returns bounds the QByteArray made
            // from the buffer.
            const ssize_t length = ::readlink((root + path).constData(), target, sizeof target);
            ASSERT_GT(length, 0);
            state.bytes = "-> " + QByteArray(target, length);
            tree[path] = state;
        } else if (S_ISDIR(info.st_mode)) {
            tree[path + '/'] = state;
            Walk(root, path + '/', tree);
        } else {
            const Bytes bytes = ReadFile(root + path);
            state.bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
            tree[path] = state;
        }
    }
    ::closedir(dir);
}
#endif

// The root gets a trailing '/', so relative keys can be appended to it without a separator and
// stay relative to `folder`.
Tree Snapshot(const QString& folder)
{
    Tree tree;
    Walk(Native(folder) + '/', {}, tree);
    return tree;
}

// Files only: a folder's times change with its entries.
std::set<QByteArray> Changed(const Tree& before, const Tree& after)
{
    std::set<QByteArray> changed;
    // Adds files that are new in `after` or whose state differs. Folder keys are skipped because a
    // folder's times move whenever an entry in it is added or removed.
    for (const auto& [path, state] : after) {
        if (path.endsWith('/'))
            continue;
        const auto found = before.find(path);
        if (found == before.end() || !(found->second == state))
            changed.insert(path);
    }
    // Adds files present before and gone after, so a deletion also counts as a change.
    for (const auto& [path, state] : before)
        if (!path.endsWith('/') && after.count(path) == 0)
            changed.insert(path);
    return changed;
}

// Just the file names, for comparing two galleries built in different folders, whose times and
// inodes always differ.
std::set<QByteArray> Files(const Tree& tree)
{
    std::set<QByteArray> files;
    for (const auto& [path, state] : tree)
        if (!path.endsWith('/'))
            files.insert(path);
    return files;
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    // Gives an empty array when the file cannot be opened, so a missing page simply matches
    // nothing instead of failing here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every link, image (each of a srcset too), script and refresh of the gallery's pages and every photo of its
// list, resolved as the browser resolves them; those that reach no file.
std::set<QString> Broken(const QString& gallery)
{
    std::set<QString> broken;
    const QDir top(gallery);
    // Group 1 captures an href or src value, and group 2 captures the target of a refresh's url=,
    // which ends at the closing quote of its content attribute.
    static const QRegularExpression reference(QStringLiteral(R"re((?:href|src)="([^"]+)"|url=([^"]+)")re"));
    static const QRegularExpression candidates(QStringLiteral(R"re(srcset="([^"]+)")re"));
    // A srcset candidate must be exactly "url Nw" with N positive and no leading zero. Anything
    // else is reported even when its file exists.
    static const QRegularExpression spaceAndWidth(QStringLiteral(R"re(^[^ ]+ [1-9][0-9]*w$)re"));
    QDirIterator pages(gallery, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
    while (pages.hasNext()) {
        const QString page = pages.next();
        const QString html = QString::fromUtf8(Contents(page));
        QStringList links;
        for (auto found = reference.globalMatch(html); found.hasNext();) {
            const QRegularExpressionMatch match = found.next();
            // A match fills exactly one of the two groups, so the empty one is passed over.
            links << (match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
        }
        for (auto found = candidates.globalMatch(html); found.hasNext();) {
            for (const QString& candidate : found.next().captured(1).split(QStringLiteral(", "))) {
                if (!candidate.contains(spaceAndWidth))
                    broken.insert(top.relativeFilePath(page) + QStringLiteral(" -> srcset ") + candidate);
                // A candidate's URL is its text up to the first space, and it is checked like any
                // other link.
                links << candidate.section(u' ', 0, 0);
            }
        }
        // Each link is percent-decoded and resolved against the page's own folder, as a browser
        // resolves a relative URL. The link is broken unless that path is a regular file.
        for (const QString& link : links)
            if (!QFileInfo(QFileInfo(page).dir().filePath(QUrl::fromPercentEncoding(link.toUtf8()))).isFile())
                broken.insert(top.relativeFilePath(page) + QStringLiteral(" -> ") + link);
    }
    static const QRegularExpression listed(QStringLiteral(R"re(^\["((?:[^"\\]|\\u[0-9a-f]{4})*)")re"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression escape(QStringLiteral(R"re(\\u([0-9a-f]{4}))re"));
    // The top-level list must exist even for a gallery with no albums, so its absence is reported
    // on its own.
    if (!top.exists(QStringLiteral("list.js")))
        broken.insert(QStringLiteral("list.js"));
    // Each album's list names photos of its own folder.
    QDirIterator lists(gallery, {QStringLiteral("list.js")}, QDir::Files, QDirIterator::Subdirectories);
    while (lists.hasNext()) {
        const QString path = lists.next();
        const QDir album = QFileInfo(path).dir();
        const QString list = QString::fromUtf8(Contents(path));
        for (auto found = listed.globalMatch(list); found.hasNext();) {
            QString name = found.next().captured(1);
            for (auto code = escape.match(name); code.hasMatch(); code = escape.match(name))
                name.replace(code.capturedStart(), code.capturedLength(),
                             QChar(code.captured(1).toUShort(nullptr, 16)));
            // Names resolve under photos/ of the list's own folder, so an album's list cannot pass
            // by naming a photo of another album.
            if (!QFileInfo(album.filePath(QStringLiteral("photos/") + name)).isFile())
                broken.insert(top.relativeFilePath(path) + QStringLiteral(" -> ") + name);
        }
    }
    return broken;
}

// The photos the index shows, by the name of their files.
std::set<QString> Indexed(const QString& gallery)
{
    // Only the index's thumbnail images are matched. Their URLs are percent-decoded so that names
    // come back as they are on disk. The set ignores order; IndexOrder keeps it.
    static const QRegularExpression thumb(QStringLiteral(R"re(<img src="thumbs/([^"]+)")re"));
    std::set<QString> names;
    const QString index = QString::fromUtf8(Contents(gallery + QStringLiteral("/index.html")));
    for (auto found = thumb.globalMatch(index); found.hasNext();)
        names.insert(QUrl::fromPercentEncoding(found.next().captured(1).toUtf8()));
    return names;
}

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test gets a fresh temporary folder containing photos/. The gallery folder is left
        // for the first build to create.
        ASSERT_TRUE(dir_.isValid());
        photos_ = dir_.path() + QStringLiteral("/photos");
        out_ = dir_.path() + QStringLiteral("/gallery");
        ASSERT_TRUE(QDir().mkpath(photos_));
    }

    void Add(const QByteArray& name, std::span<const std::uint8_t> bytes)
    {
        // Writes through the raw on-disk name, so a photo's name need not be valid UTF-8.
        WriteFile(Native(photos_) + '/' + name, bytes);
    }

    GalleryResult Build(const QString& output, GalleryOptions options = {})
    {
        // Lists the photos again on every call, so files added, changed or removed between builds
        // are seen. Options arrive by value, and forcing two workers leaves the caller's copy
        // untouched.
        const PhotoListing listing = ListPhotos(photos_ + u'/');
        options.run.workers = 2;
        return BuildGallery(listing.folder, listing.photos, output, observer_, options);
    }
    GalleryResult Build() { return Build(out_); }

    // QTemporaryDir removes the folder and everything in it when the fixture is destroyed.
    QTemporaryDir dir_;
    QString photos_;
    QString out_;
    // Shared by every Build of one test, so its counts add up across builds.
    Silent observer_;
};

TEST_F(GalleryTest, WritesUprightAveragedImagesWithoutMetadataAndLeavesThePhotosAlone)
{
    // A 2× image of the 1× size is no file: the photo has no more pixels to give.
    struct Case {
        // The photo's stored size, its EXIF orientation, its components, and the four expected
        // image sizes, each given upright.
        QByteArray name;
        int width, height, orientation, components;
        PixelSize thumbnail, copy, thumbnail2x, copy2x;
    };
    // The long side is scaled to the target and the short side follows, rounded down. For c,
    // 900×1300 at 800 gives 900·800/1300 = 553.8, so 553×800. Nothing is enlarged, so d's copies
    // stay 700×500 and c's 2× copy stays 900×1300.
    const Case cases[] = {
        {"a-landscape.jpg", 2400, 1800, 1, 3, {160, 120}, {800, 600}, {320, 240}, {1600, 1200}},
        {"b-turned.jpg", 1000, 700, 6, 3, {112, 160}, {560, 800}, {224, 320}, {700, 1000}}, // shown portrait
        {"c-mirrored.jpg", 900, 1300, 4, 3, {110, 160}, {553, 800}, {221, 320}, {900, 1300}},
        {"d-gray.jpg", 700, 500, 1, 1, {160, 114}, {700, 500}, {320, 228}, {700, 500}}, // never enlarged
    };
    for (const Case& c : cases)
        Add(c.name, Photo(c.width, c.height, c.orientation, c.components));
    // The snapshot includes times and inodes, so equality afterwards shows that the build neither
    // rewrote nor replaced any photo.
    const Tree photosBefore = Snapshot(photos_);

    const GalleryResult result = Build();
    ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
    // One decode and one write per photo, with no photo done twice.
    EXPECT_EQ(result.decoded, std::size(cases));
    EXPECT_EQ(observer_.written, static_cast<int>(std::size(cases)));
    EXPECT_EQ(Snapshot(photos_), photosBefore);

    // Expected output: the two hidden files, the shared pages and assets, and for each photo its
    // images in three or four folders plus its page and its show page.
    std::set<QByteArray> expected{".tolvane-gallery", ".tolvane-lock", "index.html", "slideshow.html",
                                  "list.js",          "gallery.js",    "gallery.css"};
    for (const Case& c : cases) {
        for (const char* folder : {"thumbs/", "photos/", "thumbs-2x/"})
            expected.insert(folder + c.name);
        // photos-2x holds a file only when the 2× copy differs in size from the 1× copy, which
        // rules it out for d.
        if (c.copy2x != c.copy)
            expected.insert("photos-2x/" + c.name);
        for (const char* folder : {"pages/", "show/"})
            expected.insert(folder + c.name + ".html");
    }
    EXPECT_EQ(Files(Snapshot(out_)), expected);

    const DiskName out = Native(out_) + '/';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.constData());
        const Bytes source = ReadFile(Native(photos_) + '/' + c.name);
        for (const auto& [folder, size] : {std::pair{"thumbs/", c.thumbnail}, std::pair{"photos/", c.copy},
                                           std::pair{"thumbs-2x/", c.thumbnail2x}, std::pair{"photos-2x/", c.copy2x}}) {
            SCOPED_TRACE(folder);
            // Skips the 2× copy that the expected listing already left out.
            if (!QFileInfo::exists(out_ + u'/' + QLatin1String(folder) + QString::fromUtf8(c.name)))
                continue; // none, as the listing above requires
            const Bytes written = ReadFile(out + folder + c.name);
            const RgbImage image = DecodeRgb(written);
            ASSERT_EQ(image.size, size);
            // Each image must be within 36 dB of the upright area-mean reference at its size.
            EXPECT_GE(Psnr(image, Reference(source, c.orientation, size)), 36.0);
            // The fixture tells the two apart: the resize's sampling falls short on it.
            const bool scaled = std::max(size.width, size.height) < std::max(c.width, c.height);
            // Wherever the image is smaller than the photo, a plain scaled decode must fall below
            // 34 dB. This shows that the 36 dB bar separates averaging from sampling on this
            // scene.
            if (scaled) {
                EXPECT_LT(Psnr(DecodeScaled(source, std::max(size.width, size.height)),
                               Reference(source, c.orientation, size)),
                          34.0);
            }
            // Baseline, and nothing but JFIF's header: no EXIF, no GPS, no comments.
            for (const test::Marker& marker : ParseMarkers(written)) {
                // 0xC2 is SOF2, the start of a progressive frame.
                EXPECT_NE(marker.code, 0xC2) << "progressive";
                // APP1 to APP15 are refused. APP0, the JFIF header, is the one application segment
                // allowed.
                EXPECT_FALSE(marker.code >= 0xE1 && marker.code <= 0xEF) << "APP" << marker.code - 0xE0;
                // 0xFE is COM, a JPEG comment segment.
                EXPECT_NE(marker.code, 0xFE) << "comment";
            }
        }
    }

    // The index offers each thumbnail at both densities, the page each copy that has a 2×.
    const QString index = QString::fromUtf8(Contents(out_ + QStringLiteral("/index.html")));
    // The srcset widths are the images' pixel widths, and sizes is the 1× thumbnail width.
    EXPECT_TRUE(index.contains(QStringLiteral(
        R"(src="thumbs/a-landscape.jpg" srcset="thumbs/a-landscape.jpg 160w, thumbs-2x/a-landscape.jpg 320w" )"
        R"(sizes="160px" width="160" height="120")")));
    const QString withTwo = QString::fromUtf8(Contents(out_ + QStringLiteral("/pages/a-landscape.jpg.html")));
    // The copy's sizes fills the viewport up to 800 CSS pixels, the 1× copy's width.
    EXPECT_TRUE(withTwo.contains(
        QStringLiteral(R"(srcset="../photos/a-landscape.jpg 800w, ../photos-2x/a-landscape.jpg 1600w" )"
                       R"(sizes="(max-width: 800px) 100vw, 800px")")));
    const QString withOne = QString::fromUtf8(Contents(out_ + QStringLiteral("/pages/d-gray.jpg.html")));
    // Without a 2× copy the page has a plain img with its size and no srcset at all.
    EXPECT_TRUE(withOne.contains(QStringLiteral(R"(<img src="../photos/d-gray.jpg" width="700" height="500")")));
    EXPECT_FALSE(withOne.contains(QStringLiteral("srcset")));
    EXPECT_EQ(Broken(out_), std::set<QString>{});
}

// The area mean in integers, as it is defined: each source pixel weighted by the part of
// it under the target pixel, in units of 1 / target size, rounded half up.
RgbImage ExactMean(const RgbImage& from, PixelSize size)
{
    // Integer arithmetic throughout, so the expected bytes are exact and do not depend on floating
    // rounding.
    const std::int64_t sw = from.size.width;
    const std::int64_t sh = from.size.height;
    // In units scaled by source·target, source pixel s spans [s·target, (s+1)·target) and target
    // pixel t spans [t·source, (t+1)·source). The function returns their overlap, or 0 if they do
    // not overlap. With source 3 and target 2, target 0 spans [0,3) and source pixel 1 spans
    // [2,4), so the overlap is 1.
    auto overlap = [](std::int64_t source, std::int64_t target, std::int64_t s, std::int64_t t) {
        return std::max<std::int64_t>(0,
                                      std::min((s + 1) * target, (t + 1) * source) - std::max(s * target, t * source));
    };
    RgbImage out{size, Bytes(static_cast<std::size_t>(size.width) * size.height * 3)};
    for (std::int64_t ty = 0; ty < size.height; ++ty) {
        for (std::int64_t tx = 0; tx < size.width; ++tx) {
            std::int64_t sum[3] = {};
            // Runs from the source row under the target's top edge to one row past the row under
            // its bottom edge, clipped. An extra row whose overlap is 0 adds nothing.
            for (std::int64_t y = ty * sh / size.height; y < std::min(sh, (ty + 1) * sh / size.height + 1); ++y) {
                const std::int64_t wy = overlap(sh, size.height, y, ty);
                for (std::int64_t x = tx * sw / size.width; x < std::min(sw, (tx + 1) * sw / size.width + 1); ++x) {
                    const std::int64_t w = wy * overlap(sw, size.width, x, tx);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += w * from.pixels[static_cast<std::size_t>((y * sw + x) * 3 + c)];
                }
            }
            // Along each axis the weights of one target pixel sum to the source length, so the
            // total is sw·sh. Adding half of it before dividing rounds half up.
            for (int c = 0; c < 3; ++c)
                out.pixels[static_cast<std::size_t>((ty * size.width + tx) * 3 + c)] =
                    static_cast<std::uint8_t>((sum[c] + sw * sh / 2) / (sw * sh));
        }
    }
    return out;
}

// Photos no larger than the 2× copy are decoded whole, so every image can be checked to
// the byte: the 2× copy is the decode, each smaller one the exact mean of the next larger.
// Shapes with every kind of column run: under two source pixels per target, exactly two,
// many, and a strip one pixel wide.
TEST(GalleryImage, EachImageIsTheExactAreaMeanOfTheNextLarger)
{
    // Every shape fits within 1600, so the 2× copy at 2·800 is the whole decode. 1203 wide at 800
    // gives under two source pixels per target, 1600 gives exactly two, 1597×11 gives many, and
    // 1×1500 is a one-pixel strip.
    const PixelSize shapes[] = {{1600, 1200}, {1203, 901}, {1597, 11}, {1, 1500}, {801, 799}, {997, 1423}};
    for (const PixelSize shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height);
        const Bytes jpeg = Photo(shape.width, shape.height);
        // A thumbnail side of 160 and a copy side of 800.
        const GalleryImages images = DecodeGalleryImages(jpeg, 160, 800);
        const RgbImage whole = DecodeRgb(jpeg);
        ASSERT_EQ(images.copy2x.size, shape);
        // The 2× copy must equal a full decode pixel for pixel.
        EXPECT_TRUE(images.copy2x.pixels == whole.pixels);
        const RgbImage* larger = &images.copy2x;
        // Each image is checked against the exact mean of the one before it: copy from copy2x,
        // thumbnail2x from copy, then thumbnail from thumbnail2x.
        for (const RgbImage* image : {&images.copy, &images.thumbnail2x, &images.thumbnail}) {
            SCOPED_TRACE(testing::Message() << image->size.width << "x" << image->size.height);
            const RgbImage expected = ExactMean(*larger, image->size);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < expected.pixels.size(); ++i)
                differing += expected.pixels[i] != image->pixels[i];
            // Counts differing bytes rather than checking a tolerance. Any rounding difference
            // fails.
            EXPECT_EQ(differing, 0U);
            larger = image;
        }
    }
}

TEST(GalleryNames, EscapesEveryNameForItsPlace)
{
    struct Row {
        QString name, html, link, js;
    };
    const Row rows[] = {
        {Q(u"\"><img src=x onerror=alert(1)>.jpg"), Q(u"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;.jpg"),
         Q(u"%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.jpg"),
         Q(u"\"\\u0022\\u003e\\u003cimg src=x onerror=alert(1)\\u003e.jpg\"")},
        {Q(u"a&b 'c' #1?x=%41.jpg"), Q(u"a&amp;b &#39;c&#39; #1?x=%41.jpg"),
         Q(u"a%26b%20%27c%27%20%231%3Fx%3D%2541.jpg"), Q(u"\"a\\u0026b \\u0027c\\u0027 #1?x=%41.jpg\"")},
        {Q(u"写真 1.JPG"), Q(u"写真 1.JPG"), Q(u"%E5%86%99%E7%9C%9F%201.JPG"), Q(u"\"写真 1.JPG\"")},
        {Q(u"</script>\u2028\\.jpg"), Q(u"&lt;/script&gt;\u2028\\.jpg"), Q(u"%3C%2Fscript%3E%E2%80%A8%5C.jpg"),
         Q(u"\"\\u003c/script\\u003e\\u2028\\u005c.jpg\"")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(HtmlEscaped(row.name), row.html);
        EXPECT_EQ(PercentEncoded(row.name), row.link);
        EXPECT_EQ(JsString(row.name), row.js);
    }
}

TEST(GalleryNames, KeepsNamesThatAreSafeEverywhereAndHashesTheRest)
{
    // Bytes that are not UTF-8, so no QString round trip can give them back.
    const QByteArray invalid("caf\xe9 \xff.jpg");
#ifdef _WIN32
    // Names are UTF-16 there: what no UTF-8 can carry is an unpaired surrogate.
    const DiskName invalidName =
        QStringLiteral("caf") + QChar(0xD800) + QStringLiteral(" ") + QChar(0xDFFF) + QStringLiteral(".jpg");
#else
    const DiskName invalidName = invalid;
#endif
    // The second member of each pair is the name on disk, from which OutputNames makes each output
    // name, as the expectations show.
    const PhotoList photos{
        {"a.jpg", "a.jpg"},
        {"img.jpg", "IMG.jpg"},
        {"img.jpg", "img.jpg"},
        {"x", invalidName},
        {"tab", "tab\t1.jpg"},
        {"fake", "z~0123456789.JPG"},
        {"写真.jpg", "写真.jpg"},
        {"q", "what?#&.jpg"},
        {"near", "z~012345678g.jpg"},
        {"short", "~123456789.jpg"},
        {"rlo", Native(Q(u"invoice\u202Egnp.exe.jpg"))},
    };
    const std::vector<QString> names = OutputNames(photos);
    // Ends in "~" and ten lowercase hex digits before ".jpg", the form that hashed names take.
    const QString hashed = QStringLiteral("~[0-9a-f]{10}\\.jpg$");
    EXPECT_EQ(names[0], Q(u"a.jpg"));
    // IMG.jpg and img.jpg would collide on a case-insensitive file system. Both are hashed, each
    // keeps its case in the stem, and they must differ even when case-folded.
    EXPECT_TRUE(names[1].startsWith(Q(u"IMG~")) && names[1].contains(QRegularExpression(hashed)))
        << names[1].toStdString();
    EXPECT_TRUE(names[2].startsWith(Q(u"img~")) && names[2].contains(QRegularExpression(hashed)))
        << names[2].toStdString();
    EXPECT_NE(names[1].toCaseFolded(), names[2].toCaseFolded());
    // The bytes that are not UTF-8, and the tab, are dropped from the stem: "caf~" and "tab1~".
    EXPECT_TRUE(names[3].startsWith(Q(u"caf~"))) << names[3].toStdString();
    EXPECT_TRUE(names[4].startsWith(Q(u"tab1~"))) << names[4].toStdString();
    // A name already in the hashed form is hashed again. An output name of that form therefore
    // only ever comes from hashing.
    EXPECT_TRUE(names[5].contains(QRegularExpression(hashed)) && names[5] != Q(u"z~0123456789.JPG"))
        << names[5].toStdString();
    // CJK letters and ? # & are kept as they are. They are escaped per place, as the rows above
    // show.
    EXPECT_EQ(names[6], Q(u"写真.jpg"));
    EXPECT_EQ(names[7], Q(u"what?#&.jpg"));
    EXPECT_EQ(names[8], Q(u"z~012345678g.jpg")) << "not a hex digit: not our form";
    EXPECT_EQ(names[9], Q(u"~123456789.jpg")) << "nine digits: not our form";
    // The override is dropped and the dots leave the stem, so the name can no longer read as
    // another extension.
    EXPECT_TRUE(names[10].startsWith(Q(u"invoicegnpexe~"))) << "a file name that reads as another";
    EXPECT_EQ(OutputNames(photos), names) << "the same input gives the same names";

    // DisplayName turns each undecodable byte and each control character into U+FFFD, keeping the
    // rest as text.
    EXPECT_EQ(DisplayName(invalid), Q(u"caf\uFFFD \uFFFD.jpg"));
    EXPECT_EQ(DisplayName("tab\t1.jpg"), Q(u"tab\uFFFD1.jpg"));
    // Every mark, embedding, override and isolate that could make a name show another extension.
    for (const char16_t control : {u'\u061C', u'\u200E', u'\u200F', u'\u202A', u'\u202B', u'\u202C', u'\u202D',
                                   u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) {
        // Each direction control between "a" and "gnp.exe.jpg" must become one U+FFFD.
        const QString name = Q(u"a") + QChar(control) + Q(u"gnp.exe.jpg");
        EXPECT_EQ(DisplayName(name.toUtf8()), Q(u"a\uFFFDgnp.exe.jpg")) << static_cast<int>(control);
    }
}

// Album folders by the photos' rule, and never named as the gallery's own entries are.
TEST(GalleryNames, AlbumFoldersKeepTheirNamesUnlessTheyCouldBeTakenForOurs)
{
    struct Row {
        QByteArray name;
        // nullptr marks a name that must be hashed. The others are kept exactly.
        const char16_t* kept; // nullptr: hashed, starting with `stem`
        const char16_t* stem = nullptr;
    };
    // Hashed: a gallery entry's name in any case, a trailing dot or space, a name already in our
    // hashed form, and both members of a case pair. An undecodable name becomes "album~". Markup
    // is kept as text for the pages to escape.
    const Row rows[] = {
        {"Trips", u"Trips"},
        {"写真 2024", u"写真 2024"},
        {"photo~0123456789.jpg", u"photo~0123456789.jpg"}, // a photo's hashed form is no folder's
        {"thumbs", nullptr, u"thumbs~"},
        {"Photos-2X", nullptr, u"Photos-2X~"},
        {"index.html", nullptr, u"indexhtml~"},
        {"Show", nullptr, u"Show~"},
        {"trip.", nullptr, u"trip~"},
        {"summer ", nullptr, u"summer~"},
        {"2024~0123456789", nullptr, u"20240123456789~"},
        {"Case", nullptr, u"Case~"},
        {"case", nullptr, u"case~"},
        {"\xff\xfe", nullptr, u"album~"},
        {"<b>x</b>", u"<b>x</b>"},
    };
    std::vector<QByteArray> folders;
    for (const Row& row : rows)
        folders.push_back(row.name);
    const std::vector<QString> names = AlbumOutputNames(folders);
    std::set<QString> folded;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name.toStdString());
        if (rows[i].kept)
            EXPECT_EQ(names[i], Q(rows[i].kept));
        else
            EXPECT_TRUE(names[i].startsWith(Q(rows[i].stem)) &&
                        names[i].contains(QRegularExpression(QStringLiteral("~[0-9a-f]{10}$"))))
                << names[i].toStdString();
        // IsAlbumOutputNameOf must accept each name made from its own folder, and these are the
        // names a manifest is checked against later.
        EXPECT_TRUE(IsAlbumOutputNameOf(rows[i].name, names[i]));
        folded.insert(names[i].toCaseFolded());
    }
    // No two names may be equal when case-folded, so no two albums share a folder on a
    // case-insensitive disk.
    EXPECT_EQ(folded.size(), std::size(rows));
    // A path leading up and a bare reserved name are both rejected, even for folders that exist.
    EXPECT_FALSE(IsAlbumOutputNameOf("Trips", Q(u"../Trips")));
    EXPECT_FALSE(IsAlbumOutputNameOf("thumbs", Q(u"thumbs")));
}

// Whatever the photo and the two sides, what a build makes is taken back as it is:
// else a rebuild would make it again every time.
TEST(GalleryManifest, TheSizesOfEveryPhotoAtEverySideArePlausible)
{
    // The shapes include extremes such as 1×65535, and near-squares just over a side, where the
    // rounding of the short side is most fragile.
    const PixelSize photos[] = {{4000, 3000}, {3000, 4000}, {801, 3},   {3, 801},   {100, 100},
                                {700, 500},   {1, 65535},   {65535, 1}, {513, 512}, {161, 160}};
    // Every pair of preset sides. PlausibleSizes must accept what GallerySize gives, or the
    // build's own manifest would be distrusted on every rebuild.
    for (const PixelSize photo : photos)
        for (const int thumbSide : kPresetLongSides)
            for (const int copySide : kPresetLongSides)
                EXPECT_TRUE(
                    PlausibleSizes(GallerySize(photo, thumbSide), thumbSide, GallerySize(photo, copySide), copySide))
                    << photo.width << " x " << photo.height << " at " << thumbSide << " and " << copySide;
}

TEST_F(GalleryTest, HostileNamesReachThePagesOnlyAsEscapedText)
{
#ifdef _WIN32
    GTEST_SKIP() << "quotes, angle brackets, '?' and bytes that are no UTF-8 cannot be Windows names";
#else
    // 320×240 reaches the 2× thumbnail side exactly, so thumbnails are written at 2× too.
    const Bytes jpeg = Photo(320, 240); // thumbnails at 2× too

    // Markup with quotes, a tag, URL specials with a literal %41, and bytes that are not UTF-8
    // ahead of markup.
    const QByteArray names[] = {"\"><img src=x onerror=alert(1)>.jpg", "<svg onload=alert(2)>.jpg",
                                "a'b&c#d?e%41 f.jpg", "\xff\xfe<b>.jpg"};
    for (const QByteArray& name : names)
        Add(name, jpeg);
    const QByteArray reversed = Q(u"invoice\u202Egnp.exe.jpg").toUtf8(); // reads "invoicegpj.exe.png"
    Add(reversed, jpeg);
    const GalleryResult result = Build();
    ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();

    const Tree tree = Snapshot(out_);
    for (const auto& [path, state] : tree) {
        // Only pages and lists are scanned. gallery.js is left out of the scan.
        if (!path.endsWith(".html") && !path.endsWith(".js"))
            continue;
        if (path == "gallery.js")
            continue;
        SCOPED_TRACE(path.constData());
        // None of the injected markup, nor the raw override character, may appear in any page or
        // list.
        for (const char* injected : {"<img src=x", "<svg", "<b>", "onerror=alert(1)>", "\u202E"})
            EXPECT_FALSE(state.bytes.contains(injected)) << injected;
        if (path.startsWith("pages/invoicegnpexe~")) {
            // The title shows U+FFFD in place of the override, wrapped in U+2068/U+2069 (first
            // strong isolate and its pop), so the name cannot reorder the text around it.
            EXPECT_TRUE(state.bytes.contains(Q(u"<title>\u2068invoice\uFFFDgnp.exe.jpg\u2069 - ").toUtf8()));
        }
        // Each page has exactly two script tags and a list has none, so no name added a script.
        const qsizetype scripts = state.bytes.count("<script");
        EXPECT_EQ(scripts, path.endsWith(".html") ? 2 : 0);
    }
    const QByteArray index = tree.at("index.html").bytes;
    // Alt text and shown names are HTML-escaped. The link is percent-encoded, so the literal "%41"
    // becomes "%2541".
    EXPECT_TRUE(index.contains("alt=\"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;.jpg\""));
    EXPECT_TRUE(index.contains("<span dir=\"auto\">a&#39;b&amp;c#d?e%41 f.jpg</span>"));
    EXPECT_TRUE(index.contains("href=\"pages/a%27b%26c%23d%3Fe%2541%20f.jpg.html\""));
    EXPECT_TRUE(index.contains(QString(Q(u"\uFFFD\uFFFD&lt;b&gt;.jpg")).toUtf8()));
    EXPECT_TRUE(index.contains(Q(u"<span dir=\"auto\">invoice\uFFFDgnp.exe.jpg</span>").toUtf8()));
    EXPECT_EQ(Broken(out_), std::set<QString>{});
    ::unlink((Native(photos_) + '/' + names[3]).constData()); // a name QTemporaryDir cannot remove
#endif
}

TEST_F(GalleryTest, RefusesAFolderThatIsNotItsOwn)
{
    Add("a.jpg", Photo(64, 48));
    const QString foreign = dir_.path() + QStringLiteral("/foreign");
    ASSERT_TRUE(QDir().mkpath(foreign));
    WriteFile(Native(foreign) + "/notes.txt", std::string("mine"));
    const Tree foreignBefore = Snapshot(foreign);
    const Tree photosBefore = Snapshot(photos_);

    struct Row {
        QString output;
        int reason;
    };
    // A folder holding a user's file is no gallery. The photo folder itself, a folder inside it, a
    // path that climbs out with .. and comes back in, and a folder holding the photos all overlap
    // the photos.
    const Row rows[] = {
        {foreign, kErrNotGalleryFolder},
        {photos_, kErrPhotoFolderOverlap},
        {photos_ + QStringLiteral("/gallery"), kErrPhotoFolderOverlap},
        {photos_ + QStringLiteral("/../photos/new/deeper"), kErrPhotoFolderOverlap},
        {dir_.path(), kErrPhotoFolderOverlap}, // holds the photos
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output.toStdString());
        const GalleryResult result = Build(row.output);
        // A refusal is a FileCreate failure whose systemError carries the reason code and whose
        // path is the cleaned output path. No photo gets a turn first.
        ASSERT_TRUE(result.run.failure);
        EXPECT_EQ(result.run.failure->kind, FailureKind::FileCreate);
        EXPECT_EQ(result.run.failure->systemError, row.reason);
        EXPECT_EQ(result.run.failure->path, QDir::cleanPath(row.output));
        EXPECT_EQ(observer_.turns, 0);
    }
    EXPECT_EQ(Snapshot(foreign), foreignBefore);
    EXPECT_EQ(Snapshot(photos_), photosBefore);

    // An empty folder is taken as a new gallery, and the second build must accept the gallery the
    // first one made.
    const QString empty = dir_.path() + QStringLiteral("/empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    EXPECT_FALSE(Build(empty).run.failure);
    EXPECT_FALSE(Build(empty).run.failure) << "its own gallery is taken back";
}

TEST_F(GalleryTest, RebuildsOnlyWhatChanged)
{
    for (const char* name : {"a.jpg", "c.jpg", "d.jpg"})
        Add(name, Photo(320, 240));
    ASSERT_FALSE(Build().run.failure);
    const Tree first = Snapshot(out_);

    // Nothing changed: nothing is written, not even with the same bytes.
    GalleryResult result = Build();
    // Nothing decoded and nothing written. The snapshot, with times and inodes, shows that no file
    // was even rewritten with its same bytes.
    ASSERT_FALSE(result.run.failure);
    EXPECT_EQ(result.decoded, 0U);
    EXPECT_EQ(result.filesWritten, 0U);
    EXPECT_EQ(Snapshot(out_), first);

    // One photo more, between two others: its files, its neighbours' pages (and the
    // refresh page that leads to it), the index, the list and the manifest.
    Add("b.jpg", Photo(300, 200));
    const Tree photosBefore = Snapshot(photos_);
    result = Build();
    ASSERT_FALSE(result.run.failure);
    EXPECT_EQ(result.decoded, 1U);
    const Tree added = Snapshot(out_);
    // b sorts between a and c. Its own five files change, along with the pages of a and c whose
    // prev and next now lead to b. show/a.jpg.html changes because its refresh now goes to b. The
    // index, the list and the manifest change too.
    EXPECT_EQ(Changed(first, added),
              (std::set<QByteArray>{"thumbs/b.jpg", "thumbs-2x/b.jpg", "photos/b.jpg", "pages/b.jpg.html",
                                    "show/b.jpg.html", "pages/a.jpg.html", "pages/c.jpg.html", "show/a.jpg.html",
                                    "index.html", "list.js", ".tolvane-gallery"}));
    EXPECT_EQ(Snapshot(photos_), photosBefore);

    // A changed photo is made again; a removed one leaves nothing behind, and the
    // gallery is then exactly the one a first build of the same folder makes.
    Add("d.jpg", Photo(240, 320));
    // d now has new bytes and b is removed, in the same build.
    ASSERT_TRUE(QFile::remove(photos_ + QStringLiteral("/b.jpg")));
    result = Build();
    ASSERT_FALSE(result.run.failure);
    EXPECT_EQ(result.decoded, 1U);
    // b's three images and two pages go. b never had a 2× copy at 300×200.
    EXPECT_EQ(result.filesRemoved, 5U);
    const Tree removed = Snapshot(out_);
    const QString fresh = dir_.path() + QStringLiteral("/fresh");
    ASSERT_FALSE(Build(fresh).run.failure);
    const Tree again = Snapshot(fresh);
    // The rebuilt gallery must match a first build into a fresh folder, name for name and byte for
    // byte. Times are left out because they always differ.
    ASSERT_EQ(Files(removed), Files(again));
    for (const QByteArray& path : Files(again))
        EXPECT_EQ(removed.at(path).bytes, again.at(path).bytes) << path.constData();

    // Other sizes remake every image.
    result = Build(out_, GalleryOptions{.thumbSide = 320});
    ASSERT_FALSE(result.run.failure);
    // A new thumbnail side invalidates every image, so all three photos are decoded again.
    EXPECT_EQ(result.decoded, 3U);
}

TEST_F(GalleryTest, AManifestIsReadAsIfAStrangerWroteIt)
{
    Add("a.jpg", Photo(320, 240));
    Add("b.jpg", Photo(240, 320));
    Add("gone.jpg", Photo(200, 150));
    ASSERT_FALSE(Build().run.failure);
    const QString marker = out_ + QStringLiteral("/.tolvane-gallery");
    const Manifest three = ParseManifest(Contents(marker));
    // The first build recorded an entry for each of the three photos.
    ASSERT_EQ(three.size(), 3U);
    ASSERT_TRUE(QFile::remove(photos_ + QStringLiteral("/gone.jpg")));
    ASSERT_FALSE(Build().run.failure);
    const Tree built = Snapshot(out_);
    const Manifest manifest = ParseManifest(Contents(marker));
    ASSERT_EQ(manifest.size(), 2U);
    // After gone.jpg is removed only two entries remain. The first is a.jpg, the entry the rows
    // below spoil.
    ASSERT_EQ(manifest[0].output, Q(u"a.jpg"));

    // Each spoils the entry of a.jpg: the photo is made again, and the gallery is again
    // exactly what it was, its pages with the true sizes.
    auto with = [&](const std::function<void(ManifestEntry&)>& edit) {
        // Copies the parsed manifest, applies one edit to the first entry, and formats it back.
        Manifest edited = manifest;
        edit(edited[0]);
        return FormatManifest(edited);
    };
    auto line = [&](const QByteArray& from, const QByteArray& to) {
        QByteArray text = FormatManifest(manifest);
        // `at` is the start of the second line and `end` is its end. Only that line's text is
        // rewritten, and everything around it is kept.
        const qsizetype at = text.indexOf('\n') + 1;
        const qsizetype end = text.indexOf('\n', at);
        return text.left(at) + text.mid(at, end - at).replace(from, to) + text.mid(end);
    };
    // Each row spoils a.jpg's entry in one way, covering sizes, caption, time, output name, disk
    // name and field syntax.
    const std::pair<const char*, QByteArray> rows[] = {
        {"a size no image of that side can have", with([](ManifestEntry& e) {
             e.thumbnail = {99999, 1};
         })},
        {"a thumbnail out of proportion with its copy", with([](ManifestEntry& e) {
             e.thumbnail = {160, 160};
         })},
        {"a copy larger than asked for", with([](ManifestEntry& e) {
             e.copy = {1600, 1200};
         })},
        {"a 2× thumbnail smaller than its 1×", with([](ManifestEntry& e) {
             e.thumbnail2x = {80, 60};
         })},
        {"a 2× copy larger than asked for", with([](ManifestEntry& e) {
             e.copy2x = {3200, 2400};
         })},
        {"a caption no photo gives", with([](ManifestEntry& e) { e.caption = Q(u"<b>one\ntwo</b>"); })},
        {"a time taken that is none", with([](ManifestEntry& e) { e.taken = Q(u"2024-02-30T10:00:00"); })},
        {"an output name leading out of its folder", with([](ManifestEntry& e) { e.output = Q(u"../a.jpg"); })},
        {"an output name not made from the photo's", with([](ManifestEntry& e) { e.output = Q(u"z.jpg"); })},
        {"a photo name with a folder in it", with([](ManifestEntry& e) { e.diskName = "../a.jpg"; })},
        {"a name that is not hex", line(QByteArray("a.jpg").toHex() + ' ', "a.jpg ")},
        {"a number that is not one", line(" 320 240", " 320x 240")},
        {"a field missing", line(" 320 240", " 320")},
    };
    for (const auto& [what, text] : rows) {
        SCOPED_TRACE(what);
        // The edit must really change the text, so no row passes without testing anything.
        ASSERT_NE(text, FormatManifest(manifest));
        WriteFile(Native(marker), std::string(text.constData(), static_cast<std::size_t>(text.size())));
        const GalleryResult result = Build();
        ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
        // Only a.jpg is decoded again. b's entry is untouched and still trusted.
        EXPECT_EQ(result.decoded, 1U);
        const Tree again = Snapshot(out_);
        // After the spoiled entry is dropped and remade, the gallery is file for file and byte for
        // byte what it was.
        ASSERT_EQ(Files(again), Files(built));
        for (const QByteArray& path : Files(built))
            EXPECT_EQ(again.at(path).bytes, built.at(path).bytes) << path.constData();
    }

    // A gallery made before the manifest named its files is ours all the same: it is
    // made again once, and the files of a photo gone since are removed by the names that
    // build gave them.
    QByteArray older = "tolvane-gallery 1\nimages 1 160 800\n";
    for (const ManifestEntry& e : three) {
        // One line per photo in the older form: hex disk name, size, mtime, thumbnail and copy
        // sizes. It has no output name and no 2× sizes.
        older += e.diskName.toHex() + ' ' + QByteArray::number(e.source.size) + ' ' +
                 QByteArray::number(e.source.mtimeNs) + ' ' + QByteArray::number(e.thumbnail.width) + ' ' +
                 QByteArray::number(e.thumbnail.height) + ' ' + QByteArray::number(e.copy.width) + ' ' +
                 QByteArray::number(e.copy.height) + '\n';
    }
    WriteFile(Native(marker), older.toStdString());
    // Puts back the files of gone.jpg under the names that older build gave them, so they have to
    // be found and removed.
    for (const char* folder : {"/thumbs/", "/photos/"})
        WriteFile(Native(out_ + QLatin1String(folder)) + "gone.jpg", Photo(200, 150));
    for (const char* folder : {"/pages/", "/show/"})
        WriteFile(Native(out_ + QLatin1String(folder)) + "gone.jpg.html", std::string("<!DOCTYPE html>"));
    const GalleryResult result = Build();
    ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
    // Both remaining photos are decoded again, because older entries lack what the current
    // manifest records.
    EXPECT_EQ(result.decoded, 2U);
    // gone.jpg's two images and two pages are removed. The older build made no 2× files.
    EXPECT_EQ(result.filesRemoved, 4U);
    const Tree again = Snapshot(out_);
    ASSERT_EQ(Files(again), Files(built));
    for (const QByteArray& path : Files(built))
        EXPECT_EQ(again.at(path).bytes, built.at(path).bytes) << path.constData();
}

TEST_F(GalleryTest, APhotoThatCannotBeReadIsLeftOutAndAddedOnceItReads)
{
    for (const char* name : {"a.jpg", "b.jpg", "d.jpg"})
        Add(name, Photo(200, 150));
    // No JPEG at all, as a phone's HEIC photo renamed .jpg is.
    WriteFile(Native(photos_) + "/c.jpg", std::string("\0\0\0\x18"
                                                      "ftypheic",
                                                      12));

    GalleryResult result = Build();
    ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
    // The unreadable photo is reported in `skipped` with kind Jpeg. The build itself does not
    // fail.
    ASSERT_EQ(result.skipped.size(), 1U);
    EXPECT_EQ(result.skipped[0].kind, FailureKind::Jpeg);
    EXPECT_EQ(result.skipped[0].path, photos_ + QStringLiteral("/c.jpg"));
    EXPECT_EQ(observer_.written, 3);
    // The index shows only the three readable photos.
    EXPECT_EQ(Indexed(out_), (std::set<QString>{"a.jpg", "b.jpg", "d.jpg"}));
    EXPECT_EQ(Broken(out_), std::set<QString>{});

    // Readable now: the next build adds it and makes nothing else again.
    Add("c.jpg", Photo(200, 150));
    result = Build();
    ASSERT_FALSE(result.run.failure);
    EXPECT_TRUE(result.skipped.empty());
    // c is now added. Only it is decoded, and the others are taken from the manifest.
    EXPECT_EQ(result.decoded, 1U);
    EXPECT_EQ(Indexed(out_), (std::set<QString>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));

    // A photo of the gallery that breaks leaves it, its files with it.
    WriteFile(Native(photos_) + "/b.jpg", std::string("broken now"));
    result = Build();
    ASSERT_FALSE(result.run.failure);
    ASSERT_EQ(result.skipped.size(), 1U);
    EXPECT_EQ(result.skipped[0].path, photos_ + QStringLiteral("/b.jpg"));
    // b's three images and two pages are removed once its bytes stop being a JPEG.
    EXPECT_EQ(result.filesRemoved, 5U);
    EXPECT_EQ(Indexed(out_), (std::set<QString>{"a.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(Broken(out_), std::set<QString>{});

    // A failure of the output itself still stops the build, and the pages stay those of
    // the last complete one.
    const Tree complete = Snapshot(out_);
    Add("e.jpg", Photo(200, 150));
    // A folder, holding a folder of the user's, sits where e's thumbnail must be written, so
    // creating that file fails.
    ASSERT_TRUE(QDir().mkpath(out_ + QStringLiteral("/thumbs/e.jpg/mine")));
    result = Build();
    ASSERT_TRUE(result.run.failure);
    EXPECT_EQ(result.run.failure->kind, FailureKind::FileCreate);
    // The failure names the blocked path. failedIndex is 4, e's position among a to e.
    EXPECT_EQ(result.run.failure->path, out_ + QStringLiteral("/thumbs/e.jpg"));
    EXPECT_EQ(result.run.failedIndex, 4U);
    // No file changed. The earlier pages, index and list stay those of the last complete build.
    EXPECT_EQ(Changed(complete, Snapshot(out_)), std::set<QByteArray>{});
}

// What a hostile hand may leave in or around an output folder, after a first build
// stopped at its start and after a complete one. Each ends in a complete gallery or in
// a refusal before anything is written; never is a file outside the folder written, nor
// a file of the user's inside it.
TEST(GalleryTampering, NothingOutsideTheFolderOrOfTheUsersIsEverTouched)
{
    // One temporary root per row. The gallery sits two levels down at web/gallery, so the folder
    // above it can be swapped, and `other` and `file` serve as link targets.
    struct Scene {
        QTemporaryDir dir;
        QString root = dir.path();
        QString source = root + QStringLiteral("/photos");
        QString other = root + QStringLiteral("/other");
        QString file = root + QStringLiteral("/file.txt");
        QString out = root + QStringLiteral("/web/gallery");

        // With `cancel` already set, the build is expected to stop at its start, which leaves a
        // half-made gallery to tamper with.
        GalleryResult Build(const std::atomic<bool>* cancel = nullptr) const
        {
            const PhotoListing listing = ListPhotos(source + u'/');
            GalleryOptions options;
            options.run.workers = 2;
            options.run.cancel = cancel;
            Silent observer;
            return BuildGallery(listing.folder, listing.photos, out, observer, options);
        }
        void Write(const QString& path, const std::string& text) const { WriteFile(Native(path), text); }
        void Link(const QString& target, const QString& link) const
        {
            // QFile::link does not replace a folder, so any folder already at the link's place is
            // removed first.
            ASSERT_TRUE(!QFileInfo(link).isDir() || QDir(link).removeRecursively()) << link.toStdString();
            ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
        }
    };
    struct Row {
        std::string what;
        std::function<void(const Scene&)> tamper;
        // 0 means the build must succeed. Any other value is the systemError the refusal must
        // carry.
        int refusal = 0;                // 0: built
        QString refused;                // what the refusal names, after the folder
        std::vector<QString> mine = {}; // the user's files inside the folder
        // Link rows are skipped on Windows, where QFile::link makes no link the system follows.
        bool link = false;
    };
    // Formats a one-entry manifest and keeps only the line after the first, so it can be appended
    // to the real manifest as an extra entry.
    const auto entry = [](const QByteArray& disk, const QByteArray& output) {
        return FormatManifest({{disk,
                                QString::fromUtf8(output),
                                {100, 1},
                                kGalleryImageFormat,
                                160,
                                800,
                                {64, 48},
                                {64, 48},
                                {64, 48},
                                {64, 48}}})
            .split('\n')[1]
            .toStdString();
    };
    std::vector<Row> rows;
    // For each subfolder of the gallery there are three rows: it is replaced by a link to the
    // photos, to another folder, or to a file. Each must be refused with kErrNotPlainSubfolder
    // naming that subfolder.
    for (const char* sub : {"photos", "thumbs", "pages", "show", "thumbs-2x", "photos-2x"}) {
        const QString name = QString::fromLatin1(sub);
        for (const auto& [to, target] :
             {std::pair{"the photos", &Scene::source}, std::pair{"another folder", &Scene::other},
              std::pair{"a file", &Scene::file}}) {
            rows.push_back({name.toStdString() + "/ a link to " + to,
                            [name, target](const Scene& s) { s.Link(s.*target, s.out + u'/' + name); },
                            kErrNotPlainSubfolder,
                            u'/' + name,
                            {},
                            true});
        }
    }
    // The build follows the path into `other` and builds there. The checks below require `other`'s
    // own file and the moved-aside folder to stay as they were.
    rows.push_back({"the folder above swapped for a link to another folder",
                    [](const Scene& s) {
                        ASSERT_TRUE(QDir().rename(s.root + QStringLiteral("/web"), s.root + QStringLiteral("/moved")));
                        s.Link(s.other, s.root + QStringLiteral("/web"));
                    },
                    0,
                    {},
                    {},
                    true});
    rows.push_back({"the folder above swapped for a link to the photos",
                    [](const Scene& s) {
                        ASSERT_TRUE(QDir().rename(s.root + QStringLiteral("/web"), s.root + QStringLiteral("/moved")));
                        s.Link(s.source, s.root + QStringLiteral("/web"));
                    },
                    kErrPhotoFolderOverlap,
                    {},
                    {},
                    true});
    // An empty marker and a garbage marker both make the folder no gallery, and the build is
    // refused.
    rows.push_back({"an empty marker",
                    [](const Scene& s) { s.Write(s.out + QStringLiteral("/.tolvane-gallery"), ""); },
                    kErrNotGalleryFolder,
                    {}});
    rows.push_back({"a marker of garbage",
                    [](const Scene& s) {
                        s.Write(s.out + QStringLiteral("/.tolvane-gallery"), "\x89PNG\r\n tolvane-gallery 2\n");
                    },
                    kErrNotGalleryFolder,
                    {}});
    rows.push_back({"a manifest naming files out of the folder and files not ours",
                    [&](const Scene& s) {
                        s.Write(s.root + QStringLiteral("/web/x.jpg"), "mine");
                        s.Write(s.root + QStringLiteral("/abs.jpg"), "mine");
                        s.Write(s.out + QStringLiteral("/thumbs/notes.txt"), "mine");
                        s.Write(s.out + QStringLiteral("/photos/y.jpg"), "mine");
                        const QByteArray absolute = (s.root + QStringLiteral("/abs.jpg")).toUtf8();
                        // Entries whose names climb out, are absolute, name a user's file, lead
                        // out through the output name, or give another photo's output. The build
                        // must succeed and leave every one of those files alone.
                        const std::string lines = entry("../x.jpg", "../x.jpg") + '\n' + entry(absolute, absolute) +
                                                  '\n' + entry("notes.txt", "notes.txt") + '\n' +
                                                  entry("x.jpg", "../x.jpg") + '\n' + entry("z.jpg", "y.jpg") + '\n';
                        s.Write(s.out + QStringLiteral("/.tolvane-gallery"),
                                Contents(s.out + QStringLiteral("/.tolvane-gallery")).toStdString() + lines);
                    },
                    0,
                    {},
                    {QStringLiteral("thumbs/notes.txt"), QStringLiteral("photos/y.jpg")}});
    const std::vector<QString> beside{QStringLiteral("notes.txt"),
                                      QStringLiteral("thumbs/notes.txt"),
                                      QStringLiteral("photos/notes.txt"),
                                      QStringLiteral("pages/notes.txt"),
                                      QStringLiteral("show/notes.txt"),
                                      QStringLiteral("thumbs/holiday.jpg"),
                                      QStringLiteral("pages/holiday.jpg.html"),
                                      QStringLiteral(".tolvane-tmp-notes")};
    rows.push_back({"files of the user's beside ours, some named as ours could be",
                    [&](const Scene& s) {
                        for (const QString& path : beside)
                            s.Write(s.out + u'/' + path, "mine");
                    },
                    0,
                    {},
                    beside});

    for (const bool complete : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE((complete ? "after a complete build: " : "after a first build stopped at its start: ") +
                         row.what);
#ifdef _WIN32
            if (row.link)
                continue; // QFile::link makes a shell shortcut there, no link the system follows
#endif
            Scene s;
            ASSERT_TRUE(QDir().mkpath(s.source) && QDir().mkpath(s.other) && QDir().mkpath(s.out));
            for (const char* name : {"/a.jpg", "/b.jpg"})
                WriteFile(Native(s.source + QString::fromLatin1(name)), Photo(64, 48));
            s.Write(s.other + QStringLiteral("/keep.txt"), "mine");
            s.Write(s.file, "mine");
            // The flag is already set when the first build starts, so that build stops at its
            // start.
            const std::atomic<bool> stopped{true};
            ASSERT_FALSE(s.Build(complete ? nullptr : &stopped).run.failure);
            row.tamper(s);

            const Tree before = Snapshot(s.root);
            const GalleryResult result = s.Build();
            const Tree after = Snapshot(s.root);
            if (row.refusal != 0) {
                ASSERT_TRUE(result.run.failure);
                EXPECT_EQ(result.run.failure->kind, FailureKind::FileCreate);
                EXPECT_EQ(result.run.failure->systemError, row.refusal);
                EXPECT_EQ(result.run.failure->path, s.out + row.refused);
                // A refusal must leave the whole root as it was, including times and inodes.
                EXPECT_EQ(after, before) << "written before the refusal";
                continue;
            }
            ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
            // The gallery is where the path now leads; all around it stays as it was.
            const QString gallery = QFileInfo(s.out).canonicalFilePath();
            const QByteArray inside = QDir(s.root).relativeFilePath(gallery).toUtf8() + '/';
            Tree outside[2];
            // Splits each snapshot into the part outside the gallery, and requires that part
            // unchanged.
            for (const auto& [tree, kept] : {std::pair{&before, &outside[0]}, std::pair{&after, &outside[1]}})
                for (const auto& [path, state] : *tree)
                    if (!path.startsWith(inside))
                        kept->insert({path, state});
            EXPECT_EQ(Changed(outside[0], outside[1]), std::set<QByteArray>{});
            for (const QString& mine : row.mine) {
                const QByteArray path = inside + mine.toUtf8();
                // Each of the user's files inside the gallery must still exist with its own
                // contents.
                ASSERT_EQ(after.count(path), 1U) << path.constData();
                EXPECT_EQ(after.at(path).bytes, "mine") << path.constData();
            }
            EXPECT_EQ(Indexed(gallery), (std::set<QString>{"a.jpg", "b.jpg"}));
            EXPECT_EQ(Broken(gallery), std::set<QString>{});
        }
    }
}

TEST_F(GalleryTest, WhatIsSwappedInDuringABuildIsNeverWrittenThrough)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege there, and a held folder cannot be renamed at all";
#else
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        Add(name, Photo(120, 90));
    const QString web = dir_.path() + QStringLiteral("/web");
    const QString moved = dir_.path() + QStringLiteral("/moved");
    const QString out = web + QStringLiteral("/gallery");
    Tree source = Snapshot(photos_);

    // The folder above the gallery swapped for a link to the photos once the first
    // photo is made: the folder opened at the start is the one written.
    GalleryOptions options;
    // Runs once the first photo is rendered. It moves web aside and puts a link to the photos in
    // its place, while the build keeps the folder it opened at the start.
    options.run.afterRender = [&](std::size_t index) {
        if (index != 0)
            return;
        ASSERT_TRUE(QDir().rename(web, moved));
        ASSERT_TRUE(QFile::link(photos_, web));
    };
    GalleryResult result = Build(out, options);
    ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
    // The photos stay untouched, and the whole gallery is found in the folder that was moved.
    EXPECT_EQ(Snapshot(photos_), source);
    EXPECT_EQ(Indexed(moved + QStringLiteral("/gallery")), (std::set<QString>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(Broken(moved + QStringLiteral("/gallery")), std::set<QString>{});

    // A subfolder swapped for a link to the photos in the middle of a rebuild: the
    // subfolder checked at the start is the one written.
    ASSERT_TRUE(QFile::remove(web) && QDir().rename(moved, web));
    Add("b.jpg", Photo(90, 120));
    source = Snapshot(photos_);
    // Runs after each render. Only b is decoded, so it runs once, swapping the gallery's photos
    // subfolder for a link to the photos.
    options.run.afterRender = [&](std::size_t) {
        ASSERT_TRUE(QDir().rename(out + QStringLiteral("/photos"), out + QStringLiteral("/photos-moved")));
        ASSERT_TRUE(QFile::link(photos_, out + QStringLiteral("/photos")));
    };
    result = Build(out, options);
    ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
    EXPECT_EQ(result.decoded, 1U);
    EXPECT_EQ(Snapshot(photos_), source);
    // b's new copy, 90×120, landed in the renamed subfolder, the one opened before the swap.
    EXPECT_EQ(DecodeRgb(ReadFile(Native(out) + "/photos-moved/b.jpg")).size, (PixelSize{90, 120}));

    // The next build finds the link and refuses before it writes anything.
    const Tree swapped = Snapshot(out);
    // With the link now in place from the start, the next build refuses and writes nothing.
    result = Build(out);
    ASSERT_TRUE(result.run.failure);
    EXPECT_EQ(result.run.failure->systemError, kErrNotPlainSubfolder);
    EXPECT_EQ(result.run.failure->path, out + QStringLiteral("/photos"));
    EXPECT_EQ(Snapshot(out), swapped);
#endif
}

TEST_F(GalleryTest, TwoBuildsOfOneFolderNeverInterleave)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"})
        Add(name, Photo(240, 180));

    // A build that starts while another holds the folder is refused before it writes.
    std::optional<GalleryResult> second;
    Tree before;
    Tree after;
    GalleryOptions options;
    // While the first build holds the folder, after its third photo, a second build of the same
    // folder runs inside the hook and must be refused as busy, changing nothing.
    options.run.afterRender = [&](std::size_t index) {
        if (index != 2)
            return;
        before = Snapshot(out_);
        second = Build(out_);
        after = Snapshot(out_);
    };
    ASSERT_FALSE(Build(out_, options).run.failure);
    ASSERT_TRUE(second && second->run.failure);
    EXPECT_EQ(second->run.failure->systemError, kErrGalleryBusy);
    EXPECT_EQ(second->run.failure->path, out_);
    EXPECT_EQ(after, before);

    // Two started together, first builds and rebuilds alike: one builds, the other is
    // refused or comes after it; every page holds either way.
    const QString together = dir_.path() + QStringLiteral("/together");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // b's width changes each round. After the first round each build has a photo to redo,
        // which alternates first builds and rebuilds.
        Add("b.jpg", Photo(240 - round, 180));
        const PhotoListing listing = ListPhotos(photos_ + u'/');
        // The latch releases both threads together, so the two builds race for the same folder.
        std::latch start(2);
        GalleryResult results[2];
        std::vector<std::thread> builds;
        for (GalleryResult& result : results) {
            // Each thread writes only its own result slot, passed as a pointer, so the two never
            // share a write.
            builds.emplace_back([&, into = &result] {
                Silent silent;
                start.arrive_and_wait();
                *into = BuildGallery(listing.folder, listing.photos, together, silent, {.run = {.workers = 1}});
            });
        }
        for (std::thread& build : builds)
            build.join();
        int built = 0;
        for (const GalleryResult& result : results) {
            // The loser is refused as busy or builds after the winner. At least one must build,
            // and the folder must end complete.
            if (result.run.failure)
                EXPECT_EQ(result.run.failure->systemError, kErrGalleryBusy);
            else
                ++built;
        }
        EXPECT_GE(built, 1);
        EXPECT_EQ(Indexed(together).size(), 6U);
        EXPECT_EQ(Broken(together), std::set<QString>{});
    }
}

TEST_F(GalleryTest, ACancelStopsAfterThePhotoBeingWritten)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        Add(name, Photo(200, 150));
    std::atomic<bool> cancel{false};
    struct CancelAfterFirst : RunObserver {
        std::atomic<bool>* cancel;
        void PhotoTurn(std::size_t) override {}
        // Sets the cancel flag as soon as the first photo is written.
        void PhotoWritten(std::size_t) override { *cancel = true; }
    } observer;
    observer.cancel = &cancel;
    GalleryOptions options;
    options.run.cancel = &cancel;
    const PhotoListing listing = ListPhotos(photos_ + u'/');
    const GalleryResult result = BuildGallery(listing.folder, listing.photos, out_, observer, options);
    EXPECT_TRUE(result.run.cancelled);
    EXPECT_FALSE(result.run.failure);
    // Only a's three images and the two hidden files exist. Without a complete build no page,
    // index or list is written.
    EXPECT_EQ(result.run.written, 1U);
    EXPECT_EQ(Files(Snapshot(out_)), (std::set<QByteArray>{".tolvane-gallery", ".tolvane-lock", "thumbs/a.jpg",
                                                           "photos/a.jpg", "thumbs-2x/a.jpg"}));

    const GalleryResult rest = Build();
    ASSERT_FALSE(rest.run.failure);
    // The cancelled build recorded a in the manifest, so the next build decodes only b and c.
    EXPECT_EQ(rest.decoded, 2U) << "the photo done before the cancel was recorded";
}

// 4 × 4 flat patches of 80 pixels: colours, grays, or inks stored as Adobe stores them.
Bytes Patches(int components)
{
    Bytes pixels;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The patch index 0–15, row by row, for 80-pixel squares in a 320×320 image.
            const int p = y / 80 * 4 + x / 80;
            const std::array<int, 3> rgb{p * 16, 255 - p * 13, p * 67 % 256};
            const std::array<int, 4> ink{p % 4 * 85, p / 4 * 85, p * 3 % 4 * 60, p % 3 * 40};
            // Gray runs over p·17, 0 to 255. RGB uses three independent ramps, and four components
            // store 255 minus each ink value.
            for (int c = 0; c < components; ++c)
                pixels.push_back(static_cast<std::uint8_t>(components == 1   ? p * 17
                                                           : components == 3 ? rgb[static_cast<std::size_t>(c)]
                                                                             : 255 - ink[static_cast<std::size_t>(c)]));
        }
    }
    return pixels;
}

// The mean colour of a small square at the centre of each patch.
std::array<test::Rgb, 16> Centres(const RgbImage& image)
{
    // The side of one patch. A patch's centre is at its corner plus half a side.
    const int patch = image.size.width / 4;
    std::array<test::Rgb, 16> centres{};
    for (int p = 0; p < 16; ++p) {
        int sum[3] = {};
        // A 5×5 square at the centre, away from the edges, where compression and resizing blend
        // neighbouring patches.
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const test::Rgb pixel =
                    test::PixelAt(image, p % 4 * patch + patch / 2 + dx, p / 4 * patch + patch / 2 + dy);
                sum[0] += pixel.r;
                sum[1] += pixel.g;
                sum[2] += pixel.b;
            }
        }
        // Adding 12 before dividing by 25 rounds the 25-pixel mean to the nearest value.
        centres[static_cast<std::size_t>(p)] = {(sum[0] + 12) / 25, (sum[1] + 12) / 25, (sum[2] + 12) / 25};
    }
    return centres;
}

// The largest difference of any channel of any patch.
int Distance(const std::array<test::Rgb, 16>& a, const std::array<test::Rgb, 16>& b)
{
    int most = 0;
    // The largest absolute difference of any channel of any of the 16 patches.
    for (std::size_t p = 0; p < 16; ++p)
        most = std::max({most, std::abs(a[p].r - b[p].r), std::abs(a[p].g - b[p].g), std::abs(a[p].b - b[p].b)});
    return most;
}

TEST_F(GalleryTest, TaggedPhotosTakeTheColoursTheResizeGivesThem)
{
    struct Row {
        const char* what;
        int components;
        bool ycck;
        Bytes profile;
        bool converted;
    };
    // The same press profile backs both CMYK rows, plain and YCCK.
    const Bytes press = test::PressCmyk();
    const Row rows[] = {
        {"Display P3", 3, false, test::DisplayP3(), true},
        {"Adobe RGB (1998)", 3, false, test::AdobeRgb(), true},
        {"gray, gamma 1.8", 1, false, test::GrayProfile(1.8, "Gray Gamma 1.8"), true},
        {"press CMYK", 4, false, press, true},
        {"press CMYK, coded as YCCK", 4, true, press, true},
        {"sRGB under another name", 3, false, test::RenamedSrgb(), false},
        {"a colour profile on a gray photo", 1, false, test::DisplayP3(), false},
    };
    std::vector<Bytes> tagged;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // 4:4:4 at quality 100 keeps the patches' colours close to exact.
        JpegRecipe recipe{.width = 320,
                          .height = 320,
                          .components = rows[i].components,
                          .ycck = rows[i].ycck,
                          .sampling = test::Sampling::S444,
                          .quality = 100,
                          .pixels = Patches(rows[i].components)};
        // Each row makes a plain photo with no profile and a tagged one, so the effect of the
        // profile alone can be measured.
        Add(QByteArray::number(static_cast<int>(i)) + "-plain.jpg", MakeJpeg(recipe));
        recipe.iccProfile = rows[i].profile;
        tagged.push_back(MakeJpeg(recipe));
        Add(QByteArray::number(static_cast<int>(i)) + "-tagged.jpg", tagged.back());
    }
    const GalleryResult result = Build();
    ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
    ASSERT_TRUE(result.skipped.empty());

    const DiskName out = Native(out_) + '/';
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        const QByteArray number = QByteArray::number(static_cast<int>(i));
        // 160 for thumbnails, and 320 for copies, because the 800 copy side does not enlarge a 320
        // photo.
        for (const auto& [folder, side] : {std::pair{"thumbs/", 160}, std::pair{"photos/", 320}}) {
            SCOPED_TRACE(folder);
            const Bytes written = ReadFile(out + folder + number + "-tagged.jpg");
            const Bytes plain = ReadFile(out + folder + number + "-plain.jpg");
            if (!rows[i].converted) {
                // An sRGB profile under another name, or a colour profile on a gray photo, must
                // give bytes identical to the plain photo's.
                EXPECT_EQ(written, plain) << "taken as sRGB, as the resize takes it";
                continue;
            }
            // The resize of the tagged photo is the reference for colour. The written image must
            // land within 5 of it.
            const std::array<test::Rgb, 16> resized = Centres(DecodeScaled(tagged[i], side));
            // The profile must move some patch by more than 12, or the closeness below would prove
            // nothing.
            ASSERT_GT(Distance(resized, Centres(DecodeRgb(plain))), 12) << "the profile must change colours visibly";
            EXPECT_LE(Distance(Centres(DecodeRgb(written)), resized), 5);
        }
    }
}

// The photos the index shows, in its order.
std::vector<QString> IndexOrder(const QString& gallery)
{
    // The same match as Indexed, but keeping the index's order, duplicates included.
    static const QRegularExpression thumb(QStringLiteral(R"re(<img src="thumbs/([^"]+)")re"));
    std::vector<QString> names;
    const QString index = QString::fromUtf8(Contents(gallery + QStringLiteral("/index.html")));
    for (auto found = thumb.globalMatch(index); found.hasNext();)
        names.push_back(QUrl::fromPercentEncoding(found.next().captured(1).toUtf8()));
    return names;
}

TEST_F(GalleryTest, CaptionsAndTimesTakenReachThePagesAndNothingElseOfTheMetadataDoes)
{
    const Bytes plain = Photo(320, 240);
    Add("a-later.jpg", test::WithTags(plain, {.taken = "2024:06:01 08:00:00"}));
    // privateFields adds the metadata that PrivateNeedles looks for, none of which may reach the
    // output.
    Add("b-harbour.jpg", test::WithTags(plain, {.xmpTitle = "lang=x-default <b>港</b> & \"co\"",
                                                .taken = "2024:05:03 14:22:00",
                                                .offset = "+09:00",
                                                .privateFields = true}));
    Add("c-undated.jpg", test::WithTags(plain, {.iptcCaption = "Undated", .privateFields = true}));
    Add("d-earlier.jpg", test::WithTags(plain, {.exifDescription = "SONY DSC", .taken = "2023:01:01 00:00:00"}));
    ASSERT_FALSE(Build().run.failure);

    const QString page = QString::fromUtf8(Contents(out_ + QStringLiteral("/pages/b-harbour.jpg.html")));
    // The caption is HTML-escaped inside a span with dir="auto".
    EXPECT_TRUE(
        page.contains(Q(u"<span class=\"caption\" dir=\"auto\">&lt;b&gt;港&lt;/b&gt; &amp; &quot;co&quot;</span>")));
    // The machine time keeps its offset. The shown text gives the date and time with the offset as
    // UTC+09:00.
    EXPECT_TRUE(
        page.contains(Q(u"<time datetime=\"2024-05-03T14:22:00+09:00\">2024年5月3日 14:22 (UTC+09:00)</time>")));
    const QString later = QString::fromUtf8(Contents(out_ + QStringLiteral("/pages/a-later.jpg.html")));
    // A photo without a caption gets no caption span at all.
    EXPECT_FALSE(later.contains(QStringLiteral("class=\"caption\"")));
    EXPECT_TRUE(later.contains(QStringLiteral("<time datetime=\"2024-06-01T08:00:00\">")));
    const QString boilerplate = QString::fromUtf8(Contents(out_ + QStringLiteral("/pages/d-earlier.jpg.html")));
    // The camera's boilerplate description is passed over, so "SONY" appears nowhere on that page.
    EXPECT_FALSE(boilerplate.contains(QStringLiteral("SONY")));
    // The default order is by file name.
    EXPECT_EQ(IndexOrder(out_),
              (std::vector<QString>{"a-later.jpg", "b-harbour.jpg", "c-undated.jpg", "d-earlier.jpg"}));

    // Nowhere a place, a serial number or an owner, nor the caption unescaped.
    auto leaks = [&] {
        // Every file's bytes are searched for each needle and for the caption as raw markup. A
        // needle is reported in hex.
        std::set<QByteArray> found;
        for (const auto& [path, state] : Snapshot(out_)) {
            for (const QByteArray& needle : test::PrivateNeedles())
                if (state.bytes.contains(needle))
                    found.insert(path + ": " + needle.toHex());
            if (state.bytes.contains(QString(Q(u"<b>港")).toUtf8()))
                found.insert(path + ": the caption as markup");
        }
        return found;
    };
    EXPECT_EQ(leaks(), std::set<QByteArray>{});

    // By date: taken first to last, the undated after; the photos are not read again,
    // what they said comes from the manifest.
    const Tree byName = Snapshot(out_);
    // Date order: 2023, then May and June 2024, with the undated photo last. Nothing is decoded;
    // what the photos said comes from the manifest.
    GalleryResult result = Build(out_, GalleryOptions{.order = GalleryOrder::Date});
    ASSERT_FALSE(result.run.failure);
    EXPECT_EQ(result.decoded, 0U);
    EXPECT_EQ(IndexOrder(out_),
              (std::vector<QString>{"d-earlier.jpg", "b-harbour.jpg", "a-later.jpg", "c-undated.jpg"}));
    const QString first = QString::fromUtf8(Contents(out_ + QStringLiteral("/pages/d-earlier.jpg.html")));
    EXPECT_TRUE(first.contains(QStringLiteral("<a rel=\"next\" href=\"b-harbour.jpg.html\">")));
    // The first photo's prev wraps around to the last one, c.
    EXPECT_TRUE(first.contains(QStringLiteral("<a rel=\"prev\" href=\"c-undated.jpg.html\">")));
    EXPECT_TRUE(QString::fromUtf8(Contents(out_ + QStringLiteral("/pages/b-harbour.jpg.html"))).contains(Q(u"港")));
    EXPECT_EQ(leaks(), std::set<QByteArray>{});

    // And back: the same bytes as before.
    ASSERT_FALSE(Build().run.failure);
    // Back to name order, the gallery must be byte for byte the one built before.
    const Tree again = Snapshot(out_);
    ASSERT_EQ(Files(again), Files(byName));
    for (const QByteArray& path : Files(byName))
        EXPECT_EQ(again.at(path).bytes, byName.at(path).bytes) << path.constData();
}

TEST_F(GalleryTest, OriginalsAreLinkedOrCopiedAndTheCopiesGoWhenNoLongerAskedFor)
{
    Add("a.jpg", Photo(320, 240));
    Add("b #1%.jpg", Photo(200, 150)); // what a link must encode, and a Windows name can hold
    // The link on b's page and the name it downloads as.
    auto link = [&] {
        // Captures the href and the download name of the original's link. They are joined by a
        // space, or an empty string is returned when the page has no such link.
        static const QRegularExpression original(
            QStringLiteral(R"re(<a class="original" href="([^"]*)" download="([^"]*)">)re"));
        const QRegularExpressionMatch match =
            original.match(QString::fromUtf8(Contents(out_ + QStringLiteral("/pages/b #1%.jpg.html"))));
        return match.hasMatch() ? match.captured(1) + u' ' + match.captured(2) : QString();
    };

    ASSERT_FALSE(Build(out_, GalleryOptions{.originals = GalleryOriginals::Copy}).run.failure);
    // In href, the space, '#' and '%' are encoded as %20, %23 and %25. The download attribute
    // keeps the name as it is.
    EXPECT_EQ(link(), QStringLiteral("../originals/b%20%231%25.jpg b #1%.jpg"));
    for (const char* name : {"a.jpg", "b #1%.jpg"})
        EXPECT_EQ(Contents(out_ + QStringLiteral("/originals/") + QString::fromUtf8(name)),
                  Contents(photos_ + u'/' + QString::fromUtf8(name)));
    EXPECT_EQ(Broken(out_), std::set<QString>{});
    WriteFile(Native(out_) + "/originals/mine.txt", std::string("mine"));

    GalleryResult result = Build(out_, GalleryOptions{.originals = GalleryOriginals::Link});
    ASSERT_FALSE(result.run.failure);
    EXPECT_EQ(result.decoded, 0U);
    // The two copied originals are removed. The user's own file in originals stays.
    EXPECT_EQ(result.filesRemoved, 2U);
    // From gallery/pages, "../.." reaches the temporary folder, so the link descends into photos.
    EXPECT_EQ(link(), QStringLiteral("../../photos/b%20%231%25.jpg b #1%.jpg"));
    EXPECT_EQ(Broken(out_), std::set<QString>{});
    EXPECT_FALSE(QFileInfo::exists(out_ + QStringLiteral("/originals/a.jpg")));
    EXPECT_TRUE(QFileInfo::exists(out_ + QStringLiteral("/originals/mine.txt")));

    // Asked for again: made again, though the images are current.
    result = Build(out_, GalleryOptions{.originals = GalleryOriginals::Copy});
    ASSERT_FALSE(result.run.failure);
    // The originals are made again even though the images are current.
    EXPECT_TRUE(QFileInfo::exists(out_ + QStringLiteral("/originals/a.jpg")));

    ASSERT_FALSE(Build().run.failure);
    EXPECT_EQ(link(), QString());
    // With no originals asked for, the page has no link and only the user's file is left in
    // originals.
    EXPECT_EQ(Files(Snapshot(out_ + QStringLiteral("/originals"))), std::set<QByteArray>{"mine.txt"});
}

TEST_F(GalleryTest, SameInputGivesTheSameBytes)
{
    // Orientation 8 as well, so the determinism check also covers the turning path.
    Add("a.jpg", Photo(640, 480, 8));
    Add("b.jpg", Photo(480, 640));
    ASSERT_FALSE(Build(dir_.path() + QStringLiteral("/one")).run.failure);
    ASSERT_FALSE(Build(dir_.path() + QStringLiteral("/two")).run.failure);
    const Tree one = Snapshot(dir_.path() + QStringLiteral("/one"));
    const Tree two = Snapshot(dir_.path() + QStringLiteral("/two"));
    ASSERT_EQ(Files(one), Files(two));
    for (const QByteArray& path : Files(one))
        EXPECT_EQ(one.at(path).bytes, two.at(path).bytes) << path.constData();
}

// The folders of a gallery's folder that are no part of an album's own.
std::set<QString> AlbumFolders(const QString& folder)
{
    std::set<QString> albums;
    // The gallery's own subfolders. Any other subfolder found is an album.
    const std::set<QString> parts = {"thumbs", "thumbs-2x", "photos", "photos-2x", "pages", "show", "originals"};
    // Hidden folders are included, so a hidden album would be caught.
    for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!parts.count(name))
            albums.insert(name);
    return albums;
}

#ifndef _WIN32
// A tree of albums for the tests below: three levels, hostile folder names, and what
// is no album (hidden, empty, without photos, a link to a folder outside).
class AlbumTest : public GalleryTest {
protected:
    void SetUp() override
    {
        GalleryTest::SetUp();
        outside_ = dir_.path() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(outside_));
        // A folder outside the photos holding a photo, as the target of the link that must not be
        // followed.
        WriteFile(Native(outside_) + "/outside.jpg", Photo(64, 48));
    }

    void AddIn(const QByteArray& folder, const QByteArray& name, std::span<const std::uint8_t> bytes)
    {
        const QByteArray path = Native(photos_) + '/' + folder;
        // EEXIST is tolerated so several photos can go into one folder. The name is raw bytes, so
        // hostile names reach the disk as they are.
        ASSERT_TRUE(::mkdir(path.constData(), 0777) == 0 || errno == EEXIST) << path.constData();
        // An empty name makes only the folder.
        if (!name.isEmpty())
            WriteFile(path + '/' + name, bytes);
    }

    // Twelve photos are reached: top, p1, p2, d, both t, b, c, x, l, i and n. Hidden, empty,
    // photo-less and linked folders hold none.
    void MakeTree()
    {
        Add("top.jpg", Photo(120, 90));
        AddIn("plain", "p1.jpg", Photo(120, 90));
        AddIn("plain", "p2.jpg", Photo(90, 120));
        AddIn("plain/deeper", "d.jpg", Photo(100, 80));
        AddIn("Trip", "t.jpg", Photo(80, 60));
        AddIn("trip", "t.jpg", Photo(60, 80));
        AddIn("bidi\xE2\x80\xAEgpj.exe", "b.jpg", Photo(80, 60));
        AddIn("ctl\x01", "c.jpg", Photo(80, 60));
        AddIn("\xff\xfe", "x.jpg", Photo(80, 60));
        // A 230-byte name, which comes out as 32 'l's and a hash.
        AddIn(QByteArray(230, 'l'), "l.jpg", Photo(80, 60));
        AddIn("index.html", "i.jpg", Photo(80, 60));
        AddIn("only-albums", "", {});
        AddIn("only-albums/inner", "n.jpg", Photo(80, 60));
        AddIn(".hidden", "h.jpg", Photo(80, 60));
        AddIn("empty", "", {});
        AddIn("nophotos", "a.txt", Bytes{'t'});
        ASSERT_EQ(::symlink(Native(outside_).constData(), (Native(photos_) + "/link").constData()), 0);
    }

    GallerySource Source(bool albums = true) const { return ListGallery(ListPhotos(photos_ + u'/'), out_, albums); }

    GalleryResult BuildTree(const QString& output, bool albums = true, GalleryOptions options = {})
    {
        options.run.workers = 2;
        // Lists the tree again on every call. albums=false gives the flat gallery.
        return BuildGallery(ListGallery(ListPhotos(photos_ + u'/'), output, albums), output, observer_, options);
    }

    QString outside_;
};

TEST_F(AlbumTest, ATreeOfHostileNamesBecomesAlbumsThatLinkBothWays)
{
    MakeTree();
    const GallerySource source = Source();
    // All twelve photos counted, and nothing left unread.
    EXPECT_EQ(source.PhotoCount(), 12U);
    EXPECT_TRUE(source.unread.empty());
    const GalleryResult result = BuildTree(out_);
    ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_EQ(observer_.turns, 12);
    EXPECT_EQ(Broken(out_), std::set<QString>{});

    // Folder names follow the photos' rule: kept when safe everywhere, else hashed; a
    // folder that is hidden, holds no photo or is reached by a link is no album.
    struct Row {
        const char* pattern;
        int count;
    };
    // The nine top-level albums, each matched exactly once. Case pairs are both hashed, and
    // controls and the override are dropped from the stem. Undecodable names become "album", and a
    // name equal to a gallery entry is hashed.
    const Row rows[] = {
        {"^plain$", 1},
        {"^only-albums$", 1},
        {"^Trip~[0-9a-f]{10}$", 1},
        {"^trip~[0-9a-f]{10}$", 1},
        {"^bidigpjexe~[0-9a-f]{10}$", 1},
        {"^ctl~[0-9a-f]{10}$", 1},
        {"^album~[0-9a-f]{10}$", 1},
        {"^l{32}~[0-9a-f]{10}$", 1},
        {"^indexhtml~[0-9a-f]{10}$", 1},
    };
    const std::set<QString> top = AlbumFolders(out_);
    EXPECT_EQ(top.size(), std::size(rows)) << QStringList(top.begin(), top.end()).join(u' ').toStdString();
    for (const Row& row : rows) {
        const QRegularExpression pattern(QString::fromLatin1(row.pattern));
        EXPECT_EQ(
            std::count_if(top.begin(), top.end(), [&](const QString& name) { return pattern.match(name).hasMatch(); }),
            row.count)
            << row.pattern;
    }
    EXPECT_EQ(AlbumFolders(out_ + QStringLiteral("/plain")), std::set<QString>{"deeper"});
    // Nothing from the outside link, the hidden folder, the empty folder or the photo-less folder
    // reaches the gallery.
    for (const auto& [path, state] : Snapshot(out_))
        EXPECT_FALSE(path.contains("outside") || path.contains("h.jpg") || path.contains("empty") ||
                     path.contains("nophotos"))
            << path.constData();

    // Tiles: the album's own photos and its sub-albums counted apart, the cover its first
    // photo, or its first sub-album's; a trail back up from every page.
    const QString index = QString::fromUtf8(Contents(out_ + QStringLiteral("/index.html")));
    // A tile links to the album's index, and its cover is the album's first photo.
    EXPECT_TRUE(index.contains(Q(u"<li><a href=\"plain/index.html\"><img src=\"plain/thumbs/p1.jpg\"")));
    // The tile counts sub-albums and photos apart: one sub-album and two photos.
    EXPECT_TRUE(
        index.contains(Q(u"<span class=\"name\" dir=\"auto\">plain</span><span class=\"count\">1 アルバム・2 枚")));
    // An album with no photos of its own takes the cover of its first sub-album.
    EXPECT_TRUE(index.contains(Q(u"<img src=\"only-albums/inner/thumbs/n.jpg\"")));
    EXPECT_TRUE(index.contains(Q(u"<span class=\"name\" dir=\"auto\">bidi\uFFFDgpj.exe</span>")));
    // The override never reaches the index; its U+FFFD does.
    EXPECT_FALSE(index.contains(QChar(0x202E)));
    const QString deep = QString::fromUtf8(Contents(out_ + QStringLiteral("/plain/deeper/pages/d.jpg.html")));
    // The trail climbs one level per link from a page three folders down. Shared assets are
    // reached the same way.
    EXPECT_TRUE(deep.contains(QStringLiteral("<a href=\"../../../index.html\" dir=\"auto\">photos</a>")));
    EXPECT_TRUE(deep.contains(QStringLiteral("<a href=\"../../index.html\" dir=\"auto\">plain</a>")));
    EXPECT_TRUE(deep.contains(QStringLiteral("<a href=\"../index.html\" dir=\"auto\">deeper</a>")));
    EXPECT_TRUE(deep.contains(QStringLiteral("href=\"../../../gallery.css\"")));
    // Photo pages move within their album.
    const QString p2 = QString::fromUtf8(Contents(out_ + QStringLiteral("/plain/pages/p2.jpg.html")));
    // Navigation wraps within the album, so p2's next is p1.
    EXPECT_TRUE(p2.contains(QStringLiteral("<a rel=\"next\" href=\"p1.jpg.html\">")));

    // The manifest records every album's way, and a rebuild finds it all current.
    const Manifest manifest = ParseManifest(Contents(out_ + QStringLiteral("/.tolvane-gallery")));
    EXPECT_EQ(manifest.size(), 12U);
    // Each entry records its album's way both as folders on disk and as output names. d's way is
    // plain, then deeper.
    EXPECT_TRUE(std::any_of(manifest.begin(), manifest.end(), [](const ManifestEntry& e) {
        return e.albumOutputs == std::vector<QString>{"plain", "deeper"} &&
               e.albumFolders == std::vector<QByteArray>{"plain", "deeper"};
    }));
    const Tree first = Snapshot(out_);
    const GalleryResult again = BuildTree(out_);
    ASSERT_FALSE(again.run.failure);
    EXPECT_EQ(again.decoded, 0U);
    EXPECT_EQ(again.filesWritten, 0U);
    // A rebuild decodes and writes nothing, and times and inodes are unchanged.
    EXPECT_EQ(Snapshot(out_), first);

    // --flat: the top's photos only.
    const QString flat = dir_.path() + QStringLiteral("/flat");
    ASSERT_FALSE(BuildTree(flat, false).run.failure);
    // Flat: only the top folder's photo, and no album folders.
    EXPECT_EQ(Indexed(flat), std::set<QString>{"top.jpg"});
    EXPECT_EQ(AlbumFolders(flat), std::set<QString>{});

    // Albums gone take their folders with them, but for a file of the user's.
    WriteFile(Native(out_) + "/only-albums/inner/mine.txt", std::string("mine"));
    // Both albums are removed from the photos. Their gallery folders go too, except the user's
    // file and the folders that lead to it.
    ASSERT_TRUE(QDir(photos_ + QStringLiteral("/plain/deeper")).removeRecursively());
    ASSERT_TRUE(QDir(photos_ + QStringLiteral("/only-albums")).removeRecursively());
    const GalleryResult removed = BuildTree(out_);
    ASSERT_FALSE(removed.run.failure);
    EXPECT_EQ(Broken(out_), std::set<QString>{});
    EXPECT_FALSE(QFileInfo::exists(out_ + QStringLiteral("/plain/deeper")));
    EXPECT_EQ(Files(Snapshot(out_ + QStringLiteral("/only-albums"))), std::set<QByteArray>{"inner/mine.txt"});
    EXPECT_EQ(AlbumFolders(out_ + QStringLiteral("/only-albums/inner")), std::set<QString>{});
    const QString fresh = dir_.path() + QStringLiteral("/fresh");
    ASSERT_FALSE(BuildTree(fresh).run.failure);
    std::set<QByteArray> expected = Files(Snapshot(fresh));
    expected.insert("only-albums/inner/mine.txt");
    // The rest must equal a fresh build of the same tree, plus the user's file.
    EXPECT_EQ(Files(Snapshot(out_)), expected);
}

TEST_F(AlbumTest, WithoutSubfoldersTheGalleryIsTheOneFolderGalleryByteForByte)
{
    Add("a.jpg", Photo(320, 240));
    Add("b.jpg", Photo(240, 320));
    // An empty subfolder makes no album, so both galleries must match byte for byte.
    AddIn("empty", "", {});
    const QString one = dir_.path() + QStringLiteral("/one");
    ASSERT_FALSE(Build(one).run.failure);
    ASSERT_FALSE(BuildTree(out_).run.failure);
    const Tree flat = Snapshot(one);
    const Tree tree = Snapshot(out_);
    ASSERT_EQ(Files(flat), Files(tree));
    for (const QByteArray& path : Files(flat))
        EXPECT_EQ(flat.at(path).bytes, tree.at(path).bytes) << path.constData();
    // Even the album-aware build writes the marker's current version line.
    EXPECT_TRUE(Contents(out_ + QStringLiteral("/.tolvane-gallery")).startsWith("tolvane-gallery 3\n"));
}

TEST_F(AlbumTest, APhotoAddedToASubAlbumWritesOnlyThatAlbumAndTheTileAbove)
{
    Add("top.jpg", Photo(120, 90));
    AddIn("a", "x.jpg", Photo(300, 200));
    AddIn("a", "z.jpg", Photo(300, 200));
    AddIn("a/b", "p.jpg", Photo(300, 200));
    AddIn("c", "q.jpg", Photo(300, 200));
    ASSERT_FALSE(BuildTree(out_).run.failure);
    const Tree before = Snapshot(out_);

    AddIn("a", "y.jpg", Photo(300, 200));
    const GalleryResult result = BuildTree(out_);
    ASSERT_FALSE(result.run.failure);
    EXPECT_EQ(result.decoded, 1U);
    // Its files, its neighbours' pages and the refresh that leads to it, its album's
    // index and list, the count on its album's tile, the manifest.
    EXPECT_EQ(
        Changed(before, Snapshot(out_)),
        (std::set<QByteArray>{"a/thumbs/y.jpg", "a/thumbs-2x/y.jpg", "a/photos/y.jpg", "a/pages/y.jpg.html",
                              "a/show/y.jpg.html", "a/pages/x.jpg.html", "a/pages/z.jpg.html", "a/show/x.jpg.html",
                              "a/index.html", "a/list.js", "index.html", ".tolvane-gallery"}));
    // Links to the originals climb out of the album's folders and down SOURCE's.
    const QString linked = dir_.path() + QStringLiteral("/linked");
    ASSERT_FALSE(BuildTree(linked, true, GalleryOptions{.originals = GalleryOriginals::Link}).run.failure);
    EXPECT_EQ(Broken(linked), std::set<QString>{});
    // Four levels up from a/b/pages leaves the gallery, then the link descends into the photos.
    EXPECT_TRUE(
        Contents(linked + QStringLiteral("/a/b/pages/p.jpg.html")).contains("href=\"../../../../photos/a/b/p.jpg\""));
}

TEST_F(AlbumTest, ALinkInPlaceOfAnAlbumsFolderStopsTheBuildBeforeAnythingIsWrittenThere)
{
    struct Row {
        const char* swapped; // in the gallery, swapped for a link to a folder outside
    };
    // The album folder itself, a nested album, and a gallery subfolder at each of the two levels.
    for (const Row row : {Row{"a"}, Row{"a/b"}, Row{"a/thumbs"}, Row{"a/b/pages"}}) {
        SCOPED_TRACE(row.swapped);
        ASSERT_TRUE(QDir(out_).removeRecursively() && QDir(photos_).removeRecursively() && QDir().mkpath(photos_));
        AddIn("a", "x.jpg", Photo(80, 60));
        AddIn("a/b", "p.jpg", Photo(80, 60));
        ASSERT_FALSE(BuildTree(out_).run.failure);
        AddIn("a", "y.jpg", Photo(80, 60));
        AddIn("a/b", "r.jpg", Photo(80, 60));
        const QString link = out_ + u'/' + QString::fromLatin1(row.swapped);
        ASSERT_TRUE(QDir(link).removeRecursively());
        // The gallery's folder is replaced by a symbolic link to the folder outside.
        ASSERT_EQ(::symlink(Native(outside_).constData(), Native(link).constData()), 0);
        const Tree gallery = Snapshot(out_);
        const Tree outside = Snapshot(outside_);

        const GalleryResult result = BuildTree(out_);
        ASSERT_TRUE(result.run.failure);
        EXPECT_EQ(result.run.failure->systemError, kErrNotPlainSubfolder);
        // The refusal names the linked path, and neither the gallery nor the outside folder
        // changes.
        EXPECT_EQ(result.run.failure->path, link);
        EXPECT_EQ(Snapshot(out_), gallery);
        EXPECT_EQ(Snapshot(outside_), outside);
    }
}

TEST_F(AlbumTest, AFolderSwappedForALinkWhileTheTreeIsReadIsNotFollowed)
{
    AddIn("a", "x.jpg", Photo(80, 60));
    AddIn("a", "y.jpg", Photo(80, 60));
    const GallerySource source = Source();
    // The top and "a", listed before the swap.
    ASSERT_EQ(source.albums.size(), 2U);
    // Between the walk and the reads: the photos of "a" are no longer reached.
    ASSERT_TRUE(QDir().rename(photos_ + QStringLiteral("/a"), photos_ + QStringLiteral("/moved")));
    ASSERT_EQ(::symlink(Native(outside_).constData(), (Native(photos_) + "/a").constData()), 0);
    WriteFile(Native(outside_) + "/x.jpg", Photo(64, 48));
    GalleryOptions options;
    options.run.workers = 2;
    const GalleryResult result = BuildGallery(source, out_, observer_, options);
    ASSERT_FALSE(result.run.failure);
    // a's two photos are skipped, because the reads do not follow the link that replaced their
    // folder. The outside x.jpg is never used.
    EXPECT_EQ(result.skipped.size(), 2U);
    EXPECT_FALSE(QFileInfo::exists(out_ + QStringLiteral("/a/photos/x.jpg")));
    EXPECT_EQ(Broken(out_), std::set<QString>{});
}
#endif

// A link to a folder where the system lets a test make one: a junction on Windows.
// False when it cannot (wine makes none).
bool MakeFolderLink(const QString& link, const QString& target)
{
#ifdef _WIN32
    const std::wstring path = QDir::toNativeSeparators(link).toStdWString();
    // A junction starts as an empty folder, which then gets a mount-point reparse point.
    if (!::CreateDirectoryW(path.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + QDir::toNativeSeparators(QDir(target).absolutePath()).toStdWString();
    // The substitute with its NUL, then an empty print name that is only a NUL.
    const std::size_t names = (substitute.size() + 1 + 1) * sizeof(wchar_t); // the substitute, an empty print name
    // 16 bytes of header: a 4-byte tag, 2 bytes of data length, 2 reserved bytes, then four 2-byte
    // offset and length fields.
    std::vector<std::uint8_t> buffer(16 + names);
    const auto put16 = [&](std::size_t at, std::size_t value) {
        buffer[at] = static_cast<std::uint8_t>(value);
        buffer[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    // The data length counts the four 2-byte fields (8 bytes) plus the name buffer.
    put16(4, 8 + names);                                  // the data's length
    put16(8, 0);                                          // the substitute's offset
    put16(10, substitute.size() * sizeof(wchar_t));       // and length
    put16(12, (substitute.size() + 1) * sizeof(wchar_t)); // the print name's offset
    put16(14, 0);                                         // and length
    std::memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
    const HANDLE folder = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool set = folder != INVALID_HANDLE_VALUE &&
                     ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                       static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    if (folder != INVALID_HANDLE_VALUE)
        ::CloseHandle(folder);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // The link counts as made only when the folder now carries the reparse attribute. Otherwise
    // the empty folder is removed and false is returned.
    if (set && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return true;
    ::RemoveDirectoryW(path.c_str());
    return false;
#else
    return ::symlink(Native(target).constData(), Native(link).constData()) == 0;
#endif
}

// Albums on every system: a two-level tree, a link out of it not followed, and a file
// swapped in for an album's folder of the gallery refused.
TEST_F(GalleryTest, ATwoLevelTreeBecomesAlbumsAndAFileSwappedInForAnAlbumsFolderIsRefused)
{
    const QString outside = dir_.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(photos_ + QStringLiteral("/a/b")) && QDir().mkpath(outside));
    Add("top.jpg", Photo(120, 90));
    Add("a/x.jpg", Photo(90, 120));
    Add("a/b/y.jpg", Photo(80, 60));
    WriteFile(Native(outside) + "/o.jpg", Photo(64, 48));
    // Whether or not a link could be made, the expected tree is the same, because it is never
    // followed.
    MakeFolderLink(photos_ + QStringLiteral("/link"), outside); // where none can be made, the tree is the same
    const auto build = [&] {
        GalleryOptions options;
        options.run.workers = 2;
        return BuildGallery(ListGallery(ListPhotos(photos_ + u'/'), out_, true), out_, observer_, options);
    };
    const GallerySource source = ListGallery(ListPhotos(photos_ + u'/'), out_, true);
    // The top, a, and a/b.
    EXPECT_EQ(source.albums.size(), 3U);
    EXPECT_EQ(source.PhotoCount(), 3U);
    // The first build decodes all three photos, and the rebuild decodes none.
    for (const std::size_t decoded : {3U, 0U}) {
        const GalleryResult result = build();
        ASSERT_FALSE(result.run.failure) << FailureText(*result.run.failure).toStdString();
        EXPECT_TRUE(result.skipped.empty());
        EXPECT_EQ(result.decoded, decoded);
    }
    EXPECT_EQ(Broken(out_), std::set<QString>{});
    EXPECT_EQ(AlbumFolders(out_), std::set<QString>{"a"});
    EXPECT_EQ(AlbumFolders(out_ + QStringLiteral("/a")), std::set<QString>{"b"});
    EXPECT_EQ(Indexed(out_ + QStringLiteral("/a/b")), std::set<QString>{"y.jpg"});
    // a's index has a tile leading down to b.
    EXPECT_TRUE(Contents(out_ + QStringLiteral("/a/index.html")).contains("<a href=\"b/index.html\">"));

    // What is swapped in for an album's folder of the gallery, or for a part of one, is
    // refused before anything is written.
    Add("a/b/z.jpg", Photo(80, 60));
    // The build must be refused, name the swapped path, and leave both the gallery and the outside
    // folder exactly as they were.
    const auto refused = [&](const QString& swapped) {
        const Tree gallery = Snapshot(out_);
        const Tree away = Snapshot(outside);
        const GalleryResult result = build();
        ASSERT_TRUE(result.run.failure);
        EXPECT_EQ(result.run.failure->systemError, kErrNotPlainSubfolder);
        EXPECT_EQ(result.run.failure->path, swapped);
        EXPECT_EQ(Snapshot(out_), gallery);
        EXPECT_EQ(Snapshot(outside), away);
    };
    for (const char* folder : {"a/b", "a/thumbs"}) {
        SCOPED_TRACE(folder);
        const QString swapped = out_ + u'/' + QString::fromLatin1(folder);
        const QString aside = swapped + QStringLiteral("-aside");
        // The real folder is kept aside and a file takes its name. Afterwards the folder is put
        // back for the next row.
        ASSERT_TRUE(QDir().rename(swapped, aside));
        WriteFile(Native(swapped), Bytes{'x'});
        refused(swapped);
        ASSERT_TRUE(QFile::remove(swapped) && QDir().rename(aside, swapped));
    }
}

// The same refusal for a link out swapped in for an album's folder: on Windows a
// junction, which a real system can make and wine cannot.
TEST_F(GalleryTest, ALinkOutSwappedInForAnAlbumsFolderIsRefused)
{
    const QString outside = dir_.path() + QStringLiteral("/outside");
    const QString album = out_ + QStringLiteral("/a");
    ASSERT_TRUE(QDir().mkpath(photos_ + QStringLiteral("/a")) && QDir().mkpath(outside));
    Add("a/x.jpg", Photo(80, 60));
    const auto build = [&] {
        GalleryOptions options;
        options.run.workers = 2;
        return BuildGallery(ListGallery(ListPhotos(photos_ + u'/'), out_, true), out_, observer_, options);
    };
    ASSERT_FALSE(build().run.failure);
    Add("a/y.jpg", Photo(80, 60));
    ASSERT_TRUE(QDir(album).removeRecursively());
    // Skipped where no link to a folder can be made.
    if (!MakeFolderLink(album, outside))
        GTEST_SKIP() << "no link to a folder can be made here";
    const Tree gallery = Snapshot(out_);
    const Tree away = Snapshot(outside);
    const GalleryResult result = build();
    ASSERT_TRUE(result.run.failure);
    EXPECT_EQ(result.run.failure->systemError, kErrNotPlainSubfolder);
    EXPECT_EQ(result.run.failure->path, album);
    EXPECT_EQ(Snapshot(out_), gallery);
    EXPECT_EQ(Snapshot(outside), away);
}

TEST(GalleryManifest, AnAlbumsWayIsOneTheWalkCouldHaveGiven)
{
    // An entry that is valid apart from its album way, which each row replaces.
    const auto entry = [](std::vector<QByteArray> folders, std::vector<QString> outputs) {
        ManifestEntry e{"a.jpg",  "a.jpg",  {100, 1}, kGalleryImageFormat, 160, 800, {64, 48},
                        {64, 48}, {64, 48}, {64, 48}};
        e.albumFolders = std::move(folders);
        e.albumOutputs = std::move(outputs);
        return e;
    };
    struct Row {
        const char* what;
        ManifestEntry entry;
        bool kept;
    };
    const Row rows[] = {
        {"the top", entry({}, {}), true},
        {"two levels", entry({"a", "b"}, {"a", "b"}), true},
        {"a hashed name", entry({"Trip"}, {AlbumOutputNames({"Trip", "trip"})[0]}), true},
        {"up and out", entry({".."}, {".."}), false},
        {"a hidden folder", entry({".git"}, {".git"}), false},
        {"another folder's output", entry({"a"}, {"b"}), false},
        {"an empty name", entry({"a", ""}, {"a", ""}), false},
        {"a name as ours", entry({"thumbs"}, {"thumbs"}), false},
        {"more outputs than folders", entry({"a"}, {"a", "b"}), false},
    };
    for (const Row& row : rows) {
        // With a kept entry beside it, so the marker is in the albums' format.
        const Manifest parsed = ParseManifest(FormatManifest({entry({"k"}, {"k"}), row.entry}));
        EXPECT_EQ(parsed.size(), row.kept ? 2U : 1U) << row.what;
    }
}

} // namespace
} // namespace tolvane
