// A photo's caption and time taken, from fields written by Exiv2 as cameras and photo
// managers write them, and from metadata no one should have written.

#include "gallery/GalleryMetadata.h"
#include "TestJpeg.h"
#include "TestMetadata.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

using test::Tags;

// Encodes the 32×24 JPEG once into a function-local static and returns a copy on each call, so
// every row tags its own copy of the same base image without encoding it again.
Bytes Plain()
{
    static const Bytes jpeg = test::MakeJpeg({.width = 32, .height = 24});
    return jpeg;
}

// Writes each UTF-16 code unit as two bytes, low byte first, so u"A" becomes 0x41 0x00. It works
// unit by unit, so a surrogate pair passes through as its two units.
std::string Utf16Le(const std::u16string& text)
{
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Each row names the tag families it sets and the caption expected. Together they show that an XMP
// title wins over the XMP description and IPTC wins over EXIF. They also show which fields are
// passed over as saying nothing, and how the text is trimmed and folded onto one line.
TEST(GalleryMetadata, TheCaptionIsTheFirstFieldThatSaysSomething)
{
    // UserComment's eight-byte charset header. The (pointer, length) constructor keeps the
    // embedded NULs, which a plain literal would end at.
    const std::string ascii("ASCII\0\0\0", 8);
    struct Row {
        const char* what;
        Tags tags;
        const char16_t* caption;
    };
    // A row whose expected caption is empty shows that nothing else stands in for the caption.
    // This covers camera make and model, blank or NUL-filled comments and undecoded JIS text.
    const Row rows[] = {
        {"every family: the XMP title",
         {.xmpTitle = "lang=x-default 港の夕暮れ",
          .xmpDescription = "lang=x-default desc",
          .iptcCaption = "iptc",
          .exifDescription = "exif",
          .userComment = ascii + "comment"},
         u"港の夕暮れ"},
        {"the XMP description without a title",
         {.xmpDescription = "lang=x-default 長い説明", .iptcCaption = "iptc", .exifDescription = "exif"},
         u"長い説明"},
        {"a title in one language only", {.xmpTitle = "lang=de-DE Hafen"}, u"Hafen"},
        {"IPTC before EXIF", {.iptcCaption = "Été à Kyōto", .exifDescription = "exif"}, u"Été à Kyōto"},
        {"a camera's boilerplate passed over",
         {.exifDescription = "OLYMPUS DIGITAL CAMERA         ", .userComment = ascii + "Harbour at dusk"},
         u"Harbour at dusk"},
        {"the camera's own name is no caption",
         {.exifDescription = "Canon EOS 5D", .make = "Canon", .model = "Canon EOS 5D"},
         u""},
        {"make and model together neither",
         {.exifDescription = "NIKON CORPORATION NIKON D750", .make = "NIKON CORPORATION", .model = "NIKON D750"},
         u""},
        {"UserComment in UTF-16", {.userComment = std::string("UNICODE\0", 8) + Utf16Le(u"夕焼け")}, u"夕焼け"},
        {"UserComment of blanks, as some cameras fill it", {.userComment = ascii + std::string(36, ' ')}, u""},
        {"UserComment of NULs", {.userComment = std::string(264, '\0')}, u""},
        {"UserComment in JIS, which is not decoded", {.userComment = std::string("JIS\0\0\0\0\0", 8) + "\x1b$B"}, u""},
        {"text that is no UTF-8 is passed over, not shown garbled",
         {.exifDescription = "caf\xe9", .userComment = ascii + "cafe"},
         u"cafe"},
        {"line breaks, tabs and controls make one line",
         {.xmpTitle = "lang=x-default   first line\n\tsecond\x01 line  "},
         u"first line second line"},
    };
    // Each row tags a fresh copy of Plain() and reads it back. SCOPED_TRACE puts the row's
    // description into any failure message.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ReadPhotoMetadata(test::WithTags(Plain(), row.tags)).caption, QString::fromUtf16(row.caption));
    }

    // A 5000-character IPTC caption comes back cut to exactly kMaxCaptionChars, with an ellipsis
    // as its last character. The cut text must still pass IsCaption.
    const QString longest = ReadPhotoMetadata(test::WithTags(Plain(), {.iptcCaption = std::string(5000, 'a')})).caption;
    EXPECT_EQ(longest.size(), kMaxCaptionChars);
    EXPECT_TRUE(longest.endsWith(u'…'));
    EXPECT_TRUE(IsCaption(longest));
    // IsCaption rejects a leading blank and an embedded line break, the same trimming and one-line
    // form that the rows expect from the reader.
    EXPECT_FALSE(IsCaption(QStringLiteral(" a")));
    EXPECT_FALSE(IsCaption(QStringLiteral("a\nb")));
}

// The input is EXIF's "YYYY:MM:DD HH:MM:SS" plus an optional offset, and the output is ISO 8601
// with a 'T'. The offset is kept only in the full ±HH:MM form, so "+9:00" is dropped. Feb 29 of
// 2023, an all-zero or blank clock, hour 24 and dashed separators all give an empty time.
TEST(GalleryMetadata, TheTimeTakenIsADateThatExists)
{
    struct Row {
        std::string taken, offset;
        const char* expected;
    };
    const Row rows[] = {
        {"2024:05:03 14:22:10", "+09:00", "2024-05-03T14:22:10+09:00"},
        {"2024:05:03 14:22:10", "-03:30", "2024-05-03T14:22:10-03:30"},
        {"2024:05:03 14:22:10", "", "2024-05-03T14:22:10"},
        {"2024:05:03 14:22:10", "+9:00", "2024-05-03T14:22:10"}, // an offset that is none
        {"2024:02:29 23:59:59", "", "2024-02-29T23:59:59"},
        {"2023:02:29 10:00:00", "", ""},
        {"0000:00:00 00:00:00", "", ""}, // a clock never set
        {"    :  :     :  :  ", "", ""},
        {"2024:05:03 24:00:00", "", ""},
        {"2024-05-03 14:22:10", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.taken + " " + row.offset);
        const QString taken =
            ReadPhotoMetadata(test::WithTags(Plain(), {.taken = row.taken, .offset = row.offset})).taken;
        EXPECT_EQ(taken, QString::fromLatin1(row.expected));
        // IsTakenTime must accept every non-empty result and reject the empty one, so the reader
        // and the validator agree on each row.
        EXPECT_EQ(IsTakenTime(taken), !taken.isEmpty());
    }
    // An offset without minutes and a month of 13 fail IsTakenTime even though the rest of each
    // string is well formed.
    EXPECT_FALSE(IsTakenTime(QStringLiteral("2024-05-03T14:22:10+09")));
    EXPECT_FALSE(IsTakenTime(QStringLiteral("2024-13-03T14:22:10")));
}

// Segments made by hand: what no library would write.
Bytes WithSegment(int marker, const std::string& payload, const Bytes& jpeg = Plain())
{
    // A segment's length field counts its own two bytes plus the payload. A 10-byte payload is
    // written as 0x00 0x0C. The payload must stay under 65534 bytes for the two length bytes to
    // hold it.
    const std::size_t length = payload.size() + 2;
    // Starts with SOI (FF D8), then the new segment's marker and its big-endian length. The
    // hand-made segment is therefore the first one after the start of image.
    std::string bytes{'\xFF',
                      '\xD8',
                      '\xFF',
                      static_cast<char>(marker),
                      static_cast<char>(length >> 8),
                      static_cast<char>(length & 0xFF)};
    bytes += payload;
    // Appends the base JPEG without its own two-byte SOI, so the result has a single start marker
    // and the hand-made segment comes before all of the base image's segments.
    bytes.append(reinterpret_cast<const char*>(jpeg.data()) + 2, jpeg.size() - 2);
    return Bytes(bytes.begin(), bytes.end());
}

// Each hostile segment goes ahead of a JPEG whose real caption sits in a different family. Reading
// must still return "still here". The last loop checks that inputs with nothing readable give a
// default PhotoMetadata.
TEST(GalleryMetadata, HostileMetadataIsNoCaptionAndCostsNothingElse)
{
    // Each before a good caption of another family, which must still be read.
    const Bytes described = test::WithTags(Plain(), {.exifDescription = "still here"});
    // `captioned` holds its caption in IPTC and backs the EXIF-garbage row. `described` holds it
    // in EXIF and backs the XMP and IPTC rows. The spoiled family therefore never holds the good
    // caption.
    const Bytes captioned = test::WithTags(Plain(), {.iptcCaption = "still here"});
    // 4000 bytes of filler that are the same on every run, each below 251, so a failure can be
    // replayed exactly.
    std::string garbage(4000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    // The XMP title is the entity c. By the declarations it expands to 8 × 10 × 10 = 800 'a's. The
    // row expects the EXIF caption instead, so a title built from entity references is never
    // taken.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li "
                               "xml:lang=\"x-default\">&c;</rdf:li></rdf:Alt></dc:title></rdf:Description>"
                               "</rdf:RDF></x:xmpmeta>";
    // The XMP namespace string with its terminating NUL, 28 characters plus one, which heads an
    // APP1 segment carrying XMP rather than EXIF.
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29);
    // "Photoshop 3.0" and its NUL, 14 bytes, head the APP13 segment (marker 0xED) that carries the
    // IPTC block.
    const std::string photoshop = std::string("Photoshop 3.0\0", 14);
    struct Row {
        const char* what;
        Bytes jpeg;
    };
    // 0xE1 is APP1, used for both EXIF and XMP. The "cut short" row keeps 200 characters from
    // offset 60, which ends the XML in the middle of its markup.
    const Row rows[] = {
        {"EXIF of garbage", WithSegment(0xE1, std::string("Exif\0\0", 6) + garbage, captioned)},
        {"XMP with entities", WithSegment(0xE1, xmp + laughs, described)},
        {"XMP cut short", WithSegment(0xE1, xmp + laughs.substr(60, 200), described)},
        {"XMP of garbage", WithSegment(0xE1, xmp + garbage, described)},
        {"an IPTC block longer than its segment",
         WithSegment(0xED, photoshop + std::string("8BIM\x04\x04\0\0\x7f\xff\xff\xff\x1c\x02\x78", 15), described)},
        {"IPTC of garbage",
         WithSegment(0xED, photoshop + std::string("8BIM\x04\x04\0\0\0\0\x0f\xa0", 12) + garbage, described)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ReadPhotoMetadata(row.jpeg).caption, QStringLiteral("still here"));
    }

    // Nothing to read at all: no photo, a segment that runs past the end, EXIF that is garbage.
    Bytes cut = WithSegment(0xE1, std::string("Exif\0\0", 6) + garbage);
    // Keeping only the first 40 bytes leaves the EXIF segment's declared length running past the
    // end of the file.
    cut.resize(40);
    // Four inputs: no bytes, a bare SOI, the truncated file, and a whole file whose only metadata
    // is garbage EXIF. Each must compare equal to a value-initialised PhotoMetadata.
    for (const Bytes& jpeg : {Bytes{}, Bytes{0xFF, 0xD8}, cut, WithSegment(0xE1, std::string("Exif\0\0", 6) + garbage)})
        EXPECT_EQ(ReadPhotoMetadata(jpeg), PhotoMetadata{});
}

} // namespace
} // namespace tolvane
