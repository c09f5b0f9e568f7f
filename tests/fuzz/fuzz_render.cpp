// libFuzzer target on the in-memory road of one photo: file bytes in, new JPEG out.
// The first input byte is an option byte: bits 0-1 pick the long side, bit 2 also
// decodes by every row path and compares, which checks that skipping the unsampled
// rows, converting only the sampled pixels, or pruning the inverse DCT to them,
// changes no pixel. The rest is the file. An embedded colour profile is parsed and its
// conversion built afresh for each input (no run shares them here), so the profile
// reader sees every mutation.

#include "Errors.h"
#include "decode/Jpeg.h"
#include "decode/SizeRule.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

// The work of a decode grows with the picture its header claims, not with the input,
// so one input could take minutes: keep each one cheap. Huge headers are covered by
// the fault tests instead.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 24;

[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "fuzz_render: %s\n", what);
    std::abort();
}

void Check(std::span<const std::uint8_t> jpeg, int longSide, bool compareSkipping)
{
    tolvane::Bytes encoded;
    tolvane::PixelSize size;
    if (compareSkipping) {
        using tolvane::RowPath;
        const tolvane::RgbImage image = tolvane::DecodeScaled(jpeg, longSide, {.rows = RowPath::EveryRow});
        for (const RowPath path : {RowPath::SkipRows, RowPath::RawRows, RowPath::PrunedIdct}) {
            const tolvane::RgbImage other = tolvane::DecodeScaled(jpeg, longSide, {.rows = path});
            if (other.size != image.size || other.pixels != image.pixels)
                Broken(path == RowPath::SkipRows  ? "skipping rows changed the picture"
                       : path == RowPath::RawRows ? "converting only sampled pixels changed the picture"
                                                  : "the pruned inverse DCT changed the picture");
        }
        encoded = tolvane::EncodeJpeg(image);
        size = image.size;
    } else {
        encoded = tolvane::RenderPhoto(jpeg, longSide);
    }

    tolvane::JpegHeader written;
    try {
        written = tolvane::ReadJpegHeader(encoded);
    } catch (const tolvane::Exception&) {
        Broken("the result is no JPEG");
    }
    if (written.progressive || written.components != 3 || written.orientation != 1)
        Broken("the result is not a plain baseline colour JPEG");
    if (std::max(written.width, written.height) != longSide || std::min(written.width, written.height) < 1)
        Broken("the result does not have the long side asked for");
    if (compareSkipping && (written.width != size.width || written.height != size.height))
        Broken("the result does not have the size of its picture");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int longSide = tolvane::kPresetLongSides[data[0] & 3];
    const bool compareSkipping = (data[0] & 4) != 0;
    const std::span<const std::uint8_t> jpeg(data + 1, size - 1);

    try {
        const tolvane::JpegHeader header = tolvane::ReadJpegHeader(jpeg);
        if (std::int64_t{header.width} * header.height > kMaxPixels)
            return 0;
    } catch (const tolvane::Exception&) {
        // RenderPhoto must fail the same way; it is run all the same.
    }

    try {
        Check(jpeg, longSide, compareSkipping);
    } catch (const tolvane::Exception&) {
        // A failure with its message is the expected outcome for most inputs. Anything
        // else escaping is a bug and ends the run.
    }
    return 0;
}
