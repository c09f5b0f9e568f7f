// The pages of a gallery, as bytes. Pure functions of the model, so a rebuild can tell
// whether a page changed by comparing bytes.
//
// Layout of an album's folder (the gallery's top is the top album): index.html,
// slideshow.html, list.js (the album's photos for the script), thumbs/N and
// thumbs-2x/N, photos/N and photos-2x/N (the 2× images only where the photo has the
// pixels), pages/N.html (one per photo), show/N.html (the slide show without a script:
// each page refreshes to the next), originals/N when the originals are copied, and a
// folder per sub-album. gallery.js and gallery.css are at the top only.
//
// A photo's page names only its album and its neighbours, never its position or the
// count, so adding a photo changes only its album's index and list, the pages next to
// it, and the tile of its album in the album above. The script shows "3 / 24" from the
// list. Every name shown is isolated from the text around it (dir="auto", or U+2068 ...
// U+2069 inside a title), so it reads the same in any script.
#pragma once

#include "decode/SizeRule.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tolvane {

struct GalleryPageEntry {
    GalleryPageEntry() = default;
    GalleryPageEntry(QString name, QString file, PixelSize thumbSize, PixelSize copySize)
        : display(std::move(name)), output(std::move(file)), thumbnail(thumbSize), copy(copySize),
          thumbnail2x(thumbSize), copy2x(copySize)
    {
    }

    QString display; // DisplayName
    QString output;  // OutputNames
    PixelSize thumbnail;
    PixelSize copy;
    PixelSize thumbnail2x; // the same as the 1× size when the photo has no more pixels: no file
    PixelSize copy2x;
    QString caption;  // may be empty
    QString taken;    // as PhotoMetadata gives it; may be empty
    QString original; // the link to the original from the photo's page, encoded; empty: none
};

// The photo a sub-album shows on its tile: the first of its own, else its first
// sub-album's cover.
struct GalleryCover {
    std::vector<QString> albums; // the output names of the albums below the tile's down to the photo's
    QString output;
    PixelSize thumbnail;
    PixelSize thumbnail2x;
};

struct GalleryAlbumTile {
    QString display;        // DisplayName of the folder
    QString output;         // AlbumOutputNames
    std::size_t photos = 0; // its own
    std::size_t albums = 0; // its own sub-albums
    std::optional<GalleryCover> cover;
};

struct GalleryPageModel {
    QString title; // the gallery's
    int intervalMs = 5000;
    std::vector<QString> trail; // the albums' display names from below the top to this one; empty: the top
    std::vector<GalleryAlbumTile> albums;
    std::vector<GalleryPageEntry> photos;
};

QByteArray IndexPage(const GalleryPageModel& model);
QByteArray PhotoPage(const GalleryPageModel& model, std::size_t index);
QByteArray ShowPage(const GalleryPageModel& model, std::size_t index);
QByteArray SlideshowPage(const GalleryPageModel& model);
QByteArray ListScript(const GalleryPageModel& model);
QByteArray GalleryStylesheet();
QByteArray GalleryScript();

// The time taken as the pages show it: "2024年5月3日 14:22", and the offset when known.
QString TakenText(const QString& taken);

} // namespace tolvane
