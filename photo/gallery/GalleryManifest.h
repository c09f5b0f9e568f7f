// The manifest, kept in the marker file of a gallery's output folder: which images a
// build made there, from which photo and at which sizes. It is the only thing that makes
// a folder ours, and the only list a rebuild deletes from, so what is read back is
// checked as if a stranger had written it: an entry that fails is dropped, its photo
// made anew and its files left alone.
#pragma once

#include "decode/SizeRule.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tolvane {

inline constexpr char kGalleryMarker[] = ".tolvane-gallery";

// Bumped whenever the images made from the same photo would differ, so that galleries
// made by an older build are remade. 2: colour profiles converted to sRGB. 3: 2× images,
// the smaller images averaged from the largest.
inline constexpr int kGalleryImageFormat = 3;

struct SourceState {
    qint64 size = -1;
    qint64 mtimeNs = -1;
    friend bool operator==(const SourceState&, const SourceState&) = default;
};

struct ManifestEntry {
    QByteArray diskName; // NameBytes of the photo's name
    QString output;      // its files: thumbs/O, photos/O, pages/O.html, show/O.html, thumbs-2x/O, photos-2x/O
    SourceState source;
    int imageFormat = kGalleryImageFormat;
    int thumbSide = 0;
    int copySide = 0;
    PixelSize thumbnail;
    PixelSize copy;
    PixelSize thumbnail2x; // equal to the 1× size: the photo had no more pixels, and there is no file
    PixelSize copy2x;
    QString caption; // what the photo's metadata gave, so a rebuild need not read it again
    QString taken;
    // The album's folders from below the top down: their names (NameBytes) and output
    // names (AlbumOutputNames). Empty: the top.
    std::vector<QByteArray> albumFolders;
    std::vector<QString> albumOutputs;
    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

using Manifest = std::vector<ManifestEntry>;

// Whether the marker's bytes are a manifest at all: the one claim a folder is ours by.
// An empty or foreign marker claims nothing.
bool ClaimsFolder(const QByteArray& marker);

// The entries that pass every check, in their order; of two entries for one output, the
// first. Reads the current format and the three before it (their entries have no 2×
// images and no caption; the first's output names are derived as that build derived
// them).
Manifest ParseManifest(const QByteArray& marker);

// Entries in the order given; no entries: the claim a first build starts with. Without
// albums, in the format before albums, so a gallery of one folder is written as before.
QByteArray FormatManifest(const Manifest& manifest);

// Whether sizes read back could have been made from one photo at these sides.
bool PlausibleSizes(PixelSize thumbnail, int thumbSide, PixelSize copy, int copySide);

} // namespace tolvane
