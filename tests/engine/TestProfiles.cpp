/*
 * Builds colour profiles in memory with Little CMS and returns their saved bytes. Matrix-and-curve
 * RGB profiles go through RgbProfile, which takes ownership of the curve passed to it. Table
 * profiles are made by sampling a colour transform into a CLUT stage and writing it as AToB0 of a
 * placeholder profile. Every profile passes through Save, which sets the description tag and
 * serialises the profile in two calls.
 */
#include "TestProfiles.h"

#include <lcms2.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace tolvane::test {

void ProfileCloser::operator()(void* profile) const noexcept
{
    // unique_ptr calls its deleter only for a non-null handle, so a profile Little CMS failed to
    // create is never closed.
    cmsCloseProfile(profile);
}

namespace {

Bytes Save(const Profile& profile, const char* description)
{
    // The description replaces any the profile had. cmsWriteTag keeps its own copy, so the MLU is
    // freed at once.
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size; the second writes into a buffer of
    // that size.
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size))
        throw std::runtime_error("cannot size the profile");
    Bytes bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size))
        throw std::runtime_error("cannot save the profile");
    return bytes;
}

// Frees its curve when the scope ends.
struct ToneCurve {
    cmsToneCurve* curve;
    explicit ToneCurve(cmsToneCurve* c) : curve(c) {}
    ~ToneCurve() { cmsFreeToneCurve(curve); }
};

cmsToneCurve* SrgbCurve()
{
    // Parametric type 4: Y = (aX + b)^γ for X ≥ d, else cX, with γ 2.4, a 1/1.055, b 0.055/1.055,
    // c 1/12.92, d 0.04045.
    const double parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

Bytes RgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve, const char* description)
{
    // All three channels share the one curve, which is freed only after the profile has been built
    // and saved.
    const ToneCurve owned(curve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    return Save(Profile(cmsCreateRGBProfile(&white, &primaries, curves)), description);
}

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kD50{0.3457, 0.3585, 1.0};

// A press: inks of the colours below (as sRGB values), multiplied, with a black ink
// whose full coverage is a dark gray, as on paper; a table from CMYK to Lab.
int SamplePress(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    // Inks in the order C, M, Y, K, as sRGB values from 0 to 1.
    static constexpr double inks[4][3] = {{0.0, 0.62, 0.93}, {0.93, 0.0, 0.55}, {1.0, 0.95, 0.0}, {0.12, 0.11, 0.1}};
    double rgb[3] = {1, 1, 1};
    for (int ink = 0; ink < 4; ++ink) {
        const double coverage = in[ink] / 65535.0;
        for (int c = 0; c < 3; ++c)
            rgb[c] *= 1 - coverage * (1 - inks[ink][c]);
    }
    cmsCIELab lab;
    // cargo is an sRGB-to-Lab transform on doubles. The result is stored as 16-bit V2 Lab, and
    // returning 1 keeps the sampling going.
    cmsDoTransform(cargo, rgb, &lab, 1);
    cmsFloat2LabEncodedV2(out, &lab);
    return 1;
}

int SampleThrough(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    cmsCIELab lab;
    // in holds the node's 16-bit RGB, matching the TYPE_RGB_16 input of the transform passed as
    // cargo.
    cmsDoTransform(cargo, in, &lab, 1);
    cmsFloat2LabEncodedV2(out, &lab);
    return 1;
}

} // namespace

Bytes DisplayP3()
{
    return RgbProfile(kD65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, SrgbCurve(), "Display P3");
}

Bytes AdobeRgb()
{
    // A pure gamma of 563/256 = 2.19921875.
    return RgbProfile(kD65, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, cmsBuildGamma(nullptr, 563.0 / 256),
                      "Adobe RGB (1998)");
}

Bytes ProPhotoLike()
{
    return RgbProfile(kD50, {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}},
                      cmsBuildGamma(nullptr, 1.8), "Wide gamut RGB");
}

Bytes TabulatedSrgb()
{
    const ToneCurve exact(SrgbCurve());
    std::vector<cmsUInt16Number> table(1024);
    // 1024 samples over 0 to 1 at i / 1023, scaled to 65535 and rounded: entry 0 is 0 and entry
    // 1023 is 65535.
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<cmsUInt16Number>(
            std::lround(65535 * cmsEvalToneCurveFloat(exact.curve, static_cast<float>(i) / 1023.0f)));
    // The exact curve is freed at scope end; RgbProfile owns the table curve.
    return RgbProfile(kD65, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}},
                      cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data()),
                      "sRGB IEC61966-2.1");
}

Bytes RenamedSrgb()
{
    return Save(Profile(cmsCreate_sRGBProfile()), "Camera RGB");
}

Bytes GrayProfile(double gamma, const char* description)
{
    // A gamma of 0 or less takes sRGB's curve; the white point is D50.
    const ToneCurve curve(gamma > 0 ? cmsBuildGamma(nullptr, gamma) : SrgbCurve());
    return Save(Profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.curve)), description);
}

Bytes TabulatedP3(const Bytes& p3)
{
    const Profile matrix(cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size())));
    const Profile labProfile(cmsCreateLab2Profile(nullptr));
    // The transform is used only as the sampler's cargo and is deleted once the grid is filled.
    cmsHTRANSFORM toLab = cmsCreateTransform(matrix.get(), TYPE_RGB_16, labProfile.get(), TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 3, 3);
    // 17 × 17 × 17 = 4913 nodes, mapping three RGB inputs to three Lab outputs.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SampleThrough, toLab, 0);
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    cmsDeleteTransform(toLab);

    const Profile tabulated(cmsCreateProfilePlaceholder(nullptr));
    // Version 2.1, input class, RGB data with a Lab PCS and a D50 white; the table is the only
    // colour tag.
    cmsSetProfileVersion(tabulated.get(), 2.1);
    cmsSetDeviceClass(tabulated.get(), cmsSigInputClass);
    cmsSetColorSpace(tabulated.get(), cmsSigRgbData);
    cmsSetPCS(tabulated.get(), cmsSigLabData);
    cmsWriteTag(tabulated.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsWriteTag(tabulated.get(), cmsSigAToB0Tag, table);
    // cmsWriteTag stored its own copy, so the pipeline is freed here.
    cmsPipelineFree(table);
    return Save(tabulated, "Tabulated P3");
}

Bytes PressCmyk()
{
    const Profile srgb(cmsCreate_sRGBProfile());
    const Profile labProfile(cmsCreateLab2Profile(nullptr));
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, labProfile.get(), TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    // 9⁴ = 6561 nodes, mapping four ink coverages to three Lab values.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SamplePress, toLab, 0);
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    cmsDeleteTransform(toLab);

    const Profile press(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(press.get(), 2.1);
    // Only AToB0 is written, so the profile maps CMYK to Lab and holds no table for the reverse
    // direction.
    cmsSetDeviceClass(press.get(), cmsSigOutputClass);
    cmsSetColorSpace(press.get(), cmsSigCmykData);
    cmsSetPCS(press.get(), cmsSigLabData);
    cmsWriteTag(press.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsWriteTag(press.get(), cmsSigAToB0Tag, table);
    cmsPipelineFree(table);
    return Save(press, "Test press");
}

} // namespace tolvane::test
