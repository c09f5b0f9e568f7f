// The gallery builder: from the photo list of a folder, a thumbnail and a view copy of
// each photo, a page per photo, an index and a slide show, in an output folder of their
// own. The photos and their folder are only ever read.
//
// Rebuilds are incremental. The marker file holds the manifest: each photo's name,
// size and modification time with the image sizes it was made at. A photo is decoded
// again only when that changed or its images are gone; a page is written only when its
// bytes would change; files of photos no longer listed are removed. The manifest is
// written last, after everything it names reached the disk. A run that stops early (a
// failure, a cancel) leaves the pages of the last complete run, with the new images of
// the photos before the stop written and recorded: the next run makes only the rest.
// A first run that stops leaves the marker and those images, and no index yet.
#pragma once

#include "PhotoList.h"
#include "ResizeRun.h"

#include <QString>

namespace tolvane {

struct GalleryOptions {
    int thumbSide = 160;
    int copySide = 800;
    int intervalMs = 5000;
    QString title;  // empty: the photo folder's name
    RunOptions run; // workers, cancel
};

struct GalleryResult {
    RunResult run;           // as a resize run's: written counts photos done, in list order
    std::size_t decoded = 0; // photos whose images were made anew
    std::size_t filesWritten = 0;
    std::size_t filesRemoved = 0;
};

// Blocks until the gallery is built. Progress and failures as RunResize: PhotoTurn and
// PhotoWritten per photo in list order, the first failure stops the run. A failure that
// is no photo's (the output folder, a page) has failedIndex photos.size() and its path
// names the folder or file.
GalleryResult BuildGallery(const QString& photoFolder, const PhotoList& photos, const QString& outputFolder,
                           RunObserver& observer, const GalleryOptions& options = {});

} // namespace tolvane
