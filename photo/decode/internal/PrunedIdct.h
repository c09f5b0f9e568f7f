// The raw route's inverse DCT, pruned to the sample rows the sampling reads.
//
// At the larger sizes every 8 × 8 block holds a sampled pixel, yet only one or two of
// its rows and columns are ever read. libjpeg-turbo's float inverse DCT computes all 64
// samples; this one runs the full column pass (every output row depends on every
// coefficient row) but the row pass only for the rows read, in blocks whose columns are
// read at all, with exactly libjpeg-turbo's single-precision operations in the same
// order, so the samples it writes are those libjpeg would write.
//
// It takes libjpeg's place by overwriting the row method of libjpeg's coefficient
// controller (which otherwise zeroes, decodes and inverse-transforms every block through
// a call per block), structures private to the library (jpegint.h is not installed): a
// deliberate dependency on libjpeg-turbo's layout, guarded three ways. The release must
// be one whose layout and arithmetic were checked; the controllers must prove to hold
// libjpeg's own single-pass methods and float IDCT before anything is called or
// written; and libjpeg's IDCT must give, on crafted and random blocks, exactly the bytes
// of one of the two output stages emulated here (its SSE2 one or its C one), and not
// those of the other. Any doubt leaves libjpeg in charge.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include "decode/internal/LibjpegVersions.h"

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <vector>

#include <jpeglib.h>

namespace tolvane::detail {

// True when this build can prune at all: a verified libjpeg-turbo, on SSE2, on a system
// whose loaded objects can be told apart (not Windows).
bool PrunedIdctBuilt();

using InverseDctMethod = void (*)(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);

// The two output stages of libjpeg-turbo's float IDCT, by what they do to a value. They
// differ on up to a few percent of the samples of a photo.
enum class IdctStage {
    None,
    SaturatingPack, // its SSE2 code: value / 8 rounded half to even, packed with saturation
    RangeTable,     // its C code: value + 128.5 truncated, wrapped through the range table
};

// Runs method (libjpeg's) on crafted blocks, one of which tells the two stages apart,
// and on random blocks with the component's own multipliers, next to both emulations.
// The stage that alone matches every sample, else None.
IdctStage CalibrateIdct(j_decompress_ptr info, const jpeg_component_info& component, InverseDctMethod method);

// The inverse_DCT slots of libjpeg's IDCT controller for this started decompression,
// once proven to hold libjpeg's float IDCT (PrunedIdctProofs.cpp); null otherwise.
// Nothing is called or written before that proof.
InverseDctMethod* IdctMethodSlots(j_decompress_ptr info);

using DecompressMethod = int (*)(j_decompress_ptr, JSAMPIMAGE);

// The row method slot of libjpeg's coefficient controller, once proven to be the
// single-pass controller of a single interleaved scan that nothing has been read from;
// null otherwise. Nothing is called or written before that proof.
DecompressMethod* DecompressMethodSlot(j_decompress_ptr info);

// The pruned IDCT runs eight lanes wide where the processor has AVX2, four (SSE2)
// elsewhere. Tests turn AVX2 off to check the four-lane code on such a processor too;
// a decode reads the setting once, when the pruned IDCT takes libjpeg's place.
bool IdctAvx2Available();
void AllowIdctAvx2(bool allowed);

// Which IDCT this thread's last pruned raw decode ran, for the tests.
enum class IdctRoute { NotTried, Libjpeg, PrunedSaturatingPack, PrunedRangeTable };
IdctRoute LastIdctRoute();

// What the sampling reads of one component: per sample row and column, whether it is read.
struct IdctComponent {
    std::vector<std::uint8_t> rowsRead;
    std::vector<std::uint8_t> columnsRead;
};

class PrunedIdct {
public:
    // Per component; allocates, so outside the libjpeg guard. Throws EOutOfMemory.
    explicit PrunedIdct(const std::vector<IdctComponent>& components);
    ~PrunedIdct();
    PrunedIdct(const PrunedIdct&) = delete;
    PrunedIdct& operator=(const PrunedIdct&) = delete;

    // After jpeg_start_decompress, before the first jpeg_read_raw_data, inside the
    // guard: checks and calibrates, then takes libjpeg's place. False when libjpeg's
    // decoding stays as it is. Each jpeg_read_raw_data then returns the read samples of
    // its iMCU row written, and the others as they were.
    bool Install(jpeg_decompress_struct& info) noexcept;

    struct State;

private:
    State* state_;
};

} // namespace tolvane::detail
