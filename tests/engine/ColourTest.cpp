/*
 * Tests how embedded ICC profiles change decoded and rendered JPEGs. Patches paints a 4 × 4 grid
 * of flat colours, grays or inks, and PatchPhoto encodes it at quality 100 with 4:4:4 sampling.
 * The engine's DecodeScaled and RenderPhoto produce the results, Centres averages the middle of
 * each patch, and Reference has Little CMS convert the same decode to sRGB for comparison. A
 * profile must either convert the pixels to within a few levels of that reference or leave the
 * output byte-identical to the untagged photo. Further tests cover row paths, the shared and
 * bounded ColourTransforms cache, and which profile bytes ProfileForLittleCms lets through.
 */
#include "colour/Colour.h"
#include "TestIcc.h"
#include "TestJpeg.h"
#include "TestProfiles.h"
#include "colour/IccProfile.h"
#include "decode/Jpeg.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using test::AdobeRgb;
using test::DisplayP3;
using test::GrayProfile;
using test::JpegRecipe;
using test::PressCmyk;
using test::Profile;
using test::ProPhotoLike;
using test::RenamedSrgb;
using test::Rgb;
using test::Sampling;
using test::Segment;
using test::TabulatedP3;
using test::TabulatedSrgb;

// --- Photos of known colours ------------------------------------------------------------

constexpr int kPatch = 16; // a 4 × 4 grid of flat patches, kPatch pixels each
constexpr int kSide = 4 * kPatch;
constexpr int kLongSide = 160; // 40 pixels a patch

// The sixteen RGB patches in row-major order: primaries and secondaries first, then mixed colours
// and grays, with black last.
constexpr std::array<std::array<int, 3>, 16> kColours{{{255, 0, 0},
                                                       {0, 255, 0},
                                                       {0, 0, 255},
                                                       {255, 255, 0},
                                                       {0, 255, 255},
                                                       {255, 0, 255},
                                                       {230, 180, 150},
                                                       {128, 128, 128},
                                                       {30, 30, 30},
                                                       {240, 240, 240},
                                                       {200, 50, 40},
                                                       {40, 120, 200},
                                                       {90, 160, 60},
                                                       {250, 200, 40},
                                                       {110, 20, 120},
                                                       {0, 0, 0}}};

std::array<int, 4> Ink(std::size_t patch)
{
    // Inverted, as Adobe stores inks: 255 is none.
    const std::array<int, 4> inks[] = {
        {0, 0, 0, 0},         {255, 0, 0, 0},       {0, 255, 0, 0},    {0, 0, 255, 0},
        {0, 0, 0, 255},       {255, 255, 0, 0},     {0, 255, 255, 0},  {255, 0, 255, 0},
        {64, 128, 0, 64},     {128, 128, 128, 128}, {20, 60, 90, 0},   {0, 0, 0, 128},
        {255, 255, 255, 255}, {200, 30, 0, 20},     {30, 200, 60, 10}, {100, 0, 200, 40}};
    // For example, patch 1's ink {255, 0, 0, 0} is stored as {0, 255, 255, 255}.
    std::array<int, 4> stored{};
    for (std::size_t c = 0; c < 4; ++c)
        stored[c] = 255 - inks[patch][c];
    return stored;
}

Bytes Patches(int components)
{
    Bytes pixels;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // The patch index is row-major: pixel (20, 40) lies in column 1, row 2, so it is patch
            // 9.
            const std::size_t patch = static_cast<std::size_t>(y / kPatch * 4 + x / kPatch);
            for (int c = 0; c < components; ++c) {
                // Gray patches step by 17, from 0 at patch 0 to 255 at patch 15; CMYK takes the
                // stored inks, and RGB takes the table above.
                const int value = components == 1   ? static_cast<int>(patch) * 17
                                  : components == 4 ? Ink(patch)[static_cast<std::size_t>(c)]
                                                    : kColours[patch][static_cast<std::size_t>(c)];
                pixels.push_back(static_cast<std::uint8_t>(value));
            }
        }
    }
    return pixels;
}

JpegRecipe PatchPhoto(int components, bool ycck = false)
{
    // Quality 100 with no chroma subsampling keeps each patch's centre close to the colour
    // painted.
    return {.width = kSide,
            .height = kSide,
            .components = components,
            .ycck = ycck,
            .sampling = Sampling::S444,
            .quality = 100,
            .pixels = Patches(components)};
}

// What the engine's pixels are held against: Little CMS's own conversion of the full
// decode, at 16 bits and without its optimizations, at the centre of each patch.
std::array<Rgb, 16> Reference(const Bytes& jpeg, const Bytes& profileBytes)
{
    const test::Samples decoded = test::DecodeSamples(jpeg);
    const Profile source(cmsOpenProfileFromMem(profileBytes.data(), static_cast<cmsUInt32Number>(profileBytes.size())));
    const Profile srgb(cmsCreate_sRGBProfile());
    // Inverted CMYK (decoded.adobe) is read with the reversed format, so Little CMS sees the true
    // ink amounts.
    const cmsUInt32Number format = decoded.components == 1   ? TYPE_GRAY_8
                                   : decoded.components == 3 ? TYPE_RGB_8
                                   : decoded.adobe           ? TYPE_CMYK_8_REV
                                                             : TYPE_CMYK_8;
    cmsHTRANSFORM transform =
        cmsCreateTransform(source.get(), format, srgb.get(), TYPE_RGB_16, INTENT_PERCEPTUAL,
                           cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (!transform)
        throw std::runtime_error("no reference transform");
    std::array<Rgb, 16> centres{};
    for (int patch = 0; patch < 16; ++patch) {
        // Centre of patch p: patch 6 is at (40, 24), and its bytes start at (24 × 64 + 40) ×
        // components.
        const int x = patch % 4 * kPatch + kPatch / 2;
        const int y = patch / 4 * kPatch + kPatch / 2;
        const std::size_t at = (static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)) *
                               static_cast<std::size_t>(decoded.components);
        cmsUInt16Number rgb[3];
        cmsDoTransform(transform, decoded.pixels.data() + at, rgb, 1);
        // Converts 16 bits to 8 with rounding: 65535 gives 255, and 32896 gives 128.
        centres[static_cast<std::size_t>(patch)] = {(rgb[0] + 128) / 257, (rgb[1] + 128) / 257, (rgb[2] + 128) / 257};
    }
    cmsDeleteTransform(transform);
    return centres;
}

// The mean colour of a small square at the centre of each patch: gray photos are
// dithered, so single pixels stray.
std::array<Rgb, 16> Centres(const RgbImage& image)
{
    // At 160 pixels a side, each patch is 40 wide, with its centre 20 past its start.
    const int patch = image.size.width / 4;
    std::array<Rgb, 16> centres{};
    for (int p = 0; p < 16; ++p) {
        int sum[3] = {0, 0, 0};
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const Rgb pixel = test::PixelAt(image, p % 4 * patch + patch / 2 + dx, p / 4 * patch + patch / 2 + dy);
                sum[0] += pixel.r;
                sum[1] += pixel.g;
                sum[2] += pixel.b;
            }
        }
        // The 25 samples are averaged with rounding, by adding 12 before dividing.
        centres[static_cast<std::size_t>(p)] = {(sum[0] + 12) / 25, (sum[1] + 12) / 25, (sum[2] + 12) / 25};
    }
    return centres;
}

int Distance(const Rgb& a, const Rgb& b)
{
    // The largest difference in any one channel, so a tolerance bounds every channel.
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Fails at the first patch outside the tolerance, naming it and both colours.
testing::AssertionResult Within(const std::array<Rgb, 16>& actual, const std::array<Rgb, 16>& expected, int tolerance)
{
    for (std::size_t p = 0; p < 16; ++p) {
        if (Distance(actual[p], expected[p]) > tolerance)
            return testing::AssertionFailure()
                   << "patch " << p << ": (" << actual[p].r << ", " << actual[p].g << ", " << actual[p].b
                   << ") is not within " << tolerance << " of (" << expected[p].r << ", " << expected[p].g << ", "
                   << expected[p].b << ")";
    }
    return testing::AssertionSuccess();
}

std::vector<Segment> Chunks(const Bytes& profile, int count, std::vector<int> order, bool afterFrameHeader = false)
{
    // Ceiling division: 550 bytes in 3 chunks gives 184 each, with the third holding 182.
    const std::size_t size = (profile.size() + static_cast<std::size_t>(count) - 1) / static_cast<std::size_t>(count);
    std::vector<Segment> segments;
    // order lists sequence numbers in the order they are emitted; leaving one out makes the set
    // incomplete, while each chunk still claims count chunks in all.
    for (const int sequence : order) {
        const std::size_t from = static_cast<std::size_t>(sequence - 1) * size;
        const std::size_t to = std::min(profile.size(), from + size);
        Segment chunk = test::IccChunk(std::span(profile).subspan(from, to - from), sequence, count);
        chunk.afterFrameHeader = afterFrameHeader;
        segments.push_back(std::move(chunk));
    }
    return segments;
}

Bytes Truncated(Bytes profile)
{
    // Keeps the first half, so the declared size and some tag offsets point past the end.
    profile.resize(profile.size() / 2);
    return profile;
}

// The header and tag table kept, every tag's data overwritten.
Bytes Scrambled(Bytes profile)
{
    // An ICC profile's tag count is the big-endian word at 128, and its table of 12-byte entries
    // starts at 132; only the count's low byte is read here. With 10 tags, the fill starts at 256.
    const std::size_t tags = 132 + 4 + 12 * static_cast<std::size_t>(profile.at(131));
    std::fill(profile.begin() + static_cast<std::ptrdiff_t>(tags), profile.end(), 0xA5);
    return profile;
}

enum class Expect { Converted, AsBefore };

struct ProfileCase {
    const char* name;
    int components; // of the photo: 1 gray, 3 colour, 4 CMYK
    bool ycck = false;
    Bytes profile;                 // embedded by libjpeg
    std::vector<Segment> segments; // or placed by hand
    Expect expect = Expect::Converted;
};

TEST(ColourProfiles, ConvertTheSampledPixelsToSrgbOrLeaveThePhotoAsItWas)
{
    const Bytes p3 = DisplayP3();
    const Bytes cmyk = PressCmyk();
    // The Converted cases span RGB, gray and CMYK profiles and ways of placing the chunks. The
    // AsBefore cases are sRGB under disguise, damaged or mismatched profiles, and incomplete chunk
    // sets.
    const ProfileCase cases[] = {
        {"Display P3", 3, false, p3},
        {"Adobe RGB (1998)", 3, false, AdobeRgb()},
        {"wide gamut, D50, gamma 1.8", 3, false, ProPhotoLike()},
        {"a table from RGB to Lab", 3, false, TabulatedP3(p3)},
        {"gray, gamma 1.8", 1, false, GrayProfile(1.8, "Gray Gamma 1.8")},
        {"press CMYK", 4, false, cmyk},
        {"press CMYK, coded as YCCK", 4, true, cmyk},
        {"split over three markers, out of order", 3, false, {}, Chunks(p3, 3, {3, 1, 2})},
        {"after the frame header", 3, false, {}, Chunks(p3, 2, {1, 2}, true)},
        {"sRGB under another name", 3, false, RenamedSrgb(), {}, Expect::AsBefore},
        {"sRGB with a tabulated curve", 3, false, TabulatedSrgb(), {}, Expect::AsBefore},
        {"gray with sRGB's curve", 1, false, GrayProfile(0, "sGray"), {}, Expect::AsBefore},
        {"cut off", 3, false, Truncated(p3), {}, Expect::AsBefore},
        {"tags overwritten", 3, false, Scrambled(p3), {}, Expect::AsBefore},
        {"CMYK profile on a colour photo", 3, false, cmyk, {}, Expect::AsBefore},
        {"colour profile on a gray photo", 1, false, p3, {}, Expect::AsBefore},
        {"colour profile on a CMYK photo", 4, false, p3, {}, Expect::AsBefore},
        {"a chunk missing", 3, false, {}, Chunks(p3, 3, {1, 3}), Expect::AsBefore},
        {"not a profile", 3, false, Bytes(300, 'x'), {}, Expect::AsBefore},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegRecipe plain = PatchPhoto(c.components, c.ycck);
        JpegRecipe tagged = plain;
        tagged.iccProfile = c.profile;
        tagged.segments = c.segments;
        const Bytes untaggedJpeg = test::MakeJpeg(plain);
        const Bytes jpeg = test::MakeJpeg(tagged);
        // 0xE2 is APP2, which carries ICC chunks, and 0xC0 is SOF0; the first APP2 must follow the
        // frame header for the case to test what it names.
        if (!c.segments.empty() && c.segments.front().afterFrameHeader) {
            std::vector<int> codes;
            for (const test::Marker& marker : test::ParseMarkers(jpeg))
                codes.push_back(marker.code);
            ASSERT_GT(std::find(codes.begin(), codes.end(), 0xE2), std::find(codes.begin(), codes.end(), 0xC0));
        }

        const Bytes before = RenderPhoto(untaggedJpeg, kLongSide);
        const Bytes written = RenderPhoto(jpeg, kLongSide);
        // AsBefore demands that the whole written file equal the untagged photo's byte for byte.
        if (c.expect == Expect::AsBefore) {
            EXPECT_EQ(written, before) << "the photo is taken as sRGB";
            continue;
        }

        // Profiles given only as chunks are all cut from Display P3, so P3 is the reference source
        // for them.
        const std::array<Rgb, 16> expected = Reference(jpeg, c.profile.empty() ? p3 : c.profile);
        const std::array<Rgb, 16> unconverted = Centres(DecodeScaled(untaggedJpeg, kLongSide));
        int moved = 0;
        for (std::size_t p = 0; p < 16; ++p)
            moved = std::max(moved, Distance(expected[p], unconverted[p]));
        // A profile close to sRGB would pass with no conversion at all; requiring more than 12
        // levels in some channel of some patch rules that out.
        ASSERT_GT(moved, 12) << "the profile must change colours visibly for this case to show anything";

        const RgbImage sampled = DecodeScaled(jpeg, kLongSide);
        ASSERT_EQ(sampled.size, (PixelSize{kLongSide, kLongSide}));
        // Colour photos are held to 2 levels, and dithered gray or CMYK photos to 3. The written
        // file has been encoded again and decoded, so it is held to 5.
        EXPECT_TRUE(Within(Centres(sampled), expected, c.components == 3 ? 2 : 3)) << "sampled";
        EXPECT_TRUE(Within(Centres(test::DecodeRgb(written)), expected, 5)) << "written and read back";
    }
}

// Profiles that are well formed, or claim to be, and would turn the photo into one
// colour, allocate hundreds of MiB or take minutes: each photo comes out converted as
// its profile means or exactly as without it.
TEST(ColourProfiles, CraftedProfilesAreIgnoredOrConvertedNeverApplied)
{
    // The rendering that a genuine Display P3 photo of the same size gets, for comparison with
    // crafted profiles meant to behave like it.
    const JpegRecipe p3Photo{.width = 96, .height = 64, .iccProfile = test::DisplayP3Icc()};
    const Bytes asDisplayP3 = RenderPhoto(test::MakeJpeg(p3Photo), kLongSide);
    for (const test::CraftedProfile& c : test::CraftedProfiles()) {
        SCOPED_TRACE(c.name);
        const JpegRecipe plain{.width = 96, .height = 64, .components = c.components};
        JpegRecipe tagged = plain;
        tagged.iccProfile = c.profile;
        const Bytes untagged = RenderPhoto(test::MakeJpeg(plain), kLongSide);
        const Bytes written = RenderPhoto(test::MakeJpeg(tagged), kLongSide);
        // Either the crafted profile converts exactly as Display P3 does, with a visible change,
        // or it has no effect at all; nothing in between passes.
        if (c.likeDisplayP3) {
            EXPECT_EQ(written, asDisplayP3);
            EXPECT_NE(written, untagged);
        } else {
            EXPECT_EQ(written, untagged);
        }
    }
}

TEST(ColourProfiles, EveryRowPathConvertsTheSamePixels)
{
    JpegRecipe recipe{.width = 333, .height = 250, .iccProfile = DisplayP3()};
    const Bytes jpeg = test::MakeJpeg(recipe);
    for (const int longSide : kPresetLongSides) {
        SCOPED_TRACE(longSide);
        // EveryRow is the baseline; each other row path must match it pixel for pixel at every
        // preset size.
        const RgbImage full = DecodeScaled(jpeg, longSide, {.rows = RowPath::EveryRow});
        for (const RowPath path : {RowPath::SkipRows, RowPath::RawRows, RowPath::Auto})
            EXPECT_EQ(DecodeScaled(jpeg, longSide, {.rows = path}).pixels, full.pixels) << static_cast<int>(path);
    }
}

TEST(ColourTransforms, EachProfileIsBuiltOnceAndSharedByEveryThread)
{
    const Bytes p3 = DisplayP3();
    const Bytes adobe = AdobeRgb();
    ColourTransforms transforms;
    std::vector<std::shared_ptr<const ColourTransform>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = transforms.For(i % 2 ? adobe : p3, ColourInput::Rgb); });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NE(got[i], nullptr);
        // Each thread gets the very object the first thread with its profile got: one transform
        // per profile, not one per thread.
        EXPECT_EQ(got[i], got[i % 2]) << i;
    }
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(transforms.Size(), 2u);

    // No profile, sRGB under another name, and a colour profile for gray pixels all give no
    // transform; the count rising by 2 over these three calls shows that some of these refusals
    // are held as entries too.
    EXPECT_EQ(transforms.For({}, ColourInput::Rgb), nullptr);
    EXPECT_EQ(transforms.For(RenamedSrgb(), ColourInput::Rgb), nullptr);
    EXPECT_EQ(transforms.For(p3, ColourInput::Gray), nullptr) << "the same bytes, other pixels";
    EXPECT_EQ(transforms.Size(), 4u);

    // The run's transforms give what a photo's own would.
    const Bytes jpeg = test::MakeJpeg({.width = 200, .height = 150, .iccProfile = p3});
    // Rendering through the shared cache finds P3 already held, so the count stays at 4.
    EXPECT_EQ(RenderPhoto(jpeg, 160, {.colours = &transforms}), RenderPhoto(jpeg, 160));
    EXPECT_EQ(transforms.Size(), 4u);
}

// Many distinct profiles in one run: the least recently used conversions go, and one
// needed again is built again, the same.
TEST(ColourTransforms, HoldOnlyTheMostRecentlyUsed)
{
    const auto profile = [](int n) {
        return test::DisplayP3Icc(test::SrgbCurveData(), false, {{"cprt", test::TextData(std::to_string(n).c_str())}});
    };
    const Bytes jpeg = test::MakeJpeg({.width = 64, .height = 48, .iccProfile = profile(0)});
    const Bytes alone = RenderPhoto(jpeg, 160);
    ColourTransforms transforms;
    const std::shared_ptr<const ColourTransform> first = transforms.For(profile(0), ColourInput::Rgb);
    // The 2 × kHeld newer profiles push profile(0) out, and the count never passes kHeld.
    for (int n = 1; n <= 2 * static_cast<int>(ColourTransforms::kHeld); ++n)
        ASSERT_NE(transforms.For(profile(n), ColourInput::Rgb), nullptr) << n;
    EXPECT_EQ(transforms.Size(), ColourTransforms::kHeld);
    // A new pointer shows that profile(0) was dropped and built again; the render that follows
    // shows the rebuilt transform converts the same.
    EXPECT_NE(transforms.For(profile(0), ColourInput::Rgb), first) << "built again";
    EXPECT_EQ(RenderPhoto(jpeg, 160, {.colours = &transforms}), alone);
}

// What reaches Little CMS of a profile: all of it, less its multi-process elements, or
// nothing when it claims more than it holds.
TEST(IccProfile, OnlyProfilesThatHoldWhatTheyClaimReachLittleCms)
{
    const auto patched = [](Bytes profile, std::size_t at, std::uint32_t value) {
        // Writes value big-endian at offset at, the byte order of ICC fields.
        for (int i = 0; i < 4; ++i)
            profile.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        return profile;
    };
    const auto be32 = [](const Bytes& bytes, std::size_t at) {
        return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
               std::uint32_t{bytes.at(at + 2)} << 8 | bytes.at(at + 3);
    };
    // The entry of the tag table naming `tag`.
    const auto entry = [&](const Bytes& profile, const char* tag) {
        const std::uint32_t wanted = be32(Bytes(tag, tag + 4), 0);
        // The tag count is at 128, and entries of signature, offset and size, 12 bytes each, start
        // at 132.
        for (std::size_t at = 132; at < 132 + 12 * std::size_t{be32(profile, 128)}; at += 12) {
            if (be32(profile, at) == wanted)
                return at;
        }
        throw std::runtime_error(std::string("no tag ") + tag);
    };
    const Bytes p3 = test::DisplayP3Icc();
    const Bytes press = PressCmyk(); // its table is a lut16
    // The size field of A2B0's entry is halved, so the tag claims fewer bytes than its lut16 table
    // needs.
    const Bytes halfTable = patched(press, entry(press, "A2B0") + 8, be32(press, entry(press, "A2B0") + 8) / 2);
    // Each case's profile either reaches Little CMS whole or not at all. An rXYZ offset 8 bytes
    // from the end leaves that tag's data running past the end, offset 36 holds the header's
    // profile signature, and 128 holds the tag count.
    const struct {
        const char* name;
        Bytes profile;
        bool passes;
    } cases[] = {
        {"Display P3", p3, true},
        {"press CMYK", press, true},
        {"a grid claimed, not held", test::ClutClaimingIcc(), false},
        {"a lut16 tag cut in half", halfTable, false},
        {"a tag beyond the profile", patched(p3, entry(p3, "rXYZ") + 4, be32(p3, 0) - 8), false},
        {"a size beyond its bytes", Bytes(p3.begin(), p3.end() - 4), false},
        {"more tags than Little CMS reads", patched(p3, 128, 101), false},
        {"no profile signature", patched(p3, 36, 0), false},
        {"larger than any photo's", test::JunkIcc(kMaxIccProfileBytes + 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> readable = ProfileForLittleCms(c.profile);
        // A passing profile must come back unchanged, byte for byte.
        ASSERT_EQ(readable.has_value(), c.passes);
        if (c.passes) {
            EXPECT_EQ(*readable, c.profile);
        }
    }

    const Bytes segmented = test::SegmentedCurvesIcc(3, 2);
    const std::optional<Bytes> readable = ProfileForLittleCms(segmented);
    ASSERT_TRUE(readable);
    // The segmented profile loses exactly one tag, D2B0, while its colorant tags stay readable.
    EXPECT_EQ(be32(*readable, 128), be32(segmented, 128) - 1);
    const Profile opened(cmsOpenProfileFromMem(readable->data(), static_cast<cmsUInt32Number>(readable->size())));
    ASSERT_TRUE(opened);
    EXPECT_FALSE(cmsIsTag(opened.get(), cmsSigDToB0Tag));
    EXPECT_TRUE(cmsIsTag(opened.get(), cmsSigRedColorantTag));
}

} // namespace
} // namespace tolvane
