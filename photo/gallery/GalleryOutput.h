// The output folder of a gallery. Opened once: the path the user gave is resolved then
// (a link there is the user's choice) and never again; its subfolders are reached
// from that handle without following any link, checked before anything is written and
// held for the whole build, so nothing written or deleted can land outside the folder,
// whatever is swapped in meanwhile. A lock held with it keeps a second build out.
//
// Every file is written through a temporary file and a rename, so it is either its old
// bytes or its complete new bytes. Names are single components from OutputNames.
//
// An album's folder (a folder of the gallery's folder, at any depth) is reached as the
// subfolders are: each folder on the way is opened from the one above without
// following a link, and the album's own subfolders from it. One album is entered at a
// time; the parts then name its folders.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {

// Where an output folder lies against the photo folder, symbolic links followed; paths
// that do not exist yet are taken as they would be made.
enum class FolderOverlap { None, Same, Inside, Holds };
FolderOverlap OverlapOf(const QString& photoFolder, const QString& outputFolder);

// Whether a folder can take a new gallery or a rebuild: absent, empty, or one of ours.
bool CanHoldGallery(const QString& folder);

// The folder itself and its subfolders: thumbs/, photos/, pages/, show/, thumbs-2x/,
// photos-2x/, originals/.
enum class GalleryPart { Top, Thumbs, Photos, Pages, Show, Thumbs2x, Photos2x, Originals };
inline constexpr GalleryPart kGallerySubfolders[] = {
    GalleryPart::Thumbs,   GalleryPart::Photos,   GalleryPart::Pages,    GalleryPart::Show,
    GalleryPart::Thumbs2x, GalleryPart::Photos2x, GalleryPart::Originals};
QString PartName(GalleryPart part); // "" for Top

class GalleryOutput {
public:
    // Opens outputFolder for a gallery of the photos in photoFolder, creating it (and
    // missing parents) when absent, and its subfolders. Throws EFCreateError naming
    // the folder when it is, lies inside or holds photoFolder (kErrPhotoFolderOverlap),
    // when it is not empty and no manifest claims it (kErrNotGalleryFolder), when
    // another build holds it (kErrGalleryBusy) or when it cannot be made; naming a
    // subfolder that is a link, a junction or no folder (kErrNotPlainSubfolder). Nothing
    // is written before those checks.
    GalleryOutput(const QString& photoFolder, const QString& outputFolder);
    ~GalleryOutput();
    GalleryOutput(const GalleryOutput&) = delete;
    GalleryOutput& operator=(const GalleryOutput&) = delete;

    // True when a manifest claimed the folder; Marker() is then its bytes, as read
    // under the lock.
    bool Claimed() const { return claimed_; }
    const QByteArray& Marker() const { return marker_; }

    // The file's bytes, or nothing when it is no regular file or cannot be read.
    std::optional<QByteArray> Read(GalleryPart part, const QString& name) const;
    bool Exists(GalleryPart part, const QString& name) const;

    // Writes the file safely unless it already holds exactly these bytes; true when it
    // wrote. Throws EFCreateError naming the file.
    bool Update(GalleryPart part, const QString& name, std::span<const char> bytes);
    bool Update(GalleryPart part, const QString& name, const QByteArray& bytes)
    {
        return Update(part, name, std::span<const char>(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    // Writes without comparing first (the caller knows the content is new).
    void Write(GalleryPart part, const QString& name, std::span<const char> bytes);

    // Removes the file if it is a regular file; true when it went. Throws EFCreateError.
    bool Remove(GalleryPart part, const QString& name);
    // Removes what killed builds left behind, in the folder and its subfolders; returns
    // how many went.
    std::size_t RemoveLeftovers();

    // From now on the parts are those of the album whose folders' output names, from
    // below the top down, are `albums` (empty: the top). With `create` the folders and
    // subfolders missing are made; without, false when the album's folder is absent.
    // Throws EFCreateError naming a folder on the way or a subfolder that is a link, a
    // junction or no folder (kErrNotPlainSubfolder), before anything is written in it,
    // or one that cannot be made.
    bool EnterAlbum(const std::vector<QString>& albums, bool create);
    // Removes an album's folder that no album uses now: its pages and list, what killed
    // builds left there, then its subfolders and itself where they are empty (a file not
    // ours keeps them). Its photos' files go first, by Remove. Returns how many files
    // went; the top is entered after it. Throws as EnterAlbum and Remove.
    std::size_t RemoveAlbum(const std::vector<QString>& albums);

    // Everything written so far reaches the disk before the marker says it is there.
    void Sync() const;

    QString Path(GalleryPart part, const QString& name = {}) const;

private:
    struct Handles; // the system's, in the back end
    struct Closer {
        void operator()(Handles* handles) const;
    };
    void Open(const QString& photoFolder);
    std::size_t RemoveStale(GalleryPart part);

    void LeaveAlbum();
    bool RemoveFolder(GalleryPart part, const QString& name); // an empty one

    QString folder_; // absolute, without a trailing delimiter
    QString album_;  // the entered album's path below folder_, with a leading delimiter; empty: the top
    std::unique_ptr<Handles, Closer> handles_;
    bool claimed_ = false;
    QByteArray marker_;
};

// For the back ends: the lock, our own name in the output folder besides the manifest
// and the temporary files of the engine's writer.
inline constexpr char kGalleryLock[] = ".tolvane-lock";
// A manifest is small; anything larger is not ours.
inline constexpr qint64 kMaxMarkerBytes = qint64{256} << 20;

} // namespace tolvane
