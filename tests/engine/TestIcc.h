// A small ICC profile writer, for the profiles Little CMS would never write: ones that
// claim more than they hold, or hold what no maker would put in a profile.
#pragma once

#include "decode/Jpeg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane::test {

struct IccTag {
    const char* signature; // four characters
    Bytes data;            // from the type signature on
};

struct IccRecipe {
    const char* deviceClass = "mntr";
    const char* space = "RGB ";
    const char* pcs = "XYZ ";
    std::uint32_t version = 0x02100000;
    std::vector<IccTag> tags; // written in this order; equal data is written once and shared
};

Bytes WriteIcc(const IccRecipe& recipe);

// Tag data of the common types.
Bytes XyzData(double x, double y, double z);
Bytes CurveData(const std::vector<std::uint16_t>& entries); // 'curv'; no entries: identity
Bytes GammaData(double gamma);                              // 'para', function 0
Bytes SrgbCurveData();                                      // 'para', function 3
Bytes TextData(const char* text);                           // 'text'

// Display P3 as phones embed it: colorants adapted to D50 and sRGB's curve, unless
// other curves or colorants are given; `extra` tags are added after its own.
Bytes DisplayP3Icc(const Bytes& curve = SrgbCurveData(), bool zeroColorants = false, std::vector<IccTag> extra = {});

// A CMYK press profile whose only table announces a grid of 255 × 255 × 255 × 5
// 16-bit nodes (about 500 MB) and holds none of them: a few hundred bytes.
Bytes ClutClaimingIcc();

// Display P3 with a D2B0 tag of `stages` curve sets, three curves each of `segments`
// segments (identities), which take minutes to evaluate in full.
Bytes SegmentedCurvesIcc(int segments, int stages);

// A profile header claiming `bytes`, with a tag table of Display P3's tags over junk.
Bytes JunkIcc(std::size_t bytes);

// The profiles found to wipe, stall or swell a run, each with the photo it is put on.
struct CraftedProfile {
    const char* name;
    int components; // of the photo: 3 colour, 4 CMYK
    Bytes profile;
    bool likeDisplayP3; // converts as DisplayP3Icc() does; otherwise taken as no profile
};

// With `small`, the profiles whose point is their size are made small (for fuzz seeds).
std::vector<CraftedProfile> CraftedProfiles(bool small = false);

} // namespace tolvane::test
