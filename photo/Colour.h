// Bringing a photo's pixels to sRGB through its embedded ICC profile.
//
// The written file carries no profile, so every viewer shows it as sRGB: a
// photo in Display P3, Adobe RGB, a press CMYK space and the like keeps its
// colours only when its pixels are converted before the profile is dropped.
// Only the sampled pixels are converted, after nearest-neighbour sampling, with
// Little CMS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvane {

// What the sampled pixels hold before the conversion.
enum class ColourInput {
    Rgb,          // 3 bytes a pixel
    Gray,         // 3 bytes a pixel, red = green = blue
    Cmyk,         // 4 bytes a pixel, 255 is full ink
    InvertedCmyk, // 4 bytes a pixel, as Adobe stores inks: 255 is no ink
};

// One profile's conversion to sRGB. Immutable once built, so any number of
// threads use it at once.
class ColourTransform {
public:
    virtual ~ColourTransform() = default;

    // Converts `pixels` pixels from `in` (laid out as the input kind says) to
    // 3-byte sRGB at `out`; in place (in == out) only where InPlace() says so.
    virtual void Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const noexcept = 0;
    virtual bool InPlace() const noexcept { return false; }
};

// The conversions of one run: one per distinct profile (by content) and input
// kind, built when a photo first needs it and then shared by every worker.
// Thread-safe.
class ColourTransforms {
public:
    ColourTransforms();
    ~ColourTransforms();
    ColourTransforms(const ColourTransforms&) = delete;
    ColourTransforms& operator=(const ColourTransforms&) = delete;

    // The conversion of pixels of this kind from the profile to sRGB; null when
    // the pixels are to be taken as sRGB as they are: no profile, a profile that
    // is broken or describes other pixels than these, or one that describes sRGB
    // itself under whatever name. Never fails because of the profile; throws
    // EOutOfMemory only.
    std::shared_ptr<const ColourTransform> For(std::span<const std::uint8_t> profile, ColourInput input);

    // Profiles looked at so far, each counted once per input kind.
    std::size_t Size() const;

private:
    struct Slot;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    // Per input kind, keyed by the profile's bytes: a lookup hashes the profile
    // but copies nothing.
    using Slots = std::unordered_map<std::string, std::unique_ptr<Slot>, Hash, std::equal_to<>>;
    mutable std::mutex mutex_;
    Slots slots_[4];
};

} // namespace tolvane
