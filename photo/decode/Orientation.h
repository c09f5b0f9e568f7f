#pragma once

#include <cstdint>
#include <span>

namespace tolvane {

// The orientation tag (1 to 8) of an APP1 segment's EXIF data, or 0 when the segment
// holds no EXIF data or no valid orientation.
int ExifOrientation(std::span<const std::uint8_t> app1);

// How the stored picture lies against the upright one. Upright (x, y) comes from
// stored (sx, sy), for a stored picture of W × H:
//   1 (x, y)   2 (W-1-x, y)   3 (W-1-x, H-1-y)   4 (x, H-1-y)
//   5 (y, x)   6 (y, H-1-x)   7 (W-1-y, H-1-x)   8 (W-1-y, x)
// that is, axes swapped first when transposed, then each flipped as said.
struct OrientationMap {
    bool transposed = false;
    bool flipX = false; // stored columns run right to left
    bool flipY = false; // stored rows run bottom to top
};

// Anything but 2 to 8 is upright.
constexpr OrientationMap MapOf(int orientation)
{
    return {orientation >= 5 && orientation <= 8,
            orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8,
            orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7};
}

} // namespace tolvane
