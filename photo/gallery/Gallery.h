// The gallery builder: from the photo list of a folder, a thumbnail and a view copy of
// each photo (and each at 2× where the photo has the pixels), its caption and time
// taken from its metadata, a page per photo, an index and a slide show, in an output
// folder of their own. The photos and their folder are only ever read. Each subfolder
// holding photos is an album (GalleryAlbums.h) with pages of its own, in a folder of
// the gallery's named as the photos' files are.
//
// A photo that cannot be read or decoded is left out and reported; the gallery is made
// of the others, and the next build adds it once it reads. Only a failure of the output
// folder stops a build.
//
// Rebuilds are incremental. The marker file holds the manifest: each photo's name, its
// album's folders, size and modification time, the names of its files, the image sizes it was made at,
// and its caption and time taken. A photo is decoded again only when that changed or its images are gone; a page is
// written only when its bytes would change; the files the manifest names for photos
// gone or left out are removed, and nothing else is; an album's folder goes once
// nothing but ours was in it. The manifest is written last,
// after everything it names reached the disk. A build that stops early (a failure of
// the output, a cancel) leaves the pages of the last complete build, with the new
// images of the photos before the stop written and recorded: the next one makes only
// the rest. A first build that stops leaves the marker and those images, and no index.
#pragma once

#include "files/PhotoList.h"
#include "gallery/GalleryAlbums.h"
#include "run/Run.h"

#include <QString>

#include <vector>

namespace tolvane {

enum class GalleryOrder {
    Name, // the list's order: the user's collation
    Date, // time taken, then the list's order; photos without one after those with one
};

// A download link on each photo's page: none, to the photo where it is (relative, so the
// gallery and the photos keep their places), or to a copy in the gallery.
enum class GalleryOriginals { None, Link, Copy };

struct GalleryOptions {
    int thumbSide = 160; // the 2× images are made at twice each side
    int copySide = 800;
    GalleryOrder order = GalleryOrder::Name;
    GalleryOriginals originals = GalleryOriginals::None;
    int intervalMs = 5000;
    QString title;  // empty: the photo folder's name
    RunOptions run; // workers, cancel, memory budget; afterRender before a photo's images are written
};

struct GalleryResult {
    RunResult run;                // written: photos gone through, in list order, those left out included
    std::vector<Failure> skipped; // the photos left out, in list order; each path names its photo
    std::size_t decoded = 0;      // photos whose images were made anew
    std::size_t filesWritten = 0;
    std::size_t filesRemoved = 0;
};

// Blocks until the gallery is built. Progress as RunResize: PhotoTurn per photo in list
// order, then PhotoWritten for each photo in the gallery (none for one left out). A
// failure of the output stops the build: while writing photo i's images failedIndex is
// i, else (the folder, a page) photos.size(); its path names the folder or file.
GalleryResult BuildGallery(const QString& photoFolder, const PhotoList& photos, const QString& outputFolder,
                           RunObserver& observer, const GalleryOptions& options = {});

// The same over albums (ListGallery): photos are indexed album after album, in the
// source's order, and those of a folder that could not be listed are reported first
// among the skipped. Each album's files are in a folder of the album above's, named
// by AlbumOutputNames.
GalleryResult BuildGallery(const GallerySource& source, const QString& outputFolder, RunObserver& observer,
                           const GalleryOptions& options = {});

} // namespace tolvane
