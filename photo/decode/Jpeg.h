// Decoding a photo into its new size and encoding the result, on libjpeg-turbo.
// Pure functions of bytes: safe to run on several threads at once.
#pragma once

#include "decode/DecodeOptions.h"
#include "decode/SizeRule.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tolvane {

using Bytes = std::vector<std::uint8_t>;

// 24-bit RGB, rows top down, no padding.
struct RgbImage {
    PixelSize size;
    Bytes pixels;
};

// What the header says, before any decoding.
struct JpegHeader {
    int width = 0; // as stored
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
