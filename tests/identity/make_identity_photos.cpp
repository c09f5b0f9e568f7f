// Writes a folder of photos that between them take every road of the engine: each
// sampling, gray, CMYK and YCCK, progressive and arithmetic coding, restart markers, all
// eight orientations, embedded colour profiles, and sizes from one pixel to a few
// megapixels, narrow and odd ones included. Two builds of tolvane-resize must turn them
// into the same bytes.
//
//   make_identity_photos FOLDER
#include "TestJpeg.h"

#include <lcms2.h>

#include <QByteArray>
#include <QDir>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using tolvane::Bytes;
using namespace tolvane::test;

Bytes SaveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    Bytes bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

// Wide-gamut RGB, as most current phones embed: the pixels go through Little CMS.
Bytes DisplayP3()
{
    const double parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    Bytes bytes = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

Bytes GrayGamma18()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    Bytes bytes = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

std::vector<std::pair<std::string, JpegRecipe>> Recipes()
{
    std::vector<std::pair<std::string, JpegRecipe>> recipes = {
        {"one-pixel", {.width = 1, .height = 1}},
        {"tall-thin", {.width = 1, .height = 977}},
        {"wide-thin", {.width = 1601, .height = 3}},
        {"odd-7x5", {.width = 7, .height = 5}},
        {"s420-camera", {.width = 3000, .height = 2000, .quality = 92}},
        {"s422-portrait", {.width = 1200, .height = 1601, .sampling = Sampling::S422}},
        {"s444", {.width = 999, .height = 1001, .sampling = Sampling::S444}},
        {"s440", {.width = 640, .height = 481, .sampling = Sampling::S440}},
        {"s411", {.width = 803, .height = 602, .sampling = Sampling::S411}},
        {"gray", {.width = 1024, .height = 768, .components = 1}},
        {"cmyk", {.width = 600, .height = 400, .components = 4}},
        {"ycck", {.width = 600, .height = 400, .components = 4, .ycck = true}},
        {"progressive", {.width = 2048, .height = 1536, .progressive = true}},
        {"progressive-gray", {.width = 333, .height = 555, .components = 1, .progressive = true}},
        {"arithmetic", {.width = 500, .height = 375, .arithmetic = true}},
        {"restarts", {.width = 900, .height = 600, .restartInterval = 3}},
        {"small-up", {.width = 100, .height = 75}},
        {"exact-800", {.width = 800, .height = 600}},
        {"p3-profile", {.width = 1500, .height = 1000, .iccProfile = DisplayP3()}},
        {"gray-profile", {.width = 400, .height = 300, .components = 1, .iccProfile = GrayGamma18()}},
    };
    for (int orientation = 1; orientation <= 8; ++orientation)
        recipes.push_back({"orientation-" + std::to_string(orientation),
                           {.width = 640, .height = 427, .segments = {ExifOrientation(orientation)}}});
    return recipes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_identity_photos FOLDER\n");
        return 2;
    }
    const QByteArray folder(argv[1]);
    if (!QDir().mkpath(QString::fromLocal8Bit(folder))) {
        std::fprintf(stderr, "make_identity_photos: cannot make %s\n", argv[1]);
        return 1;
    }
    for (const auto& [name, recipe] : Recipes())
        WriteFile(folder + '/' + QByteArray::fromStdString(name) + ".jpg", MakeJpeg(recipe));
    return 0;
}
