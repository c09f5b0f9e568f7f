#include "Colour.h"

#include "Errors.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <vector>

#include <lcms2.h>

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
    explicit LcmsTransform(Transform transform) : transform_(std::move(transform)) {}

    void Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const noexcept override
    {
        cmsDoTransform(transform_.get(), in, out, static_cast<cmsUInt32Number>(pixels));
    }

private:
    Transform transform_;
};

// A gray photo has at most 256 values: the conversion is a table.
class GrayTable final : public ColourTransform {
public:
    explicit GrayTable(const std::array<std::uint8_t, 256 * 3>& table) : table_(table) {}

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

bool IsSrgbToItself(void* transform)
{
    static const std::vector<std::uint8_t> probes = ProbeColours();
    std::vector<std::uint8_t> out(probes.size());
    cmsDoTransform(transform, probes.data(), out.data(), static_cast<cmsUInt32Number>(probes.size() / 3));
    for (std::size_t i = 0; i < probes.size(); i += 3) {
        if (Distance(&probes[i], &out[i], 3) > kSrgbTolerance)
            return false;
    }
    return true;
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

std::shared_ptr<const ColourTransform> Build(std::span<const std::uint8_t> bytes, ColourInput input)
{
    if (bytes.empty())
        return nullptr;
    const Profile source(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!source || cmsGetColorSpace(source.get()) != SpaceOf(input))
        return nullptr;
    switch (cmsGetDeviceClass(source.get())) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
        break;
    default: // links, abstract and named-colour profiles say nothing of a photo's
             // pixels
        return nullptr;
    }
    // Profile handles read their tags lazily and are not to be shared between
    // threads: each build opens its own sRGB.
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        throw EOutOfMemory();
    Transform transform(cmsCreateTransform(source.get(), FormatOf(input), srgb.get(), TYPE_RGB_8, kIntent, kFlags));
    if (!transform) // a profile whose tags lcms cannot read or use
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
    if (input == ColourInput::Rgb && IsSrgbToItself(transform.get()))
        return nullptr;
    return std::make_shared<LcmsTransform>(std::move(transform));
}

} // namespace

struct ColourTransforms::Slot {
    std::once_flag once;
    std::shared_ptr<const ColourTransform> transform;
};

ColourTransforms::ColourTransforms() = default;
ColourTransforms::~ColourTransforms() = default;

std::shared_ptr<const ColourTransform> ColourTransforms::For(std::span<const std::uint8_t> profile, ColourInput input)
{
    if (profile.empty())
        return nullptr;
    const std::string_view key(reinterpret_cast<const char*>(profile.data()), profile.size());
    Slot* slot = nullptr;
    try {
        std::lock_guard lock(mutex_);
        Slots& byProfile = slots_[static_cast<std::size_t>(input)];
        auto found = byProfile.find(key);
        if (found == byProfile.end())
            found = byProfile.emplace(std::string(key), std::make_unique<Slot>()).first;
        slot = found->second.get(); // stays put: map nodes never move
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
    std::size_t size = 0;
    for (const Slots& byProfile : slots_)
        size += byProfile.size();
    return size;
}

} // namespace tolvane
