// What the builder adds to the pages' model: the order of the photos and the links to
// the originals.
#pragma once

#include "gallery/Gallery.h"
#include "gallery/GalleryPages.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tolvane {

// Puts the photos in the order asked for; the order they come in is the name order.
void OrderPhotos(std::vector<GalleryPageEntry>& photos, GalleryOrder order);

// The link from a photo's page (in pages/ of an album `folders.size()` folders below
// the top) to the photo in the photo folder, given the way from the gallery's folder to
// the photo folder (sourceFromOutput: "../photos", or a file URL when there is no
// relative way), the album's folders and the photo's name as bytes. Encoded for an href.
QString OriginalLink(const QString& sourceFromOutput, const std::vector<QByteArray>& folders, const QByteArray& name);

// The cover of each album's tile: its first photo, else its first sub-album's cover, at
// any depth. `models` by album, each after the one it is in; `children` their tiles' albums.
void SetCovers(std::vector<GalleryPageModel>& models, const std::vector<std::vector<std::size_t>>& children);

// The way from one folder to another, both absolute and canonical, as a relative URL
// path ("../photos", "." for the same folder), or a file URL where none exists (other
// drives).
QString RelativeFolderLink(const QString& from, const QString& to);

} // namespace tolvane
