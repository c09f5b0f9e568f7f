#include "decode/Jpeg.h"

#include "Errors.h"
#include "colour/Colour.h"
#include "decode/MemoryBudget.h"
#include "decode/internal/Allocate.h"
#include "decode/internal/DecodeSession.h"
#include "decode/internal/JpegGuard.h"
#include "decode/internal/RawRows.h"
#include "decode/internal/Sampling.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <jerror.h>

namespace tolvane {
namespace {

using detail::Allocate;
using detail::DecodeSession;
using detail::MakePlan;
using detail::PixelKind;
using detail::RowScatter;
using detail::SamplingPlan;

// Reads the stored rows top down, skipping those no target line samples (when
// allowed), and scatters the rest. Runs inside the libjpeg guard.
void ReadSampledRows(jpeg_decompress_struct& info, const RowScatter& scatter, JSAMPLE* row, bool skip) noexcept
{
    const std::vector<int>& order = scatter.plan->linesByRow;
    const std::vector<int>& rowOfLine = scatter.plan->rowOfLine;
    std::size_t next = 0;
    JSAMPROW rows[1] = {row};
    while (info.output_scanline < info.output_height && next < order.size()) {
        const JDIMENSION wanted = static_cast<JDIMENSION>(rowOfLine[order[next]]);
        if (info.output_scanline < wanted) {
            // A skip that does not start on a row group boundary can leave libjpeg-turbo
            // returning rows from before the skip (its issue 915, still in 2.1.5), so
            // the rows up to the boundary are read instead.
            if (skip && info.output_scanline % static_cast<JDIMENSION>(info.max_v_samp_factor) == 0) {
                jpeg_skip_scanlines(&info, wanted - info.output_scanline);
                continue;
            }
            jpeg_read_scanlines(&info, rows, 1);
            continue;
        }
        jpeg_read_scanlines(&info, rows, 1);
        std::size_t last = next;
        while (last < order.size() && rowOfLine[order[last]] == static_cast<int>(wanted))
            ++last;
        scatter.Scatter(row, next, last);
        next = last;
    }
    // Rows below the last sampled one are never decoded: the session is aborted,
    // not finished, which libjpeg allows at any point.
}

// The destination: one buffer from malloc, doubled when full.
struct MemoryDestination {
    jpeg_destination_mgr pub;
    std::uint8_t* buffer;
    std::size_t capacity;
};

extern "C" void DestinationInit(j_compress_ptr info)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(info->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
}

extern "C" boolean DestinationGrow(j_compress_ptr info)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(info->dest);
    const std::size_t grown = dest->capacity * 2;
    auto* buffer = static_cast<std::uint8_t*>(std::realloc(dest->buffer, grown));
    if (buffer == nullptr) {
        reinterpret_cast<JpegError*>(info->err)->outputBufferFull = true;
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
    }
    dest->pub.next_output_byte = buffer + dest->capacity;
    dest->pub.free_in_buffer = grown - dest->capacity;
    dest->buffer = buffer;
    dest->capacity = grown;
    return TRUE;
}

extern "C" void DestinationTerm(j_compress_ptr) {}

// Owns one libjpeg compression object and its output buffer.
struct CompressSession {
    jpeg_compress_struct info{};
    JpegError error{};
    MemoryDestination dest{};
    CompressSession() = default;
    CompressSession(const CompressSession&) = delete;
    CompressSession& operator=(const CompressSession&) = delete;
    ~CompressSession()
    {
        jpeg_destroy_compress(&info);
        std::free(dest.buffer);
    }
};

class Compressor {
public:
    explicit Compressor(std::size_t initialCapacity)
    {
        InitJpegError(s_.error);
        s_.info.err = &s_.error.pub;
        s_.dest.buffer = static_cast<std::uint8_t*>(std::malloc(initialCapacity));
        if (s_.dest.buffer == nullptr)
            throw EStreamError();
        s_.dest.capacity = initialCapacity;
        s_.dest.pub.init_destination = DestinationInit;
        s_.dest.pub.empty_output_buffer = DestinationGrow;
        s_.dest.pub.term_destination = DestinationTerm;
        Check([&] {
            jpeg_create_compress(&s_.info);
            s_.info.dest = &s_.dest.pub;
        });
    }

    template <typename Fn>
    void Check(Fn&& fn)
    {
        if (!JpegGuarded(s_.error, std::forward<Fn>(fn)))
            detail::ThrowJpegFailure(s_.error);
    }

    jpeg_compress_struct& info() { return s_.info; }

    Bytes Output() const
    {
        const std::size_t used = s_.dest.capacity - s_.dest.pub.free_in_buffer;
        try {
            return Bytes(s_.dest.buffer, s_.dest.buffer + used);
        } catch (const std::bad_alloc&) {
            throw EStreamError();
        }
    }

private:
    CompressSession s_;
};

} // namespace

JpegHeader ReadJpegHeader(std::span<const std::uint8_t> jpeg)
{
    DecodeSession decoder(jpeg);
    const jpeg_decompress_struct& info = decoder.info();
    return {static_cast<int>(info.image_width), static_cast<int>(info.image_height), info.num_components,
            info.progressive_mode != 0, decoder.Orientation()};
}

namespace {

// `pixels` lends its memory to the image.
RgbImage DecodeScaledInto(std::span<const std::uint8_t> jpeg, int longSide, const DecodeOptions& options, Bytes pixels)
{
    MemoryBudget::Reservation own; // before the session: libjpeg's memory is freed before it is given back
    DecodeSession decoder(jpeg, options, own);
    jpeg_decompress_struct& info = decoder.info();
    const int storedWidth = static_cast<int>(info.image_width);
    const int storedHeight = static_cast<int>(info.image_height);
    const int orientation = decoder.Orientation();
    const bool transposed = orientation >= 5;
    const PixelSize target =
        TargetSize(transposed ? storedHeight : storedWidth, transposed ? storedWidth : storedHeight, longSide);

    info.scale_num = 1;
    info.scale_denom = 1;
    info.dct_method = JDCT_FLOAT;
    info.do_fancy_upsampling = TRUE;
    info.do_block_smoothing = TRUE;
    PixelKind kind = PixelKind::Rgb;
    RowPath path = options.rows;
    switch (info.num_components) {
    case 1:
        // 236 evenly spaced grays with Floyd-Steinberg error diffusion, which needs every row.
        info.out_color_space = JCS_GRAYSCALE;
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = 236;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_FS;
        kind = PixelKind::GrayIndex;
        path = RowPath::EveryRow;
        break;
    case 4: // CMYK, or YCCK which libjpeg turns into CMYK
        info.out_color_space = JCS_CMYK;
        kind = info.saw_Adobe_marker ? PixelKind::InvertedCmyk : PixelKind::Cmyk;
        break;
    default: // three components; any other count makes libjpeg refuse the conversion
        info.out_color_space = JCS_RGB;
        break;
    }

    // A profile's conversion runs on the sampled pixels once they are all in (gray
    // after the 236-level quantization), in place where it can, else from a buffer of
    // their own; inks always have one, being four to a pixel.
    const std::shared_ptr<const ColourTransform> colour = decoder.ProfileTransform(options.colours);
    const bool inks = colour && (kind == PixelKind::Cmyk || kind == PixelKind::InvertedCmyk);
    const bool separateSamples = inks || (colour && !colour->InPlace());

    const SamplingPlan plan = MakePlan(storedWidth, storedHeight, orientation, target);
    std::optional<detail::RawRoute> raw;
    if (path == RowPath::RawRows || path == RowPath::PrunedIdct || path == RowPath::Auto) {
        decoder.Check([&] { jpeg_calc_output_dimensions(&info); });
        raw = detail::RawRoute::For(info, plan, path);
        if (!raw)
            path = RowPath::SkipRows;
    }
    info.raw_data_out = raw ? TRUE : FALSE;
    decoder.Check([&] { jpeg_start_decompress(&info); });

    const std::size_t pixelCount = static_cast<std::size_t>(target.width) * static_cast<std::size_t>(target.height);
    RgbImage image{target, std::move(pixels)};
    Bytes samples;
    try {
        image.pixels.clear();
        image.pixels.resize(pixelCount * 3);
        if (separateSamples)
            samples.resize(pixelCount * (inks ? 4 : 3));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    RowScatter scatter{&plan,
                       plan.colOfPixel.data(),
                       inks ? PixelKind::Inks : kind,
                       kind == PixelKind::GrayIndex ? info.colormap[0] : nullptr,
                       separateSamples ? samples.data() : image.pixels.data(),
                       target.width,
                       info.output_components,
                       inks ? 4 : 3};

    if (raw) {
        raw->Prepare(plan);
        decoder.Check([&] { raw->Read(info, scatter); });
    } else {
        std::vector<JSAMPLE> row = Allocate<JSAMPLE>(static_cast<std::size_t>(info.output_width) *
                                                     static_cast<std::size_t>(info.output_components));
        JSAMPLE* rowData = row.data();
        const bool skip = path != RowPath::EveryRow;
        decoder.Check([&] { ReadSampledRows(info, scatter, rowData, skip); });
    }

    if (colour)
        colour->Apply(separateSamples ? samples.data() : image.pixels.data(), image.pixels.data(), pixelCount);
    return image;
}

} // namespace

RgbImage DecodeScaled(std::span<const std::uint8_t> jpeg, int longSide, const DecodeOptions& options)
{
    return DecodeScaledInto(jpeg, longSide, options, {});
}

Bytes EncodeJpeg(const RgbImage& image)
{
    // Quality 90 at 4:2:0 rarely needs more than a quarter of the raw size.
    const std::size_t raw = image.pixels.size();
    Compressor encoder(std::max<std::size_t>(raw / 4, 4096));
    jpeg_compress_struct& info = encoder.info();
    const JSAMPLE* pixels = image.pixels.data();
    const std::size_t stride = static_cast<std::size_t>(image.size.width) * 3;
    encoder.Check([&] {
        info.image_width = static_cast<JDIMENSION>(image.size.width);
        info.image_height = static_cast<JDIMENSION>(image.size.height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        info.dct_method = JDCT_FLOAT;
        info.optimize_coding = FALSE;
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW rowPointer = const_cast<JSAMPLE*>(pixels + info.next_scanline * stride);
            jpeg_write_scanlines(&info, &rowPointer, 1);
        }
        jpeg_finish_compress(&info);
    });
    return encoder.Output();
}

Bytes RenderPhoto(std::span<const std::uint8_t> jpeg, int longSide, const DecodeOptions& options)
{
    // A run renders photo after photo on the same threads: the last photo's pixels
    // keep their memory warm for the next instead of fresh pages faulted in each
    // time. No more than a few of the run's sizes are kept.
    constexpr std::size_t kKeptPixelBytes = std::size_t{8} << 20;
    thread_local Bytes spare;
    RgbImage image = DecodeScaledInto(jpeg, longSide, options, std::move(spare));
    Bytes encoded = EncodeJpeg(image);
    if (image.pixels.capacity() <= kKeptPixelBytes)
        spare = std::move(image.pixels);
    return encoded;
}

} // namespace tolvane
