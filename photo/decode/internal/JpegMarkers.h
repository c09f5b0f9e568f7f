// The markers a decode reads, found in the photo's bytes instead of saved by libjpeg.
//
// libjpeg's saved markers live in its pools, which count against the memory a decode
// may take, and a file may carry hundreds of MiB of metadata (XMP, maker notes,
// previews) that nothing here reads. The source is the photo in memory, so a marker
// is kept as a span of those bytes: nothing is copied, nothing allocated.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <span>
#include <vector>

#include <jpeglib.h>

namespace tolvane {

// Filled by the marker reader while jpeg_read_header runs; trivially destructible, so
// it may live in a libjpeg session. Spans point into the photo's bytes.
struct JpegMarkers {
    static constexpr int kExifSegments = 4; // an orientation is looked for in the first few
    std::span<const std::uint8_t> exif[kExifSegments];
    int exifCount = 0;

    // The ICC profile's chunks by sequence number, checked as libjpeg's own reader checks
    // them: every chunk announces the same count, and each number from 1 to it comes once.
    std::span<const std::uint8_t> icc[256];
    bool iccSeen[256] = {};
    int iccCount = 0;
    bool iccBroken = false;

    bool inHeader = true; // later markers (between scans) are only skipped

    // The joined profile's size; 0 when it is missing, broken or over kMaxIccProfileBytes.
    std::size_t IccBytes() const;
    // The joined profile; empty as IccBytes() says. Throws EOutOfMemory.
    std::vector<std::uint8_t> JoinIcc() const;
};

// Has libjpeg hand APP1 and APP2 markers to `markers` (info->client_data) instead of
// saving them; every other marker it skips itself. The source must be jpeg_mem_src.
void ReadMarkersInto(jpeg_decompress_struct& info, JpegMarkers& markers);

// The scans a libjpeg decode of `jpeg` would read, counted from its markers alone
// (segments by their length, coded data up to the next marker that is neither stuffing
// nor a restart), stopping at the end of the image, or at `most` + 1. Costs a scan of
// the bytes for 0xFF, no decoding.
int CountScans(std::span<const std::uint8_t> jpeg, int most);

} // namespace tolvane
