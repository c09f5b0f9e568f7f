// Photos made at run time with libjpeg, and a reader of the markers of written files.
#pragma once

#include "decode/Jpeg.h"
#include "platform/Platform.h"

#include <QByteArray>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvane::test {

// Luma's factors over chroma's: 4:2:0 is 2 × 2, 4:4:0 is 1 × 2, 4:1:1 is 4 × 1.
enum class Sampling { S420, S422, S444, S440, S411 };

// One segment written right after the headers (libjpeg puts it before the frame
// header), or moved to just after the frame header.
struct Segment {
    int marker = 0; // JPEG_APP0 + n, JPEG_COM
    Bytes payload;
    bool afterFrameHeader = false;
};

struct JpegRecipe {
    int width = 48;
    int height = 32;
    int components = 3; // 1 gray; 3 RGB coded as YCbCr; 4 CMYK with Adobe's marker; 2 unknown
    bool ycck = false;  // four components coded as YCCK
    Sampling sampling = Sampling::S420;
    bool progressive = false;
    int scans = 0;              // one component, progressive: exactly this many scans (64 to 694)
    bool separateScans = false; // sequential, one scan per component, as some encoders write
    bool arithmetic = false;
    int restartInterval = 0; // in MCUs
    int quality = 95;
    Bytes iccProfile; // embedded by libjpeg, before the segments
    std::vector<Segment> segments;
    Bytes pixels; // width × height × components, rows top down; empty: Pattern()
};

// A busy, deterministic picture: neighbouring pixels differ, so sampling mistakes show.
Bytes Pattern(int width, int height, int components);

Bytes MakeJpeg(const JpegRecipe& recipe);

// The photo with its frame header claiming width × height: libjpeg decodes the data
// missing for that size as flat gray, so the decode does all the work of a photo that big.
Bytes ClaimingSize(Bytes jpeg, int width, int height);

// An APP1 segment holding EXIF data whose IFD0 has only the orientation tag.
Segment ExifOrientation(int orientation, bool bigEndian = true);

// An APP2 segment holding chunk `sequence` (from 1) of `count` of an ICC profile.
Segment IccChunk(std::span<const std::uint8_t> chunk, int sequence, int count);

// Decodes to RGB. With engineSettings, the decoder runs as the engine asks it to
// (float IDCT, fancy upsampling, block smoothing), so the engine's pixels can be
// compared with it exactly.
RgbImage DecodeRgb(std::span<const std::uint8_t> jpeg, bool engineSettings = false);

// Decodes with the engine's settings to the samples as stored: gray, RGB, or CMYK
// (YCCK included), without quantizing gray.
struct Samples {
    PixelSize size;
    int components = 0;
    bool adobe = false; // inks stored inverted
    Bytes pixels;
};
Samples DecodeSamples(std::span<const std::uint8_t> jpeg);

struct Marker {
    int code = 0;  // the byte after 0xFF
    Bytes payload; // without the length field; SOS: its header only
};

// Every marker in file order, restart markers inside the coded data included.
// Throws std::runtime_error when the file is not well formed.
std::vector<Marker> ParseMarkers(std::span<const std::uint8_t> jpeg);

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

Rgb PixelAt(const RgbImage& image, int x, int y);

// Paths as the system takes them (EncodeName): bytes on POSIX, UTF-16 on Windows.
Bytes ReadFile(const DiskName& path);
void WriteFile(const DiskName& path, std::span<const std::uint8_t> bytes);
void WriteFile(const DiskName& path, const std::string& text);

} // namespace tolvane::test
