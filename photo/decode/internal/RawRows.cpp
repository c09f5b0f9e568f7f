#include "decode/internal/RawRows.h"

#include "decode/internal/Allocate.h"
#include "decode/internal/LibjpegVersions.h"
#include "decode/internal/PrunedIdct.h"
#include "decode/internal/Sampling.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace tolvane::detail {

// The arithmetic copied from libjpeg-turbo is that of the versions it was compared
// with byte for byte; elsewhere libjpeg does its own conversion (the row-skipping route).
constexpr bool kVerifiedLibjpeg = RawRowsVersionVerified(kLibjpegTurboVersion);

namespace {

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

void YccToRgb(const YccTables& ycc, int y, int cb, int cr, std::uint8_t* rgb) noexcept
{
    rgb[0] = Clamp255(y + ycc.crToR[cr]);
    rgb[1] = Clamp255(y + static_cast<int>((ycc.cbToG[cb] + ycc.crToG[cr]) >> 16));
    rgb[2] = Clamp255(y + ycc.cbToB[cb]);
}

// libjpeg-turbo's fancy upsampling (jdsample.c): along each doubled direction a sample
// is 3/4 of the nearer stored sample and 1/4 of the next one (n and f; above or below
// in the near and far rows), with rounding biases that alternate between the two
// samples a stored one becomes (odd x or y).
int FancyH2V1(const JSAMPLE* row, int n, int f, int x) noexcept
{
    return (3 * row[n] + row[f] + 1 + (x & 1)) >> 2;
}

int FancyH1V2(const JSAMPLE* nearRow, const JSAMPLE* farRow, int x, int y) noexcept
{
    return (3 * nearRow[x] + farRow[x] + 1 + (y & 1)) >> 2;
}

int FancyH2V2(const JSAMPLE* nearRow, const JSAMPLE* farRow, int n, int f, int x) noexcept
{
    const int nearSum = 3 * nearRow[n] + farRow[n];
    const int farSum = 3 * nearRow[f] + farRow[f];
    return (3 * nearSum + farSum + 8 - (x & 1)) >> 4;
}

// How libjpeg-turbo brings a component to full size, with fancy upsampling on.
enum class Upsampling { Full, Box, FancyH2V1, FancyH1V2, FancyH2V2 };

// One component's planes: three iMCU rows in turn, so that the rows above and below
// a sampled row (fancy upsampling's context) are still at hand.
struct RawComponent {
    Upsampling upsampling;
    int hExpand;
    int vExpand;
    int width; // real samples, without block padding
    int height;
    int rowsPerIMcu;       // sample rows one iMCU row holds
    JSAMPROW* planeRows;   // 3 × rowsPerIMcu row pointers
    const int* nearColumn; // per sampled pixel: the sample under it
    const int* farColumn;  // and its horizontal neighbour, for fancy upsampling

    const JSAMPLE* Row(int r) const noexcept
    {
        return planeRows[(r / rowsPerIMcu) % 3 * rowsPerIMcu + r % rowsPerIMcu];
    }

    // The stored row under full-size row y, and the one vertical fancy upsampling
    // blends in: above for even y, below for odd; the picture's edges repeat, as
    // libjpeg pads them.
    const JSAMPLE* NearRow(int y) const noexcept { return Row(y / vExpand); }
    const JSAMPLE* FarRow(int y) const noexcept
    {
        const int nearY = y / vExpand;
        return Row((y & 1) ? std::min(nearY + 1, height - 1) : std::max(nearY - 1, 0));
    }

    // The component's values at the sampled pixels of full-size row y, as libjpeg's
    // upsampler makes them.
    void Sample(int y, const int* columns, int pixels, int* out) const noexcept
    {
        const JSAMPLE* nearRow = NearRow(y);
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
                out[j] = FancyH2V1(nearRow, nearColumn[j], farColumn[j], columns[j]);
            return;
        case Upsampling::FancyH1V2: {
            const JSAMPLE* farRow = FarRow(y);
            for (int j = 0; j < pixels; ++j)
                out[j] = FancyH1V2(nearRow, farRow, columns[j], y);
            return;
        }
        case Upsampling::FancyH2V2: {
            const JSAMPLE* farRow = FarRow(y);
            for (int j = 0; j < pixels; ++j)
                out[j] = FancyH2V2(nearRow, farRow, nearColumn[j], farColumn[j], columns[j]);
            return;
        }
        }
    }
};

// The raw route's layout for a photo.
struct RawLayout {
    RawComponent components[3];
    std::size_t rowBytes[3]; // row length of each component's planes
    int linesPerIMcu;
    bool pruned; // the pruned inverse DCT takes libjpeg's place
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

// With the pruned inverse DCT the raw route decodes only the blocks holding read
// samples, and only their read rows. Skipping rows spares libjpeg's output of the iMCU
// rows without a sampled row, but runs its whole inverse DCT on the others, and on their
// neighbours too where chroma is interpolated between rows (4:2:0), and upsamples them.
// Measured per sampling on photos of 12 to 26 megapixels, the pruned route wins once one
// iMCU row in five holds a sampled row where chroma is interpolated between rows (4:2:0);
// elsewhere (4:2:2, 4:4:4) skipping wins at one in five and loses from 0.3 on.
constexpr double kPrunedMinShareRowContext = 0.2;
constexpr double kPrunedMinShare = 0.25;

bool VerticalContext(Upsampling upsampling)
{
    return upsampling == Upsampling::FancyH2V2 || upsampling == Upsampling::FancyH1V2;
}

bool HorizontalContext(Upsampling upsampling)
{
    return upsampling == Upsampling::FancyH2V2 || upsampling == Upsampling::FancyH2V1;
}

// The part of the iMCU rows that hold a sampled row.
double SampledShare(const RawLayout& layout, const SamplingPlan& plan, int storedHeight)
{
    const int lines = layout.linesPerIMcu;
    const int iMcuRows = (storedHeight + lines - 1) / lines;
    std::vector<bool> sampled(static_cast<std::size_t>(iMcuRows), false);
    for (const int row : plan.rowOfLine)
        sampled[static_cast<std::size_t>(row / lines)] = true;
    return static_cast<double>(std::count(sampled.begin(), sampled.end(), true)) / iMcuRows;
}

bool RawPays(const RawLayout& layout, const SamplingPlan& plan, int storedHeight)
{
    const bool rowContext = std::any_of(std::begin(layout.components), std::end(layout.components),
                                        [](const RawComponent& c) { return VerticalContext(c.upsampling); });
    return rowContext && SampledShare(layout, plan, storedHeight) >= kRawMinShare;
}

double PrunedMinShare(const RawLayout& layout)
{
    const bool rowContext = std::any_of(std::begin(layout.components), std::end(layout.components),
                                        [](const RawComponent& c) { return VerticalContext(c.upsampling); });
    return rowContext ? kPrunedMinShareRowContext : kPrunedMinShare;
}

bool PrunedSuits(const jpeg_decompress_struct& info)
{
    return PrunedIdctBuilt() && !info.progressive_mode && info.data_precision == 8 && info.dct_method == JDCT_FLOAT;
}

// The sample rows and columns of one component that the conversion reads: under each
// sampled pixel, and the neighbours fancy upsampling blends in.
IdctComponent ReadSamples(const RawComponent& c, const SamplingPlan& plan)
{
    IdctComponent read;
    read.rowsRead = Allocate<std::uint8_t>(static_cast<std::size_t>(c.height));
    read.columnsRead = Allocate<std::uint8_t>(static_cast<std::size_t>(c.width));
    for (const int y : plan.rowOfLine) {
        const int nearY = y / c.vExpand;
        read.rowsRead[static_cast<std::size_t>(nearY)] = 1;
        if (VerticalContext(c.upsampling))
            read.rowsRead[static_cast<std::size_t>((y & 1) ? std::min(nearY + 1, c.height - 1)
                                                           : std::max(nearY - 1, 0))] = 1;
    }
    for (const int x : plan.colOfPixel) {
        const int nearX = x / c.hExpand;
        read.columnsRead[static_cast<std::size_t>(nearX)] = 1;
        if (HorizontalContext(c.upsampling))
            read.columnsRead[static_cast<std::size_t>((x & 1) ? std::min(nearX + 1, c.width - 1)
                                                              : std::max(nearX - 1, 0))] = 1;
    }
    return read;
}

// The usual photo: full-size luma, both chroma components sampled alike, upright
// rows. One pass per sampled row, straight into the target line.
template <Upsampling kChroma>
void ConvertRow(const RawComponent& luma, const RawComponent& blue, const RawComponent& red, int y, const int* columns,
                int pixels, std::uint8_t* out) noexcept
{
    const YccTables& ycc = Ycc();
    const JSAMPLE* lumaRow = luma.Row(y);
    const JSAMPLE* cbNear = blue.NearRow(y);
    const JSAMPLE* crNear = red.NearRow(y);
    const JSAMPLE* cbFar = kChroma == Upsampling::FancyH2V2 ? blue.FarRow(y) : cbNear;
    const JSAMPLE* crFar = kChroma == Upsampling::FancyH2V2 ? red.FarRow(y) : crNear;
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
            cb = FancyH2V1(cbNear, nearColumn[j], farColumn[j], x);
            cr = FancyH2V1(crNear, nearColumn[j], farColumn[j], x);
        } else {
            cb = FancyH2V2(cbNear, cbFar, nearColumn[j], farColumn[j], x);
            cr = FancyH2V2(crNear, crFar, nearColumn[j], farColumn[j], x);
        }
        YccToRgb(ycc, lumaRow[x], cb, cr, out + 3 * j);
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
void ReadRawRows(jpeg_decompress_struct& info, const RawLayout& layout, const RowScatter& scatter, int* values,
                 std::uint8_t* compact) noexcept
{
    const std::vector<int>& order = scatter.plan->linesByRow;
    const std::vector<int>& rowOfLine = scatter.plan->rowOfLine;
    const std::vector<int>& colOfPixel = scatter.plan->colOfPixel;
    const int pixels = static_cast<int>(colOfPixel.size());
    const int lines = layout.linesPerIMcu;
    const int iMcuRows =
        static_cast<int>((info.output_height + static_cast<JDIMENSION>(lines) - 1) / static_cast<JDIMENSION>(lines));
    const YccTables& ycc = Ycc();
    const RawComponent& luma = layout.components[0];
    const RawComponent& blue = layout.components[1];
    const RawComponent& red = layout.components[2];
    const RowConverter usual = scatter.plan->transposed ? nullptr : UsualConverter(layout);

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
            usual(luma, blue, red, y, colOfPixel.data(), pixels, scatter.Line(next));
            scatter.Repeat(next, last);
            next = last;
            continue;
        }
        luma.Sample(y, colOfPixel.data(), pixels, values);
        blue.Sample(y, colOfPixel.data(), pixels, values + pixels);
        red.Sample(y, colOfPixel.data(), pixels, values + 2 * pixels);
        for (int j = 0; j < pixels; ++j)
            YccToRgb(ycc, values[j], values[pixels + j], values[2 * pixels + j], compact + 3 * j);
        scatter.Scatter(compact, next, last);
        next = last;
    }
}

} // namespace

struct RawRoute::Layout : RawLayout {};

RawRoute::RawRoute(std::unique_ptr<Layout> layout) : layout_(std::move(layout)) {}
RawRoute::RawRoute(RawRoute&&) noexcept = default;
RawRoute& RawRoute::operator=(RawRoute&&) noexcept = default;
RawRoute::~RawRoute() = default;

std::optional<RawRoute> RawRoute::For(const jpeg_decompress_struct& info, const SamplingPlan& plan, RowPath path)
{
    if (!kVerifiedLibjpeg)
        return std::nullopt;
    std::optional<RawLayout> layout = PlanRaw(info);
    if (!layout)
        return std::nullopt;
    const int storedHeight = static_cast<int>(info.image_height);
    switch (path) {
    case RowPath::PrunedIdct:
        layout->pruned = PrunedSuits(info);
        break;
    case RowPath::Auto:
        layout->pruned = PrunedSuits(info) && SampledShare(*layout, plan, storedHeight) >= PrunedMinShare(*layout);
        if (!layout->pruned && !RawPays(*layout, plan, storedHeight))
            return std::nullopt;
        break;
    default:
        break;
    }
    auto owned = std::make_unique<Layout>();
    static_cast<RawLayout&>(*owned) = *layout;
    return RawRoute(std::move(owned));
}

void RawRoute::Prepare(const SamplingPlan& plan)
{
    RawLayout& raw = *layout_;
    // Three iMCU rows of each component's planes, and one row of sampled pixels.
    std::size_t sampleBytes = 0;
    std::size_t rowCount = 0;
    for (int ci = 0; ci < 3; ++ci) {
        sampleBytes += raw.rowBytes[ci] * 3 * static_cast<std::size_t>(raw.components[ci].rowsPerIMcu);
        rowCount += 3 * static_cast<std::size_t>(raw.components[ci].rowsPerIMcu);
    }
    samples_ = Allocate<JSAMPLE>(sampleBytes);
    rows_ = Allocate<JSAMPROW>(rowCount);
    JSAMPLE* sample = samples_.data();
    JSAMPROW* row = rows_.data();
    for (int ci = 0; ci < 3; ++ci) {
        RawComponent& c = raw.components[ci];
        c.planeRows = row;
        for (int r = 0; r < 3 * c.rowsPerIMcu; ++r, sample += raw.rowBytes[ci])
            *row++ = sample;
    }
    // Per component, the columns of the sampled pixels' samples and neighbours.
    const std::size_t pixels = plan.colOfPixel.size();
    columns_ = Allocate<int>(pixels * 6);
    for (int ci = 0; ci < 3; ++ci) {
        RawComponent& c = raw.components[ci];
        int* nearColumn = columns_.data() + pixels * (2 * static_cast<std::size_t>(ci));
        int* farColumn = nearColumn + pixels;
        for (std::size_t j = 0; j < pixels; ++j) {
            const int x = plan.colOfPixel[j];
            nearColumn[j] = x / c.hExpand;
            farColumn[j] = (x & 1) ? std::min(nearColumn[j] + 1, c.width - 1) : std::max(nearColumn[j] - 1, 0);
        }
        c.nearColumn = nearColumn;
        c.farColumn = farColumn;
    }
    if (raw.pruned) {
        std::vector<IdctComponent> read;
        try {
            read.reserve(3);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
        for (const RawComponent& c : raw.components)
            read.push_back(ReadSamples(c, plan));
        try {
            idct_ = std::make_unique<PrunedIdct>(read);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    }
    values_ = Allocate<int>(pixels * 3);
    compact_ = Allocate<std::uint8_t>(pixels * 3);
    identity_ = Allocate<int>(pixels);
    std::iota(identity_.begin(), identity_.end(), 0);
}

void RawRoute::Read(jpeg_decompress_struct& info, const RowScatter& scatter) noexcept
{
    // The general case hands over compact rows: pixel j at j, three components.
    RowScatter compact = scatter;
    compact.columns = identity_.data();
    compact.components = 3;
    if (idct_)
        idct_->Install(info);
    ReadRawRows(info, *layout_, compact, values_.data(), compact_.data());
}

} // namespace tolvane::detail
