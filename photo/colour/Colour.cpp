#include "colour/Colour.h"

#include "Errors.h"
#include "colour/IccProfile.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include <lcms2_plugin.h>

namespace tolvane {
namespace {

// Perceptual with black-point compensation. The profiles of phones and cameras
// are matrix-shaper profiles, which have no perceptual tables: for them this is
// relative colorimetric, and both black points are zero, so nothing is
// compressed and colours beyond sRGB clip as in any viewer. Press CMYK profiles
// do have perceptual tables, and their darkest ink is far from black:
// compensation maps it to sRGB black, so shadows keep their depth and detail
// instead of turning into a washed-out gray.
constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;
// Without the one-pixel cache a transform holds no state that changes, so the
// workers share it without a lock.
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;

// A profile that converts no colour by more than this, in 8-bit levels,
// describes sRGB: the photo is left exactly as it is.
constexpr int kSrgbTolerance = 1;

// Little CMS allocates what a profile's tags announce before it reads them, and what
// it builds from them. Each build gets a context of its own whose allocator refuses
// beyond this, so a profile that would need more is ignored.
constexpr std::size_t kBuildMemory = std::size_t{48} << 20;

// What a context has allocated and not yet freed.
struct Allocated {
    std::atomic<std::size_t> bytes{0};
};

// Each block carries its size, which a free is not told, and the count it was taken from.
struct alignas(std::max_align_t) BlockHeader {
    Allocated* allocated;
    std::size_t size;
};

bool Take(Allocated* allocated, std::size_t bytes)
{
    if (allocated == nullptr || bytes == 0)
        return true;
    if (allocated->bytes.fetch_add(bytes) + bytes <= kBuildMemory)
        return true;
    allocated->bytes -= bytes;
    return false;
}

void GiveBack(Allocated* allocated, std::size_t bytes)
{
    if (allocated != nullptr)
        allocated->bytes -= bytes;
}

extern "C" void* CappedMalloc(cmsContext context, cmsUInt32Number size)
{
    auto* allocated = static_cast<Allocated*>(cmsGetContextUserData(context));
    if (!Take(allocated, size))
        return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) {
        GiveBack(allocated, size);
        return nullptr;
    }
    *header = {allocated, size};
    return header + 1;
}

extern "C" void CappedFree(cmsContext, void* block)
{
    if (block == nullptr)
        return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    GiveBack(header->allocated, header->size);
    std::free(header);
}

extern "C" void* CappedRealloc(cmsContext context, void* block, cmsUInt32Number size)
{
    if (block == nullptr)
        return CappedMalloc(context, size);
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    Allocated* allocated = header->allocated;
    const std::size_t old = header->size;
    if (size > old && !Take(allocated, size - old))
        return nullptr;
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + size));
    if (moved == nullptr) {
        if (size > old)
            GiveBack(allocated, size - old);
        return nullptr;
    }
    if (size < old)
        GiveBack(allocated, old - size);
    moved->size = size;
    return moved + 1;
}

// A Little CMS context whose allocations count against kBuildMemory. Everything built
// in it must be freed before it goes.
class CappedContext {
public:
    CappedContext()
    {
        static cmsPluginMemHandler plugin = [] {
            cmsPluginMemHandler handler{};
            handler.base.Magic = cmsPluginMagicNumber;
            handler.base.ExpectedVersion = LCMS_VERSION;
            handler.base.Type = cmsPluginMemHandlerSig;
            handler.MallocPtr = CappedMalloc;
            handler.FreePtr = CappedFree;
            handler.ReallocPtr = CappedRealloc;
            return handler;
        }();
        context_ = cmsCreateContext(&plugin, &allocated_);
    }
    ~CappedContext()
    {
        if (context_ != nullptr)
            cmsDeleteContext(context_);
    }
    CappedContext(const CappedContext&) = delete;
    CappedContext& operator=(const CappedContext&) = delete;

    cmsContext get() const { return context_; }

private:
    Allocated allocated_;
    cmsContext context_ = nullptr;
};

struct ProfileCloser {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

class LcmsTransform final : public ColourTransform {
public:
    LcmsTransform(std::unique_ptr<CappedContext> context, Transform transform)
        : context_(std::move(context)), transform_(std::move(transform))
    {
    }

    void Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const noexcept override
    {
        cmsDoTransform(transform_.get(), in, out, static_cast<cmsUInt32Number>(pixels));
    }

private:
    std::unique_ptr<CappedContext> context_; // goes after the transform
    Transform transform_;
};

// Matrix-shaper profiles, which phones and cameras embed, converted the way Little CMS
// converts them: each channel through the profile's curve to linear light, one 3 × 3
// matrix from the profile's colorants to sRGB's, clipping, and sRGB's curve back. Every
// number comes from Little CMS (curves, colorants, sRGB); only the loop is ours, and it
// costs a fraction of Little CMS's general 8-bit path, which is most of what converting
// an 800-pixel photo would otherwise add. Used only where it agrees with Little CMS's
// own transform on every probe colour.
class MatrixShaper final : public ColourTransform {
public:
    static std::unique_ptr<MatrixShaper> For(void* source, void* srgb)
    {
        if (!cmsIsMatrixShaper(source) || cmsIsCLUT(source, kIntent, LCMS_USED_AS_INPUT))
            return nullptr;
        const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        double from[3][3];
        double to[3][3];
        double linear[3][256];
        auto shaper = std::make_unique<MatrixShaper>();
        for (int c = 0; c < 3; ++c) {
            const auto* sourceXyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(source, colorants[c]));
            const auto* srgbXyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, colorants[c]));
            const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
            if (!sourceXyz || !srgbXyz || !curve)
                return nullptr;
            from[0][c] = sourceXyz->X;
            from[1][c] = sourceXyz->Y;
            from[2][c] = sourceXyz->Z;
            to[0][c] = srgbXyz->X;
            to[1][c] = srgbXyz->Y;
            to[2][c] = srgbXyz->Z;
            for (int v = 0; v < 256; ++v) {
                // Little CMS saturates a curve's output to [0, 1] on this path too.
                const double value = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v) / 255.0f);
                if (!std::isfinite(value))
                    return nullptr;
                linear[c][v] = std::clamp(value, 0.0, 1.0);
            }
        }
        double inverse[3][3];
        if (!Invert(to, inverse))
            return nullptr;
        // Each input value's share of each output channel, in linear light, so a pixel
        // costs additions only.
        for (int c = 0; c < 3; ++c) {
            const double row[3] = {inverse[0][0] * from[0][c] + inverse[0][1] * from[1][c] + inverse[0][2] * from[2][c],
                                   inverse[1][0] * from[0][c] + inverse[1][1] * from[1][c] + inverse[1][2] * from[2][c],
                                   inverse[2][0] * from[0][c] + inverse[2][1] * from[1][c] +
                                       inverse[2][2] * from[2][c]};
            for (const double factor : row) {
                if (!(std::abs(factor) <= kLargestFactor))
                    return nullptr;
            }
            for (int v = 0; v < 256; ++v) {
                for (int out = 0; out < 3; ++out)
                    shaper->share_[c][v][out] =
                        static_cast<std::int32_t>(std::lround(row[out] * linear[c][v] * kSteps * kFraction));
            }
        }
        const auto* srgbCurve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
        cmsToneCurve* encode = srgbCurve ? cmsReverseToneCurve(srgbCurve) : nullptr;
        if (!encode)
            return nullptr;
        for (int i = 0; i <= kSteps; ++i) {
            const float v = cmsEvalToneCurveFloat(encode, static_cast<cmsFloat32Number>(i) / kSteps);
            shaper->encode_[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
        }
        cmsFreeToneCurve(encode);
        return shaper;
    }

    bool InPlace() const noexcept override { return true; } // each pixel is read whole before it is written

    void Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const noexcept override
    {
        for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
            const std::int32_t* r = share_[0][in[0]];
            const std::int32_t* g = share_[1][in[1]];
            const std::int32_t* b = share_[2][in[2]];
            for (int c = 0; c < 3; ++c) {
                const std::int32_t v = (r[c] + g[c] + b[c] + kFraction / 2) >> kFractionBits;
                out[c] = encode_[static_cast<std::size_t>(v < 0 ? 0 : v > kSteps ? kSteps : v)];
            }
        }
    }

private:
    static constexpr int kSteps = 16384;    // linear light to sRGB, as fine as Little CMS's 1.14 fixed point
    static constexpr int kFractionBits = 8; // the shares' extra precision, so their sum rounds once
    static constexpr int kFraction = 1 << kFractionBits;
    // Real profiles' factors stay within ±3; past this, three shares could overflow.
    static constexpr double kLargestFactor = 8.0;

    static bool Invert(const double m[3][3], double out[3][3])
    {
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        if (std::abs(det) < 1e-12)
            return false;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
        }
        return true;
    }

    std::int32_t share_[3][256][4] = {}; // input channel, value: shares of red, green, blue
    std::array<std::uint8_t, kSteps + 1> encode_{};
};

// A gray photo has at most 256 values: the conversion is a table.
class GrayTable final : public ColourTransform {
public:
    explicit GrayTable(const std::array<std::uint8_t, 256 * 3>& table) : table_(table) {}

    bool InPlace() const noexcept override { return true; }

    void Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const noexcept override
    {
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* rgb = &table_[std::size_t{in[3 * i]} * 3];
            out[3 * i] = rgb[0];
            out[3 * i + 1] = rgb[1];
            out[3 * i + 2] = rgb[2];
        }
    }

private:
    std::array<std::uint8_t, 256 * 3> table_;
};

int Distance(const std::uint8_t* a, const std::uint8_t* b, int channels)
{
    int most = 0;
    for (int c = 0; c < channels; ++c)
        most = std::max(most, std::abs(a[c] - b[c]));
    return most;
}

// Colours that show whether a transform is sRGB to itself: a grid over the cube
// and every level of gray and of each primary.
std::vector<std::uint8_t> ProbeColours()
{
    std::vector<std::uint8_t> colours;
    for (int r = 0; r <= 255; r += 15)
        for (int g = 0; g <= 255; g += 15)
            for (int b = 0; b <= 255; b += 15)
                colours.insert(colours.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    for (int v = 0; v <= 255; ++v) {
        const auto level = static_cast<std::uint8_t>(v);
        colours.insert(colours.end(), {level, level, level, level, 0, 0, 0, level, 0, 0, 0, level});
    }
    return colours;
}

const std::vector<std::uint8_t>& Probes()
{
    static const std::vector<std::uint8_t> probes = ProbeColours();
    return probes;
}

// The largest difference, in 8-bit levels, between two conversions of the probes (or
// between the probes and their conversion, without `other`).
int ProbeDistance(void* transform, const ColourTransform* other)
{
    const std::vector<std::uint8_t>& probes = Probes();
    std::vector<std::uint8_t> out(probes.size());
    cmsDoTransform(transform, probes.data(), out.data(), static_cast<cmsUInt32Number>(probes.size() / 3));
    std::vector<std::uint8_t> reference = probes;
    if (other)
        other->Apply(probes.data(), reference.data(), probes.size() / 3);
    int most = 0;
    for (std::size_t i = 0; i < probes.size(); i += 3)
        most = std::max(most, Distance(&reference[i], &out[i], 3));
    return most;
}

cmsColorSpaceSignature SpaceOf(ColourInput input)
{
    switch (input) {
    case ColourInput::Rgb:
        return cmsSigRgbData;
    case ColourInput::Gray:
        return cmsSigGrayData;
    case ColourInput::Cmyk:
    case ColourInput::InvertedCmyk:
        break;
    }
    return cmsSigCmykData;
}

cmsUInt32Number FormatOf(ColourInput input)
{
    switch (input) {
    case ColourInput::Rgb:
        return TYPE_RGB_8;
    case ColourInput::Gray:
        return TYPE_GRAY_8;
    case ColourInput::Cmyk:
        return TYPE_CMYK_8;
    case ColourInput::InvertedCmyk:
        break;
    }
    return TYPE_CMYK_8_REV;
}

// --- Whether a conversion is one a photo's profile could mean ---------------------------
//
// A profile may be well formed and still mean nothing a camera or a press could: zero
// colorants or constant tone curves turn every photo black, a gamma of 0 white, one of
// 30000 black but for pure white. The conversion is looked at on a few colours, by
// their lightness in sRGB (CIE L*, 0 black to 100 white). The real profiles of the
// colour table test (Display P3, Adobe RGB, a wide gamut of gamma 1.8, P3 as a table,
// gray of gamma 1.8, a press CMYK), with the perceptual intent and black-point
// compensation, give white 100 and black 0, middle gray 53.6 to 60.6, steps of at
// most 1.02 along the gray ramp and none back, primaries at least 237 levels apart.
// The bounds leave room for the likes of a linear curve (middle 76, steps up to 3.5
// near black) or a gamma of 3 (middle 42).
constexpr double kWhiteLeast = 80;  // white, or no ink, stays light
constexpr double kBlackMost = 25;   // black, or every ink, stays dark
constexpr double kMiddleLeast = 20; // the middle of the gray ramp
constexpr double kMiddleMost = 90;
constexpr double kLargestStep = 10; // between neighbouring levels of the gray ramp
constexpr double kBackStep = 1;     // rounding to 8 bits may step back a little
constexpr int kPrimariesApart = 64; // in 8-bit levels: the colours keep apart

double Lightness(const std::uint8_t* rgb)
{
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> table{};
        for (std::size_t v = 0; v < 256; ++v) {
            const double c = static_cast<double>(v) / 255.0;
            table[v] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    const double y = 0.2126 * linear[rgb[0]] + 0.7152 * linear[rgb[1]] + 0.0722 * linear[rgb[2]];
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}

// The colours looked at, as the input kind lays them out: a gray ramp of 256 steps
// from dark to light (RGB: red = green = blue; gray: its levels; CMYK: black ink from
// full to none), then black (CMYK: every ink full), then the three primaries (RGB:
// red, green, blue; CMYK: cyan, magenta, yellow).
constexpr std::size_t kRamp = 256;

std::vector<std::uint8_t> SanityProbes(ColourInput input)
{
    std::vector<std::uint8_t> probes;
    const auto inks = [&](int c, int m, int y, int k) {
        const bool inverted = input == ColourInput::InvertedCmyk;
        for (const int ink : {c, m, y, k})
            probes.push_back(static_cast<std::uint8_t>(inverted ? 255 - ink : ink));
    };
    for (int v = 0; v < static_cast<int>(kRamp); ++v) {
        const auto level = static_cast<std::uint8_t>(v);
        switch (input) {
        case ColourInput::Rgb:
            probes.insert(probes.end(), {level, level, level});
            break;
        case ColourInput::Gray:
            probes.push_back(level);
            break;
        case ColourInput::Cmyk:
        case ColourInput::InvertedCmyk:
            inks(0, 0, 0, 255 - v);
            break;
        }
    }
    switch (input) {
    case ColourInput::Rgb:
        probes.insert(probes.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
        break;
    case ColourInput::Gray:
        probes.push_back(0);
        break;
    case ColourInput::Cmyk:
    case ColourInput::InvertedCmyk:
        inks(255, 255, 255, 255);
        inks(255, 0, 0, 0);
        inks(0, 255, 0, 0);
        inks(0, 0, 255, 0);
        break;
    }
    return probes;
}

bool Plausible(void* transform, ColourInput input)
{
    const std::vector<std::uint8_t> probes = SanityProbes(input);
    const std::size_t count = kRamp + (input == ColourInput::Gray ? 1 : 4);
    std::vector<std::uint8_t> out(count * 3);
    cmsDoTransform(transform, probes.data(), out.data(), static_cast<cmsUInt32Number>(count));
    std::array<double, kRamp> ramp{};
    for (std::size_t v = 0; v < kRamp; ++v)
        ramp[v] = Lightness(&out[3 * v]);
    double forward = 0;
    double back = 0;
    for (std::size_t v = 1; v < kRamp; ++v) {
        forward = std::max(forward, ramp[v] - ramp[v - 1]);
        back = std::max(back, ramp[v - 1] - ramp[v]);
    }
    int apart = 255;
    for (std::size_t a = kRamp + 1; a < count; ++a) {
        for (std::size_t b = a + 1; b < count; ++b)
            apart = std::min(apart, Distance(&out[3 * a], &out[3 * b], 3));
    }
    return ramp[kRamp - 1] >= kWhiteLeast && Lightness(&out[3 * kRamp]) <= kBlackMost &&
           ramp[kRamp / 2] >= kMiddleLeast && ramp[kRamp / 2] <= kMiddleMost && forward <= kLargestStep &&
           back <= kBackStep && apart >= kPrimariesApart;
}

std::shared_ptr<const ColourTransform> Build(std::span<const std::uint8_t> bytes, ColourInput input)
{
    if (bytes.empty())
        return nullptr;
    auto context = std::make_unique<CappedContext>();
    if (context->get() == nullptr)
        throw EOutOfMemory();
    Profile source;
    {
        const std::optional<std::vector<std::uint8_t>> readable = ProfileForLittleCms(bytes);
        if (!readable)
            return nullptr;
        source.reset(
            cmsOpenProfileFromMemTHR(context->get(), readable->data(), static_cast<cmsUInt32Number>(readable->size())));
    }
    if (!source || cmsGetColorSpace(source.get()) != SpaceOf(input))
        return nullptr;
    switch (cmsGetDeviceClass(source.get())) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
        break;
    default: // links, abstract and named-colour profiles say nothing of a photo's pixels
        return nullptr;
    }
    // Profile handles read their tags lazily and are not to be shared between
    // threads: each build opens its own sRGB.
    const Profile srgb(cmsCreate_sRGBProfileTHR(context->get()));
    if (!srgb) // the profile left no room for it
        return nullptr;
    Transform transform(
        cmsCreateTransformTHR(context->get(), source.get(), FormatOf(input), srgb.get(), TYPE_RGB_8, kIntent, kFlags));
    if (!transform || !Plausible(transform.get(), input)) // tags lcms cannot read or use, or no photo's colours
        return nullptr;

    if (input == ColourInput::Gray) {
        std::array<std::uint8_t, 256> levels{};
        for (int v = 0; v < 256; ++v)
            levels[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
        std::array<std::uint8_t, 256 * 3> table{};
        cmsDoTransform(transform.get(), levels.data(), table.data(), 256);
        bool neutral = true;
        for (std::size_t v = 0; v < 256 && neutral; ++v) {
            const std::uint8_t same[3] = {levels[v], levels[v], levels[v]};
            neutral = Distance(same, &table[3 * v], 3) <= kSrgbTolerance;
        }
        return neutral ? nullptr : std::make_shared<GrayTable>(table);
    }
    if (input == ColourInput::Rgb) {
        if (ProbeDistance(transform.get(), nullptr) <= kSrgbTolerance)
            return nullptr;
        std::shared_ptr<MatrixShaper> shaper = MatrixShaper::For(source.get(), srgb.get());
        if (shaper && ProbeDistance(transform.get(), shaper.get()) <= 1)
            return shaper;
    }
    return std::make_shared<LcmsTransform>(std::move(context), std::move(transform));
}

} // namespace

struct ColourTransforms::Slot {
    QByteArray digest;
    ColourInput input;
    std::once_flag once;
    std::shared_ptr<const ColourTransform> transform;
};

ColourTransforms::ColourTransforms() = default;
ColourTransforms::~ColourTransforms() = default;

std::shared_ptr<const ColourTransform> ColourTransforms::For(std::span<const std::uint8_t> profile, ColourInput input)
{
    if (profile.empty())
        return nullptr;
    std::shared_ptr<Slot> slot;
    try {
        // A digest instead of the bytes: a run of photos with large distinct profiles
        // keeps none of them.
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(profile.data(), static_cast<qsizetype>(profile.size())), QCryptographicHash::Sha256);
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(slots_.begin(), slots_.end(), [&](const std::shared_ptr<Slot>& held) {
            return held->input == input && held->digest == digest;
        });
        if (found != slots_.end()) {
            slot = *found;
            slots_.erase(found);
        } else {
            slot = std::make_shared<Slot>();
            slot->digest = digest;
            slot->input = input;
            if (slots_.size() == kHeld)
                slots_.erase(slots_.begin());
        }
        slots_.push_back(slot);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    // A worker asking for a profile another is still building waits for it;
    // workers with other profiles do not.
    std::call_once(slot->once, [&] {
        try {
            slot->transform = Build(profile, input);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    });
    return slot->transform;
}

std::size_t ColourTransforms::Size() const
{
    std::lock_guard lock(mutex_);
    return slots_.size();
}

} // namespace tolvane
