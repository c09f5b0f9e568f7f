#include "decode/internal/DecodeSession.h"

#include "Errors.h"
#include "decode/MemoryBudget.h"
#include "decode/Orientation.h"

#include <algorithm>

#include <jerror.h>

namespace tolvane::detail {
namespace {

extern "C" void MonitorDecode(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* monitor = reinterpret_cast<DecodeMonitor*>(info->progress);
    if (monitor->cancel != nullptr && monitor->cancel->load(std::memory_order_relaxed))
        StopJpeg(common, JpegStop::Cancelled);
    if (info->input_scan_number > kMaxScans)
        StopJpeg(common, JpegStop::TooManyScans);
}

// What the decode of this photo takes from libjpeg's memory, from its header (after
// jpeg_read_header): a photo of several scans holds every coefficient of the picture,
// 64 two-byte values per block; any photo holds some row groups of its width.
std::size_t DecodeMemoryNeed(const jpeg_decompress_struct& info)
{
    std::size_t need = std::size_t{8} << 20;
    const std::size_t rowGroup = static_cast<std::size_t>(info.image_width) *
                                 static_cast<std::size_t>(std::max(info.num_components, 1)) *
                                 static_cast<std::size_t>(info.max_v_samp_factor) * DCTSIZE;
    need += rowGroup * 8;
    if (jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info))) {
        for (int ci = 0; ci < info.num_components; ++ci) {
            const jpeg_component_info& c = info.comp_info[ci];
            const auto roundUp = [](std::size_t value, int factor) {
                const auto f = static_cast<std::size_t>(std::max(factor, 1));
                return (value + f - 1) / f * f;
            };
            need += roundUp(c.width_in_blocks, c.h_samp_factor) * roundUp(c.height_in_blocks, c.v_samp_factor) *
                    sizeof(JBLOCK);
        }
    }
    return need;
}

} // namespace

void ThrowJpegFailure(const JpegError& error)
{
    switch (error.stop) {
    case JpegStop::Cancelled:
        throw DecodeCancelled();
    case JpegStop::TooManyScans:
        throw EOutOfResources();
    case JpegStop::None:
        break;
    }
    if (error.outputBufferFull)
        throw EStreamError();
    switch (error.pub.msg_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: // what libjpeg raises when the memory cap is reached
        throw EOutOfMemory();
    default:
        throw EJPEG(error.pub.msg_code);
    }
}

DecodeSession::DecodeSession(std::span<const std::uint8_t> jpeg, const std::atomic<bool>* cancel)
{
    InitJpegError(s_.error);
    s_.info.err = &s_.error.pub;
    s_.monitor.cancel = cancel;
    Check([&] {
        jpeg_create_decompress(&s_.info);
        s_.info.mem->max_memory_to_use = JpegMemoryLimit(kJpegMemoryCap); // a run's budget lowers it
        s_.monitor.pub.progress_monitor = MonitorDecode;
        s_.info.progress = &s_.monitor.pub;
        // A photo is at most 1 GiB (PhotoFile): it fits an unsigned long of 32 bits too.
        jpeg_mem_src(&s_.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        ReadMarkersInto(s_.info, s_.markers);
        jpeg_read_header(&s_.info, TRUE);
        s_.markers.inHeader = false;
    });
}

DecodeSession::DecodeSession(std::span<const std::uint8_t> jpeg, const DecodeOptions& options,
                             MemoryReservation& reservation)
    : DecodeSession(jpeg.empty() ? throw EDivByZero() : jpeg, options.cancel)
{
    // Every scan is read over the whole picture: a photo of too many is refused before
    // any of them costs time or memory.
    if (jpeg_has_multiple_scans(&s_.info) && CountScans(jpeg, kMaxScans) > kMaxScans)
        throw EOutOfResources();
    if (options.memory != nullptr) {
        const std::size_t need = DecodeMemoryNeed(s_.info);
        options.memory->Grow(options.held != nullptr ? *options.held : reservation, need + s_.markers.IccBytes(),
                             options.cancel);
        s_.info.mem->max_memory_to_use = JpegMemoryLimit(need);
    }
}

int DecodeSession::Orientation() const
{
    for (int i = 0; i < s_.markers.exifCount; ++i) {
        if (const int orientation = ExifOrientation(s_.markers.exif[i]))
            return orientation;
    }
    return 1;
}

ColourInput DecodeSession::Input() const
{
    switch (s_.info.num_components) {
    case 1:
        return ColourInput::Gray;
    case 4: // CMYK, or YCCK which libjpeg turns into CMYK
        return s_.info.saw_Adobe_marker ? ColourInput::InvertedCmyk : ColourInput::Cmyk;
    default:
        return ColourInput::Rgb;
    }
}

std::shared_ptr<const ColourTransform> DecodeSession::ProfileTransform(ColourTransforms* shared) const
{
    if (s_.markers.IccBytes() == 0)
        return nullptr;
    const std::vector<std::uint8_t> profile = s_.markers.JoinIcc();
    if (shared)
        return shared->For(profile, Input());
    ColourTransforms own;
    return own.For(profile, Input());
}

} // namespace tolvane::detail
