// The albums of a gallery: the photo folder and its subfolders as a tree, each with its
// photos in the gallery's order, turned into the models of their pages.
#pragma once

#include "gallery/Gallery.h"
#include "gallery/GalleryPages.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tolvane {

struct GalleryAlbum {
    std::vector<QString> trail;         // display names of the folders below the top down to this one
    QString output;                     // its folder's name in the album above; empty for the top
    std::vector<std::size_t> children;  // its sub-albums, in order
    std::vector<GalleryPageEntry> photos;
};

// Puts the photos in the order asked for; the order they come in is the name order.
void OrderPhotos(std::vector<GalleryPageEntry>& photos, GalleryOrder order);

// The model of each album's pages, by index. albums[0] is the top, and every album
// comes after the one it is in. A tile's cover is its album's first photo, else its
// first sub-album's cover, at any depth.
std::vector<GalleryPageModel> AlbumModels(const std::vector<GalleryAlbum>& albums, const QString& title,
                                          int intervalMs);

// The link from a photo's page (in `depth` albums below the top, in pages/) to the
// photo in the photo folder, given the way from the gallery's folder to the photo
// folder (sourceFromOutput, "../photos" or an absolute file URL when there is no
// relative way) and the folders and name of the photo as bytes. Encoded for an href.
QString OriginalLink(const QString& sourceFromOutput, std::size_t depth, const std::vector<QByteArray>& folders,
                     const QByteArray& name);

// The way from one folder to another, both absolute and canonical, as a relative URL
// path ("../photos", "." for the same folder), or a file URL where none exists (other
// drives).
QString RelativeFolderLink(const QString& from, const QString& to);

} // namespace tolvane
