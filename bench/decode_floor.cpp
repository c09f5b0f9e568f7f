// tolvane-decode-floor: the cost of a plain full-size decode of each photo with the
// parameters the resize uses, rows thrown away. Anything that rewrites a photo from a
// full decode pays at least this, so the other benchmark figures are read against it.
//
//   tolvane-decode-floor [--repeat N] FILE...
//
// Files are read into memory first; only decoding is timed, on the calling thread.
// The last line is for scripts: "floor <photos> <megapixels> <best seconds>".

#include "JpegGuard.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Photo {
    std::string path;
    std::vector<unsigned char> bytes;
};

// The decoded pixel count; inside the guard, so it creates no object with a destructor.
// Damaged data is decoded as libjpeg makes it out, like the resize does.
long long DecodeGuarded(jpeg_decompress_struct& info, const Photo& photo, std::vector<JSAMPLE>& rows)
{
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, photo.bytes.data(), static_cast<unsigned long>(photo.bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 1;
    info.dct_method = JDCT_FLOAT;
    info.do_fancy_upsampling = TRUE;
    info.do_block_smoothing = TRUE;
    if (info.num_components == 1) {
        // The resize's grayscale path: 236 levels, Floyd-Steinberg.
        info.out_color_space = JCS_GRAYSCALE;
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = 236;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_FS;
    } else if (info.num_components == 4) {
        info.out_color_space = JCS_CMYK;
    } else {
        info.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&info);

    // Several rows per call, as many as libjpeg produces at once: the cheapest way to
    // get every row out, so the floor is not inflated by call overhead.
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
    const int batch = std::max(1, info.rec_outbuf_height);
    if (rows.size() < stride * batch)
        rows.resize(stride * batch);
    JSAMPROW pointers[16];
    for (int i = 0; i < batch && i < 16; ++i)
        pointers[i] = rows.data() + stride * i;
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, pointers, static_cast<JDIMENSION>(std::min(batch, 16)));
    const long long pixels = static_cast<long long>(info.output_width) * info.output_height;
    jpeg_finish_decompress(&info);
    return pixels;
}

// Returns the decoded pixel count, or -1 when libjpeg gave up.
long long DecodeFull(const Photo& photo, std::vector<JSAMPLE>& rows)
{
    jpeg_decompress_struct info{};
    tolvane::JpegError error{};
    tolvane::InitJpegError(error);
    info.err = &error.pub;
    long long pixels = -1;
    // rows is the caller's: a jump out of the guard leaves it whole.
    if (!tolvane::JpegGuarded(error, [&] { pixels = DecodeGuarded(info, photo, rows); })) {
        char message[JMSG_LENGTH_MAX];
        error.pub.format_message(reinterpret_cast<j_common_ptr>(&info), message);
        std::fprintf(stderr, "tolvane-decode-floor: %s: %s\n", photo.path.c_str(), message);
        pixels = -1;
    }
    jpeg_destroy_decompress(&info);
    return pixels;
}

int Usage()
{
    std::fputs("Usage: tolvane-decode-floor [--repeat N] FILE...\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 1;
    std::vector<Photo> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
            if (repeat < 1)
                return Usage();
        } else if (arg == "--help" || arg == "-h") {
            return Usage();
        } else {
            std::ifstream in(arg, std::ios::binary | std::ios::ate);
            Photo photo{arg, std::vector<unsigned char>(in ? static_cast<std::size_t>(in.tellg()) : 0)};
            in.seekg(0);
            if (!in || !in.read(reinterpret_cast<char*>(photo.bytes.data()), static_cast<std::streamsize>(photo.bytes.size()))) {
                std::fprintf(stderr, "tolvane-decode-floor: cannot read %s\n", arg.c_str());
                return 1;
            }
            photos.push_back(std::move(photo));
        }
    }
    if (photos.empty())
        return Usage();

    std::vector<JSAMPLE> rows;
    long long pixels = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < repeat; ++r) {
        pixels = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Photo& photo : photos) {
            const long long decoded = DecodeFull(photo, rows);
            if (decoded < 0)
                return 1;
            pixels += decoded;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    const double megapixels = static_cast<double>(pixels) / 1e6;
    std::printf("%zu photos, %.1f megapixels, best of %d: %.3f s, %.1f MP/s\n", photos.size(), megapixels, repeat,
                best, megapixels / best);
    std::printf("floor %zu %.3f %.6f\n", photos.size(), megapixels, best);
    return 0;
}
