#include "decode/internal/JpegMarkers.h"

#include "Errors.h"
#include "colour/IccProfile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvane {
namespace {

constexpr int kApp1 = JPEG_APP0 + 1;
constexpr int kApp2 = JPEG_APP0 + 2;
constexpr int kSoi = 0xD8;
constexpr int kSos = 0xDA;
constexpr int kTem = 0x01;
constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint8_t kIccHeader[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr std::size_t kIccOverhead = sizeof kIccHeader + 2; // then the sequence number and the count

bool StartsWith(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> header)
{
    return payload.size() >= header.size() && std::memcmp(payload.data(), header.data(), header.size()) == 0;
}

void Note(JpegMarkers& markers, int code, std::span<const std::uint8_t> payload)
{
    if (code == kApp1) {
        if (markers.exifCount < JpegMarkers::kExifSegments && StartsWith(payload, kExifHeader))
            markers.exif[markers.exifCount++] = payload;
        return;
    }
    if (payload.size() < kIccOverhead || !StartsWith(payload, kIccHeader))
        return;
    const int sequence = payload[sizeof kIccHeader];
    const int count = payload[sizeof kIccHeader + 1];
    if (markers.iccCount == 0)
        markers.iccCount = count;
    if (count != markers.iccCount || sequence == 0 || sequence > markers.iccCount || markers.iccSeen[sequence]) {
        markers.iccBroken = true;
        return;
    }
    markers.iccSeen[sequence] = true;
    markers.icc[sequence] = payload.subspan(kIccOverhead);
}

// One byte of the source, as libjpeg's own reading does: at the end of the data the
// memory source supplies an end-of-image marker (and warns).
int NextByte(j_decompress_ptr info)
{
    jpeg_source_mgr* source = info->src;
    if (source->bytes_in_buffer == 0)
        (*source->fill_input_buffer)(info); // never suspends in memory
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

// libjpeg's marker processor for APP1 and APP2: notes the segment where it lies and
// moves past it, exactly as libjpeg skips a marker it does not save.
extern "C" boolean NoteMarker(j_decompress_ptr info)
{
    const int high = NextByte(info);
    const long length = (high << 8 | NextByte(info)) - 2;
    if (length <= 0)
        return TRUE;
    jpeg_source_mgr* source = info->src;
    const auto wanted = static_cast<std::size_t>(length);
    const std::size_t present = std::min(wanted, source->bytes_in_buffer);
    auto& markers = *static_cast<JpegMarkers*>(info->client_data);
    if (markers.inHeader && present == wanted) // a segment cut off by the end of the file is no metadata
        Note(markers, info->unread_marker, {source->next_input_byte, present});
    source->next_input_byte += present;
    source->bytes_in_buffer -= present;
    if (present < wanted)
        (*source->skip_input_data)(info, static_cast<long>(wanted - present));
    return TRUE;
}

} // namespace

std::size_t JpegMarkers::IccBytes() const
{
    if (iccBroken || iccCount == 0)
        return 0;
    std::size_t total = 0;
    for (int sequence = 1; sequence <= iccCount; ++sequence) {
        if (!iccSeen[sequence])
            return 0;
        total += icc[sequence].size();
    }
    return total <= kMaxIccProfileBytes ? total : 0;
}

std::vector<std::uint8_t> JpegMarkers::JoinIcc() const
{
    const std::size_t total = IccBytes();
    std::vector<std::uint8_t> profile;
    try {
        profile.reserve(total);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    for (int sequence = 1; total > 0 && sequence <= iccCount; ++sequence)
        profile.insert(profile.end(), icc[sequence].begin(), icc[sequence].end());
    return profile;
}

void ReadMarkersInto(jpeg_decompress_struct& info, JpegMarkers& markers)
{
    info.client_data = &markers;
    jpeg_set_marker_processor(&info, kApp1, NoteMarker);
    jpeg_set_marker_processor(&info, kApp2, NoteMarker);
}

int CountScans(std::span<const std::uint8_t> jpeg, int most)
{
    const std::uint8_t* at = jpeg.data();
    const std::uint8_t* const end = at + jpeg.size();
    if (jpeg.size() < 2 || at[0] != 0xFF || at[1] != kSoi)
        return 0;
    at += 2;
    int scans = 0;
    for (;;) {
        // The next marker. Whatever lies before it (coded data, or garbage libjpeg would
        // pass over) holds 0xFF only as a stuffed 0xFF00 or a restart marker.
        at = static_cast<const std::uint8_t*>(std::memchr(at, 0xFF, static_cast<std::size_t>(end - at)));
        if (at == nullptr)
            return scans;
        while (at < end && *at == 0xFF)
            ++at;
        if (at == end)
            return scans;
        const int code = *at++;
        if (code == 0x00 || code == kTem || code == kSoi || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7))
            continue; // stuffing, or a marker without a segment
        if (code == JPEG_EOI)
            return scans;
        if (code == kSos && ++scans > most)
            return scans;
        if (end - at < 2)
            return scans;
        const std::size_t length = static_cast<std::size_t>(at[0] << 8 | at[1]);
        if (length < 2 || length > static_cast<std::size_t>(end - at))
            return scans;
        at += length;
    }
}

} // namespace tolvane
