#pragma once

#include <cstdint>
#include <span>

namespace tolvane {

// The orientation tag (1 to 8) of an APP1 segment's EXIF data, or 0 when the segment
// holds no EXIF data or no valid orientation.
int ExifOrientation(std::span<const std::uint8_t> app1);

} // namespace tolvane
