// Writes the fuzzer's starting corpus: one small file per kind of JPEG the engine has
// a separate road for. Each file is one option byte (see fuzz_render.cpp) followed by
// the JPEG, so the seeds spread over all four long sides.
//
// Usage: make_fuzz_seeds OUTPUT_FOLDER

#include "TestIcc.h"
#include "decode/internal/JpegGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <lcms2.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
    const char* name;
    int width = 24;
    int height = 16;
    int components = 3;
    J_COLOR_SPACE input = JCS_RGB;
    J_COLOR_SPACE stored = JCS_UNKNOWN; // JCS_UNKNOWN: libjpeg's default for the input
    int sampling = 2;                   // horizontal and vertical factor of the first component
    int vSampling = 0;                  // its vertical factor when different
    bool progressive = false;
    bool arithmetic = false;
    bool adobe = true;
    int restartRows = 0;
    int orientation = 0; // EXIF orientation tag, 0 for no EXIF
    bool littleEndianExif = false;
    const char* makerNote = ""; // vendor whose maker note the EXIF data carries
    const char* profile = "";   // embedded colour profile: "p3", "gray", "cmyk", "rgb-table",
                                // "crafted" (CraftedProfiles(true)[crafted])
    int crafted = 0;
    int profileChunks = 1; // APP2 segments it is split over, written last first
    int keepPercent = 100; // cuts the file off
    int option = -1;       // the option byte; -1: the seed's index
};

[[noreturn]] void Fail(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", text);
    std::exit(1);
}

// TIFF writing, enough for an EXIF segment.
struct Tiff {
    bool littleEndian = false;
    Bytes bytes;
    void U16(unsigned value)
    {
        const auto high = static_cast<std::uint8_t>(value >> 8);
        const auto low = static_cast<std::uint8_t>(value);
        bytes.push_back(littleEndian ? low : high);
        bytes.push_back(littleEndian ? high : low);
    }
    void U32(unsigned value)
    {
        U16(littleEndian ? value & 0xFFFF : value >> 16);
        U16(littleEndian ? value >> 16 : value & 0xFFFF);
    }
    void Append(const std::string& text)
    {
        for (const char c : text)
            bytes.push_back(static_cast<std::uint8_t>(c));
    }
    void Entry(unsigned tag, unsigned type, unsigned count, unsigned value)
    {
        U16(tag);
        U16(type);
        U32(count);
        U32(value);
    }
};

// The maker notes libexif interprets: each vendor's header, then a small IFD with a
// number and a text, as the vendor's camera would write them (offsets from the TIFF
// header, or from the note itself where the vendor does so).
Bytes MakerNote(const std::string& vendor, unsigned noteOffset)
{
    Tiff note;
    unsigned base = 0; // where offsets inside the note count from: the TIFF header by default
    if (vendor == "Olympus") {
        note.Append(std::string("OLYMP\0\x01\x00", 8));
    } else if (vendor == "Pentax") {
        note.Append(std::string("AOC\0MM", 6));
    } else if (vendor == "Nikon") {
        note.Append(std::string("Nikon\0\x02\x10\0\0MM\0\x2a\0\0\0\x08", 18));
        base = noteOffset + 10;
    } else if (vendor == "Fuji") {
        note.Append(std::string("FUJIFILM\x0c\0\0\0", 12)); // then the IFD's offset, little-endian
        note.littleEndian = true;
        base = noteOffset;
    } else if (vendor == "Apple") {
        note.Append(std::string("Apple iOS\0\0\x01MM", 14));
        base = noteOffset;
    }
    const unsigned ifd = static_cast<unsigned>(note.bytes.size());
    const unsigned data = ifd + 2 + 2 * 12 + 4;
    note.U16(2);
    note.Entry(0x0001, 3, 4, data + noteOffset - base); // SHORT[4]
    note.Entry(0x0006, 2, 8, data + 8 + noteOffset - base);
    note.U32(0);
    for (unsigned v : {1u, 2u, 3u, 4u})
        note.U16(v);
    note.Append(std::string("Model 1\0", 8));
    return note.bytes;
}

// APP1: "Exif", a TIFF header, IFD0 with the orientation tag and, for a vendor, the
// make and a pointer to an EXIF IFD holding the vendor's maker note.
Bytes Exif(int orientation, bool littleEndian, const std::string& vendor = {})
{
    Tiff tiff;
    tiff.littleEndian = littleEndian;
    tiff.Append(littleEndian ? "II" : "MM");
    tiff.U16(42);
    tiff.U32(8);
    const bool withNote = !vendor.empty();
    const unsigned entries = withNote ? 3 : 1;
    const std::string make = vendor == "Fuji" ? "FUJIFILM" : vendor;
    const unsigned makeOffset = 8 + 2 + entries * 12 + 4;
    const unsigned exifIfd = makeOffset + static_cast<unsigned>(make.size() + 1);
    const unsigned noteOffset = exifIfd + 2 + 12 + 4;
    tiff.U16(entries);
    if (withNote)
        tiff.Entry(0x010F, 2, static_cast<unsigned>(make.size() + 1), makeOffset);
    tiff.U16(0x0112);
    tiff.U16(3);
    tiff.U32(1);
    tiff.U16(static_cast<unsigned>(orientation));
    tiff.U16(0);
    if (withNote)
        tiff.Entry(0x8769, 4, 1, exifIfd);
    tiff.U32(0);
    if (withNote) {
        tiff.Append(make);
        tiff.bytes.push_back(0);
        const Bytes note = MakerNote(vendor, noteOffset);
        tiff.U16(1);
        tiff.Entry(0x927C, 7, static_cast<unsigned>(note.size()), noteOffset);
        tiff.U32(0);
        tiff.Append(std::string(note.begin(), note.end()));
    }
    Tiff exif;
    exif.Append(std::string("Exif\0\0", 6));
    exif.Append(std::string(tiff.bytes.begin(), tiff.bytes.end()));
    return exif.bytes;
}

// Colour profiles, made with Little CMS: a matrix-shaper, a gray curve, and tables
// from CMYK and from RGB to Lab, so that every kind of tag the engine meets is parsed.
Bytes SaveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

int SampleTable(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const int inputs = *static_cast<int*>(cargo);
    int ink = 0;
    for (int c = 0; c < inputs; ++c)
        ink += in[c];
    out[0] = static_cast<cmsUInt16Number>(0xFF00 - std::min(ink / inputs, 0xFF00)); // v2 Lab: L
    out[1] = static_cast<cmsUInt16Number>(0x8000 + (in[0] >> 3) - (in[1] >> 3));
    out[2] = static_cast<cmsUInt16Number>(0x8000 + (in[1] >> 3) - (in[2] >> 3));
    return 1;
}

Bytes TableProfile(cmsColorSpaceSignature space, int inputs, int gridPoints)
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, space == cmsSigCmykData ? cmsSigOutputClass : cmsSigInputClass);
    cmsSetColorSpace(profile, space);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(inputs), 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(gridPoints),
                                            static_cast<cmsUInt32Number>(inputs), 3, nullptr);
    cmsStageSampleCLut16bit(grid, SampleTable, &inputs, 0);
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsPipelineFree(table);
    return SaveProfile(profile);
}

Bytes Profile(const std::string& kind)
{
    if (kind == "p3") {
        const cmsCIExyY white{0.3127, 0.3290, 1};
        const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        const double srgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        const Bytes bytes = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
        cmsFreeToneCurve(curve);
        return bytes;
    }
    if (kind == "gray") {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
        const Bytes bytes = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
        cmsFreeToneCurve(curve);
        return bytes;
    }
    if (kind == "cmyk")
        return TableProfile(cmsSigCmykData, 4, 3);
    return TableProfile(cmsSigRgbData, 3, 5);
}

// The profile's APP2 chunks, last first, as a file may hold them.
std::vector<Bytes> ProfileChunks(const Seed& seed)
{
    std::vector<Bytes> chunks;
    const Bytes profile = std::string(seed.profile) == "crafted"
                              ? tolvane::test::CraftedProfiles(true).at(static_cast<std::size_t>(seed.crafted)).profile
                              : Profile(seed.profile);
    const std::size_t count = static_cast<std::size_t>(seed.profileChunks);
    const std::size_t size = (profile.size() + count - 1) / count;
    for (std::size_t k = count; k-- > 0;) {
        Bytes chunk{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        chunk.push_back(static_cast<std::uint8_t>(k + 1));
        chunk.push_back(static_cast<std::uint8_t>(count));
        const std::size_t from = std::min(profile.size(), k * size);
        chunk.insert(chunk.end(), profile.begin() + static_cast<std::ptrdiff_t>(from),
                     profile.begin() + static_cast<std::ptrdiff_t>(std::min(profile.size(), from + size)));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

Bytes Encode(const Seed& seed)
{
    jpeg_compress_struct info{};
    tolvane::JpegError error{};
    tolvane::InitJpegError(error);
    info.err = &error.pub;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Made before the guard: a jump out of it would skip their destructors.
    const Bytes exif = seed.orientation != 0 ? Exif(seed.orientation, seed.littleEndianExif, seed.makerNote) : Bytes{};
    const std::vector<Bytes> profileChunks = *seed.profile ? ProfileChunks(seed) : std::vector<Bytes>{};
    std::vector<JSAMPLE> row(static_cast<std::size_t>(seed.width) * static_cast<std::size_t>(seed.components));
    const bool done = tolvane::JpegGuarded(error, [&] {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &size);

        info.image_width = static_cast<JDIMENSION>(seed.width);
        info.image_height = static_cast<JDIMENSION>(seed.height);
        info.input_components = seed.components;
        info.in_color_space = seed.input;
        jpeg_set_defaults(&info);
        if (seed.stored != JCS_UNKNOWN)
            jpeg_set_colorspace(&info, seed.stored);
        jpeg_set_quality(&info, 75, TRUE);
        info.comp_info[0].h_samp_factor = seed.sampling;
        info.comp_info[0].v_samp_factor = seed.vSampling ? seed.vSampling : seed.sampling;
        if (seed.progressive)
            jpeg_simple_progression(&info);
        info.arith_code = seed.arithmetic ? TRUE : FALSE;
        info.restart_in_rows = seed.restartRows;
        info.write_Adobe_marker = seed.adobe ? info.write_Adobe_marker : FALSE;
        jpeg_start_compress(&info, TRUE);
        if (!exif.empty())
            jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
        for (const Bytes& chunk : profileChunks)
            jpeg_write_marker(&info, JPEG_APP0 + 2, chunk.data(), static_cast<unsigned>(chunk.size()));

        // A diagonal gradient, different in every channel, so turning and mirroring show.
        while (info.next_scanline < info.image_height) {
            const int y = static_cast<int>(info.next_scanline);
            for (int x = 0; x < seed.width; ++x) {
                for (int c = 0; c < seed.components; ++c)
                    row[static_cast<std::size_t>(x * seed.components + c)] =
                        static_cast<JSAMPLE>((x * 255 / seed.width + y * (c + 1) * 37 + c * 80) & 0xFF);
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
    });
    if (!done)
        Fail(reinterpret_cast<j_common_ptr>(&info));
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    out.resize(out.size() * static_cast<std::size_t>(seed.keepPercent) / 100);
    return out;
}

std::vector<Seed> Seeds()
{
    std::vector<Seed> seeds;
    auto add = [&](Seed seed) { seeds.push_back(seed); };
    add({.name = "baseline-420"});
    add({.name = "baseline-444-odd", .width = 17, .height = 9, .sampling = 1});
    add({.name = "baseline-1x1", .width = 1, .height = 1});
    add({.name = "baseline-tall", .width = 3, .height = 70});
    add({.name = "baseline-wide", .width = 70, .height = 2});
    add({.name = "progressive", .progressive = true});
    add({.name = "progressive-cut", .width = 40, .height = 32, .progressive = true, .keepPercent = 60});
    add({.name = "baseline-cut", .width = 40, .height = 32, .keepPercent = 50});
    add({.name = "gray", .width = 16, .height = 24, .components = 1, .input = JCS_GRAYSCALE, .sampling = 1});
    add({.name = "gray-progressive", .components = 1, .input = JCS_GRAYSCALE, .sampling = 1, .progressive = true});
    add({.name = "cmyk-adobe", .components = 4, .input = JCS_CMYK, .sampling = 1});
    add({.name = "cmyk-plain", .components = 4, .input = JCS_CMYK, .sampling = 1, .adobe = false});
    add({.name = "ycck", .components = 4, .input = JCS_CMYK, .stored = JCS_YCCK});
    add({.name = "rgb-adobe", .stored = JCS_RGB, .sampling = 1});
    add({.name = "two-components", .components = 2, .input = JCS_UNKNOWN, .sampling = 1});
    add({.name = "restart", .width = 40, .height = 40, .restartRows = 1});
    add({.name = "arithmetic", .arithmetic = true});
    add({.name = "arithmetic-progressive", .progressive = true, .arithmetic = true});
    // Tall and narrow, shrunk at 160 with the skipping check on (option 4): libjpeg-turbo
    // returned wrong rows after some skips with these samplings.
    add({.name = "skip-420-narrow", .width = 2, .height = 400, .option = 4});
    add({.name = "skip-1x3", .width = 9, .height = 486, .sampling = 1, .vSampling = 3, .option = 4});
    add({.name = "skip-1x4", .width = 9, .height = 655, .sampling = 1, .vSampling = 4, .option = 4});
    add({.name = "skip-2x4", .width = 9, .height = 655, .sampling = 2, .vSampling = 4, .option = 4});
    add({.name = "skip-4x2", .width = 9, .height = 400, .sampling = 4, .vSampling = 2, .option = 4});
    add({.name = "skip-progressive-1x3",
         .width = 9,
         .height = 486,
         .sampling = 1,
         .vSampling = 3,
         .progressive = true,
         .option = 4});
    // Every way libjpeg-turbo upsamples chroma, compared at 800 (option 7) with only the
    // sampled pixels converted.
    add({.name = "raw-422", .width = 37, .height = 30, .sampling = 2, .vSampling = 1, .option = 7});
    add({.name = "raw-440", .width = 37, .height = 30, .sampling = 1, .vSampling = 2, .option = 7});
    add({.name = "raw-420-odd", .width = 37, .height = 29, .option = 7});
    add({.name = "raw-411", .width = 37, .height = 30, .sampling = 4, .vSampling = 1, .option = 7});
    add({.name = "raw-progressive-440",
         .width = 21,
         .height = 33,
         .sampling = 1,
         .vSampling = 2,
         .progressive = true,
         .option = 7});
    // Embedded colour profiles, converted after sampling; option 4 also compares the row paths.
    add({.name = "profile-p3", .profile = "p3", .option = 4});
    add({.name = "profile-p3-split", .width = 30, .height = 20, .profile = "p3", .profileChunks = 3, .option = 7});
    add({.name = "profile-rgb-table", .profile = "rgb-table", .option = 5});
    add({.name = "profile-gray", .components = 1, .input = JCS_GRAYSCALE, .sampling = 1, .profile = "gray"});
    add({.name = "profile-cmyk", .components = 4, .input = JCS_CMYK, .sampling = 1, .profile = "cmyk", .option = 6});
    add({.name = "profile-ycck", .components = 4, .input = JCS_CMYK, .stored = JCS_YCCK, .profile = "cmyk"});
    // Profiles that would wipe, stall or swell a run if they were applied as they claim.
    const std::vector<tolvane::test::CraftedProfile> crafted = tolvane::test::CraftedProfiles(true);
    for (std::size_t i = 0; i < crafted.size(); ++i) {
        static const char* const names[] = {
            "profile-zeroed-colorants", "profile-constant-curves",  "profile-gamma-0", "profile-gamma-30000",
            "profile-grid-claimed",     "profile-segmented-curves", "profile-junk"};
        if (i >= std::size(names)) {
            std::fprintf(stderr, "make_fuzz_seeds: no seed name for the profile \"%s\"\n", crafted[i].name);
            std::exit(1);
        }
        const bool cmyk = crafted[i].components == 4;
        add({.name = names[i],
             .components = crafted[i].components,
             .input = cmyk ? JCS_CMYK : JCS_RGB,
             .sampling = cmyk ? 1 : 2,
             .profile = "crafted",
             .crafted = static_cast<int>(i)});
    }
    for (int orientation = 1; orientation <= 8; ++orientation) {
        static std::string names[9];
        names[orientation] = "exif-orientation-" + std::to_string(orientation);
        add({.name = names[orientation].c_str(),
             .width = 20,
             .height = 12,
             .orientation = orientation,
             .littleEndianExif = orientation % 2 == 0});
    }
    for (const char* vendor : {"Canon", "Olympus", "Pentax", "Nikon", "Fuji", "Apple"}) {
        static std::string names[6];
        static int next = 0;
        names[next] = std::string("exif-maker-note-") + vendor;
        add({.name = names[next++].c_str(), .width = 12, .height = 20, .orientation = 6, .makerNote = vendor});
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const std::vector<Seed> seeds = Seeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const Bytes jpeg = Encode(seeds[i]);
        const std::string path = std::string(argv[1]) + "/" + seeds[i].name;
        std::ofstream out(path, std::ios::binary);
        out.put(static_cast<char>(seeds[i].option >= 0 ? seeds[i].option : static_cast<int>(i))); // the option byte
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        if (!out) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // Not a JPEG at all, and nothing after the option byte.
    std::ofstream(std::string(argv[1]) + "/text", std::ios::binary) << '\x01' << "just some text\n";
    std::ofstream(std::string(argv[1]) + "/empty", std::ios::binary) << '\x02';
    return 0;
}
