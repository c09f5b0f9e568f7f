#include "gallery/GalleryAlbums.h"

#include <QDir>

#include <functional>

namespace tolvane {
namespace {

// Deeper than any tree of photos; a folder below is not searched.
constexpr std::size_t kMaxDepth = 128;

} // namespace

std::size_t GallerySource::PhotoCount() const
{
    std::size_t count = 0;
    for (const GalleryAlbumSource& album : albums)
        count += album.photos.size();
    return count;
}

GallerySource ListGallery(const PhotoListing& top, const QString& outputFolder, bool albums)
{
    GallerySource source;
    source.albums.push_back({{}, top.folder, top.photos, 0});
    if (!albums)
        return source;
    const FolderHandle root(top.folder);
    if (!root.valid())
        return source; // the photos say so themselves as they are read
    const FolderIdentity skip = IdentityOfFolder(outputFolder);

    // Depth first, each folder's subfolders in collation order; the albums found below
    // a folder are kept only when one of them holds a photo.
    std::function<bool(std::size_t, const FolderHandle&)> walk = [&](std::size_t album, const FolderHandle& folder) {
        PhotoList photos;
        std::vector<DiskName> names;
        const int error = ListAlbumFolder(folder, photos, names, skip);
        if (error != 0 && album != 0)
            source.unread.push_back(EFOpenError(QDir(source.albums[album].folder).absolutePath(), error).Value());
        if (album != 0) {
            SortPhotos(photos);
            source.albums[album].photos = std::move(photos);
        }
        if (source.albums[album].folders.size() >= kMaxDepth)
            return !source.albums[album].photos.empty();
        PhotoList subfolders;
        for (const DiskName& name : names)
            subfolders.push_back({AsciiLower(DecodeName(name)), name});
        SortPhotos(subfolders);
        bool any = !source.albums[album].photos.empty();
        for (const PhotoEntry& sub : subfolders) {
            GalleryAlbumSource below;
            below.folders = source.albums[album].folders;
            below.folders.push_back(sub.diskName);
            below.folder = source.albums[album].folder + DecodeName(sub.diskName) + u'/';
            below.parent = album;
            const FolderHandle opened(folder, {sub.diskName});
            if (!opened.valid())
                continue; // a link swapped in since the listing, or gone
            const std::size_t index = source.albums.size();
            source.albums.push_back(std::move(below));
            if (walk(index, opened))
                any = true;
            else
                source.albums.resize(index); // nothing below holds a photo
        }
        return any;
    };
    walk(0, root);
    return source;
}

} // namespace tolvane
