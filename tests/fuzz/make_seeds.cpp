// Writes the fuzzer's starting corpus: one small file per kind of JPEG the engine has
// a separate road for. Each file is one option byte (see fuzz_render.cpp) followed by
// the JPEG, so the seeds spread over all four long sides.
//
// Usage: make_fuzz_seeds OUTPUT_FOLDER

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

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
    bool progressive = false;
    bool arithmetic = false;
    bool adobe = true;
    int restartRows = 0;
    int orientation = 0; // EXIF orientation tag, 0 for no EXIF
    bool littleEndianExif = false;
    int keepPercent = 100; // cuts the file off
};

[[noreturn]] void Fail(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", text);
    std::exit(1);
}

// APP1 with a TIFF header and one IFD0 entry: the orientation tag.
Bytes ExifOrientation(int orientation, bool littleEndian)
{
    auto u16 = [&](Bytes& out, unsigned value) {
        if (littleEndian) {
            out.push_back(static_cast<std::uint8_t>(value));
            out.push_back(static_cast<std::uint8_t>(value >> 8));
        } else {
            out.push_back(static_cast<std::uint8_t>(value >> 8));
            out.push_back(static_cast<std::uint8_t>(value));
        }
    };
    auto u32 = [&](Bytes& out, unsigned value) {
        if (littleEndian) {
            u16(out, value & 0xFFFF);
            u16(out, value >> 16);
        } else {
            u16(out, value >> 16);
            u16(out, value & 0xFFFF);
        }
    };
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    exif.push_back(littleEndian ? 'I' : 'M');
    exif.push_back(littleEndian ? 'I' : 'M');
    u16(exif, 42);
    u32(exif, 8); // IFD0 right after the header
    u16(exif, 1); // one entry
    u16(exif, 0x0112);
    u16(exif, 3); // SHORT
    u32(exif, 1);
    u16(exif, static_cast<unsigned>(orientation));
    u16(exif, 0);
    u32(exif, 0); // no IFD1
    return exif;
}

Bytes Encode(const Seed& seed)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    error.error_exit = Fail;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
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
    info.comp_info[0].v_samp_factor = seed.sampling;
    if (seed.progressive)
        jpeg_simple_progression(&info);
    info.arith_code = seed.arithmetic ? TRUE : FALSE;
    info.restart_in_rows = seed.restartRows;
    info.write_Adobe_marker = seed.adobe ? info.write_Adobe_marker : FALSE;
    jpeg_start_compress(&info, TRUE);
    if (seed.orientation != 0) {
        const Bytes exif = ExifOrientation(seed.orientation, seed.littleEndianExif);
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }

    // A diagonal gradient, different in every channel, so turning and mirroring show.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(seed.width) * static_cast<std::size_t>(seed.components));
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
    for (int orientation = 1; orientation <= 8; ++orientation) {
        static std::string names[9];
        names[orientation] = "exif-orientation-" + std::to_string(orientation);
        add({.name = names[orientation].c_str(),
             .width = 20,
             .height = 12,
             .orientation = orientation,
             .littleEndianExif = orientation % 2 == 0});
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
        out.put(static_cast<char>(i)); // the option byte: long side and checks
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
