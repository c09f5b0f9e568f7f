#pragma once

#include "decode/Jpeg.h"
#include "files/PhotoFile.h"
#include "files/PhotoList.h"

#include <cstdint>
#include <functional>
#include <set>

namespace tolvane {

// A photo's new content and the file it was made from.
struct RenderedPhoto {
    PhotoSource source;
    Bytes bytes;
    std::uint64_t originalBytes = 0; // the size of the file as it was read
};

// What one commit wrote: the photo's size before and after; zeros when nothing was
// written because the file had been written already under another name.
struct CommitSizes {
    std::uint64_t before = 0, after = 0;
};

// The files a run has written. Another name that leads to one of them (two links
// to one file) is not written again: a second pass would only lose quality.
using WrittenFiles = std::set<FileIdentity>;

// Reads the photo through the run's folder and renders it at the given long
// side. With a memory budget in the options, the file's bytes are reserved in it
// before they are read, and the decode's need added once the header is known.
// Throws one of the Exception kinds.
RenderedPhoto ReadAndRender(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                            PhotoBuffer& original, const DecodeOptions& options = {});

// Writes `rendered` over the photo if the photo is still the file it was made
// from. Otherwise the photo is read and rendered again here, so the result is
// always made from what the photo holds at its turn; one that keeps changing
// (still being copied in, say) fails as busy after a few tries and stays as it
// is. With `written`, a photo that turns out to be a file written already counts
// as done, and the file written is added. afterRender, when set, is called after
// each rendering, before its commit (tests change the photo there). With `trash`,
// the photo's old file goes into it. Throws one of the Exception kinds, having left
// the file as it was.
CommitSizes CommitPhoto(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                        RenderedPhoto rendered, PhotoBuffer& scratch, const DecodeOptions& options = {},
                        WrittenFiles* written = nullptr, const std::function<void()>& afterRender = {},
                        trash::RunTrash* trash = nullptr);

// Rewrites the photo folder + photo in place at the given long side. Throws one
// of the Exception kinds, having left the file as it was.
void RescalePhoto(const QString& folder, const PhotoEntry& photo, int longSide);

} // namespace tolvane
