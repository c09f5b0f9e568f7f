// The pages of a gallery, as bytes. Pure functions of the model, so a rebuild can tell
// whether a page changed by comparing bytes.
//
// Layout: index.html, slideshow.html, list.js (the photo list for the script),
// gallery.js, gallery.css, thumbs/N, photos/N, pages/N.html (one per photo) and
// show/N.html (the slide show without a script: each page refreshes to the next).
// A photo's page names only its neighbours, never its position or the count, so adding
// a photo changes only the index, the list and the pages next to it; the script shows
// "3 / 24" from the list. Every name shown is isolated from the text around it
// (dir="auto", or U+2068 ... U+2069 inside a title), so it reads the same in any script.
#pragma once

#include "decode/SizeRule.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tolvane {

struct GalleryPageEntry {
    QString display; // DisplayName
    QString output;  // OutputNames
    PixelSize thumbnail;
    PixelSize copy;
};

struct GalleryPageModel {
    QString title;
    int intervalMs = 5000;
    std::vector<GalleryPageEntry> photos;
};

QByteArray IndexPage(const GalleryPageModel& model);
QByteArray PhotoPage(const GalleryPageModel& model, std::size_t index);
QByteArray ShowPage(const GalleryPageModel& model, std::size_t index);
QByteArray SlideshowPage(const GalleryPageModel& model);
QByteArray ListScript(const GalleryPageModel& model);
QByteArray GalleryStylesheet();
QByteArray GalleryScript();

} // namespace tolvane
