/*
 * Rewrites one photo in place. The photo is read through a folder handle into a reusable buffer
 * and rendered at the requested long side. The result is written only if the file still matches
 * what was read; otherwise it is read and rendered again. A photo that keeps changing gives up as
 * busy.
 */
#include "RescalePhoto.h"

#include "Errors.h"

#include <cerrno>

namespace tolvane {
namespace {

// Readings of one photo at its turn before it counts as still being written.
constexpr int kReadsAtTurn = 3;

} // namespace

RenderedPhoto ReadAndRender(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                            PhotoBuffer& original, const DecodeOptions& options)
{
    RenderedPhoto rendered;
    rendered.source = ReadPhotoFile(handle, photo.diskName, DisplayPhotoPath(folder, photo), original);
    rendered.bytes = RenderPhoto(original.bytes(), longSide, options);
    return rendered;
}

void CommitPhoto(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                 RenderedPhoto rendered, PhotoBuffer& scratch, const DecodeOptions& options,
                 const std::function<void()>& afterRender)
{
    const QString shown = DisplayPhotoPath(folder, photo);
    // Each false return from WritePhotoFile leads to a fresh reading. With kReadsAtTurn at 3, the
    // write is tried four times (reads 0 to 3), and the fourth refusal throws EBUSY.
    for (int reads = 0;; ++reads) {
        if (afterRender)
            afterRender();
        if (WritePhotoFile(handle, photo.diskName, shown, rendered.source, rendered.bytes, scratch))
            return;
        if (reads == kReadsAtTurn)
            throw EFOpenError(shown, EBUSY);
        rendered = ReadAndRender(handle, folder, photo, longSide, scratch, options);
        // The rendered bytes now hold the result, so an oversized source buffer is let go before
        // the next write attempt.
        scratch.Trim();
    }
}

void RescalePhoto(const QString& folder, const PhotoEntry& photo, int longSide)
{
    const FolderHandle handle(folder);
    PhotoBuffer buffer;
    RenderedPhoto rendered = ReadAndRender(handle, folder, photo, longSide, buffer);
    // Trimmed before the commit, so a panorama-sized buffer is not kept through the write.
    buffer.Trim();
    CommitPhoto(handle, folder, photo, longSide, std::move(rendered), buffer);
}

} // namespace tolvane
