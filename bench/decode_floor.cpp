// tolvane-decode-floor: the cost of a plain full-size decode of each photo with the
// parameters the resize uses, rows thrown away. Anything that rewrites a photo from a
// full decode pays at least this, so the other benchmark figures are read against it.
//
//   tolvane-decode-floor [--repeat N] FILE...
//
// Files are read into memory first; only decoding is timed, on the calling thread.
// The last line is for scripts: "floor <photos> <megapixels> <best seconds>".
//
//   tolvane-decode-routes [--repeat N] [--only ROUTE [--full]] --routes "160 320 512 800" FILE...
//
// The same program built with the engine also decodes each photo at each long side by
// each of the engine's row paths, interleaved with the full decode, and prints the
// thread CPU time of each next to the full decode's: "route <name> <side> <ratio>"
// lines, each photo's best of N summed over the photos, and "full <seconds>", the full
// decode's. "pruned-sse2" is the pruned IDCT held to its four-lane code, to show what
// AVX2 gives where the processor has it. --only times one route and, unless --full is
// given too, not the full decode (for a profile of that route alone).

#include "decode/internal/JpegGuard.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#ifdef TOLVANE_DECODE_ROUTES
#include "decode/Jpeg.h"
#include "decode/internal/PrunedIdct.h"

#include <ctime>
#include <sstream>
#endif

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

#ifdef TOLVANE_DECODE_ROUTES
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Route {
    const char* name;
    tolvane::RowPath path;
    bool avx2 = true; // false: the pruned IDCT's four-lane code, where AVX2 would be taken
};

// CPU time rather than wall time: the machine is shared, and what is compared is the
// work each route does on one core.
int CompareRoutes(const std::vector<Photo>& photos, const std::vector<int>& sides, int repeat, const std::string& only,
                  bool full)
{
    using tolvane::RowPath;
    const Route routes[] = {{"every-row", RowPath::EveryRow},
                            {"skip-rows", RowPath::SkipRows},
                            {"raw-rows", RowPath::RawRows},
                            {"pruned-idct", RowPath::PrunedIdct},
                            {"pruned-sse2", RowPath::PrunedIdct, false},
                            {"auto", RowPath::Auto}};
    const std::size_t routeCount = std::size(routes);
    const double never = std::numeric_limits<double>::infinity();
    // best[photo][0] the full decode; then per side and route.
    std::vector<std::vector<double>> best(photos.size(), std::vector<double>(1 + sides.size() * routeCount, never));
    std::vector<JSAMPLE> rows;
    for (int r = 0; r < repeat; ++r) {
        for (std::size_t p = 0; p < photos.size(); ++p) {
            double start = ThreadSeconds();
            if ((only.empty() || full) && DecodeFull(photos[p], rows) < 0)
                return 1;
            best[p][0] = std::min(best[p][0], ThreadSeconds() - start);
            for (std::size_t s = 0; s < sides.size(); ++s) {
                for (std::size_t k = 0; k < routeCount; ++k) {
                    if (!only.empty() && only != routes[k].name)
                        continue;
                    tolvane::detail::AllowIdctAvx2(routes[k].avx2);
                    start = ThreadSeconds();
                    try {
                        tolvane::DecodeScaled(photos[p].bytes, sides[s], {.rows = routes[k].path});
                    } catch (const std::exception& failure) {
                        std::fprintf(stderr, "tolvane-decode-routes: %s: %s\n", photos[p].path.c_str(), failure.what());
                        return 1;
                    }
                    double& slot = best[p][1 + s * routeCount + k];
                    slot = std::min(slot, ThreadSeconds() - start);
                }
            }
        }
    }
    auto total = [&](std::size_t column) {
        double sum = 0;
        for (const auto& photo : best)
            sum += photo[column];
        return sum;
    };
    const double fullSeconds = total(0);
    std::printf("thread CPU time / full decode (%.3f s), %zu photos, best of %d each\n", fullSeconds, photos.size(),
                repeat);
    std::printf("%-14s", "route");
    for (const int side : sides)
        std::printf("%10d", side);
    std::printf("\n");
    for (std::size_t k = 0; k < routeCount; ++k) {
        std::printf("%-14s", routes[k].name);
        for (std::size_t s = 0; s < sides.size(); ++s)
            std::printf("%10.3f", total(1 + s * routeCount + k) / fullSeconds);
        std::printf("\n");
    }
    for (std::size_t k = 0; k < routeCount; ++k) {
        for (std::size_t s = 0; s < sides.size(); ++s)
            std::printf("route %s %d %.4f\n", routes[k].name, sides[s], total(1 + s * routeCount + k) / fullSeconds);
    }
    std::printf("full %.6f\n", fullSeconds);
    return 0;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    int repeat = 1;
    std::vector<Photo> photos;
    std::vector<int> sides;
    std::string only;
#ifdef TOLVANE_DECODE_ROUTES
    bool full = false;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
#ifdef TOLVANE_DECODE_ROUTES
        if (arg == "--routes" && i + 1 < argc) {
            std::istringstream list(argv[++i]);
            for (int side = 0; list >> side;)
                sides.push_back(side);
            continue;
        }
        if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        if (arg == "--full") {
            full = true;
            continue;
        }
#endif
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
            if (!in || !in.read(reinterpret_cast<char*>(photo.bytes.data()),
                                static_cast<std::streamsize>(photo.bytes.size()))) {
                std::fprintf(stderr, "tolvane-decode-floor: cannot read %s\n", arg.c_str());
                return 1;
            }
            photos.push_back(std::move(photo));
        }
    }
    if (photos.empty())
        return Usage();
#ifdef TOLVANE_DECODE_ROUTES
    if (!sides.empty())
        return CompareRoutes(photos, sides, repeat, only, full);
#endif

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
    std::printf("%zu photos, %.1f megapixels, best of %d: %.3f s, %.1f MP/s\n", photos.size(), megapixels, repeat, best,
                megapixels / best);
    std::printf("floor %zu %.3f %.6f\n", photos.size(), megapixels, best);
    return 0;
}
