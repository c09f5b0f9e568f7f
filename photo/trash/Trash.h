// The originals a run replaces go to the desktop's trash instead of being lost,
// and a record of each run lets undo put them back.
//
// The trash is the freedesktop.org one: the home trash for photos on its file
// system, else the top directory's .Trash/$uid (a real, sticky .Trash) or
// .Trash-$uid. An original is hard-linked in (its very inode: no bytes copied,
// owner, mode, ACLs, xattrs and times kept) before the new file is renamed over
// its name; where hard links are impossible (FAT) it is renamed in instead and
// the new file, already complete under a hidden name, follows into its name.
//
// On Windows the Recycle Bin takes the originals instead (RunTrashWin.cpp).
//
// The record of a run is one file in $XDG_STATE_HOME/tolvane/ (default
// ~/.local/state/tolvane/; %LOCALAPPDATA%\Tolvane\ on Windows), named by the
// folder's device and inode and the run's start, locked while the run lives. It is
// a text file of lines, appended with one write() each, every one before the step
// it announces, so a kill at any point leaves it readable (a torn last line is
// ignored):
//   tolvane-run 1
//   F dev ino path                       the run's folder (directory 0)
//   B birth                              when that folder was made, where known
//   D id dev ino path                    another folder holding a linked photo
//   T id kind dev ino path               a trash folder used (kind H, S or U)
//   C n dir name trash entry info date odev oino osize nsize nhash
//                                        before info/entry.trashinfo is created
//   M n pending pdev pino                before the original is renamed into the
//                                        trash (flushed to disk: after a power loss
//                                        it is what puts the photo back together);
//                                        on Windows also before undo sets the photo
//                                        aside for the bin's restore
//   O n hash                             the original's content hash (Windows)
//   W n dev ino size mtime ctime         the new file is at its name
//   A n                                  abandoned: the original back, its entry gone
//   R n                                  restored by undo
//   K n                                  let go: the photo changed since, or the
//                                        original left the trash; whatever is
//                                        still in the trash is an ordinary entry
// Paths and names are percent-encoded bytes; times are nanoseconds. Other lines
// are not flushed: after a power loss the worst is an ordinary trash entry that
// undo does not know.
//
// Undo takes the folder's most recent run that still has originals in the trash,
// and puts back each original whose photo is still the file that run wrote (same
// inode, size, modification time and content hash; the change time is recorded
// but not compared, since linking and our own restores change it). A photo
// changed since is left alone and named, and its original stays in the trash as an
// ordinary entry. The record is then gone, so a second undo takes the run before,
// as far as its originals are still in the trash. A record whose originals have
// all left the trash is removed when next looked at.
#pragma once

#include "Errors.h"
#include "platform/Platform.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {

class FolderHandle;

namespace trash {

// A hash of content that is the same on every machine and in every version, to
// tell at undo whether a photo still holds what a run wrote.
std::uint64_t ContentHash(std::span<const std::uint8_t> bytes);

// 0 when the originals of the folder's photos can go to a trash; else why not (an
// errno value, or kErrNetworkFolder, kErrUnsafeTrash). Creates nothing outside
// the user's home.
int TrashProblem(const FolderHandle& folder);

// A failure of the folder itself, named by its absolute path.
Failure FolderFailure(FailureKind kind, const QString& folder, int error);

// The failure that refuses a run where TrashProblem gave `error`: kind NoTrash,
// naming the folder.
Failure NoTrashFailure(const QString& folder, int error);

// NoTrashFailure for the folder when its originals cannot go to a trash; none when
// they can, or when the folder cannot be opened (the run then fails on its own).
std::optional<Failure> CheckTrash(const QString& folder);

class RunTrash;

// One original on its way into the trash, until the new file has taken its name
// (Committed) or the replacement is given up (Abandon, also on destruction).
class Claim {
public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();

    // 0 when the original is in the trash; else the system's error or a kErr code,
    // and nothing changed.
    int error() const { return error_; }
    // The original has left its name (no hard links here): the new file is to be
    // renamed into a name that is now free.
    bool moved() const { return moved_; }

    // The new file, still open, has been renamed into the photo's name.
    void Committed(NativeHandle newFile);
    // Puts the original back as it was and removes its trash entry.
    void Abandon();

private:
    friend class RunTrash;
    Claim(RunTrash* run, int index, int error, bool moved);
    RunTrash* run_ = nullptr;
    int index_ = -1;
    int error_ = 0;
    bool moved_ = false;
};

// The trash of one run of a folder and the record of what went into it. One
// thread at a time.
class RunTrash {
public:
    // Tidies what killed runs and undos of this folder left, then starts this run's
    // record. nullptr with `error` set when no record can be kept.
    static std::unique_ptr<RunTrash> Begin(const FolderHandle& folder, int& error);
    ~RunTrash();
    RunTrash(const RunTrash&) = delete;
    RunTrash& operator=(const RunTrash&) = delete;

    // Puts the original `name` of `directory` (the run's folder, or the folder a
    // linked photo lies in), held open as `original` since it was read, into the
    // trash, remembering `newBytes` as what is to take its name. Where it must be
    // moved rather than linked, `nameNewFile` is asked first for the hidden name of
    // the new file, which must by then be complete and flushed.
    Claim PutAway(NativeHandle directory, const DiskName& name, NativeHandle original,
                  std::span<const std::uint8_t> newBytes, const std::function<DiskName()>& nameNewFile);

private:
    friend class Claim;
    struct State;
    explicit RunTrash(std::unique_ptr<State> state);
    void Commit(int index, NativeHandle newFile);
    void Abandon(int index);
    std::unique_ptr<State> state_;
};

// Tidies what killed runs and undos of the folder left in the trash, as Begin
// does; for callers that run without a record.
void TidyFolder(const FolderHandle& folder);

// How many originals an undo of the folder would put back: those of its most
// recent run still in the trash whose photos look unchanged by their times. Cheap:
// one record read and a look-up per photo.
int UndoableCount(const QString& folder);

struct UndoResult {
    int restored = 0;
    // Photos left as they are, kind Restore: kErrChangedSinceRun, or the system's
    // error. Their originals stay in the trash.
    std::vector<Failure> leftAlone;
    // The folder itself could not be opened (FileOpen), or this system keeps no originals (NoTrash).
    std::optional<Failure> failure;
};

// Puts back the originals of the folder's most recent run that has any left.
UndoResult Undo(const QString& folder);

} // namespace trash
} // namespace tolvane
