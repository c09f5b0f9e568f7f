/*
 * Builds test JPEGs in memory with libjpeg, decodes them back and parses their marker structure.
 * MakeJpeg checks the pixels and builds an optional scan script. It hands a CompressJob to
 * Compress, which runs CompressGuarded inside JpegGuarded, then copies and frees libjpeg's output
 * buffer and moves flagged segments after the frame header. Decoding takes two sessions over the
 * same bytes: ReadHeader learns the size so the caller can allocate, then Decompress writes rows
 * into that buffer. The remaining functions build EXIF and ICC segments byte by byte, patch a
 * frame header's size, and read or write whole files.
 */
#include "TestJpeg.h"

#include "decode/internal/JpegGuard.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace tolvane::test {
namespace {

// A valid progression of one component in `scans` scans: the DC scan, then each of
// the 63 AC coefficients on its own, sent in successive approximation steps spread
// over the coefficients so that the count comes out exact.
std::vector<jpeg_scan_info> ManyScans(int scans)
{
    constexpr int kBands = 63;
    constexpr int kMaxShift = 10; // libjpeg's bound for 8-bit samples
    // Every scan beyond the DC scan and the first pass of each band is a refinement. Example: 100
    // scans leave 100 − 1 − 63 = 36 refinements; 64 scans is the least and 1 + 63 + 630 = 694 the
    // most.
    const int refinements = scans - 1 - kBands;
    if (refinements < 0 || refinements > kBands * kMaxShift)
        throw std::invalid_argument("MakeJpeg: scan count out of reach");
    std::vector<jpeg_scan_info> script;
    // DC of component 0 at full precision, sent before any AC scan as progressive mode requires.
    script.push_back({1, {0}, 0, 0, 0, 0});
    for (int band = 1; band <= kBands; ++band) {
        // Refinements are dealt out evenly, with the first remainder bands getting one more. With
        // 36, bands 1 to 36 get shift 1 and bands 37 to 63 shift 0; with 100, bands 1 to 37 get 2
        // and the rest 1.
        const int shift = refinements / kBands + (band <= refinements % kBands ? 1 : 0);
        // First pass of the band with its low `shift` bits dropped. Each following scan adds one
        // bit, from Ah shift, Al shift − 1 down to Ah 1, Al 0, so a band makes 1 + shift scans.
        script.push_back({1, {0}, band, band, 0, shift});
        for (int al = shift - 1; al >= 0; --al)
            script.push_back({1, {0}, band, band, al + 1, al});
    }
    return script;
}

// Any count other than 1, 3 and 4 maps to JCS_UNKNOWN, so jpeg_set_defaults codes the components
// without colour conversion.
J_COLOR_SPACE InputSpace(int components)
{
    switch (components) {
    case 1:
        return JCS_GRAYSCALE;
    case 3:
        return JCS_RGB;
    case 4:
        return JCS_CMYK;
    default:
        return JCS_UNKNOWN;
    }
}

// Each runs one libjpeg session under the guard; the outcome is turned into an
// exception by the caller.
struct CompressJob {
    const JpegRecipe* recipe;
    const std::vector<jpeg_scan_info>* script; // empty: libjpeg's own
    const std::uint8_t* pixels;
    // jpeg_mem_dest allocates this buffer; the caller frees it with std::free whether or not
    // compression succeeded.
    unsigned char* out;
    // Byte count of `out` once jpeg_finish_compress has run.
    unsigned long size;
};

void CompressGuarded(jpeg_compress_struct& info, CompressJob& job)
{
    const JpegRecipe& recipe = *job.recipe;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &job.out, &job.size);
    info.image_width = static_cast<JDIMENSION>(recipe.width);
    info.image_height = static_cast<JDIMENSION>(recipe.height);
    info.input_components = recipe.components;
    info.in_color_space = InputSpace(recipe.components);
    // The defaults pick the coded colour space from in_color_space (RGB becomes YCbCr, CMYK stays
    // CMYK with an Adobe marker) and reset sampling, so every setting below must follow this call.
    jpeg_set_defaults(&info);
    // jpeg_set_colorspace rewrites the component table, which is why sampling factors are set only
    // after it.
    if (recipe.ycck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    // TRUE limits the quantization values to the 8-bit baseline range.
    jpeg_set_quality(&info, recipe.quality, TRUE);
    const auto [h, v] = [&]() -> std::pair<int, int> {
        switch (recipe.sampling) {
        case Sampling::S420:
            return {2, 2};
        case Sampling::S422:
            return {2, 1};
        case Sampling::S444:
            return {1, 1};
        case Sampling::S440:
            return {1, 2};
        case Sampling::S411:
            return {4, 1};
        }
        // Reached only by a value outside the enum.
        return {1, 1};
    }();
    // Luma (and the K of YCCK) at full resolution, chroma reduced; CMYK and unknown
    // components keep libjpeg's 1 × 1.
    if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_YCCK) {
        // Component 3 exists only for YCCK; for YCbCr the bound check skips it. Example: S411
        // gives Y 4 × 1 while Cb and Cr keep 1 × 1, so chroma holds a quarter of the columns.
        for (int c : {0, 3}) {
            if (c < info.num_components) {
                info.comp_info[c].h_samp_factor = h;
                info.comp_info[c].v_samp_factor = v;
            }
        }
    }
    // A given script wins over `progressive`. libjpeg keeps a pointer into the caller's vector,
    // which must outlive the whole session.
    if (!job.script->empty()) {
        info.scan_info = job.script->data();
        info.num_scans = static_cast<int>(job.script->size());
    } else if (recipe.progressive) {
        jpeg_simple_progression(&info);
    }
    info.arith_code = recipe.arithmetic ? TRUE : FALSE;
    // Zero leaves restart markers off.
    info.restart_interval = static_cast<unsigned int>(recipe.restartInterval);
    jpeg_start_compress(&info, TRUE);
    // Markers can only be written between jpeg_start_compress and the first scanline. The ICC
    // chunks go first, then the recipe's segments in order.
    if (!recipe.iccProfile.empty())
        jpeg_write_icc_profile(&info, recipe.iccProfile.data(), static_cast<unsigned int>(recipe.iccProfile.size()));
    for (const Segment& segment : recipe.segments)
        jpeg_write_marker(&info, segment.marker, segment.payload.data(),
                          static_cast<unsigned int>(segment.payload.size()));
    const std::size_t stride = static_cast<std::size_t>(recipe.width) * static_cast<std::size_t>(recipe.components);
    while (info.next_scanline < info.image_height) {
        // The const_cast only satisfies libjpeg's non-const row type; rows go in one at a time,
        // top down.
        JSAMPROW row = const_cast<JSAMPLE*>(job.pixels + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
}

// Returns false when JpegGuarded reports an error. The session is destroyed on both paths, and
// job.out may already hold a buffer the caller must still free.
bool Compress(CompressJob& job) noexcept
{
    jpeg_compress_struct info{};
    JpegError error{};
    InitJpegError(error);
    // The error manager lives on this frame, so it stays alive until jpeg_destroy_compress below.
    info.err = &error.pub;
    const bool done = JpegGuarded(error, [&] { CompressGuarded(info, job); });
    jpeg_destroy_compress(&info);
    return done;
}

struct DecompressJob {
    std::span<const std::uint8_t> jpeg;
    bool engineSettings;
    std::uint8_t* pixels; // allocated by the caller after the header is known: see Header
    int width;
    int height;
    bool asStored = false; // gray, RGB or CMYK instead of RGB
    // Set by ReadHeader to the stored component count; DecodeSamples sizes its buffer from it.
    int components = 3;
    // Whether libjpeg saw an Adobe APP14 marker, passed on by DecodeSamples.
    bool adobe = false;
};

// First of the two sessions: it reads only the header, to learn the size, the component count and
// the Adobe marker, and touches no pixels.
bool ReadHeader(DecompressJob& job) noexcept
{
    jpeg_decompress_struct info{};
    JpegError error{};
    InitJpegError(error);
    info.err = &error.pub;
    const bool done = JpegGuarded(error, [&] {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, job.jpeg.data(), static_cast<unsigned long>(job.jpeg.size()));
        jpeg_read_header(&info, TRUE);
        job.width = static_cast<int>(info.image_width);
        job.height = static_cast<int>(info.image_height);
        job.components = info.num_components;
        job.adobe = info.saw_Adobe_marker != 0;
    });
    jpeg_destroy_decompress(&info);
    return done;
}

bool Decompress(DecompressJob& job) noexcept
{
    jpeg_decompress_struct info{};
    JpegError error{};
    InitJpegError(error);
    info.err = &error.pub;
    const bool done = JpegGuarded(error, [&] {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, job.jpeg.data(), static_cast<unsigned long>(job.jpeg.size()));
        jpeg_read_header(&info, TRUE);
        // The output colour space is chosen after the header and before jpeg_start_decompress, the
        // only point where libjpeg accepts it.
        info.out_color_space = JCS_RGB;
        if (job.asStored)
            info.out_color_space = info.num_components == 1   ? JCS_GRAYSCALE
                                   : info.num_components == 4 ? JCS_CMYK
                                                              : JCS_RGB;
        // Fancy upsampling and block smoothing are libjpeg's defaults already; the float IDCT is
        // the one real change from its integer default.
        if (job.engineSettings) {
            info.dct_method = JDCT_FLOAT;
            info.do_fancy_upsampling = TRUE;
            info.do_block_smoothing = TRUE;
        }
        jpeg_start_decompress(&info);
        // The stride comes from the output geometry, so the caller's buffer must be sized from the
        // same header: width × height × 3, or × components when asStored.
        const std::size_t stride =
            static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = job.pixels + info.output_scanline * stride;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    });
    jpeg_destroy_decompress(&info);
    return done;
}

// Writes the low 16 bits of value in the chosen byte order; any higher bits are dropped.
void Put16(Bytes& out, int value, bool bigEndian)
{
    const auto hi = static_cast<std::uint8_t>(value >> 8);
    const auto lo = static_cast<std::uint8_t>(value & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
}

void Put32(Bytes& out, std::uint32_t value, bool bigEndian)
{
    // Big endian sends the high half first and little endian the low half, each half in the same
    // order. Example: 8 gives 00 00 00 08 or 08 00 00 00.
    Put16(out, static_cast<int>(bigEndian ? value >> 16 : value & 0xFFFF), bigEndian);
    Put16(out, static_cast<int>(bigEndian ? value & 0xFFFF : value >> 16), bigEndian);
}

// libjpeg writes every segment before the frame header; those marked are moved to
// just after it, where a decoder meets them only once the frame is known.
void MoveAfterFrameHeader(Bytes& jpeg, const std::vector<Segment>& segments)
{
    Bytes moved;
    // Starts after SOI. Each segment is FF, the code, a two-byte length that counts itself, then
    // the payload, so it spans 2 + length bytes.
    std::size_t pos = 2;
    std::size_t frameEnd = 0;
    // Stops after the first frame header, at a byte that does not start a marker, or when no full
    // marker header fits.
    while (frameEnd == 0 && pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const int code = jpeg[pos + 1];
        const std::size_t length = static_cast<std::size_t>(jpeg[pos + 2] << 8 | jpeg[pos + 3]);
        const Bytes payload(jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                            jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
        // Matching is by marker and payload, so a segment equal to a flagged one moves with it.
        const bool move = std::any_of(segments.begin(), segments.end(), [&](const Segment& s) {
            return s.afterFrameHeader && s.marker == code && s.payload == payload;
        });
        if (move) {
            moved.insert(moved.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                         jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
            jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
            // No advance here: after the erase the next segment already starts at pos. Moved
            // segments keep their order.
            continue;
        }
        pos += 2 + length;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning).
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)
            frameEnd = pos;
    }
    // With nothing moved, the insert below adds nothing, so a frameEnd of 0 changes nothing.
    if (!moved.empty() && frameEnd == 0)
        throw std::runtime_error("MakeJpeg: no frame header to put segments after");
    // frameEnd was measured after the erasures, so it still points just past the frame header.
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(frameEnd), moved.begin(), moved.end());
}

} // namespace

// Example at x = 1, y = 0: the channels are 53, 70, 69 and 13, and gray has its own formula,
// giving 53. Rows are written top down with components interleaved.
Bytes Pattern(int width, int height, int components)
{
    Bytes pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                   static_cast<std::size_t>(components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int channels[4] = {(x * 53 + (y % 4) * 60) % 256, (y * 47 + (x % 4) * 70) % 256,
                                     ((x ^ y) * 29 + 40) % 256, (x * 13 + y * 7) % 256};
            if (components == 1) {
                pixels.push_back(static_cast<std::uint8_t>((x * 53 + y * 47) % 256));
                continue;
            }
            for (int c = 0; c < components; ++c)
                pixels.push_back(static_cast<std::uint8_t>(channels[c]));
        }
    }
    return pixels;
}

Bytes MakeJpeg(const JpegRecipe& recipe)
{
    const Bytes pixels =
        recipe.pixels.empty() ? Pattern(recipe.width, recipe.height, recipe.components) : recipe.pixels;
    // The pixels, given or made, must fill width × height × components exactly; otherwise nothing
    // is compressed.
    if (pixels.size() != static_cast<std::size_t>(recipe.width) * static_cast<std::size_t>(recipe.height) *
                             static_cast<std::size_t>(recipe.components))
        throw std::invalid_argument("MakeJpeg: pixel count does not match the size");
    // A scan count and separateScans can both be set; the per-component scans are then appended
    // after the progression.
    std::vector<jpeg_scan_info> script = recipe.scans > 0 ? ManyScans(recipe.scans) : std::vector<jpeg_scan_info>{};
    if (recipe.separateScans) {
        for (int c = 0; c < recipe.components; ++c)
            script.push_back({1, {c}, 0, DCTSIZE2 - 1, 0, 0});
    }
    // out and size start empty, so jpeg_mem_dest allocates the buffer.
    CompressJob job{&recipe, &script, pixels.data(), nullptr, 0};
    const bool done = Compress(job);
    Bytes jpeg;
    if (done)
        jpeg.assign(job.out, job.out + job.size);
    // Freed on both paths, since the buffer can exist even when compression failed.
    std::free(job.out);
    if (!done)
        throw std::runtime_error("MakeJpeg: libjpeg refused the recipe");
    // Works on libjpeg's output, where every segment comes before the frame header.
    MoveAfterFrameHeader(jpeg, recipe.segments);
    return jpeg;
}

Bytes ClaimingSize(Bytes jpeg, int width, int height)
{
    // Scans byte by byte rather than by segment and patches the first FF C0 (baseline) or FF C2
    // (progressive) it finds. The bound i + 9 < size keeps offset i + 8 in range.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // Frame header layout: FF, code, length (2), precision (1), height (2), width (2).
            // Sizes are cut to 16 bits, so 70000 is written as 4464.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("ClaimingSize: no frame header");
}

Segment ExifOrientation(int orientation, bool bigEndian)
{
    // APP1 with the six-byte Exif identifier. The TIFF data follows, and its offsets count from
    // the TIFF data's own first byte.
    Segment segment{JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0, 0}};
    Bytes& p = segment.payload;
    p.push_back(bigEndian ? 'M' : 'I');
    p.push_back(bigEndian ? 'M' : 'I');
    // TIFF magic number 42, after the byte-order mark.
    Put16(p, 42, bigEndian);
    Put32(p, 8, bigEndian); // IFD0 right after the header
    Put16(p, 1, bigEndian); // one entry
    // Tag 0x0112 is the orientation tag.
    Put16(p, 0x0112, bigEndian);
    Put16(p, 3, bigEndian); // SHORT
    // A count of one SHORT fits in the four-byte value field, left-justified; the TIFF part totals
    // 8 + 2 + 12 + 4 = 26 bytes.
    Put32(p, 1, bigEndian);
    Put16(p, orientation, bigEndian);
    Put16(p, 0, bigEndian); // the value field's unused half
    Put32(p, 0, bigEndian); // no IFD1
    return segment;
}

RgbImage DecodeRgb(std::span<const std::uint8_t> jpeg, bool engineSettings)
{
    // Decodes twice over the same bytes: the header session sizes the buffer, and the full session
    // fills it as RGB, three bytes a pixel.
    DecompressJob job{jpeg, engineSettings, nullptr, 0, 0};
    if (!ReadHeader(job))
        throw std::runtime_error("DecodeRgb: no JPEG header");
    RgbImage image{{job.width, job.height},
                   Bytes(static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height) * 3)};
    job.pixels = image.pixels.data();
    if (!Decompress(job))
        throw std::runtime_error("DecodeRgb: libjpeg could not decode");
    return image;
}

Segment IccChunk(std::span<const std::uint8_t> chunk, int sequence, int count)
{
    // APP2 payload: the 12-byte identifier with its zero, then sequence and count as one byte each
    // (values above 255 wrap), then the chunk as given.
    Segment segment{JPEG_APP0 + 2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0}};
    segment.payload.push_back(static_cast<std::uint8_t>(sequence));
    segment.payload.push_back(static_cast<std::uint8_t>(count));
    segment.payload.insert(segment.payload.end(), chunk.begin(), chunk.end());
    return segment;
}

Samples DecodeSamples(std::span<const std::uint8_t> jpeg)
{
    // Engine settings on and asStored, so gray stays one byte a pixel and CMYK four.
    DecompressJob job{jpeg, true, nullptr, 0, 0};
    job.asStored = true;
    if (!ReadHeader(job))
        throw std::runtime_error("DecodeSamples: no JPEG header");
    Samples samples{{job.width, job.height},
                    job.components,
                    job.adobe,
                    Bytes(static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height) *
                          static_cast<std::size_t>(job.components))};
    job.pixels = samples.pixels.data();
    if (!Decompress(job))
        throw std::runtime_error("DecodeSamples: libjpeg could not decode");
    return samples;
}

std::vector<Marker> ParseMarkers(std::span<const std::uint8_t> jpeg)
{
    // fail always throws, so it never returns.
    auto fail = [](const char* why) { throw std::runtime_error(std::string("ParseMarkers: ") + why); };
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        fail("no SOI");
    // SOI has no length field, so it is recorded with an empty payload.
    std::vector<Marker> markers{{0xD8, {}}};
    std::size_t pos = 2;
    while (pos < jpeg.size()) {
        if (jpeg[pos] != 0xFF)
            fail("bytes between segments");
        // Runs of 0xFF before a marker code are fill bytes and are skipped.
        while (pos < jpeg.size() && jpeg[pos] == 0xFF)
            ++pos;
        if (pos >= jpeg.size())
            fail("cut off at a marker");
        const int code = jpeg[pos++];
        // EOI has no length field and must be the file's last byte.
        if (code == 0xD9) {
            markers.push_back({code, {}});
            if (pos != jpeg.size())
                fail("bytes after EOI");
            return markers;
        }
        if (pos + 2 > jpeg.size())
            fail("cut off at a length");
        const std::size_t length = static_cast<std::size_t>(jpeg[pos] << 8 | jpeg[pos + 1]);
        // The length counts its own two bytes, so a value under 2 is malformed; the payload is the
        // length − 2 bytes after it.
        if (length < 2 || pos + length > jpeg.size())
            fail("bad segment length");
        markers.push_back({code, Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                                       jpeg.begin() + static_cast<std::ptrdiff_t>(pos + length))});
        pos += length;
        // Only SOS is followed by entropy-coded data; any other segment goes straight on to the
        // next marker.
        if (code != 0xDA)
            continue;
        // Coded data runs to the next marker that is neither a stuffed zero nor a restart.
        for (;;) {
            while (pos < jpeg.size() && jpeg[pos] != 0xFF)
                ++pos;
            if (pos + 1 >= jpeg.size())
                fail("coded data without an end");
            const int next = jpeg[pos + 1];
            // FF 00 is a stuffed data byte and is skipped whole. FF FF is fill, so only one byte
            // is skipped and the second FF is examined again.
            if (next == 0x00 || next == 0xFF) {
                pos += next == 0x00 ? 2 : 1;
                continue;
            }
            // Restart markers RST0 to RST7 are recorded with no payload, and the coded data goes
            // on.
            if (next >= 0xD0 && next <= 0xD7) {
                markers.push_back({next, {}});
                pos += 2;
                continue;
            }
            // Any other marker ends the coded data; the outer loop reads it from this FF.
            break;
        }
    }
    // The bytes ran out between segments.
    fail("no EOI");
    return markers;
}

Rgb PixelAt(const RgbImage& image, int x, int y)
{
    // Row-major, three bytes a pixel; .at throws std::out_of_range past the end of the buffer.
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.size.width) + static_cast<std::size_t>(x)) * 3;
    return {image.pixels.at(at), image.pixels.at(at + 1), image.pixels.at(at + 2)};
}

namespace {

#ifdef _WIN32
// On Windows the path is built from the wide string; POSIX builds take the bytes of toStdString.
std::filesystem::path FilePath(const DiskName& path)
{
    return std::filesystem::path(path.toStdWString());
}
#else
std::string FilePath(const DiskName& path)
{
    return path.toStdString();
}
#endif

} // namespace

Bytes ReadFile(const DiskName& path)
{
    // Binary mode keeps the bytes unchanged, and the whole file is read through stream iterators.
    std::ifstream in(FilePath(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("ReadFile: cannot open " + path.toStdString());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const DiskName& path, std::span<const std::uint8_t> bytes)
{
    // trunc drops any earlier contents. A path that cannot be opened leaves the stream failed, so
    // the flush check throws for it as well.
    std::ofstream out(FilePath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("WriteFile: cannot write " + path.toStdString());
}

void WriteFile(const DiskName& path, const std::string& text)
{
    // The text's characters are written as raw bytes, with no newline conversion.
    WriteFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace tolvane::test
