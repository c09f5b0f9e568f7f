// Telling that a photo is unchanged since it was read without reading it again: the
// system reports every change to the entries of the run's folder, and a photo with no
// report since its read is as it was read, even where its times could not show a change.
//
// What a watch of one folder does not see, and why it never vouches there (the content
// is compared instead; PhotoFilePosix.cpp and PhotoFileWin.cpp decide per photo):
// - A photo reached through a link into another folder: changes are reported to the
//   folder that holds the entry, so only photos of the folder's own entries count.
// - Hard links: a write through a name in another folder is reported there. A photo
//   with more than one link at its read or its commit is not vouched for; a link made
//   and removed in between changes its times.
// - Network, FUSE and overlay file systems: changes made by other machines or beneath
//   the mount are never reported, so only local file systems known to report every
//   change are watched. Whole-second times (FAT, ext4 with small inodes) cannot show a
//   change made within the second, so those are not vouched for either.
// - Bind mounts: reports belong to the folder itself, not to the path it was reached
//   by, so a write through another mount of it is seen; a file mounted over a photo's
//   name is on another mount and not vouched for.
// - A full queue (IN_Q_OVERFLOW, or an empty completion on Windows): every name counts
//   as changed since any mark given before the loss.
// - The watch starts when the run opens its folder, before any read; a mark is taken
//   before the photo is opened, so a change while it is read counts as later.
// - Late reports: a write is reported in its own system call, but only after its bytes
//   are in; its times are stamped before them. The commit reads every report queued
//   before it looks at the times, so a write under way shows in one or the other.
// - Writes through a shared mapping are never reported and may not touch the times: a
//   photo that anyone holds open for writing at its read or its commit is not vouched
//   for (a read lease tells, on the user's own files), and a writer that opened it in
//   between is reported when it lets go.
// - A rename over the photo is reported under its name, and the commit finds another
//   file under it anyway. The folder moved elsewhere is still the folder the run holds
//   open and watches; the folder removed ends the watch, and nothing is vouched for.
//
// On Windows (ReadDirectoryChangesW) the run's read handle shares no writing, so no one
// writes the photo in place, through any name or mapping, until its commit has looked.
// - Names are the same entry whatever their case, and a report may carry an entry's
//   short name (PHOTO~1.JPG) when it was reached by that: such a name counts for all.
// - Network folders (a remote drive, a UNC path) and file systems other than NTFS and
//   ReFS are not watched; a reply with no reports in it means some were lost.
#pragma once

#include "platform/Platform.h"

#include <QHash>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane {

class FolderWatch {
public:
    // Watches the entries of the folder held open by `folder` from now on; none where no
    // watch can be had (no instances left, a file system whose changes may come from
    // elsewhere, a folder that may not be listed).
    static std::unique_ptr<FolderWatch> Start(NativeHandle folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Where the folder's history stands, taken before a file is read; none once the
    // watch is gone (the folder removed, its file system unmounted).
    std::optional<std::uint64_t> Now();

    // Whether the entry `name` may have changed since `mark`: a report about it came
    // later, or reports were lost.
    bool ChangedSince(const DiskName& name, std::uint64_t mark);

    // The most names remembered at once: a folder whose entries change faster than a
    // run reads its photos costs no more memory than this, as if reports were lost.
    static constexpr qsizetype kMostNames = 1 << 16;

private:
    struct Queue; // the system's queue of reports, in the back end
    explicit FolderWatch(std::unique_ptr<Queue> queue);
    void Update(); // with mutex_ held
    void Drain();  // with mutex_ held: takes what the system queued, in the back end
    // With mutex_ held, while draining: a report about the entry `name`, or of reports
    // the system could not keep.
    void Reported(const DiskName& name);
    void Lost();
    // The name as reports are remembered by: names that are the same entry are one key.
    static DiskName KeyOf(const DiskName& name);

    std::mutex mutex_;
    std::unique_ptr<Queue> queue_;
    std::uint64_t now_ = 0;
    std::uint64_t lostAt_ = 0; // reports may be missing up to here
    bool gone_ = false;
    QHash<DiskName, std::uint64_t> last_; // each name's latest report
};

} // namespace tolvane
