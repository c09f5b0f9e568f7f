// Decoding a photo into its new size and encoding the result, on libjpeg-turbo.
// Pure functions of bytes: safe to run on several threads at once.
#pragma once

#include "MemoryBudget.h"
#include "SizeRule.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

namespace tolvane {

using Bytes = std::vector<std::uint8_t>;

class ColourTransforms;

// 24-bit RGB, rows top down, no padding.
struct RgbImage {
    PixelSize size;
    Bytes pixels;
};

// How the rows of a photo are got out of libjpeg. Every way gives the same pixels;
// only the work differs.
enum class RowPath {
    Auto,     // whichever costs least for this photo and size
    EveryRow, // every row through libjpeg's upsampling and colour conversion
    SkipRows, // as EveryRow, but rows no target pixel samples are skipped: no colour
              // conversion, and no inverse DCT for whole block rows without them
    RawRows,  // libjpeg stops after the inverse DCT; only the sampled pixels are
              // upsampled and converted, exactly as libjpeg would. YCbCr photos only:
              // others take SkipRows
    PrunedIdct, // as RawRows, with the inverse DCT itself pruned to the samples read, for
                // 8-bit sequential photos where libjpeg's is proven to be the one emulated;
                // elsewhere libjpeg's inverse DCT stays
};

// How one photo is decoded. What a run shares between its photos (its cancel flag, its
// memory budget, its colour transforms) reaches the decode through here.
struct DecodeOptions {
    RowPath rows = RowPath::Auto;
    const std::atomic<bool>* cancel = nullptr; // set: the decode stops, throwing DecodeCancelled
    MemoryBudget* memory = nullptr; // shared by a run; none: each photo may take up to 2 GiB
    // What the photo already holds of `memory` (its file's bytes): the decode adds its
    // own need to it. None: the decode reserves on its own.
    MemoryBudget::Reservation* held = nullptr;
    // Where the conversions of embedded colour profiles to sRGB are kept, so that each
    // is built once for all photos; null: built for this photo alone.
    ColourTransforms* colours = nullptr;
};

// A decode stopped by DecodeOptions::cancel. No failure: the photo was not refused.
class DecodeCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "decode cancelled"; }
};

// A photo of more scans than this is refused (EOutOfResources) before it is decoded:
// each scan is read over the whole picture, so a small file of thousands of scans
// would keep a core busy for hours.
inline constexpr int kMaxScans = 500;

// What the header says, before any decoding.
struct JpegHeader {
    int width = 0;       // as stored
    int height = 0;
    int components = 0;
    bool progressive = false;
    int orientation = 1; // EXIF orientation, 1 to 8
};

// Throws EJPEG for anything that is not a JPEG header libjpeg accepts.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> jpeg);

// Decodes the photo, turned upright by its EXIF orientation, samples it onto
// longSide × (proportional) pixels by nearest neighbour and brings the samples to sRGB
// when its embedded colour profile describes another colour space. Throws EJPEG,
// EOutOfMemory, EOutOfResources (also past kMaxScans), DecodeCancelled; an empty input
// throws EDivByZero. Damaged coded data and broken profiles are no failure. With a
// memory budget, waits until the budget holds what the photo's header says its decode
// needs, its embedded profile included.
RgbImage DecodeScaled(std::span<const std::uint8_t> jpeg, int longSide, const DecodeOptions& options = {});

// Baseline JPEG, quality 90, float DCT, YCbCr 4:2:0, JFIF 1.01, standard Huffman tables,
// no other markers. Throws EStreamError when the output buffer cannot grow.
Bytes EncodeJpeg(const RgbImage& image);

// DecodeScaled, then EncodeJpeg: the new content of one photo.
Bytes RenderPhoto(std::span<const std::uint8_t> jpeg, int longSide, const DecodeOptions& options = {});

} // namespace tolvane
