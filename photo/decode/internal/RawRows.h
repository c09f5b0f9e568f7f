// The raw route: libjpeg stops after the inverse DCT.
//
// Upsampling and colour conversion touch every pixel of the photo, though at most a
// few percent of them are ever sampled. With raw output libjpeg hands over the
// component planes as the inverse DCT left them, and only the sampled pixels are
// upsampled and converted here, with libjpeg-turbo's own arithmetic (jdsample.c,
// jdcolor.c), so the bytes are exactly those of its full decode. A test and the
// fuzzer compare the two.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include "decode/DecodeOptions.h"

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>

namespace tolvane::detail {

class PrunedIdct;
struct RowScatter;
struct SamplingPlan;

class RawRoute {
public:
    // The route for this photo (after jpeg_calc_output_dimensions), or nothing when
    // libjpeg would do something this code does not reproduce, or, for Auto, when
    // skipping rows costs less. PrunedIdct, and Auto where it pays, also replace
    // libjpeg's inverse DCT by the pruned one when its guards allow.
    static std::optional<RawRoute> For(const jpeg_decompress_struct& info, const SamplingPlan& plan, RowPath path);

    RawRoute(RawRoute&&) noexcept;
    RawRoute& operator=(RawRoute&&) noexcept;
    ~RawRoute();

    // Allocates the planes and tables the plan needs. Throws EOutOfMemory. Once,
    // before Read and outside the libjpeg guard.
    void Prepare(const SamplingPlan& plan);

    // Reads iMCU rows until the last sampled row is converted. Runs inside the guard.
    // The pruned inverse DCT, when planned, takes libjpeg's place first.
    void Read(jpeg_decompress_struct& info, const RowScatter& scatter) noexcept;

private:
    struct Layout;
    explicit RawRoute(std::unique_ptr<Layout> layout);

    std::unique_ptr<Layout> layout_;
    std::unique_ptr<PrunedIdct> idct_;  // when planned
    std::vector<JSAMPLE> samples_;      // three iMCU rows of each component's planes
    std::vector<JSAMPROW> rows_;        // their row pointers
    std::vector<int> columns_;          // per component: sampled pixels' samples and neighbours
    std::vector<int> values_;           // one row's upsampled components, for the general case
    std::vector<std::uint8_t> compact_; // one row of sampled pixels, for the general case
    std::vector<int> identity_;         // pixel j of a compact row is at j
};

} // namespace tolvane::detail
