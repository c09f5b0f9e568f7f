#include "gallery/GalleryMetadata.h"

#include <QDate>
#include <QStringList>
#include <QTime>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {
namespace {

// Exiv2 sees only the segments that hold what is read, each within the size a JPEG
// segment can have, and the Photoshop blocks that may hold IPTC within a few: however
// large or hostile the photo, its parsers get a bounded input.
constexpr std::size_t kMaxPhotoshopBytes = std::size_t{256} << 10;

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kPhotoshopHeader{"Photoshop 3.0\0", 14};

// What cameras write when nobody wrote anything; and a caption that only repeats the
// camera's make or model is no caption either.
constexpr const char16_t* kBoilerplate[] = {
    u"OLYMPUS DIGITAL CAMERA",
    u"SONY DSC",
    u"DIGITAL CAMERA",
    u"KODAK Digital Still Camera",
    u"MINOLTA DIGITAL CAMERA",
    u"KONICA MINOLTA DIGITAL CAMERA",
    u"SAMSUNG DIGITAL CAMERA",
    u"Exif_JPEG_PICTURE",
    u"LEAD Technologies Inc. V1.01",
    u"Default",
    u"DCIM",
};

struct Segments {
    std::span<const std::uint8_t> exif; // the TIFF structure after the header
    std::span<const std::uint8_t> xmp;  // the packet
    std::string photoshop;              // every APP13's Photoshop blocks, joined
};

bool StartsWith(std::span<const std::uint8_t> data, std::string_view header)
{
    return data.size() >= header.size() && std::equal(header.begin(), header.end(), data.begin(),
                                                      [](char a, auto b) { return static_cast<std::uint8_t>(a) == b; });
}

// The markers up to the first scan; a malformed one ends the walk with what was found.
Segments FindSegments(std::span<const std::uint8_t> jpeg)
{
    Segments found;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return found;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            break;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        const std::span<const std::uint8_t> data = jpeg.subspan(at + 4, length - 2);
        if (marker == 0xE1 && found.exif.empty() && StartsWith(data, kExifHeader))
            found.exif = data.subspan(kExifHeader.size());
        else if (marker == 0xE1 && found.xmp.empty() && StartsWith(data, kXmpHeader))
            found.xmp = data.subspan(kXmpHeader.size());
        else if (marker == 0xED && StartsWith(data, kPhotoshopHeader) &&
                 found.photoshop.size() + data.size() <= kMaxPhotoshopBytes)
            found.photoshop.append(reinterpret_cast<const char*>(data.data()) + kPhotoshopHeader.size(),
                                   data.size() - kPhotoshopHeader.size());
        at += 2 + length;
    }
    return found;
}

// Text as a person would read it on one line: controls and line breaks as spaces, runs
// of white space as one, trimmed, and cut at a length no caption needs.
QString OneLine(const QString& text)
{
    QString line;
    line.reserve(std::min(text.size(), kMaxCaptionChars));
    bool space = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        if (control || c.isSpace()) {
            space = !line.isEmpty();
            continue;
        }
        if (space)
            line += u' ';
        space = false;
        line += c;
        if (line.size() >= kMaxCaptionChars)
            break;
    }
    if (line.size() >= kMaxCaptionChars) {
        line.truncate(kMaxCaptionChars - 1);
        if (line.back().isHighSurrogate())
            line.chop(1);
        line += u'…';
    }
    return line;
}

// Bytes that claim to be text: up to the first NUL, and only if they are UTF-8.
std::optional<QString> Utf8(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString text = QString::fromUtf8(raw);
    if (text.toUtf8() != raw)
        return std::nullopt;
    return text;
}

// EXIF's UserComment: eight bytes naming the character set, then the text.
std::optional<QString> UserComment(std::string_view raw, Exiv2::ByteOrder order)
{
    const std::string_view code = raw.substr(0, 8);
    const std::string_view text = raw.size() > 8 ? raw.substr(8) : std::string_view();
    if (code == std::string_view("ASCII\0\0\0", 8) || code == std::string_view("\0\0\0\0\0\0\0\0", 8))
        return Utf8(text);
    if (code == std::string_view("UNICODE\0", 8)) {
        std::u16string units;
        bool big = order == Exiv2::bigEndian;
        std::size_t at = 0;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        if (text.size() >= 2 && (byte(0) << 8 | byte(1)) == 0xFEFF) {
            big = true;
            at = 2;
        } else if (text.size() >= 2 && (byte(1) << 8 | byte(0)) == 0xFEFF) {
            big = false;
            at = 2;
        }
        for (; at + 1 < text.size(); at += 2) {
            const auto a = static_cast<unsigned char>(text[at]);
            const auto b = static_cast<unsigned char>(text[at + 1]);
            const char16_t unit = big ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
            if (unit == 0)
                break;
            units += unit;
        }
        QString decoded = QString::fromStdU16String(units);
        if (!decoded.isValidUtf16()) // an unpaired surrogate: no text
            return std::nullopt;
        return decoded;
    }
    if (code == std::string_view("JIS\0\0\0\0\0", 8))
        return std::nullopt; // no decoder for it on every system the gallery is built on
    return Utf8(raw);
}

// The raw bytes of a value as read, without any conversion Exiv2 would make.
std::string RawText(const Exiv2::Value& value)
{
    if (const auto* text = dynamic_cast<const Exiv2::StringValueBase*>(&value))
        return text->value_;
    return value.toString();
}

std::optional<QString> LangAlt(const Exiv2::XmpData& xmp, const char* key)
{
    const auto found = xmp.findKey(Exiv2::XmpKey(key));
    if (found == xmp.end())
        return std::nullopt;
    if (const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*>(&found->value())) {
        if (alternatives->value_.empty())
            return std::nullopt;
        const auto standard = alternatives->value_.find("x-default");
        return Utf8(standard != alternatives->value_.end() ? standard->second : alternatives->value_.begin()->second);
    }
    return Utf8(found->value().toString());
}

class Caption {
public:
    explicit Caption(const Exiv2::ExifData& exif)
    {
        for (const char* key : {"Exif.Image.Make", "Exif.Image.Model"}) {
            const auto found = exif.findKey(Exiv2::ExifKey(key));
            if (found != exif.end())
                if (const std::optional<QString> text = Utf8(RawText(found->value())))
                    camera_ << OneLine(*text);
        }
        if (camera_.size() == 2)
            camera_ << camera_[0] + u' ' + camera_[1];
    }

    // Takes the text when none was taken before and it says something.
    void Offer(const std::optional<QString>& text)
    {
        if (!text_.isEmpty() || !text)
            return;
        const QString line = OneLine(*text);
        if (line.isEmpty() || camera_.contains(line, Qt::CaseInsensitive))
            return;
        for (const char16_t* boilerplate : kBoilerplate)
            if (line.compare(QString::fromUtf16(boilerplate), Qt::CaseInsensitive) == 0)
                return;
        text_ = line;
    }

    const QString& text() const { return text_; }

private:
    QStringList camera_;
    QString text_;
};

std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY:MM:DD HH:MM:SS" and "+HH:MM" as EXIF writes them; a date that is no date (a
// camera whose clock was never set writes zeros or blanks) is none.
QString TakenTime(std::string_view stamp, std::string_view offset)
{
    stamp = stamp.substr(0, stamp.find('\0'));
    if (stamp.size() != 19 || stamp[4] != ':' || stamp[7] != ':' || stamp[10] != ' ' || stamp[13] != ':' ||
        stamp[16] != ':')
        return {};
    const auto year = Digits(stamp, 0, 4);
    const auto month = Digits(stamp, 5, 2);
    const auto day = Digits(stamp, 8, 2);
    const auto hour = Digits(stamp, 11, 2);
    const auto minute = Digits(stamp, 14, 2);
    const auto second = Digits(stamp, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *year < 1800 ||
        !QDate::isValid(*year, *month, *day) || !QTime::isValid(*hour, *minute, *second))
        return {};
    QString taken = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", *year, *month, *day, *hour, *minute, *second);
    offset = offset.substr(0, offset.find('\0'));
    if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':') {
        const auto hours = Digits(offset, 1, 2);
        const auto minutes = Digits(offset, 4, 2);
        if (hours && minutes && *hours <= 14 && *minutes <= 59)
            taken += QString::asprintf("%c%02d:%02d", offset[0], *hours, *minutes);
    }
    return taken;
}

std::string ExifText(const Exiv2::ExifData& exif, const Exiv2::ExifKey& key)
{
    const auto found = exif.findKey(key);
    return found == exif.end() ? std::string() : RawText(found->value());
}

// Exiv2 keeps process-wide state (its XMP toolkit, the namespaces it has seen, its log
// level), so it is set up once and used by one thread at a time; a photo's metadata
// takes a fraction of a millisecond next to its decode.
std::mutex& ExivLock()
{
    static std::mutex lock;
    return lock;
}

PhotoMetadata Read(const Segments& segments)
{
    static const bool ready = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return Exiv2::XmpParser::initialize();
    }();
    if (!ready)
        return {};

    Exiv2::ExifData exif;
    Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
    if (!segments.exif.empty()) {
        try {
            order = Exiv2::ExifParser::decode(exif, segments.exif.data(), static_cast<uint32_t>(segments.exif.size()));
        } catch (...) {
            exif.clear();
        }
    }
    Exiv2::XmpData xmp;
    if (!segments.xmp.empty()) {
        try {
            if (Exiv2::XmpParser::decode(
                    xmp, std::string(reinterpret_cast<const char*>(segments.xmp.data()), segments.xmp.size())) != 0)
                xmp.clear();
        } catch (...) {
            xmp.clear();
        }
    }
    Exiv2::IptcData iptc;
    if (!segments.photoshop.empty()) {
        try {
            // As Exiv2 reads a JPEG file: every IPTC block of the Photoshop data, joined.
            const auto* data = reinterpret_cast<const Exiv2::byte*>(segments.photoshop.data());
            const Exiv2::byte* end = data + segments.photoshop.size();
            std::string joined;
            const Exiv2::byte* at = data;
            const Exiv2::byte* record = nullptr;
            uint32_t header = 0;
            uint32_t length = 0;
            // Within kMaxPhotoshopBytes: the rest always fits a long.
            while (at < end &&
                   Exiv2::Photoshop::locateIptcIrb(at, static_cast<long>(end - at), &record, &header, &length) == 0) {
                if (record + header + length > end)
                    break;
                joined.append(reinterpret_cast<const char*>(record + header), length);
                at = record + header + length + (length & 1);
            }
            if (!joined.empty() && Exiv2::IptcParser::decode(iptc, reinterpret_cast<const Exiv2::byte*>(joined.data()),
                                                             static_cast<uint32_t>(joined.size())) != 0)
                iptc.clear();
        } catch (...) {
            iptc.clear();
        }
    }

    PhotoMetadata metadata;
    Caption caption(exif);
    caption.Offer(LangAlt(xmp, "Xmp.dc.title"));
    caption.Offer(LangAlt(xmp, "Xmp.dc.description"));
    const auto iptcCaption = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
    if (iptcCaption != iptc.end())
        caption.Offer(Utf8(RawText(iptcCaption->value())));
    if (const std::string description = ExifText(exif, Exiv2::ExifKey("Exif.Image.ImageDescription"));
        !description.empty())
        caption.Offer(Utf8(description));
    if (const std::string comment = ExifText(exif, Exiv2::ExifKey("Exif.Photo.UserComment")); !comment.empty())
        caption.Offer(UserComment(comment, order));
    metadata.caption = caption.text();
    metadata.taken = TakenTime(ExifText(exif, Exiv2::ExifKey("Exif.Photo.DateTimeOriginal")),
                               ExifText(exif, Exiv2::ExifKey(0x9011, "Photo")));
    return metadata;
}

} // namespace

PhotoMetadata ReadPhotoMetadata(std::span<const std::uint8_t> jpeg) noexcept
{
    try {
        const Segments segments = FindSegments(jpeg);
        if (segments.exif.empty() && segments.xmp.empty() && segments.photoshop.empty())
            return {};
        const std::lock_guard lock(ExivLock());
        return Read(segments);
    } catch (...) {
        return {}; // metadata never costs a photo its place
    }
}

bool IsCaption(const QString& text)
{
    return !text.isEmpty() && OneLine(text) == text && text.isValidUtf16();
}

bool IsTakenTime(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    if (text.size() != 19 && text.size() != 25)
        return false;
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::string stamp(view.substr(0, 19));
    std::replace(stamp.begin(), stamp.begin() + 10, '-', ':');
    if (stamp[10] != 'T')
        return false;
    stamp[10] = ' ';
    return TakenTime(stamp, view.size() == 25 ? view.substr(19) : std::string_view()) == text;
}

} // namespace tolvane
