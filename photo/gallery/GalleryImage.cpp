#include "gallery/GalleryImage.h"

#include "Errors.h"
#include "colour/Colour.h"
#include "decode/MemoryBudget.h"
#include "decode/Orientation.h"
#include "decode/internal/Allocate.h"
#include "decode/internal/DecodeSession.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using detail::Allocate;
using detail::DecodeSession;

// Averages a stream of rows of N-byte pixels (RGB, or the four inks of a photo whose
// profile converts them) of sourceW × sourceH down to target, each target pixel the mean
// of the source area under it, weighted by how much of each source pixel it covers.
// Weights are integers (a source pixel's share in units of 1 / source), so the result is
// exact and the same on every machine. Keeps only two target rows of sums.
// The row sums are doubles, which vectorise where 64-bit integers do not: each is an
// integer below 256 × sourceW × sourceH < 2^40, exact in a double, and a quotient of two
// such integers that is not whole lies at least 2^-32 from the next whole number, far
// beyond the division's rounding, so truncating it is the integer division's floor.
template <int N>
class AreaAverage {
public:
    AreaAverage(int sourceW, int sourceH, PixelSize target, std::uint8_t* out)
        : sourceW_(sourceW), sourceH_(sourceH), target_(target), out_(out)
    {
        const auto width = static_cast<std::size_t>(target.width) * N;
        column_ = Allocate<int>(static_cast<std::size_t>(sourceW) + 1);
        firstShare_ = Allocate<std::int32_t>(static_cast<std::size_t>(sourceW));
        rowSums_ = Allocate<std::int32_t>(width + N); // a column more: a pixel's rest lands there unbranched
        current_ = Allocate<double>(width);
        next_ = Allocate<double>(width);
        for (int x = 0; x < sourceW; ++x) {
            const std::int64_t start = std::int64_t{x} * target.width;
            const int j = static_cast<int>(start / sourceW);
            const std::int64_t boundary = std::int64_t{j + 1} * sourceW;
            column_[x] = j;
            firstShare_[x] = static_cast<std::int32_t>(std::min<std::int64_t>(target.width, boundary - start));
        }
        column_.back() = target.width; // ends the walk below
    }

    // Rows arrive top down, each exactly once. Plain loops only: runs inside the guard.
    void Add(const std::uint8_t* row) noexcept
    {
        const std::int32_t share = target_.width;
        if (sourceW_ >= target_.width) {
            // Shrinking, every target column has source pixels that start in it, and only
            // the last of them reaches into the next: the others are summed plainly and
            // weighed once. The walk ends on the next pixel's column, which also keeps the
            // compiler from setting up vector loops for runs of one or two pixels.
            const int* column = column_.data();
            std::int32_t carry[N] = {};
            int x = 0;
            for (int j = 0; j < target_.width; ++j) {
                std::int32_t whole[N] = {};
                for (; column[x + 1] == j; ++x)
                    for (int c = 0; c < N; ++c)
                        whole[c] += row[N * x + c];
                const std::uint8_t* p = row + N * x;
                const std::int32_t first = firstShare_[static_cast<std::size_t>(x)];
                std::int32_t* sum = rowSums_.data() + N * j;
                for (int c = 0; c < N; ++c) {
                    const std::int32_t part = p[c] * first;
                    sum[c] = carry[c] + whole[c] * share + part;
                    carry[c] = p[c] * share - part;
                }
                ++x;
            }
        } else {
            std::fill(rowSums_.begin(), rowSums_.end(), 0);
            for (int x = 0; x < sourceW_; ++x) {
                const std::uint8_t* p = row + N * x;
                std::int32_t* sum = rowSums_.data() + N * column_[x];
                const std::int32_t first = firstShare_[x];
                for (int c = 0; c < N; ++c) {
                    const std::int32_t part = p[c] * first;
                    sum[c] += part;
                    sum[N + c] += p[c] * share - part;
                }
            }
        }
        const std::int64_t start = std::int64_t{row_} * target_.height;
        const std::int64_t end = start + target_.height;
        const std::int64_t boundary = std::int64_t{done_ + 1} * sourceH_;
        const double first = static_cast<double>(std::min(end, boundary) - start);
        const double rest = static_cast<double>(target_.height) - first;
        const std::int32_t* sums = rowSums_.data();
        double* current = current_.data();
        double* next = next_.data();
        const std::size_t count = current_.size();
        if (rest == 0.0) { // the row lies within one target row, as most do
            for (std::size_t k = 0; k < count; ++k)
                current[k] += static_cast<double>(sums[k]) * first;
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                const auto sum = static_cast<double>(sums[k]);
                current[k] += sum * first;
                next[k] += sum * rest;
            }
        }
        ++row_;
        if (end >= boundary)
            Emit();
    }

private:
    void Emit() noexcept
    {
        const std::uint64_t area = static_cast<std::uint64_t>(sourceW_) * static_cast<std::uint64_t>(sourceH_);
        const auto divisor = static_cast<double>(area);
        const auto half = static_cast<double>(area / 2);
        // Locals: through a byte pointer the compiler would reload the vector on every store.
        std::uint8_t* line = out_ + static_cast<std::size_t>(done_) * current_.size();
        double* sums = current_.data();
        const std::size_t count = current_.size();
        for (std::size_t k = 0; k < count; ++k) {
            line[k] = static_cast<std::uint8_t>(static_cast<int>((sums[k] + half) / divisor));
            sums[k] = 0.0; // here rather than in a pass of its own: the row is at hand
        }
        std::swap(current_, next_);
        ++done_;
    }

    int sourceW_;
    int sourceH_;
    PixelSize target_;
    std::uint8_t* out_;
    std::vector<int> column_;              // the target column where source column x starts, and width
    std::vector<std::int32_t> firstShare_; // its share there; the rest goes to the next column
    std::vector<std::int32_t> rowSums_;    // below 256 × sourceW: a column's weights sum to sourceW
    std::vector<double> current_;          // sums of target row done_
    std::vector<double> next_;             // and of the row after it
    int row_ = 0;                          // source rows added
    int done_ = 0;                         // target rows written
};

// One decoded row as RGB. Plain loops only: runs inside the guard.
void ToRgb(const JSAMPLE* row, int width, int components, bool invertedInk, std::uint8_t* rgb) noexcept
{
    for (int x = 0; x < width; ++x) {
        const JSAMPLE* p = row + static_cast<std::ptrdiff_t>(x) * components;
        std::uint8_t* q = rgb + 3 * x;
        if (components == 1) {
            q[0] = q[1] = q[2] = p[0];
        } else if (components == 4) {
            for (int c = 0; c < 3; ++c) {
                const int ink = invertedInk ? p[c] : 255 - p[c];
                const int black = invertedInk ? p[3] : 255 - p[3];
                q[c] = static_cast<std::uint8_t>((ink * black + 127) / 255);
            }
        } else {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
}

template <int N>
struct RowSink {
    AreaAverage<N>* average;
    JSAMPLE* row;
    std::uint8_t* rgb;
    int width;
    int components;
    bool invertedInk;
};

// Inks are averaged as decoded; anything else as RGB.
template <int N>
void ReadRows(jpeg_decompress_struct& info, const RowSink<N>& sink) noexcept
{
    JSAMPROW rows[1] = {sink.row};
    while (info.output_scanline < info.output_height) {
        jpeg_read_scanlines(&info, rows, 1);
        const std::uint8_t* pixels = sink.row;
        if (N == 3 && sink.components != 3) {
            ToRgb(sink.row, sink.width, sink.components, sink.invertedInk, sink.rgb);
            pixels = sink.rgb;
        }
        sink.average->Add(pixels);
    }
    jpeg_finish_decompress(&info);
}

RgbImage Upright(RgbImage stored, int orientation)
{
    if (orientation <= 1 || orientation > 8)
        return stored;
    const auto [transposed, flipX, flipY] = MapOf(orientation);
    const int w = stored.size.width;
    const int h = stored.size.height;
    RgbImage upright;
    upright.size = transposed ? PixelSize{h, w} : PixelSize{w, h};
    upright.pixels = Allocate<std::uint8_t>(stored.pixels.size());
    for (int y = 0; y < upright.size.height; ++y) {
        for (int x = 0; x < upright.size.width; ++x) {
            int sx = transposed ? y : x;
            int sy = transposed ? x : y;
            if (flipX)
                sx = w - 1 - sx;
            if (flipY)
                sy = h - 1 - sy;
            const std::uint8_t* p = stored.pixels.data() + (static_cast<std::size_t>(sy) * w + sx) * 3;
            std::uint8_t* q = upright.pixels.data() + (static_cast<std::size_t>(y) * upright.size.width + x) * 3;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    return upright;
}

RgbImage Blank(PixelSize size)
{
    RgbImage image;
    image.size = size;
    try {
        image.pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    return image;
}

// Decodes every row into the average of N-byte pixels at out.
template <int N>
void AverageRows(DecodeSession& s, PixelSize size, std::uint8_t* out)
{
    jpeg_decompress_struct& info = s.info();
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int components = info.output_components;
    AreaAverage<N> average(width, height, size, out);
    std::vector<JSAMPLE> row = Allocate<JSAMPLE>(static_cast<std::size_t>(width) * components);
    std::vector<std::uint8_t> rgb =
        Allocate<std::uint8_t>(N == 4 || components == 3 ? 0 : static_cast<std::size_t>(width) * 3);
    const RowSink<N> sink{&average, row.data(), rgb.data(), width, components, info.saw_Adobe_marker != 0};
    s.Check([&] { ReadRows(info, sink); });
}

// The smaller images come from a larger one rather than from the decode again: a
// fraction of the work, and the same mean but for rounding.
template <int N>
void Shrink(const std::uint8_t* from, PixelSize fromSize, PixelSize size, std::uint8_t* out)
{
    if (size == fromSize) {
        std::copy_n(from, static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * N, out);
        return;
    }
    AreaAverage<N> average(fromSize.width, fromSize.height, size, out);
    const std::size_t stride = static_cast<std::size_t>(fromSize.width) * N;
    for (int y = 0; y < fromSize.height; ++y)
        average.Add(from + static_cast<std::size_t>(y) * stride);
}

// Converts the averaged pixels (inks when given) to sRGB in the image.
void Convert(const ColourTransform& colour, const std::vector<std::uint8_t>& inks, RgbImage& image)
{
    const std::size_t count = static_cast<std::size_t>(image.size.width) * static_cast<std::size_t>(image.size.height);
    if (!inks.empty()) {
        colour.Apply(inks.data(), image.pixels.data(), count);
    } else if (colour.InPlace()) {
        colour.Apply(image.pixels.data(), image.pixels.data(), count);
    } else {
        const std::vector<std::uint8_t> averaged = image.pixels;
        colour.Apply(averaged.data(), image.pixels.data(), count);
    }
}

} // namespace

PixelSize GallerySize(PixelSize upright, int longSide)
{
    if (std::max(upright.width, upright.height) <= longSide)
        return upright;
    return TargetSize(upright.width, upright.height, longSide);
}

GalleryImages DecodeGalleryImages(std::span<const std::uint8_t> jpeg, int thumbSide, int copySide,
                                  const DecodeOptions& options)
{
    MemoryBudget::Reservation own; // before the session: libjpeg's memory is freed before it is given back
    DecodeSession s(jpeg, options, own);
    jpeg_decompress_struct& info = s.info();
    const int storedW = static_cast<int>(info.image_width);
    const int storedH = static_cast<int>(info.image_height);
    if (storedW == 0 || storedH == 0)
        throw EDivByZero();
    const int orientation = s.Orientation();
    const bool transposed = orientation >= 5;
    const PixelSize upright = transposed ? PixelSize{storedH, storedW} : PixelSize{storedW, storedH};
    auto stored = [&](PixelSize size) { return transposed ? PixelSize{size.height, size.width} : size; };
    // thumbnail, copy, and each at twice the side
    const PixelSize sizes[kGalleryImages] = {
        stored(GallerySize(upright, thumbSide)), stored(GallerySize(upright, copySide)),
        stored(GallerySize(upright, 2 * thumbSide)), stored(GallerySize(upright, 2 * copySide))};
    // Every size is the photo's own shape, so the longest side asked for is the largest.
    const std::size_t largest = copySide >= thumbSide ? 3 : 2;
    const PixelSize largestSize = sizes[largest];

    switch (info.num_components) {
    case 1:
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case 4:
        info.out_color_space = JCS_CMYK;
        break;
    default:
        info.out_color_space = JCS_RGB;
        break;
    }
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    // The smallest scale in eighths whose output still covers the largest target, so
    // every target pixel is averaged from at least one whole decoded pixel; the work
    // after the inverse DCT grows with what it puts out.
    for (unsigned eighths = 1; eighths <= 8; ++eighths) {
        info.scale_num = eighths;
        info.scale_denom = 8;
        s.Check([&] { jpeg_calc_output_dimensions(&info); });
        if (static_cast<int>(info.output_width) >= largestSize.width &&
            static_cast<int>(info.output_height) >= largestSize.height)
            break;
    }
    s.Check([&] { jpeg_start_decompress(&info); });

    // As the resize does, the conversion runs on the pixels made, here after averaging:
    // inks are averaged as inks and converted after, which a mean of sRGB values is not.
    const std::shared_ptr<const ColourTransform> colour = s.ProfileTransform(options.colours);
    const bool inks = colour && info.output_components == 4;
    GalleryImages images;
    std::vector<std::uint8_t> inksOf[kGalleryImages];
    for (std::size_t i = 0; i < kGalleryImages; ++i) {
        images.Of(i) = Blank(sizes[i]);
        if (inks)
            inksOf[i] = Allocate<std::uint8_t>(images.Of(i).pixels.size() / 3 * 4);
    }
    auto pixels = [&](std::size_t i) { return inks ? inksOf[i].data() : images.Of(i).pixels.data(); };
    if (inks)
        AverageRows<4>(s, largestSize, pixels(largest));
    else
        AverageRows<3>(s, largestSize, pixels(largest));
    // Each from the next larger one, the decoded one first: every step reads a smaller image.
    std::size_t bySize[kGalleryImages] = {0, 1, 2, 3};
    const auto area = [&](std::size_t i) { return std::int64_t{sizes[i].width} * sizes[i].height; };
    std::stable_sort(std::begin(bySize), std::end(bySize), [&](std::size_t a, std::size_t b) {
        return area(a) != area(b) ? area(a) > area(b) : a == largest && b != largest;
    });
    for (std::size_t k = 1; k < kGalleryImages; ++k) {
        const std::size_t from = bySize[k - 1];
        const std::size_t to = bySize[k];
        if (inks)
            Shrink<4>(pixels(from), sizes[from], sizes[to], pixels(to));
        else
            Shrink<3>(pixels(from), sizes[from], sizes[to], pixels(to));
    }
    for (std::size_t i = 0; i < kGalleryImages; ++i) {
        if (colour)
            Convert(*colour, inksOf[i], images.Of(i));
        images.Of(i) = Upright(std::move(images.Of(i)), orientation);
    }
    return images;
}

} // namespace tolvane
