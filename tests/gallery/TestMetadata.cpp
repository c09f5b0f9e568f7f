/*
 * Writes chosen EXIF, IPTC and XMP fields into a JPEG held in memory with Exiv2 and returns the
 * rewritten bytes, and lists the byte patterns that the private fields leave in a file. WithTags
 * writes the fixed private values only when Tags::privateFields is set, and PrivateNeedles builds
 * its patterns from those same constants, so a test can search any output for them. The two
 * functions share only these constants.
 */
#include "TestMetadata.h"

#include <exiv2/exiv2.hpp>

#include <stdexcept>

namespace tolvane::test {
namespace {

// Three rationals in Exiv2's text form; PrivateNeedles rebuilds the same six numbers as raw 32-bit
// words, since EXIF stores them in binary.
constexpr const char* kLatitude = "35/1 39/1 2912/100";
constexpr const char* kXmpLatitude = "35,39.4853N";
constexpr const char* kSerial = "SN-4242-TOLVANE";
constexpr const char* kArtist = "Tolvane Tester";

} // namespace

Bytes WithTags(const Bytes& jpeg, const Tags& tags)
{
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    Exiv2::IptcData& iptc = image->iptcData();
    Exiv2::XmpData& xmp = image->xmpData();
    // An empty value is skipped, so the source's own field survives instead of being blanked.
    auto set = [](auto& data, const char* key, const std::string& value) {
        if (!value.empty())
            data[key] = value;
    };
    set(xmp, "Xmp.dc.title", tags.xmpTitle);
    set(xmp, "Xmp.dc.description", tags.xmpDescription);
    if (!tags.iptcCaption.empty()) {
        // The character set is written only together with a caption.
        iptc["Iptc.Envelope.CharacterSet"] = "\x1b%G"; // UTF-8
        iptc["Iptc.Application2.Caption"] = tags.iptcCaption;
    }
    set(exif, "Exif.Image.ImageDescription", tags.exifDescription);
    set(exif, "Exif.Image.Make", tags.make);
    set(exif, "Exif.Image.Model", tags.model);
    set(exif, "Exif.Photo.DateTimeOriginal", tags.taken);
    set(exif, "Exif.Photo.OffsetTimeOriginal", tags.offset);
    if (!tags.userComment.empty()) {
        // Undefined bytes as given, so any character set code can be written.
        Exiv2::DataValue comment(Exiv2::undefined);
        comment.read(reinterpret_cast<const Exiv2::byte*>(tags.userComment.data()),
                     static_cast<long>(tags.userComment.size()), Exiv2::littleEndian);
        // A DataValue holds the bytes unparsed, where assigning a string would let Exiv2 interpret
        // the text.
        exif.add(Exiv2::ExifKey("Exif.Photo.UserComment"), &comment);
    }
    if (tags.privateFields) {
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = kLatitude;
        xmp["Xmp.exif.GPSLatitude"] = kXmpLatitude;
        exif["Exif.Photo.BodySerialNumber"] = kSerial;
        exif["Exif.Image.Artist"] = kArtist;
    }
    // The metadata goes back into the same in-memory io, which is then reopened to read out the
    // whole new file.
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0)
        throw std::runtime_error("Exiv2 cannot read back what it wrote");
    const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
    io.close();
    return Bytes(written.pData_, written.pData_ + written.size_);
}

std::vector<QByteArray> PrivateNeedles()
{
    std::vector<QByteArray> needles{kXmpLatitude, kSerial, kArtist};
    // Both byte orders, since an EXIF block may be either; for 2912, little-endian gives 60 0B 00
    // 00 and big-endian gives 00 00 0B 60.
    for (const bool big : {false, true}) {
        QByteArray rationals;
        for (const std::uint32_t value : {35U, 1U, 39U, 1U, 2912U, 100U})
            for (int i = 0; i < 4; ++i)
                rationals += static_cast<char>(value >> (big ? 24 - 8 * i : 8 * i));
        needles.push_back(rationals);
    }
    return needles;
}

} // namespace tolvane::test
