// Copies JPEG files with a Display P3 profile (made with Little CMS) embedded right
// after the start-of-image marker, their coded data untouched: the same folder, once
// untagged and once tagged, times the colour conversion alone.
//
// Usage: tolvane-retag OUT_FOLDER FILE...

#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the profile as three identical tone curves from Little CMS parametric type 4, given the
// sRGB curve's parameters, over the given white point and primaries.
Bytes DisplayP3()
{
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const double srgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    // Saving is done twice: the call with a null buffer only reports the size, and the second call
    // fills a buffer of that size.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tolvane-retag OUT_FOLDER FILE...\n");
        return 2;
    }
    const Bytes profile = DisplayP3();
    // The JPEG length field counts its own two bytes, the 14-byte identifier and the profile, but
    // not the two marker bytes.
    const std::size_t length = 2 + 14 + profile.size();
    Bytes segment{0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
    // The identifier ends with chunk number 1 of 1 total, so one segment carries the whole
    // profile.
    for (const char c : {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0', '\1', '\1'})
        segment.push_back(static_cast<std::uint8_t>(c));
    segment.insert(segment.end(), profile.begin(), profile.end());

    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        Bytes jpeg{std::istreambuf_iterator<char>(in), {}};
        // The first file without a start-of-image marker ends the tool, leaving the copies already
        // written.
        if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
            std::fprintf(stderr, "tolvane-retag: %s is no JPEG file\n", argv[i]);
            return 1;
        }
        // Offset 2 puts the segment right after the start-of-image marker, before any segment the
        // file already had.
        jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
        // Each copy keeps its input's file name, so two inputs with the same name write the same
        // output file and the later one stays.
        const std::filesystem::path out = std::filesystem::path(argv[1]) / std::filesystem::path(argv[i]).filename();
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    return 0;
}
