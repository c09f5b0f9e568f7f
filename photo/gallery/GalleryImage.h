// The pictures of a gallery entry, made from one decode of the photo: scaled down
// by averaging (the resize's nearest-neighbour sampling would alias fine detail), turned
// upright by the photo's EXIF orientation, brought to sRGB through its embedded colour
// profile as the resize does, and encoded without any metadata.
#pragma once

#include "decode/Jpeg.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane {

inline constexpr std::size_t kGalleryImages = 4;

// The 2× images are for screens of more pixels per point; where the photo has no more
// pixels they are the 1× ones again.
struct GalleryImages {
    RgbImage thumbnail;
    RgbImage copy;
    RgbImage thumbnail2x;
    RgbImage copy2x;

    RgbImage& Of(std::size_t i) { return i == 0 ? thumbnail : i == 1 ? copy : i == 2 ? thumbnail2x : copy2x; }
};

// The upright size of a photo whose upright size is `upright` when shown at longSide:
// TargetSize's, but never larger than the photo: a gallery does not enlarge.
PixelSize GallerySize(PixelSize upright, int longSide);

// Decodes once, at the smallest DCT scale in eighths that is still at least as big as
// the largest image (thumbSide and copySide, and twice each), then averages each target
// pixel over the exact area it covers; each smaller image is averaged from the next
// larger one. Photos whose
// profile the resize would convert are converted the same way; the rest keep their
// bytes. Takes the options (cancel, memory budget, shared conversions; not the row path)
// and throws as DecodeScaled does.
GalleryImages DecodeGalleryImages(std::span<const std::uint8_t> jpeg, int thumbSide, int copySide,
                                  const DecodeOptions& options = {});

} // namespace tolvane
