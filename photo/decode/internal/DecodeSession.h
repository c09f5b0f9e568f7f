// One libjpeg decompression of a photo in memory, up to where its pixels are read: the
// source, the markers (EXIF orientation, ICC profile), the guard, the stop request, the
// scan limit, the memory budget and the colour profile's conversion. What a decode does
// with the rows (nearest-neighbour sampling for the resize, averaging for the gallery)
// is its caller's.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include "colour/Colour.h"
#include "decode/DecodeOptions.h"
#include "decode/internal/JpegGuard.h"
#include "decode/internal/JpegMarkers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace tolvane::detail {

// The failure a guarded libjpeg call ended with, as the engine's exception.
[[noreturn]] void ThrowJpegFailure(const JpegError& error);

// libjpeg calls its progress monitor for every row group it reads or outputs, also
// while it reads all scans of a progressive photo before the first row: the place
// where a stop request and the scan limit reach into a long decode.
struct DecodeMonitor {
    jpeg_progress_mgr pub;
    const std::atomic<bool>* cancel;
};

class DecodeSession {
public:
    // Reads the header only. Throws EJPEG for anything libjpeg does not take as one.
    explicit DecodeSession(std::span<const std::uint8_t> jpeg, const std::atomic<bool>* cancel = nullptr);

    // Reads the header and lets the decode in: a photo of more than kMaxScans scans is
    // refused (EOutOfResources) before any of them costs time or memory, and with a
    // memory budget the decode's need, its embedded profile included, is added to
    // `reservation` (options.held when given), waiting until the budget holds it. The
    // reservation must outlive the session, so libjpeg's memory is freed before it is
    // given back. An empty input throws EDivByZero: the size rule would divide by a
    // width of 0.
    DecodeSession(std::span<const std::uint8_t> jpeg, const DecodeOptions& options, MemoryReservation& reservation);

    // Runs fn under the guard; a fatal error of libjpeg, a stop or the scan limit is
    // thrown once fn's frames are gone.
    template <typename Fn>
    void Check(Fn&& fn)
    {
        if (!JpegGuarded(s_.error, std::forward<Fn>(fn)))
            ThrowJpegFailure(s_.error);
    }

    jpeg_decompress_struct& info() { return s_.info; }

    // The EXIF orientation, 1 to 8.
    int Orientation() const;

    // What the decoded pixels hold: gray, RGB, or inks as their Adobe marker says.
    ColourInput Input() const;

    // The conversion to sRGB the photo's embedded profile calls for, from shared
    // conversions when given; null for none.
    std::shared_ptr<const ColourTransform> ProfileTransform(ColourTransforms* shared) const;

private:
    // Destroyed on every path, also when a constructor throws.
    struct State {
        jpeg_decompress_struct info{};
        JpegError error{};
        DecodeMonitor monitor{};
        JpegMarkers markers{};
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State() { jpeg_destroy_decompress(&info); } // harmless before jpeg_create_decompress
    };
    State s_;
};

} // namespace tolvane::detail
