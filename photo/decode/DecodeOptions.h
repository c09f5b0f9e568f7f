// How one photo is decoded, and what a run shares between its decodes.
#pragma once

#include <atomic>
#include <exception>

namespace tolvane {

class ColourTransforms;
class MemoryBudget;
class MemoryReservation;

// How the rows of a photo are got out of libjpeg. Every way gives the same pixels;
// only the work differs.
enum class RowPath {
    Auto,       // whichever costs least for this photo and size
    EveryRow,   // every row through libjpeg's upsampling and colour conversion
    SkipRows,   // as EveryRow, but rows no target pixel samples are skipped: no colour
                // conversion, and no inverse DCT for whole block rows without them
    RawRows,    // libjpeg stops after the inverse DCT; only the sampled pixels are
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
    MemoryBudget* memory = nullptr;            // shared by a run; none: each photo may take up to 2 GiB
    // What the photo already holds of `memory` (its file's bytes): the decode adds its
    // own need to it. None: the decode reserves on its own.
    MemoryReservation* held = nullptr;
    // Where the conversions of embedded colour profiles to sRGB are kept, so that each
    // is built once for all photos; null: built for this photo alone.
    ColourTransforms* colours = nullptr;
};

// A decode (or its wait for memory) stopped by DecodeOptions::cancel. No failure: the
// photo was not refused.
class DecodeCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "decode cancelled"; }
};

// A photo of more scans than this is refused (EOutOfResources) before it is decoded:
// each scan is read over the whole picture, so a small file of thousands of scans
// would keep a core busy for hours.
inline constexpr int kMaxScans = 500;

} // namespace tolvane
