#include "gallery/GalleryManifest.h"

#include "files/PhotoList.h"
#include "gallery/GalleryImage.h"
#include "gallery/GalleryMetadata.h"
#include "gallery/GalleryNames.h"

#include <QList>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace tolvane {
namespace {

// One line a photo: its name and its output name in hex, the image format, the two sides
// asked for, the photo's size and time, the sizes of the four images made, its caption
// and time taken in hex, and its album's folders and their output names, each joined by
// '/' (which no name holds) in hex.
constexpr char kHeader[] = "tolvane-gallery 4";
constexpr qsizetype kFields = 19;
// Before: no albums. Still what a gallery without albums writes.
constexpr char kHeaderV3[] = "tolvane-gallery 3";
constexpr qsizetype kFieldsV3 = 17;
// Before: the 1× images only.
constexpr char kHeaderV2[] = "tolvane-gallery 2";
constexpr qsizetype kFieldsV2 = 11;
// Before: the sides once for all on a line of their own, the output names left to be
// derived from the list.
constexpr char kHeaderV1[] = "tolvane-gallery 1";
constexpr qsizetype kFieldsV1 = 7;

constexpr int kMaxSide = 65535; // what a JPEG can hold
constexpr qsizetype kMaxNameBytes = 1024;

bool Starts(const QByteArray& marker, const char* header)
{
    return marker.startsWith(QByteArray(header) + '\n');
}

std::optional<QByteArray> Hex(const QByteArray& field)
{
    const QByteArray bytes = QByteArray::fromHex(field);
    if (bytes.toHex() != field) // fromHex skips what is not hex
        return std::nullopt;
    return bytes;
}

std::optional<qint64> Number(const QByteArray& field, qint64 least, qint64 most)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    if (!ok || value < least || value > most || QByteArray::number(value) != field)
        return std::nullopt;
    return value;
}

// A name a listing of photos could have given: a single component with a JPEG extension.
bool PhotoName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > kMaxNameBytes || name.contains('/') || name.contains('\0'))
        return false;
#ifdef _WIN32
    if (name.contains('\\'))
        return false;
#endif
    return HasJpegExtension(QString::fromUtf8(name));
}

int LongSide(PixelSize s)
{
    return std::max(s.width, s.height);
}

// A folder a walk of the photo folder could have made an album of: a single component,
// not hidden.
bool AlbumFolderName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > kMaxNameBytes || name.startsWith('.') || name.contains('/') ||
        name.contains('\0'))
        return false;
#ifdef _WIN32
    if (name.contains('\\'))
        return false;
#endif
    return true;
}

bool PlausibleAlbum(const ManifestEntry& e)
{
    if (e.albumFolders.size() != e.albumOutputs.size())
        return false;
    for (std::size_t i = 0; i < e.albumFolders.size(); ++i)
        if (!AlbumFolderName(e.albumFolders[i]) || !IsAlbumOutputNameOf(e.albumFolders[i], e.albumOutputs[i]))
            return false;
    return true;
}

// Entries of the older formats had no 2× images: theirs are the 1× sizes again.
bool Plausible(const ManifestEntry& e, bool twoX)
{
    return PhotoName(e.diskName) && IsOutputNameOf(e.diskName, e.output) && PlausibleAlbum(e) &&
           PlausibleSizes(e.thumbnail, e.thumbSide, e.copy, e.copySide) &&
           (!twoX || (PlausibleSizes(e.thumbnail2x, 2 * e.thumbSide, e.copy2x, 2 * e.copySide) &&
                      LongSide(e.thumbnail2x) >= LongSide(e.thumbnail) && LongSide(e.copy2x) >= LongSide(e.copy))) &&
           (e.caption.isEmpty() || IsCaption(e.caption)) && (e.taken.isEmpty() || IsTakenTime(e.taken));
}

std::optional<PixelSize> Size(const QByteArray& width, const QByteArray& height)
{
    const auto w = Number(width, 1, kMaxSide);
    const auto h = Number(height, 1, kMaxSide);
    if (!w || !h)
        return std::nullopt;
    return PixelSize{static_cast<int>(*w), static_cast<int>(*h)};
}

// Text as UTF-8 in hex: only what reads back as the same text.
std::optional<QString> HexText(const QByteArray& field)
{
    const auto bytes = Hex(field);
    if (!bytes)
        return std::nullopt;
    QString text = QString::fromUtf8(*bytes);
    if (text.toUtf8() != *bytes)
        return std::nullopt;
    return text;
}

// The photo's size and time, then the four sides of the images: six fields from f.
bool ReadSizes(const QByteArray* f, ManifestEntry& e)
{
    const auto size = Number(f[0], 0, std::numeric_limits<qint64>::max());
    const auto mtime = Number(f[1], std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    const auto tw = Number(f[2], 1, kMaxSide);
    const auto th = Number(f[3], 1, kMaxSide);
    const auto cw = Number(f[4], 1, kMaxSide);
    const auto ch = Number(f[5], 1, kMaxSide);
    if (!size || !mtime || !tw || !th || !cw || !ch)
        return false;
    e.source = {*size, *mtime};
    e.thumbnail = {static_cast<int>(*tw), static_cast<int>(*th)};
    e.copy = {static_cast<int>(*cw), static_cast<int>(*ch)};
    e.thumbnail2x = e.thumbnail;
    e.copy2x = e.copy;
    return true;
}

// The 2× sizes, caption and time taken: six fields from f.
bool ReadAdditions(const QByteArray* f, ManifestEntry& e)
{
    const auto thumbnail2x = Size(f[0], f[1]);
    const auto copy2x = Size(f[2], f[3]);
    const auto caption = HexText(f[4]);
    const auto taken = HexText(f[5]);
    if (!thumbnail2x || !copy2x || !caption || !taken)
        return false;
    e.thumbnail2x = *thumbnail2x;
    e.copy2x = *copy2x;
    e.caption = *caption;
    e.taken = *taken;
    return true;
}

// An album's path: names joined by '/', in hex; empty for the top.
std::optional<QList<QByteArray>> HexPath(const QByteArray& field)
{
    const auto bytes = Hex(field);
    if (!bytes)
        return std::nullopt;
    if (bytes->isEmpty())
        return QList<QByteArray>();
    return bytes->split('/');
}

bool ReadAlbum(const QByteArray& folders, const QByteArray& outputs, ManifestEntry& e)
{
    const auto disk = HexPath(folders);
    const auto out = HexPath(outputs);
    if (!disk || !out || disk->size() != out->size())
        return false;
    for (qsizetype i = 0; i < disk->size(); ++i) {
        const QString output = QString::fromUtf8((*out)[i]);
        if (output.toUtf8() != (*out)[i])
            return false;
        e.albumFolders.push_back((*disk)[i]);
        e.albumOutputs.push_back(output);
    }
    return true;
}

QByteArray JoinedHex(const std::vector<QByteArray>& names)
{
    QByteArray joined;
    for (const QByteArray& name : names)
        joined += (joined.isEmpty() ? QByteArray() : QByteArray("/")) + name;
    return joined.toHex();
}

Manifest ParseCurrent(const QList<QByteArray>& lines, qsizetype fields)
{
    Manifest manifest;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        if (f.size() != fields)
            continue;
        const auto disk = Hex(f[0]);
        const auto output = Hex(f[1]);
        const auto format = Number(f[2], 0, 1 << 30);
        const auto thumbSide = Number(f[3], 1, kMaxSide);
        const auto copySide = Number(f[4], 1, kMaxSide);
        ManifestEntry e;
        if (!disk || !output || !format || !thumbSide || !copySide || !ReadSizes(f.constData() + 5, e) ||
            (fields >= kFieldsV3 && !ReadAdditions(f.constData() + 11, e)) ||
            (fields == kFields && !ReadAlbum(f[17], f[18], e)))
            continue;
        e.diskName = *disk;
        e.output = QString::fromUtf8(*output);
        e.imageFormat = static_cast<int>(*format);
        e.thumbSide = static_cast<int>(*thumbSide);
        e.copySide = static_cast<int>(*copySide);
        if (e.output.toUtf8() == *output && Plausible(e, fields >= kFieldsV3))
            manifest.push_back(std::move(e));
    }
    return manifest;
}

Manifest ParseV1(const QList<QByteArray>& lines)
{
    if (lines.size() < 2)
        return {};
    const QList<QByteArray> images = lines[1].split(' ');
    if (images.size() != 4 || images[0] != "images")
        return {};
    const auto format = Number(images[1], 0, 1 << 30);
    const auto thumbSide = Number(images[2], 1, kMaxSide);
    const auto copySide = Number(images[3], 1, kMaxSide);
    if (!format || !thumbSide || !copySide)
        return {};
    Manifest manifest;
    PhotoList photos;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        if (f.size() != kFieldsV1)
            continue;
        ManifestEntry e;
        const auto disk = Hex(f[0]);
        if (!disk || !PhotoName(*disk) || !ReadSizes(f.constData() + 1, e))
            continue;
        e.diskName = *disk;
        e.imageFormat = static_cast<int>(*format);
        e.thumbSide = static_cast<int>(*thumbSide);
        e.copySide = static_cast<int>(*copySide);
        const DiskName name = EncodeName(QString::fromUtf8(*disk));
        photos.push_back({DecodeName(name), name});
        manifest.push_back(std::move(e));
    }
    // That build named the outputs from the list it wrote down, as OutputNames still does.
    const std::vector<QString> names = OutputNames(photos);
    for (std::size_t i = 0; i < manifest.size(); ++i)
        manifest[i].output = names[i];
    std::erase_if(manifest, [](const ManifestEntry& e) { return !Plausible(e, false); });
    return manifest;
}

} // namespace

bool PlausibleSizes(PixelSize thumbnail, int thumbSide, PixelSize copy, int copySide)
{
    if (std::min({thumbnail.width, thumbnail.height, copy.width, copy.height}) < 1 || LongSide(thumbnail) > thumbSide ||
        LongSide(copy) > copySide || thumbSide < 1 || copySide < 1)
        return false;
    if (thumbSide == copySide)
        return thumbnail == copy;
    // The smaller image is the larger one scaled down: exactly when the larger is the
    // photo itself (below its side), else to within the truncation of each.
    const bool thumbSmaller = thumbSide < copySide;
    const PixelSize small = thumbSmaller ? thumbnail : copy;
    const PixelSize large = thumbSmaller ? copy : thumbnail;
    const int largeSide = thumbSmaller ? copySide : thumbSide;
    const PixelSize expected = GallerySize(large, thumbSmaller ? thumbSide : copySide);
    if (LongSide(large) < largeSide)
        return small == expected;
    return std::abs(small.width - expected.width) <= 1 && std::abs(small.height - expected.height) <= 1;
}

bool ClaimsFolder(const QByteArray& marker)
{
    return Starts(marker, kHeader) || Starts(marker, kHeaderV3) || Starts(marker, kHeaderV2) ||
           Starts(marker, kHeaderV1);
}

Manifest ParseManifest(const QByteArray& marker)
{
    const QList<QByteArray> lines = marker.split('\n');
    Manifest manifest;
    if (Starts(marker, kHeader))
        manifest = ParseCurrent(lines, kFields);
    else if (Starts(marker, kHeaderV3))
        manifest = ParseCurrent(lines, kFieldsV3);
    else if (Starts(marker, kHeaderV2))
        manifest = ParseCurrent(lines, kFieldsV2);
    else if (Starts(marker, kHeaderV1))
        manifest = ParseV1(lines);
    QSet<QString> outputs;
    std::erase_if(manifest, [&](const ManifestEntry& e) {
        const QString key = OutputKey(e.albumOutputs, e.output);
        if (outputs.contains(key))
            return true;
        outputs.insert(key);
        return false;
    });
    return manifest;
}

QByteArray FormatManifest(const Manifest& manifest)
{
    const bool albums =
        std::any_of(manifest.begin(), manifest.end(), [](const ManifestEntry& e) { return !e.albumFolders.empty(); });
    QByteArray text = QByteArray(albums ? kHeader : kHeaderV3) + '\n';
    for (const ManifestEntry& e : manifest) {
        text += e.diskName.toHex() + ' ' + e.output.toUtf8().toHex() + ' ' + QByteArray::number(e.imageFormat) + ' ' +
                QByteArray::number(e.thumbSide) + ' ' + QByteArray::number(e.copySide) + ' ' +
                QByteArray::number(e.source.size) + ' ' + QByteArray::number(e.source.mtimeNs) + ' ' +
                QByteArray::number(e.thumbnail.width) + ' ' + QByteArray::number(e.thumbnail.height) + ' ' +
                QByteArray::number(e.copy.width) + ' ' + QByteArray::number(e.copy.height) + ' ' +
                QByteArray::number(e.thumbnail2x.width) + ' ' + QByteArray::number(e.thumbnail2x.height) + ' ' +
                QByteArray::number(e.copy2x.width) + ' ' + QByteArray::number(e.copy2x.height) + ' ' +
                e.caption.toUtf8().toHex() + ' ' + e.taken.toUtf8().toHex();
        if (albums) {
            std::vector<QByteArray> outputs;
            for (const QString& output : e.albumOutputs)
                outputs.push_back(output.toUtf8());
            text += ' ' + JoinedHex(e.albumFolders) + ' ' + JoinedHex(outputs);
        }
        text += '\n';
    }
    return text;
}

} // namespace tolvane
