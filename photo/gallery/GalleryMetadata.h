// What a gallery shows of a photo's own metadata: a caption and the time it was taken,
// read through Exiv2 from the metadata segments of the photo's bytes, which are
// already in memory. Nothing else of the metadata is taken (no place, no serial
// number), so nothing else can reach a page.
#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace tolvane {

struct PhotoMetadata {
    QString caption; // one line, trimmed, at most kMaxCaptionChars; empty: none
    QString taken;   // "YYYY-MM-DDTHH:MM:SS", then "+HH:MM" when the offset is known; empty: none
    friend bool operator==(const PhotoMetadata&, const PhotoMetadata&) = default;
};

inline constexpr qsizetype kMaxCaptionChars = 1000;

// The caption is the first text that is not a camera's boilerplate of: XMP dc:title,
// dc:description, IPTC Caption-Abstract, EXIF ImageDescription, UserComment. Text that
// is no valid UTF-8 (or UTF-16 where UserComment says so) is passed over rather than
// shown garbled. The time is EXIF DateTimeOriginal with OffsetTimeOriginal. Never
// throws: metadata that cannot be read is no caption and no time.
PhotoMetadata ReadPhotoMetadata(std::span<const std::uint8_t> jpeg) noexcept;

// Whether text is a caption ReadPhotoMetadata could have given: for what a manifest
// holds, which a stranger may have written.
bool IsCaption(const QString& text);
// Likewise for a time taken.
bool IsTakenTime(const QString& text);

} // namespace tolvane
