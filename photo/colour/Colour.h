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
#include <vector>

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

// The conversions of one run: one per distinct profile (by a digest of its content)
// and input kind, built when a photo first needs it and then shared by every worker.
// Only the most recently used few are kept, and no profile's bytes. Thread-safe.
class ColourTransforms {
public:
    ColourTransforms();
    ~ColourTransforms();
    ColourTransforms(const ColourTransforms&) = delete;
    ColourTransforms& operator=(const ColourTransforms&) = delete;

    // The conversion of pixels of this kind from the profile to sRGB; null when
    // the pixels are to be taken as sRGB as they are: no profile, a profile that
    // is broken, claims more than it holds or describes other pixels than these, one
    // whose conversion no photo's profile could mean (every colour to one, gray
    // levels out of order, white far from white), or one that describes sRGB itself
    // under whatever name. Never fails because of the profile, and costs at most a
    // few tens of MiB while it is built; throws EOutOfMemory only.
    std::shared_ptr<const ColourTransform> For(std::span<const std::uint8_t> profile, ColourInput input);

    // Conversions held, each profile counted once per input kind.
    std::size_t Size() const;

    // The most conversions held; the least recently used goes first. A photo keeps
    // the one it was given for as long as it needs it.
    static constexpr std::size_t kHeld = 16;

private:
    struct Slot;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_; // least recently used first
};

} // namespace tolvane
