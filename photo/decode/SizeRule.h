// The size presets and the rule that gives a photo its new size.
#pragma once

#include <array>
#include <cstdint>

namespace tolvane {

inline constexpr std::array<int, 4> kPresetLongSides{160, 320, 512, 800};

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The long side becomes longSide, the short side longSide × short / long, truncated
// (32-bit arithmetic: sides are at most 65535 and longSide at most 800). A short side
// that would come out 0 is 1. Throws EDivByZero for a 0 × 0 picture.
PixelSize TargetSize(int width, int height, int longSide);

} // namespace tolvane
