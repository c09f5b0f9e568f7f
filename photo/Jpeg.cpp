#include "Jpeg.h"

#include "Errors.h"
#include "Orientation.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>

#include <jerror.h>
#include <jpeglib.h>

namespace tolvane {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return. We jump
// back to the guard that started the call; no C++ exception ever crosses libjpeg's
// frames, and the code between a guard and the jump creates no object with a
// destructor (the jump would skip it).
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool outputBufferFull; // set by the destination when it could not grow
};

extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Warnings (damaged data, for instance) are no failure, and nothing is printed.
extern "C" void JpegDropMessage(j_common_ptr, int) {}
extern "C" void JpegDropOutput(j_common_ptr) {}

void InitError(JpegError& error)
{
    jpeg_std_error(&error.pub);
    error.pub.error_exit = JpegErrorExit;
    error.pub.emit_message = JpegDropMessage;
    error.pub.output_message = JpegDropOutput;
    error.outputBufferFull = false;
}

// Runs fn under the error guard; false when libjpeg raised a fatal error.
template <typename Fn>
[[nodiscard]] bool Guarded(JpegError& error, Fn&& fn) noexcept
{
    if (setjmp(error.jump) != 0)
        return false;
    fn();
    return true;
}

[[noreturn]] void ThrowJpegFailure(const JpegError& error)
{
    if (error.outputBufferFull)
        throw EStreamError();
    switch (error.pub.msg_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: // what libjpeg raises when the memory cap is reached
        throw EOutOfMemory();
    default:
        throw EJPEG(error.pub.msg_code);
    }
}

// Above this, libjpeg refuses to allocate, so a header claiming an enormous
// progressive picture fails instead of exhausting the machine.
constexpr long kMemoryCap = 2L * 1024 * 1024 * 1024;

// Each scan of a multi-scan (progressive) photo is read over the whole picture before
// the first row comes out, so a small file of thousands of empty scans would keep a
// core busy for hours; libjpeg-turbo's documentation warns of this, and its own tools
// stop at 500 scans. Past that the data is taken as ending there, as in a cut-off
// photo, and what was decoded is written.
constexpr int kMaxScans = 500;

struct ScanLimit {
    jpeg_progress_mgr pub;
    bool cut;
};

extern "C" void LimitScans(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* limit = reinterpret_cast<ScanLimit*>(info->progress);
    if (!limit->cut && info->input_scan_number > kMaxScans) {
        limit->cut = true;
        info->src->bytes_in_buffer = 0; // the memory source then supplies an end-of-image marker
    }
}

// Owns one libjpeg decompression object; destroyed on every path, also when the
// constructor of its holder throws.
struct DecompressSession {
    jpeg_decompress_struct info{};
    JpegError error{};
    ScanLimit scanLimit{};
    DecompressSession() = default;
    DecompressSession(const DecompressSession&) = delete;
    DecompressSession& operator=(const DecompressSession&) = delete;
    ~DecompressSession() { jpeg_destroy_decompress(&info); } // harmless before jpeg_create_decompress
};

class Decompressor {
public:
    explicit Decompressor(std::span<const std::uint8_t> jpeg)
    {
        InitError(s_.error);
        s_.info.err = &s_.error.pub;
        Check([&] {
            jpeg_create_decompress(&s_.info);
            s_.info.mem->max_memory_to_use = kMemoryCap;
            s_.scanLimit.pub.progress_monitor = LimitScans;
            s_.info.progress = &s_.scanLimit.pub;
            jpeg_mem_src(&s_.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
            jpeg_save_markers(&s_.info, JPEG_APP0 + 1, 0xFFFF);
            jpeg_read_header(&s_.info, TRUE);
        });
    }

    template <typename Fn>
    void Check(Fn&& fn)
    {
        if (!Guarded(s_.error, std::forward<Fn>(fn)))
            ThrowJpegFailure(s_.error);
    }

    jpeg_decompress_struct& info() { return s_.info; }

    int Orientation() const
    {
        for (jpeg_saved_marker_ptr marker = s_.info.marker_list; marker; marker = marker->next) {
            if (const int orientation = ExifOrientation({marker->data, marker->data_length}))
                return orientation;
        }
        return 1;
    }

private:
    DecompressSession s_;
};

template <typename T>
std::vector<T> Allocate(std::size_t count)
{
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

// Which source index each of count target indices samples: the source pixel under
// the target pixel's centre, so the whole source maps onto the whole target.
std::vector<int> SampleMap(int count, int sourceCount)
{
    std::vector<int> map = Allocate<int>(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        map[i] = static_cast<int>((2LL * i + 1) * sourceCount / (2LL * count));
    return map;
}

// Where each target pixel comes from in the stored picture. For orientations that
// swap the axes (5 to 8) a stored row feeds a target column, so "lines" are target
// rows or target columns, whichever a stored row feeds.
struct SamplingPlan {
    bool transposed = false;
    std::vector<int> rowOfLine;   // stored row sampled by target line k
    std::vector<int> colOfPixel;  // stored column sampled by pixel j along a line
    std::vector<int> linesByRow;  // target lines, ordered by the stored row they sample
};

SamplingPlan MakePlan(int storedWidth, int storedHeight, int orientation, PixelSize target)
{
    SamplingPlan plan;
    plan.transposed = orientation >= 5;
    const int uprightWidth = plan.transposed ? storedHeight : storedWidth;
    const int uprightHeight = plan.transposed ? storedWidth : storedHeight;
    std::vector<int> xs = SampleMap(target.width, uprightWidth);
    std::vector<int> ys = SampleMap(target.height, uprightHeight);

    // Upright (x, y) comes from stored (sx, sy):
    //   1 (x, y)   2 (W-1-x, y)   3 (W-1-x, H-1-y)   4 (x, H-1-y)
    //   5 (y, x)   6 (y, H-1-x)   7 (W-1-y, H-1-x)   8 (W-1-y, x)
    const bool flipX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool flipY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    if (plan.transposed) {
        plan.rowOfLine = std::move(xs); // a stored row feeds target column x
        plan.colOfPixel = std::move(ys);
    } else {
        plan.rowOfLine = std::move(ys);
        plan.colOfPixel = std::move(xs);
    }
    for (int& row : plan.rowOfLine)
        row = flipY ? storedHeight - 1 - row : row;
    for (int& col : plan.colOfPixel)
        col = flipX ? storedWidth - 1 - col : col;

    plan.linesByRow = Allocate<int>(plan.rowOfLine.size());
    for (std::size_t k = 0; k < plan.linesByRow.size(); ++k)
        plan.linesByRow[k] = static_cast<int>(k);
    std::stable_sort(plan.linesByRow.begin(), plan.linesByRow.end(),
                     [&](int a, int b) { return plan.rowOfLine[a] < plan.rowOfLine[b]; });
    return plan;
}

enum class PixelKind { Rgb, GrayIndex, Cmyk, InvertedCmyk };

// Writes the pixels of one decoded stored row into every target line that samples it.
// Plain loops over raw memory only: it runs inside the libjpeg guard.
struct RowScatter {
    const SamplingPlan* plan;
    const int* columns; // where pixel j along a line is in the row handed over
    PixelKind kind;
    const JSAMPLE* grayLevels; // colormap for GrayIndex
    std::uint8_t* out;
    int outWidth;
    int components;

    void Pixel(const JSAMPLE* source, std::uint8_t* target) const noexcept
    {
        switch (kind) {
        case PixelKind::Rgb:
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
            break;
        case PixelKind::GrayIndex:
            target[0] = target[1] = target[2] = grayLevels[source[0]];
            break;
        case PixelKind::InvertedCmyk: // Adobe writes inverted inks: 255 means none
            target[0] = static_cast<std::uint8_t>((source[0] * source[3] + 127) / 255);
            target[1] = static_cast<std::uint8_t>((source[1] * source[3] + 127) / 255);
            target[2] = static_cast<std::uint8_t>((source[2] * source[3] + 127) / 255);
            break;
        case PixelKind::Cmyk:
            target[0] = static_cast<std::uint8_t>(((255 - source[0]) * (255 - source[3]) + 127) / 255);
            target[1] = static_cast<std::uint8_t>(((255 - source[1]) * (255 - source[3]) + 127) / 255);
            target[2] = static_cast<std::uint8_t>(((255 - source[2]) * (255 - source[3]) + 127) / 255);
            break;
        }
    }

    // lines [first, last) of linesByRow all sample this row.
    void Scatter(const JSAMPLE* row, std::size_t first, std::size_t last) const noexcept
    {
        const int pixels = static_cast<int>(plan->colOfPixel.size());
        const std::size_t stride = static_cast<std::size_t>(outWidth) * 3;
        if (!plan->transposed) {
            const int line = plan->linesByRow[first];
            std::uint8_t* target = out + static_cast<std::size_t>(line) * stride;
            for (int j = 0; j < pixels; ++j)
                Pixel(row + static_cast<std::size_t>(columns[j]) * components, target + 3 * j);
            for (std::size_t k = first + 1; k < last; ++k) // enlarging repeats the row
                std::memcpy(out + static_cast<std::size_t>(plan->linesByRow[k]) * stride, target, stride);
            return;
        }
        for (std::size_t k = first; k < last; ++k) {
            std::uint8_t* column = out + static_cast<std::size_t>(plan->linesByRow[k]) * 3;
            for (int j = 0; j < pixels; ++j)
                Pixel(row + static_cast<std::size_t>(columns[j]) * components,
                      column + static_cast<std::size_t>(j) * stride);
        }
    }
};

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

// --- Raw rows: libjpeg stops after the inverse DCT --------------------------------
//
// Upsampling and colour conversion touch every pixel of the photo, though at most a
// few percent of them are ever sampled. With raw output libjpeg hands over the
// component planes as the inverse DCT left them, and only the sampled pixels are
// upsampled and converted here, with libjpeg-turbo's own arithmetic (jdsample.c,
// jdcolor.c), so the bytes are exactly those of its full decode. A test and the
// fuzzer compare the two.

// libjpeg-turbo's YCbCr to RGB tables, 16 fraction bits.
struct YccTables {
    int crToR[256];
    int cbToB[256];
    long crToG[256];
    long cbToG[256]; // with the rounding half folded in
};

const YccTables& Ycc()
{
    static const YccTables tables = [] {
        constexpr int kScaleBits = 16;
        constexpr long kHalf = 1L << (kScaleBits - 1);
        auto fix = [](double x) { return static_cast<long>(x * (1L << kScaleBits) + 0.5); };
        YccTables t{};
        for (int i = 0; i < 256; ++i) {
            const long x = i - 128;
            t.crToR[i] = static_cast<int>((fix(1.40200) * x + kHalf) >> kScaleBits);
            t.cbToB[i] = static_cast<int>((fix(1.77200) * x + kHalf) >> kScaleBits);
            t.crToG[i] = -fix(0.71414) * x;
            t.cbToG[i] = -fix(0.34414) * x + kHalf;
        }
        return t;
    }();
    return tables;
}

std::uint8_t Clamp255(int v) noexcept
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// How libjpeg-turbo brings a component to full size, with fancy upsampling on.
enum class Upsampling { Full, Box, FancyH2V1, FancyH1V2, FancyH2V2 };

// One component's planes: three iMCU rows in turn, so that the rows above and below
// a sampled row (fancy upsampling's context) are still at hand.
struct RawComponent {
    Upsampling upsampling;
    int hExpand;
    int vExpand;
    int width;             // real samples, without block padding
    int height;
    int rowsPerIMcu;       // sample rows one iMCU row holds
    JSAMPROW* planeRows;   // 3 × rowsPerIMcu row pointers
    const int* nearColumn; // per sampled pixel: the sample under it
    const int* farColumn;  // and its horizontal neighbour, for fancy upsampling

    const JSAMPLE* Row(int r) const noexcept
    {
        return planeRows[(r / rowsPerIMcu) % 3 * rowsPerIMcu + r % rowsPerIMcu];
    }

    // The component's values at the sampled pixels of full-size row y, as libjpeg's
    // upsampler makes them; the picture's edges repeat, as libjpeg pads them.
    void Sample(int y, const int* columns, int pixels, int* out) const noexcept
    {
        const int nearY = y / vExpand;
        const int farY = (y & 1) ? std::min(nearY + 1, height - 1) : std::max(nearY - 1, 0);
        const JSAMPLE* nearRow = Row(nearY);
        switch (upsampling) {
        case Upsampling::Full:
            for (int j = 0; j < pixels; ++j)
                out[j] = nearRow[columns[j]];
            return;
        case Upsampling::Box:
            for (int j = 0; j < pixels; ++j)
                out[j] = nearRow[nearColumn[j]];
            return;
        case Upsampling::FancyH2V1:
            for (int j = 0; j < pixels; ++j)
                out[j] = (3 * nearRow[nearColumn[j]] + nearRow[farColumn[j]] + 1 + (columns[j] & 1)) >> 2;
            return;
        case Upsampling::FancyH1V2: {
            const JSAMPLE* farRow = Row(farY);
            const int bias = 1 + (y & 1);
            for (int j = 0; j < pixels; ++j)
                out[j] = (3 * nearRow[columns[j]] + farRow[columns[j]] + bias) >> 2;
            return;
        }
        case Upsampling::FancyH2V2: {
            const JSAMPLE* farRow = Row(farY);
            for (int j = 0; j < pixels; ++j) {
                const int nearSum = 3 * nearRow[nearColumn[j]] + farRow[nearColumn[j]];
                const int farSum = 3 * nearRow[farColumn[j]] + farRow[farColumn[j]];
                out[j] = (3 * nearSum + farSum + 8 - (columns[j] & 1)) >> 4;
            }
            return;
        }
        }
    }
};

// The raw route's layout for this photo, or nothing when libjpeg would do something
// this code does not reproduce (then the photo takes the row path).
struct RawLayout {
    RawComponent components[3];
    std::size_t rowBytes[3]; // row length of each component's planes
    int linesPerIMcu;
};

std::optional<RawLayout> PlanRaw(const jpeg_decompress_struct& info)
{
    if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr || info.out_color_space != JCS_RGB ||
        info.CCIR601_sampling || info.max_h_samp_factor <= 0 || info.max_v_samp_factor <= 0)
        return std::nullopt;
    RawLayout layout{};
    layout.linesPerIMcu = info.max_v_samp_factor * DCTSIZE;
    for (int ci = 0; ci < 3; ++ci) {
        const jpeg_component_info& c = info.comp_info[ci];
        if (c.DCT_scaled_size != DCTSIZE || c.h_samp_factor <= 0 || c.v_samp_factor <= 0 ||
            info.max_h_samp_factor % c.h_samp_factor != 0 || info.max_v_samp_factor % c.v_samp_factor != 0)
            return std::nullopt;
        RawComponent& raw = layout.components[ci];
        raw.hExpand = info.max_h_samp_factor / c.h_samp_factor;
        raw.vExpand = info.max_v_samp_factor / c.v_samp_factor;
        raw.width = static_cast<int>(c.downsampled_width);
        raw.height = static_cast<int>(c.downsampled_height);
        raw.rowsPerIMcu = c.v_samp_factor * DCTSIZE;
        if (raw.width <= 0 || raw.height <= 0)
            return std::nullopt;
        // libjpeg-turbo's choice of upsampler (jinit_upsampler) with fancy upsampling on.
        if (raw.hExpand == 1 && raw.vExpand == 1)
            raw.upsampling = Upsampling::Full;
        else if (raw.hExpand == 2 && raw.vExpand == 1 && raw.width > 2)
            raw.upsampling = Upsampling::FancyH2V1;
        else if (raw.hExpand == 1 && raw.vExpand == 2)
            raw.upsampling = Upsampling::FancyH1V2;
        else if (raw.hExpand == 2 && raw.vExpand == 2 && raw.width > 2)
            raw.upsampling = Upsampling::FancyH2V2;
        else
            raw.upsampling = Upsampling::Box;
        layout.rowBytes[ci] = static_cast<std::size_t>(c.width_in_blocks) * DCTSIZE;
    }
    return layout;
}

// Whether the raw route costs less than skipping rows. Skipping spares the inverse DCT
// of iMCU rows without a sampled row, which the raw route must decode. The raw route
// spares libjpeg's upsampling, which pays mostly where chroma is interpolated between
// rows (4:2:0): libjpeg then keeps rows of context around every row group. Measured on
// photos of 12 to 26 megapixels, the raw route wins there once four iMCU rows in five
// hold a sampled row, and loses by 1 to 2 % on 4:2:2 and 4:4:4 photos.
constexpr double kRawMinShare = 0.8;

bool RawPays(const RawLayout& layout, const SamplingPlan& plan, int storedHeight)
{
    const bool rowContext = std::any_of(std::begin(layout.components), std::end(layout.components),
                                        [](const RawComponent& c) {
                                            return c.upsampling == Upsampling::FancyH2V2 ||
                                                   c.upsampling == Upsampling::FancyH1V2;
                                        });
    if (!rowContext)
        return false;
    const int lines = layout.linesPerIMcu;
    const int iMcuRows = (storedHeight + lines - 1) / lines;
    std::vector<bool> sampled(static_cast<std::size_t>(iMcuRows), false);
    for (const int row : plan.rowOfLine)
        sampled[static_cast<std::size_t>(row / lines)] = true;
    const auto holding = std::count(sampled.begin(), sampled.end(), true);
    return static_cast<double>(holding) >= kRawMinShare * iMcuRows;
}

// The usual photo: full-size luma, both chroma components sampled alike, upright
// rows. One pass per sampled row, straight into the target line.
template <Upsampling kChroma>
void ConvertRow(const RawComponent& luma, const RawComponent& blue, const RawComponent& red, int y,
                const int* columns, int pixels, std::uint8_t* out) noexcept
{
    const YccTables& ycc = Ycc();
    const JSAMPLE* lumaRow = luma.Row(y);
    const int nearY = y / blue.vExpand;
    const int farY = (y & 1) ? std::min(nearY + 1, blue.height - 1) : std::max(nearY - 1, 0);
    const JSAMPLE* cbNear = blue.Row(nearY);
    const JSAMPLE* crNear = red.Row(nearY);
    const JSAMPLE* cbFar = kChroma == Upsampling::FancyH2V2 ? blue.Row(farY) : cbNear;
    const JSAMPLE* crFar = kChroma == Upsampling::FancyH2V2 ? red.Row(farY) : crNear;
    const int* nearColumn = blue.nearColumn;
    const int* farColumn = blue.farColumn;
    for (int j = 0; j < pixels; ++j) {
        const int x = columns[j];
        int cb;
        int cr;
        if constexpr (kChroma == Upsampling::Full) {
            cb = cbNear[x];
            cr = crNear[x];
        } else if constexpr (kChroma == Upsampling::FancyH2V1) {
            const int n = nearColumn[j];
            const int f = farColumn[j];
            const int bias = 1 + (x & 1);
            cb = (3 * cbNear[n] + cbNear[f] + bias) >> 2;
            cr = (3 * crNear[n] + crNear[f] + bias) >> 2;
        } else {
            const int n = nearColumn[j];
            const int f = farColumn[j];
            const int bias = 8 - (x & 1);
            cb = (3 * (3 * cbNear[n] + cbFar[n]) + 3 * cbNear[f] + cbFar[f] + bias) >> 4;
            cr = (3 * (3 * crNear[n] + crFar[n]) + 3 * crNear[f] + crFar[f] + bias) >> 4;
        }
        const int yv = lumaRow[x];
        out[3 * j] = Clamp255(yv + ycc.crToR[cr]);
        out[3 * j + 1] = Clamp255(yv + static_cast<int>((ycc.cbToG[cb] + ycc.crToG[cr]) >> 16));
        out[3 * j + 2] = Clamp255(yv + ycc.cbToB[cb]);
    }
}

using RowConverter = void (*)(const RawComponent&, const RawComponent&, const RawComponent&, int, const int*, int,
                              std::uint8_t*) noexcept;

// The one-pass converter for this layout, or null when it is not the usual kind.
RowConverter UsualConverter(const RawLayout& layout)
{
    const RawComponent& luma = layout.components[0];
    const RawComponent& blue = layout.components[1];
    const RawComponent& red = layout.components[2];
    if (luma.upsampling != Upsampling::Full || blue.upsampling != red.upsampling || blue.hExpand != red.hExpand ||
        blue.vExpand != red.vExpand || blue.width != red.width || blue.height != red.height)
        return nullptr;
    switch (blue.upsampling) {
    case Upsampling::Full:
        return ConvertRow<Upsampling::Full>;
    case Upsampling::FancyH2V1:
        return ConvertRow<Upsampling::FancyH2V1>;
    case Upsampling::FancyH2V2:
        return ConvertRow<Upsampling::FancyH2V2>;
    default:
        return nullptr;
    }
}

// Reads iMCU rows in order, keeping three, and converts the sampled pixels of each
// sampled row once the iMCU row below it (its context) is in. Runs inside the guard.
void ReadRawRows(jpeg_decompress_struct& info, const RawLayout& layout, const RowScatter& scatter,
                 int* values, std::uint8_t* compact) noexcept
{
    const std::vector<int>& order = scatter.plan->linesByRow;
    const std::vector<int>& rowOfLine = scatter.plan->rowOfLine;
    const std::vector<int>& colOfPixel = scatter.plan->colOfPixel;
    const int pixels = static_cast<int>(colOfPixel.size());
    const int lines = layout.linesPerIMcu;
    const int iMcuRows = static_cast<int>((info.output_height + static_cast<JDIMENSION>(lines) - 1) /
                                          static_cast<JDIMENSION>(lines));
    const YccTables& ycc = Ycc();
    const RawComponent& luma = layout.components[0];
    const RawComponent& blue = layout.components[1];
    const RawComponent& red = layout.components[2];
    const RowConverter usual = scatter.plan->transposed ? nullptr : UsualConverter(layout);
    const std::size_t stride = static_cast<std::size_t>(scatter.outWidth) * 3;

    int read = 0; // iMCU rows read so far
    std::size_t next = 0;
    while (next < order.size()) {
        const int y = rowOfLine[order[next]];
        const int wanted = std::min(y / lines + 1, iMcuRows - 1);
        while (read <= wanted) {
            JSAMPARRAY slot[3];
            for (int ci = 0; ci < 3; ++ci) {
                const RawComponent& c = layout.components[ci];
                slot[ci] = c.planeRows + read % 3 * c.rowsPerIMcu;
            }
            if (jpeg_read_raw_data(&info, slot, static_cast<JDIMENSION>(lines)) == 0)
                return; // nothing more comes (cannot happen with a memory source)
            ++read;
        }
        std::size_t last = next;
        while (last < order.size() && rowOfLine[order[last]] == y)
            ++last;
        if (usual) {
            std::uint8_t* target = scatter.out + static_cast<std::size_t>(order[next]) * stride;
            usual(luma, blue, red, y, colOfPixel.data(), pixels, target);
            for (std::size_t k = next + 1; k < last; ++k) // enlarging repeats the row
                std::memcpy(scatter.out + static_cast<std::size_t>(order[k]) * stride, target, stride);
            next = last;
            continue;
        }
        luma.Sample(y, colOfPixel.data(), pixels, values);
        blue.Sample(y, colOfPixel.data(), pixels, values + pixels);
        red.Sample(y, colOfPixel.data(), pixels, values + 2 * pixels);
        for (int j = 0; j < pixels; ++j) {
            const int yv = values[j];
            const int cb = values[pixels + j];
            const int cr = values[2 * pixels + j];
            std::uint8_t* out = compact + 3 * j;
            out[0] = Clamp255(yv + ycc.crToR[cr]);
            out[1] = Clamp255(yv + static_cast<int>((ycc.cbToG[cb] + ycc.crToG[cr]) >> 16));
            out[2] = Clamp255(yv + ycc.cbToB[cb]);
        }
        scatter.Scatter(compact, next, last);
        next = last;
    }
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
        InitError(s_.error);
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
        if (!Guarded(s_.error, std::forward<Fn>(fn)))
            ThrowJpegFailure(s_.error);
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
    Decompressor decoder(jpeg);
    const jpeg_decompress_struct& info = decoder.info();
    return {static_cast<int>(info.image_width), static_cast<int>(info.image_height), info.num_components,
            info.progressive_mode != 0, decoder.Orientation()};
}

RgbImage DecodeScaled(std::span<const std::uint8_t> jpeg, int longSide, const DecodeOptions& options)
{
    if (jpeg.empty()) // no header: the size rule would divide by a width of 0
        throw EDivByZero();

    Decompressor decoder(jpeg);
    jpeg_decompress_struct& info = decoder.info();
    const int storedWidth = static_cast<int>(info.image_width);
    const int storedHeight = static_cast<int>(info.image_height);
    const int orientation = decoder.Orientation();
    const bool transposed = orientation >= 5;
    const PixelSize target = TargetSize(transposed ? storedHeight : storedWidth,
                                        transposed ? storedWidth : storedHeight, longSide);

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

    const SamplingPlan plan = MakePlan(storedWidth, storedHeight, orientation, target);
    std::optional<RawLayout> raw;
    if (path == RowPath::RawRows || path == RowPath::Auto) {
        decoder.Check([&] { jpeg_calc_output_dimensions(&info); });
        raw = PlanRaw(info);
        if (raw && path == RowPath::Auto && !RawPays(*raw, plan, storedHeight))
            raw.reset();
        if (!raw)
            path = RowPath::SkipRows;
    }
    info.raw_data_out = raw ? TRUE : FALSE;
    decoder.Check([&] { jpeg_start_decompress(&info); });

    RgbImage image;
    image.size = target;
    try {
        image.pixels.resize(static_cast<std::size_t>(target.width) * static_cast<std::size_t>(target.height) * 3);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    RowScatter scatter{&plan,
                       plan.colOfPixel.data(),
                       kind,
                       kind == PixelKind::GrayIndex ? info.colormap[0] : nullptr,
                       image.pixels.data(),
                       target.width,
                       info.output_components};

    if (raw) {
        // Three iMCU rows of each component's planes, and one row of sampled pixels.
        std::size_t sampleBytes = 0;
        std::size_t rowCount = 0;
        for (int ci = 0; ci < 3; ++ci) {
            sampleBytes += raw->rowBytes[ci] * 3 * static_cast<std::size_t>(raw->components[ci].rowsPerIMcu);
            rowCount += 3 * static_cast<std::size_t>(raw->components[ci].rowsPerIMcu);
        }
        std::vector<JSAMPLE> samples = Allocate<JSAMPLE>(sampleBytes);
        std::vector<JSAMPROW> rows = Allocate<JSAMPROW>(rowCount);
        JSAMPLE* sample = samples.data();
        JSAMPROW* row = rows.data();
        for (int ci = 0; ci < 3; ++ci) {
            RawComponent& c = raw->components[ci];
            c.planeRows = row;
            for (int r = 0; r < 3 * c.rowsPerIMcu; ++r, sample += raw->rowBytes[ci])
                *row++ = sample;
        }
        // Per component, the columns of the sampled pixels' samples and neighbours.
        const std::size_t pixels = plan.colOfPixel.size();
        std::vector<int> columns = Allocate<int>(pixels * 6);
        for (int ci = 0; ci < 3; ++ci) {
            RawComponent& c = raw->components[ci];
            int* nearColumn = columns.data() + pixels * (2 * static_cast<std::size_t>(ci));
            int* farColumn = nearColumn + pixels;
            for (std::size_t j = 0; j < pixels; ++j) {
                const int x = plan.colOfPixel[j];
                nearColumn[j] = x / c.hExpand;
                farColumn[j] = (x & 1) ? std::min(nearColumn[j] + 1, c.width - 1) : std::max(nearColumn[j] - 1, 0);
            }
            c.nearColumn = nearColumn;
            c.farColumn = farColumn;
        }
        std::vector<int> values = Allocate<int>(pixels * 3);
        std::vector<std::uint8_t> compact = Allocate<std::uint8_t>(pixels * 3);
        std::vector<int> identity = Allocate<int>(plan.colOfPixel.size());
        std::iota(identity.begin(), identity.end(), 0);
        scatter.columns = identity.data();
        scatter.components = 3;
        std::uint8_t* compactData = compact.data();
        int* valueData = values.data();
        decoder.Check([&] { ReadRawRows(info, *raw, scatter, valueData, compactData); });
        return image;
    }

    std::vector<JSAMPLE> row = Allocate<JSAMPLE>(static_cast<std::size_t>(info.output_width) *
                                                 static_cast<std::size_t>(info.output_components));
    JSAMPLE* rowData = row.data();
    const bool skip = path != RowPath::EveryRow;
    decoder.Check([&] { ReadSampledRows(info, scatter, rowData, skip); });
    return image;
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

Bytes RenderPhoto(std::span<const std::uint8_t> jpeg, int longSide)
{
    return EncodeJpeg(DecodeScaled(jpeg, longSide));
}

} // namespace tolvane
