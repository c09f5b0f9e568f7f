// The albums of a gallery: the photo folder and, at any depth, each subfolder that holds
// photos. Hidden folders, links to folders and the gallery's own folder are no albums.
// Every folder is opened from the one above it without following a link, so a link
// swapped in while the tree is read leads nowhere.
#pragma once

#include "Errors.h"
#include "files/PhotoFile.h"
#include "files/PhotoList.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane {

struct GalleryAlbumSource {
    std::vector<DiskName> folders; // from below the top down to this album; empty: the top
    QString folder;                // for messages: the photo folder's path and these names, with a delimiter
    PhotoList photos;              // in the user's collation order
    std::size_t parent = 0;        // the album it is in (the top: itself)
};

struct GallerySource {
    std::vector<GalleryAlbumSource> albums; // the top first; each album after the one it is in, depth first
    std::vector<Failure> unread;            // the folders that could not be listed, each named by its path

    std::size_t PhotoCount() const;
};

// The photo folder's albums. `top` is the photo folder's listing; with `albums` false, or
// when it has no subfolder holding photos, the top album alone. A folder that is
// outputFolder (a bind mount, say), whatever its path, is left out.
GallerySource ListGallery(const PhotoListing& top, const QString& outputFolder, bool albums);

// The back end: the folder's JPEG files into photos (unsorted), and the names of its
// subfolders that are no link, not hidden and not `skip`'s folder into folders.
// 0, or the system's code for why the folder could not be listed.
struct FolderIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool known = false;
};
FolderIdentity IdentityOfFolder(const QString& path);
int ListAlbumFolder(const FolderHandle& folder, PhotoList& photos, std::vector<DiskName>& folders,
                    const FolderIdentity& skip);

// The photo's size and time as StampOf gives them, reached through the folder's handle.
std::optional<PhotoStamp> StampIn(const FolderHandle& folder, const PhotoEntry& photo);

} // namespace tolvane
