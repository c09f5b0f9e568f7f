// Colour profiles made at run time with Little CMS, for photos that embed them.
#pragma once

#include "decode/Jpeg.h"

#include <memory>

namespace tolvane::test {

struct ProfileCloser {
    void operator()(void* profile) const noexcept;
};
using Profile = std::unique_ptr<void, ProfileCloser>; // a cmsHPROFILE

Bytes DisplayP3();
Bytes AdobeRgb();
Bytes ProPhotoLike(); // wide gamut, D50, gamma 1.8
// Display P3 again, but as a table from RGB to Lab instead of primaries and curves:
// the kind of profile XYB-coded photos carry.
Bytes TabulatedP3(const Bytes& p3);
// sRGB's primaries and curve, the curve as a table of 1024 entries as some makers
// write it: not the same bytes as Little CMS's sRGB, nor quite the same numbers.
Bytes TabulatedSrgb();
Bytes RenamedSrgb();                                      // Little CMS's sRGB under another description
Bytes GrayProfile(double gamma, const char* description); // gamma 0: sRGB's curve
// A press: four inks multiplied, a black ink whose full coverage is a dark gray, as on
// paper; a table from CMYK to Lab.
Bytes PressCmyk();

} // namespace tolvane::test
