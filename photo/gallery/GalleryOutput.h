// The output folder of a gallery: claimed by its marker file, written one file at a time
// through a temporary file and a rename, so every file in it is either its old bytes or
// its complete new bytes. Relative paths name files inside it ("index.html",
// "thumbs/a.jpg"); they come from OutputNames and never hold "..".
#pragma once

#include "Platform.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>
#include <span>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace tolvane {

inline constexpr char kGalleryMarker[] = ".tolvane-gallery";

class GalleryOutput {
public:
    // Opens outputFolder for a gallery of the photos in photoFolder, creating it (and
    // missing parents) when absent. Throws EFCreateError naming outputFolder when it is
    // or lies inside photoFolder or holds it (kErrPhotoFolderOverlap), when it exists,
    // is not empty and holds no marker (kErrNotGalleryFolder), or when it cannot be made.
    GalleryOutput(const QString& photoFolder, const QString& outputFolder);
    ~GalleryOutput();
    GalleryOutput(const GalleryOutput&) = delete;
    GalleryOutput& operator=(const GalleryOutput&) = delete;

    // True when the folder already held a gallery of ours.
    bool Claimed() const { return claimed_; }

    // The file's bytes, or nothing when it cannot be read.
    std::optional<QByteArray> Read(const QString& relative) const;
    bool Exists(const QString& relative) const;

    // Writes the file safely unless it already holds exactly these bytes; true when it
    // wrote. Throws EFCreateError naming the file.
    bool Update(const QString& relative, std::span<const char> bytes);
    bool Update(const QString& relative, const QByteArray& bytes)
    {
        return Update(relative, std::span<const char>(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    // Writes without comparing first (the caller knows the content is new).
    void Write(const QString& relative, std::span<const char> bytes);

    // Removes every file of the subfolder ("" for the top) whose name is not in keep, or
    // with leftoversOnly only what an interrupted write left behind; returns how many
    // went. Subfolders stay. Names are UTF-8. Throws EFCreateError.
    std::size_t Prune(const QString& subfolder, const std::set<QByteArray>& keep, bool leftoversOnly = false);

    // Everything written so far reaches the disk before the marker says it is there.
    void Sync() const;

    QString Path(const QString& relative) const;

private:
    // Opens the folder once it exists; sets claimed_. Throws EFCreateError.
    void Open();
    static DiskName Native(const QString& relative);
    void MakeSubfolder(const DiskName& name);

    QString folder_; // absolute, without a trailing delimiter
    FileHandle handle_;
    bool claimed_ = false;
#ifdef _WIN32
    QString native_; // folder_ as the system takes it, ending with its delimiter
#else
    mode_t mode_ = 0644; // what new files get: readable by a web server, as the umask allows
#endif
};

} // namespace tolvane
