#pragma once

#include "Jpeg.h"
#include "PhotoFile.h"
#include "PhotoList.h"

#include <functional>

namespace tolvane {

// A photo's new content and the file it was made from.
struct RenderedPhoto {
    PhotoSource source;
    Bytes bytes;
};

// Reads the photo through the run's folder and renders it at the given long
// side. Throws one of the Exception kinds.
RenderedPhoto ReadAndRender(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                            PhotoBuffer& original, const DecodeOptions& options = {});

// Writes `rendered` over the photo if the photo is still the file it was made
// from. Otherwise the photo is read and rendered again here, so the result is
// always made from what the photo holds at its turn; one that keeps changing
// (still being copied in, say) fails as busy after a few tries and stays as it
// is. afterRender, when set, is called after each rendering, before its commit
// (tests change the photo there). Throws one of the Exception kinds, having
// left the file as it was.
void CommitPhoto(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                 RenderedPhoto rendered, PhotoBuffer& scratch, const DecodeOptions& options = {},
                 const std::function<void()>& afterRender = {});

// Rewrites the photo folder + photo in place at the given long side. Throws one
// of the Exception kinds, having left the file as it was.
void RescalePhoto(const QString& folder, const PhotoEntry& photo, int longSide);

} // namespace tolvane
