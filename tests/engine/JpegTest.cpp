/*
 * Tests what the decoder turns a photo into. They check the re-encoded file's markers and tables,
 * and the nearest-neighbour scaling at every photo kind and size. They also cover grayscale
 * quantizing, four-component colour, EXIF orientation and cut-off files. IsNearestNeighbour builds
 * a column map and then a row map, using Footprint to bound the source pixels each target pixel
 * may copy; RunLengths and step checks then test how even those maps are. The parameterized
 * RowPaths suite decodes each recipe once with RowPath::EveryRow as the reference, then with every
 * other row path, and requires identical pixels.
 */
#include "decode/Jpeg.h"
#include "Errors.h"
#include "TestJpeg.h"
#include "decode/internal/PrunedIdct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string>

namespace tolvane {
namespace {

using test::JpegRecipe;
using test::Marker;
using test::Rgb;
using test::Sampling;

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural row order.
constexpr std::array<int, 64> kLuminanceBase{16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceBase{17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                               24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Position in natural order of the k-th coefficient of a DQT segment.
constexpr std::array<int, 64> kZigzag{0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality 90 scales the base tables to 20 percent.
std::array<int, 64> Quality90(const std::array<int, 64>& base)
{
    // Each entry is base × 20 / 100 rounded to nearest by the +50, then kept in 1..255; for
    // example 16 gives (320 + 50) / 100 = 3 and 99 gives 2030 / 100 = 20, the first luminance and
    // last chrominance values the test expects.
    std::array<int, 64> table{};
    for (std::size_t i = 0; i < 64; ++i)
        table[i] = std::clamp((base[i] * 20 + 50) / 100, 1, 255);
    return table;
}

// Byte 0 of a DQT payload holds precision and table number, so the 64 values start at byte 1; at()
// throws if the payload is shorter than 65 bytes, which the test asserts before calling.
std::array<int, 64> NaturalOrder(const Marker& dqt)
{
    std::array<int, 64> table{};
    for (std::size_t k = 0; k < 64; ++k)
        table[static_cast<std::size_t>(kZigzag[k])] = dqt.payload.at(1 + k);
    return table;
}

// Reads a big-endian 16-bit value, as JPEG stores sizes; at() throws past the end instead of
// reading beyond it.
int Be16(const Bytes& bytes, std::size_t at)
{
    return bytes.at(at) << 8 | bytes.at(at + 1);
}

// The written file must carry only SOI, JFIF APP0, two DQT, SOF0, four DHT, one SOS and EOI, so
// the source's EXIF, comment, ICC profile and restart interval all have to be dropped.
TEST(EncodedFile, HoldsExactlyTheBaselineMarkersAndNothingOfTheSource)
{
    const Bytes icc{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1, 0, 0, 0, 0};
    const struct {
        const char* name;
        JpegRecipe recipe;
        int longSide;
        PixelSize size;
    } cases[] = {
        {"comment, EXIF, colour profile and restarts in the source",
         {.width = 120,
          .height = 90,
          .sampling = Sampling::S444,
          .restartInterval = 2,
          .segments = {test::ExifOrientation(1), {0xFE, {'h', 'i'}}, {0xE2, icc}}},
         160,
         {160, 120}},
        {"progressive gray, portrait",
         {.width = 90, .height = 120, .components = 1, .progressive = true},
         320,
         {240, 320}},
        {"one row", {.width = 1600, .height = 10}, 160, {160, 1}},
    };
    // The target sizes follow the long side with the short one scaled down to a whole number: 120
    // × 90 at 160 gives 160 × 120, and 1600 × 10 at 160 gives 160 × 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Marker> markers = test::ParseMarkers(RenderPhoto(test::MakeJpeg(c.recipe), c.longSide));

        std::vector<int> codes;
        for (const Marker& marker : markers)
            codes.push_back(marker.code);
        // Exact order is required: any DRI, APPn or COM marker carried over from the source would
        // add a code here.
        ASSERT_EQ(codes, (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));

        EXPECT_EQ(markers[1].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}))
            << "JFIF 1.01, no density unit, 1 x 1, no thumbnail";

        // 65 bytes is one precision/table byte plus 64 eight-bit entries; a 16-bit table would be
        // 129.
        ASSERT_EQ(markers[2].payload.size(), 65u);
        ASSERT_EQ(markers[3].payload.size(), 65u);
        EXPECT_EQ(markers[2].payload[0], 0x00) << "8-bit table 0";
        EXPECT_EQ(markers[3].payload[0], 0x01) << "8-bit table 1";
        const std::array<int, 64> luminance = NaturalOrder(markers[2]);
        const std::array<int, 64> chrominance = NaturalOrder(markers[3]);
        EXPECT_EQ(std::vector<int>(luminance.begin(), luminance.begin() + 8),
                  (std::vector<int>{3, 2, 2, 3, 5, 8, 10, 12}));
        EXPECT_EQ(std::vector<int>(chrominance.begin(), chrominance.begin() + 8),
                  (std::vector<int>{3, 4, 5, 9, 20, 20, 20, 20}));
        EXPECT_EQ(luminance, Quality90(kLuminanceBase));
        EXPECT_EQ(chrominance, Quality90(kChrominanceBase));

        // SOF payload: byte 0 precision, bytes 1–2 height, bytes 3–4 width, then the component
        // count and three bytes per component (id, sampling factors, table).
        const Bytes& sof = markers[4].payload;
        EXPECT_EQ(sof.at(0), 8);
        EXPECT_EQ(Be16(sof, 3), c.size.width);
        EXPECT_EQ(Be16(sof, 1), c.size.height);
        EXPECT_EQ(Bytes(sof.begin() + 5, sof.end()), (Bytes{3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}))
            << "Y 2x2 table 0, Cb and Cr 1x1 table 1";

        // DC 0, AC 0, DC 1, AC 1, each the typical table of Annex K: 12 and 162 symbols.
        const int classes[] = {0x00, 0x10, 0x01, 0x11};
        // Each DHT payload is one class/id byte, 16 code-length counts and then the symbols, so 12
        // DC and 162 AC symbols give 29 and 179 bytes.
        const std::size_t sizes[] = {1 + 16 + 12, 1 + 16 + 162, 1 + 16 + 12, 1 + 16 + 162};
        for (int i = 0; i < 4; ++i) {
            const Bytes& dht = markers[5 + static_cast<std::size_t>(i)].payload;
            EXPECT_EQ(dht.at(0), classes[i]) << "DHT " << i;
            EXPECT_EQ(dht.size(), sizes[i]) << "DHT " << i;
        }
        // The luminance DC table in full: the counts 0, 1, 5, 1, 1, 1, 1, 1, 1 and then zeros add
        // up to 12 codes, and the symbols 0 to 11 follow.
        EXPECT_EQ(markers[5].payload,
                  (Bytes{0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

        // One sequential scan of all three components: Y with tables 0/0, Cb and Cr with 1/1,
        // spectral range 0..63 and no successive approximation.
        EXPECT_EQ(markers[9].payload, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    }
}

// The pixels the engine made are copies of source pixels, without averaging: each
// target column takes one source column all the way down (and each row one row), the
// source pixel lying under the target pixel. The maps found are returned for further checks.
struct SampleMaps {
    // Index x holds the source column copied by target column x, and the rows likewise; -1 means
    // not found yet.
    std::vector<int> columns;
    std::vector<int> rows;
};

// The source pixels that target index i of count covers, of sourceCount.
std::pair<int, int> Footprint(int i, int count, int sourceCount)
{
    // lo is floor(i × S / n) and hi is ceil((i + 1) × S / n) − 1. Shrinking 400 to 160, target 0
    // covers 0..2; enlarging 100 to 512, target 0 covers only 0. The clamp keeps hi inside the
    // source and never below lo.
    const long long lo = static_cast<long long>(i) * sourceCount / count;
    const long long hi = (static_cast<long long>(i + 1) * sourceCount + count - 1) / count - 1;
    return {static_cast<int>(lo), static_cast<int>(std::clamp<long long>(hi, lo, sourceCount - 1))};
}

bool Same(const RgbImage& a, int ax, int ay, const RgbImage& b, int bx, int by)
{
    // Pixels are packed RGB, three bytes each, row after row; the coordinates are not
    // bounds-checked, so callers must pass indices inside both images.
    const std::uint8_t* pa = a.pixels.data() + (static_cast<std::size_t>(ay) * a.size.width + ax) * 3;
    const std::uint8_t* pb = b.pixels.data() + (static_cast<std::size_t>(by) * b.size.width + bx) * 3;
    return pa[0] == pb[0] && pa[1] == pb[1] && pa[2] == pb[2];
}

// Two passes. First, each target column takes the lowest source column in its footprint whose
// pixels match every target row at some source row of that row's footprint. Second, with those
// columns fixed, each target row takes the lowest source row matching the whole row exactly. The
// first pass is looser, so the second is what proves that whole rows are copies. The result names
// the first column or row that copies nothing.
testing::AssertionResult IsNearestNeighbour(const RgbImage& source, const RgbImage& target, SampleMaps& maps)
{
    const int w = target.size.width;
    const int h = target.size.height;
    maps.columns.assign(static_cast<std::size_t>(w), -1);
    maps.rows.assign(static_cast<std::size_t>(h), -1);
    for (int x = 0; x < w; ++x) {
        const auto [lo, hi] = Footprint(x, w, source.size.width);
        // The loop ends at the first match, so ties go to the lowest source index.
        for (int sx = lo; sx <= hi && maps.columns[x] < 0; ++sx) {
            bool all = true;
            for (int y = 0; y < h && all; ++y) {
                const auto [ylo, yhi] = Footprint(y, h, source.size.height);
                bool any = false;
                for (int sy = ylo; sy <= yhi && !any; ++sy)
                    any = Same(target, x, y, source, sx, sy);
                all = any;
            }
            if (all)
                maps.columns[x] = sx;
        }
        if (maps.columns[x] < 0)
            return testing::AssertionFailure()
                   << "target column " << x << " copies no source column in " << lo << ".." << hi;
    }
    for (int y = 0; y < h; ++y) {
        const auto [lo, hi] = Footprint(y, h, source.size.height);
        for (int sy = lo; sy <= hi && maps.rows[y] < 0; ++sy) {
            bool all = true;
            for (int x = 0; x < w && all; ++x)
                all = Same(target, x, y, source, maps.columns[x], sy);
            if (all)
                maps.rows[y] = sy;
        }
        if (maps.rows[y] < 0)
            return testing::AssertionFailure() << "target row " << y << " copies no source row in " << lo << ".." << hi;
    }
    return testing::AssertionSuccess();
}

// How often each source index is used, when the map is monotonic.
std::vector<int> RunLengths(const std::vector<int>& map)
{
    // Counts consecutive equal entries, e.g. {0, 0, 1, 1, 1} gives {2, 3}. A map that came back to
    // an earlier index would start a new run, so the count equals the number of distinct indices
    // only for monotonic maps.
    std::vector<int> runs;
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (i == 0 || map[i] != map[i - 1])
            runs.push_back(0);
        ++runs.back();
    }
    return runs;
}

// Every pixel must differ from its left and upper neighbours; otherwise a target pixel could match
// several source positions and the maps would prove nothing.
bool NeighboursDiffer(const RgbImage& image)
{
    for (int y = 0; y < image.size.height; ++y) {
        for (int x = 0; x < image.size.width; ++x) {
            if (x > 0 && Same(image, x, y, image, x - 1, y))
                return false;
            if (y > 0 && Same(image, x, y, image, x, y - 1))
                return false;
        }
    }
    return true;
}

TEST(NearestNeighbour, EnlargingRepeatsEverySourcePixelIntoBlocksOfFiveOrSix)
{
    const Bytes jpeg = test::MakeJpeg({.width = 100, .height = 75, .sampling = Sampling::S444});
    const RgbImage source = test::DecodeRgb(jpeg, true);
    ASSERT_TRUE(NeighboursDiffer(source)) << "the pattern must tell neighbouring pixels apart";

    const RgbImage target = DecodeScaled(jpeg, 512);

    // 75 × 512 / 100 = 384; both axes scale by 5.12, so each source index repeats five or six
    // times.
    ASSERT_EQ(target.size, (PixelSize{512, 384}));
    SampleMaps maps;
    ASSERT_TRUE(IsNearestNeighbour(source, target, maps));
    const std::vector<int> columnRuns = RunLengths(maps.columns);
    const std::vector<int> rowRuns = RunLengths(maps.rows);
    // A hundred runs means no source column is skipped on enlarging.
    EXPECT_EQ(columnRuns.size(), 100u) << "every source column is used";
    EXPECT_EQ(rowRuns.size(), 75u) << "every source row is used";
    for (int run : columnRuns)
        EXPECT_TRUE(run == 5 || run == 6) << run;
    for (int run : rowRuns)
        EXPECT_TRUE(run == 5 || run == 6) << run;
}

// Shrinking drops the rows and columns between samples, evenly, over every kind of
// photo libjpeg decodes.
TEST(NearestNeighbour, ShrinkingKeepsEvenlySpacedSourcePixelsOfEveryKindOfPhoto)
{
    const struct {
        const char* name;
        JpegRecipe recipe;
        int longSide;
        PixelSize size;
    } cases[] = {
        {"baseline 4:4:4", {.width = 400, .height = 300, .sampling = Sampling::S444}, 160, {160, 120}},
        {"baseline 4:2:0, portrait", {.width = 300, .height = 400}, 160, {120, 160}},
        {"baseline 4:2:2", {.width = 333, .height = 250, .sampling = Sampling::S422}, 320, {320, 240}},
        {"progressive", {.width = 400, .height = 300, .progressive = true}, 160, {160, 120}},
        {"arithmetic coding", {.width = 400, .height = 300, .arithmetic = true}, 160, {160, 120}},
        {"progressive arithmetic",
         {.width = 400, .height = 300, .progressive = true, .arithmetic = true},
         160,
         {160, 120}},
        {"restart markers", {.width = 400, .height = 300, .restartInterval = 1}, 160, {160, 120}},
        {"one row high", {.width = 1600, .height = 10}, 160, {160, 1}},
        {"one pixel high, enlarged", {.width = 7, .height = 1}, 160, {160, 22}},
        {"at its own size", {.width = 800, .height = 600}, 800, {800, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = test::MakeJpeg(c.recipe);
        const RgbImage source = test::DecodeRgb(jpeg, true);
        const RgbImage target = DecodeScaled(jpeg, c.longSide);
        ASSERT_EQ(target.size, c.size);
        SampleMaps maps;
        ASSERT_TRUE(IsNearestNeighbour(source, target, maps));
        // Only when shrinking: consecutive sampled columns must be floor or ceil of source /
        // target apart, e.g. 400 to 160 gives steps of 2 or 3, and 333 to 320 gives 1 or 2.
        if (c.size.width < c.recipe.width) {
            const int narrow = c.recipe.width / c.size.width;
            const int wide = (c.recipe.width + c.size.width - 1) / c.size.width;
            for (std::size_t x = 1; x < maps.columns.size(); ++x) {
                const int step = maps.columns[x] - maps.columns[x - 1];
                EXPECT_TRUE(step == narrow || step == wide) << "column " << x << " steps " << step;
            }
        }
    }
}

TEST(NearestNeighbour, OnePixelHighPhotoIsDecodedAndWritten)
{
    // 1 × 800 / 300 is 2.67, so the height rounds down to 2 rather than collapsing to zero or one.
    const Bytes written = RenderPhoto(test::MakeJpeg({.width = 300, .height = 1}), 800);
    const RgbImage image = test::DecodeRgb(written);
    EXPECT_EQ(image.size, (PixelSize{800, 2}));
}

// The 236 levels libjpeg's one-pass quantizer spreads evenly from 0 to 255.
std::set<int> GrayLevels()
{
    std::set<int> levels;
    // Level j is j × 255 / 235 rounded to nearest by the +117, so j = 0 gives 0 and j = 235 gives
    // 255.
    for (int j = 0; j < 236; ++j)
        levels.insert((j * 255 + 117) / 235);
    return levels;
}

TEST(Grayscale, IsReducedTo236DitheredLevelsAndWrittenAsGrayColour)
{
    const std::set<int> levels = GrayLevels();
    int between = 100; // a gray value that is none of the levels
    // Walks up from 100 to the first value that is not a level, so the flat half cannot be
    // reproduced without dithering.
    while (levels.count(between))
        ++between;

    // Top half a ramp over every value, bottom half flat at a value between two levels.
    const int width = 256;
    const int height = 64;
    Bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<std::uint8_t>(y < 32 ? x : between));
    // Quality 100 at 4:4:4 keeps the flat half's value exact, which the next assertion checks on
    // one pixel of row 40.
    const Bytes jpeg = test::MakeJpeg({.width = width,
                                       .height = height,
                                       .components = 1,
                                       .sampling = Sampling::S444,
                                       .quality = 100,
                                       .pixels = pixels});
    ASSERT_EQ(test::DecodeRgb(jpeg, true).pixels[(40 * width + 10) * 3], between) << "the flat part decodes exactly";

    const RgbImage image = DecodeScaled(jpeg, width);

    ASSERT_EQ(image.size, (PixelSize{width, height}));
    std::set<int> seen;
    std::set<int> seenInFlat;
    long long flatSum = 0;
    int flatCount = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb p = test::PixelAt(image, x, y);
            ASSERT_TRUE(p.r == p.g && p.g == p.b) << "at " << x << ", " << y;
            ASSERT_TRUE(levels.count(p.r)) << p.r << " is no level, at " << x << ", " << y;
            seen.insert(p.r);
            if (y >= 40) { // clear of the error diffused from the ramp
                seenInFlat.insert(p.r);
                flatSum += p.r;
                ++flatCount;
            }
        }
    }
    // Of the 236 levels the 256-value ramp should hit more than 200; the flat rows must use
    // exactly two levels averaging to within half a step of the gray.
    EXPECT_GT(seen.size(), 200u) << "the ramp keeps most levels";
    EXPECT_EQ(seenInFlat.size(), 2u) << "a flat gray between two levels is dithered over both";
    EXPECT_NEAR(static_cast<double>(flatSum) / flatCount, between, 0.5);

    // The written file is checked only for near-equal channels, allowing the re-encoding's chroma
    // error of up to 2.
    const RgbImage written = test::DecodeRgb(RenderPhoto(jpeg, 160));
    for (std::size_t i = 0; i < written.pixels.size(); i += 3) {
        ASSERT_LE(std::abs(written.pixels[i] - written.pixels[i + 1]), 2) << "gray in colour";
        ASSERT_LE(std::abs(written.pixels[i + 1] - written.pixels[i + 2]), 2) << "gray in colour";
    }
}

// A picture of four flat quadrants.
Bytes Quadrants(int width, int height, int components, const std::array<std::array<int, 4>, 4>& colours)
{
    Bytes pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Quadrant index 0 is top left, 1 top right, 2 bottom left and 3 bottom right; only
            // the first components entries of each colour are written, so three-component photos
            // ignore the fourth.
            const auto& colour = colours[static_cast<std::size_t>((y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1))];
            for (int c = 0; c < components; ++c)
                pixels.push_back(static_cast<std::uint8_t>(colour[static_cast<std::size_t>(c)]));
        }
    }
    return pixels;
}

testing::AssertionResult Near(const Rgb& actual, const Rgb& expected, int tolerance)
{
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << actual.r << ", " << actual.g << ", " << actual.b << ") is not near ("
                                       << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

// The colour at the centre of each quadrant: top left, top right, bottom left, bottom right.
std::array<Rgb, 4> QuadrantCentres(const RgbImage& image)
{
    // Samples at a quarter and three quarters of each side, well inside each flat quadrant and
    // clear of the block edges between them.
    const int w = image.size.width;
    const int h = image.size.height;
    return {test::PixelAt(image, w / 4, h / 4), test::PixelAt(image, 3 * w / 4, h / 4),
            test::PixelAt(image, w / 4, 3 * h / 4), test::PixelAt(image, 3 * w / 4, 3 * h / 4)};
}

TEST(FourComponents, AdobeCmykAndYcckBecomeTheirRgbColours)
{
    // Inks as Adobe stores them, inverted: 255 means no ink.
    auto stored = [](int c, int m, int y, int k) { return std::array<int, 4>{255 - c, 255 - m, 255 - y, 255 - k}; };
    // The expected colours follow (255 − ink) × (255 − K) / 255 per channel: the last quadrant
    // gives 191 × 191 / 255 = 143, 127 × 191 / 255 = 95 and 255 × 191 / 255 = 191.
    const std::array<std::array<int, 4>, 4> inks{stored(0, 255, 255, 0), stored(255, 255, 0, 0), stored(0, 0, 0, 128),
                                                 stored(64, 128, 0, 64)};
    const std::array<Rgb, 4> expected{Rgb{255, 0, 0}, Rgb{0, 0, 255}, Rgb{127, 127, 127}, Rgb{143, 95, 191}};
    for (const bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        const Bytes jpeg = test::MakeJpeg({.width = 64,
                                           .height = 64,
                                           .components = 4,
                                           .ycck = ycck,
                                           .sampling = Sampling::S444,
                                           .pixels = Quadrants(64, 64, 4, inks)});
        // Confirms the recipe really produced four components, so the colour checks test the
        // CMYK/YCCK path.
        ASSERT_EQ(ReadJpegHeader(jpeg).components, 4);

        const std::array<Rgb, 4> centres = QuadrantCentres(DecodeScaled(jpeg, 160));
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(Near(centres[i], expected[i], 4)) << "quadrant " << i;

        const RgbImage written = test::DecodeRgb(RenderPhoto(jpeg, 160));
        EXPECT_EQ(written.size, (PixelSize{160, 160}));
        // After writing and decoding again only the red quadrant is checked, with the looser
        // tolerance of 12 for the second lossy pass.
        EXPECT_TRUE(Near(QuadrantCentres(written)[0], expected[0], 12));
    }
}

// Upright, the picture is red, green / blue, yellow. Each orientation stores it turned
// or mirrored as a camera would, with the quadrants where they then lie.
TEST(Orientation, EveryExifOrientationEndsUprightAtTheTurnedSize)
{
    constexpr std::array<int, 4> R{255, 0, 0, 0}, G{0, 255, 0, 0}, B{0, 0, 255, 0}, Y{255, 255, 0, 0};
    const struct {
        int orientation;
        bool turned; // stored with width and height swapped
        std::array<std::array<int, 4>, 4> stored;
    } cases[] = {
        {1, false, {R, G, B, Y}}, // as stored
        {2, false, {G, R, Y, B}}, // mirrored left to right
        {3, false, {Y, B, G, R}}, // upside down
        {4, false, {B, Y, R, G}}, // mirrored top to bottom
        {5, true, {R, B, G, Y}},  // mirrored about the main diagonal
        {6, true, {G, Y, R, B}},  // to be turned a quarter clockwise
        {7, true, {Y, G, B, R}},  // mirrored about the other diagonal
        {8, true, {B, R, Y, G}},  // to be turned a quarter anticlockwise
        {0, false, {R, G, B, Y}}, // no valid orientation: as stored
        {9, false, {R, G, B, Y}},
    };
    const std::array<Rgb, 4> upright{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 0}};
    for (const auto& c : cases) {
        for (const bool bigEndian : {true, false}) {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << (bigEndian ? " MM" : " II"));
            // Turned orientations are stored as 64 × 96, so every case ends upright as 96 × 64 and
            // scales to the same 160 × 106.
            const int width = c.turned ? 64 : 96;
            const int height = c.turned ? 96 : 64;
            const Bytes jpeg = test::MakeJpeg({.width = width,
                                               .height = height,
                                               .segments = {test::ExifOrientation(c.orientation, bigEndian)},
                                               .pixels = Quadrants(width, height, 3, c.stored)});

            const RgbImage image = DecodeScaled(jpeg, 160);

            // 64 × 160 / 96 is 106.67, rounded down; an orientation that was ignored on a turned
            // photo would give 106 × 160 instead.
            ASSERT_EQ(image.size, (PixelSize{160, 106}));
            const std::array<Rgb, 4> centres = QuadrantCentres(image);
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_TRUE(Near(centres[i], upright[i], 40)) << "quadrant " << i;
        }
    }
}

TEST(DamagedData, CutOffPhotoIsWrittenWithAFlatGrayLowerPart)
{
    const Bytes whole = test::MakeJpeg({.width = 128, .height = 128, .sampling = Sampling::S444});
    // Half the file keeps the headers and the upper blocks of scan data; the lower part has no
    // data.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));

    const RgbImage image = DecodeScaled(cut, 128);

    // A cut-off photo still comes out at its full claimed size rather than failing.
    ASSERT_EQ(image.size, (PixelSize{128, 128}));
    const RgbImage reference = test::DecodeRgb(whole, true);
    for (int x = 0; x < 128; ++x) {
        EXPECT_TRUE(Near(test::PixelAt(image, x, 0), test::PixelAt(reference, x, 0), 0)) << "top row at " << x;
        // The top row must match an undamaged decode exactly, and the missing lower part must be
        // flat mid-gray within 1.
        EXPECT_TRUE(Near(test::PixelAt(image, x, 127), Rgb{128, 128, 128}, 1)) << "bottom row at " << x;
    }
    EXPECT_EQ(test::DecodeRgb(RenderPhoto(cut, 160)).size, (PixelSize{160, 160}));
}

// Skipping the rows no target pixel samples, and upsampling and converting only the
// sampled pixels, are only shortcuts: the pixels must be those of decoding every row.
struct SkipCase {
    const char* name;
    JpegRecipe recipe;
    // The fraction of the file's bytes kept: 1.0 leaves the file whole, 0.5 cuts it in half.
    double kept = 1.0; // the part of the file kept, for photos cut off
};

// Lets googletest print a case by its name instead of as raw bytes.
void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << c.name;
}

class RowPaths : public testing::TestWithParam<SkipCase> {};

// libjpeg-turbo runs its SSE2 inverse DCT unless JSIMD_FORCENONE=1 makes it run its C
// one; the tests run both ways, and the pruned IDCT must follow whichever runs.
detail::IdctRoute ExpectedPrunedRoute()
{
    if (!detail::PrunedIdctBuilt()) // Windows: libjpeg's own IDCT runs, untouched
        return detail::IdctRoute::NotTried;
    const char* forceNone = std::getenv("JSIMD_FORCENONE");
    // Any value other than exactly "1", or no variable at all, means the SIMD IDCT runs.
    const bool simd = forceNone == nullptr || std::string(forceNone) != "1";
    return simd ? detail::IdctRoute::PrunedSaturatingPack : detail::IdctRoute::PrunedRangeTable;
}

// The pruned IDCT's four-lane code runs too where the processor has AVX2.
constexpr struct {
    RowPath path;
    bool avx2;
} kRoutes[] = {{RowPath::SkipRows, true},
               {RowPath::RawRows, true},
               {RowPath::PrunedIdct, true},
               {RowPath::PrunedIdct, false},
               {RowPath::Auto, true}};

TEST_P(RowPaths, GiveTheSamePixelsAsDecodingEveryRow)
{
    // Larger than every preset; smaller than most; so tall that whole block rows lie
    // between sampled rows; so narrow that libjpeg replicates chroma instead of
    // interpolating it.
    const PixelSize sources[] = {{1003, 751}, {333, 250}, {40, 4000}, {3, 1201}};
    for (const PixelSize source : sources) {
        JpegRecipe recipe = GetParam().recipe;
        recipe.width = source.width;
        recipe.height = source.height;
        Bytes jpeg = test::MakeJpeg(recipe);
        // Truncates the encoded file to the kept fraction; this happens before the reference
        // decode, so both decodes see the same damaged bytes.
        jpeg.resize(static_cast<std::size_t>(static_cast<double>(jpeg.size()) * GetParam().kept));
        for (const int longSide : kPresetLongSides) {
            SCOPED_TRACE(testing::Message() << source.width << " x " << source.height << " at " << longSide);
            // The reference every other path must match, decoded once per size and long side.
            const RgbImage full = DecodeScaled(jpeg, longSide, {.rows = RowPath::EveryRow});
            for (const auto& [path, avx2] : kRoutes) {
                SCOPED_TRACE(testing::Message() << "row path " << static_cast<int>(path) << (avx2 ? "" : ", SSE2"));
                // AVX2 is allowed again right after each decode, so the next route and later tests
                // start from the default.
                detail::AllowIdctAvx2(avx2);
                const RgbImage other = DecodeScaled(jpeg, longSide, {.rows = path});
                detail::AllowIdctAvx2(true);
                // The route is checked only for three-component sequential recipes. There,
                // separate scans must fall back to libjpeg when the pruned IDCT is built, and
                // every other case must take the route ExpectedPrunedRoute gives.
                if (path == RowPath::PrunedIdct && recipe.components == 3 && !recipe.progressive) {
                    // Photos in several scans keep libjpeg's decoding: its buffered
                    // controller is not the one replaced.
                    EXPECT_EQ(detail::LastIdctRoute(), recipe.separateScans && detail::PrunedIdctBuilt()
                                                           ? detail::IdctRoute::Libjpeg
                                                           : ExpectedPrunedRoute())
                        << "the pruned IDCT was (not) taken";
                }
                // Sizes are asserted equal first, so mismatch never reads past the end of other.
                ASSERT_EQ(other.size, full.size);
                const auto mismatch = std::mismatch(full.pixels.begin(), full.pixels.end(), other.pixels.begin());
                if (mismatch.first != full.pixels.end()) {
                    // The byte offset divided by three is the pixel index; x is its remainder and
                    // y its quotient by the width.
                    const std::size_t at = static_cast<std::size_t>(mismatch.first - full.pixels.begin()) / 3;
                    ADD_FAILURE() << "first difference at target pixel (" << at % full.size.width << ", "
                                  << at / full.size.width << ")";
                }
            }
        }
    }
}

JpegRecipe Oriented(int orientation)
{
    // Only the EXIF segment is set; the test body sets width and height for each source size, and
    // the rest keeps the recipe's defaults.
    return {.segments = {test::ExifOrientation(orientation)}};
}

// Each instance is named by its case name, so the names must stay letters and digits only, as
// googletest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Photos, RowPaths,
    testing::Values(
        SkipCase{"Baseline420", {}}, SkipCase{"Baseline422", {.sampling = Sampling::S422}},
        SkipCase{"Baseline444", {.sampling = Sampling::S444}}, SkipCase{"Baseline440", {.sampling = Sampling::S440}},
        SkipCase{"Baseline411", {.sampling = Sampling::S411}}, SkipCase{"Progressive420", {.progressive = true}},
        SkipCase{"Progressive444", {.sampling = Sampling::S444, .progressive = true}},
        SkipCase{"Restarts", {.restartInterval = 3}}, SkipCase{"Arithmetic", {.arithmetic = true}},
        SkipCase{"SeparateScans", {.separateScans = true}}, SkipCase{"Cmyk", {.components = 4}},
        SkipCase{"CutOff", {}, 0.5}, SkipCase{"ProgressiveCutOff", {.progressive = true}, 0.6},
        SkipCase{"Mirrored", Oriented(2)}, SkipCase{"UpsideDown", Oriented(3)}, SkipCase{"Transposed", Oriented(5)},
        SkipCase{"TurnedClockwise", Oriented(6)}, SkipCase{"TurnedAnticlockwise", Oriented(8)}),
    [](const testing::TestParamInfo<SkipCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace tolvane
