// What the pruned inverse DCT proves about libjpeg-turbo before it writes into it: that
// the private controllers it reads are laid out as the verified releases lay them out
// (jpegint.h), that their methods are libjpeg's own code, and that libjpeg's IDCT gives
// exactly the samples of one of the two output stages emulated. The public side of
// the proofs is in PrunedIdct.h (IdctMethodSlots, DecompressMethodSlot, CalibrateIdct).
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include "decode/internal/PrunedIdctKernels.h"

#if TOLVANE_PRUNED_IDCT

#include <cstring>

namespace tolvane::detail::idct {

// The heads of libjpeg's private controllers, as jpegint.h 2.1.5 lays them out: struct
// jpeg_d_coef_controller (199-206), jpeg_entropy_decoder (239-246), jpeg_input_controller
// (180-189). Only read and written through memcpy, after the proofs.
struct CoefControllerHead {
    void (*startInputPass)(j_decompress_ptr);
    int (*consumeData)(j_decompress_ptr);
    void (*startOutputPass)(j_decompress_ptr);
    DecompressMethod decompressData;
    void* coefArrays; // null for the single-pass controller
};

using DecodeMcuMethod = boolean (*)(j_decompress_ptr, JBLOCKROW*);

struct EntropyDecoderHead {
    void (*startPass)(j_decompress_ptr);
    DecodeMcuMethod decodeMcu;
};

struct InputControllerHead {
    int (*consumeInput)(j_decompress_ptr);
    void (*resetInputController)(j_decompress_ptr);
    void (*startInputPass)(j_decompress_ptr);
    void (*finishInputPass)(j_decompress_ptr);
};

template <typename Head>
Head ReadHead(const void* at) noexcept
{
    Head head;
    std::memcpy(&head, at, sizeof(head));
    return head;
}

// An inverse DCT method libjpeg exports by name (its C ones); null when it does not.
InverseDctMethod Exported(const char* name);

// CalibrateIdct, with the lane width of the emulation chosen.
IdctStage Calibrate(j_decompress_ptr info, const jpeg_component_info& component, InverseDctMethod method, bool avx2);

} // namespace tolvane::detail::idct

#endif // TOLVANE_PRUNED_IDCT
