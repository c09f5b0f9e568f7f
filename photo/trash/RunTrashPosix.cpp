#include "trash/Trash.h"

#include "files/PhotoFile.h"
#include "trash/RunRecord.h"
#include "trash/TrashDir.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::trash {
namespace {

constexpr char kInfoSuffix[] = ".trashinfo";
// Room for the suffix in a file name.
constexpr qsizetype kMaxEntryLength = NAME_MAX - (sizeof kInfoSuffix - 1);
constexpr int kMaxAttempts = 1000;

std::int64_t Nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// When the file was made, in nanoseconds; 0 where the file system does not tell.
std::int64_t BirthOf(int fd)
{
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0 ||
        (info.stx_mask & STATX_BTIME) == 0)
        return 0;
    return static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
}

bool SameInode(const struct stat& info, dev_t device, ino_t inode)
{
    return info.st_dev == device && info.st_ino == inode;
}

QByteArray LocalDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The name in the trash: the file's own, then "name.2.jpg" and so on, shortened
// (never inside a UTF-8 character) so that the .trashinfo's name still fits.
QByteArray Candidate(const QByteArray& name, int attempt)
{
    QByteArray base = name;
    QByteArray extension;
    const qsizetype dot = name.lastIndexOf('.');
    if (dot > 0 && name.size() - dot <= 16) {
        base = name.left(dot);
        extension = name.mid(dot);
    }
    const QByteArray number = attempt == 1 ? QByteArray() : '.' + QByteArray::number(attempt);
    const qsizetype room = kMaxEntryLength - extension.size() - number.size();
    if (base.size() > room) {
        qsizetype cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.truncate(cut);
    }
    return base + number + extension;
}

QByteArray InfoName(const QByteArray& entry)
{
    return entry + kInfoSuffix;
}

// Where hard links cannot be made at all (FAT, exFAT, some FUSE file systems), or
// no more to this file: it can still be moved.
bool LinksImpossible(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EMLINK;
}

// Renames without replacing anything; where the file system cannot promise that,
// after a look that the target is free.
int MoveWithoutReplacing(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to)
{
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    struct stat info {};
    if (::fstatat(toFolder, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0 ? 0 : errno;
}

QByteArray ReadAll(int fd, qsizetype limit)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || bytes.size() + got > limit)
            return got < 0 || got > 0 ? QByteArray() : bytes;
        bytes.append(buffer, got);
    }
}

// The file `name` in `folder` is a regular file of this inode (when given), this
// size and this content hash.
bool HoldsContent(int folder, const QByteArray& name, const struct stat* expected, std::int64_t size,
                  std::uint64_t hash)
{
    FileHandle file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != size)
        return false;
    if (expected != nullptr && !SameInode(info, expected->st_dev, expected->st_ino))
        return false;
    const QByteArray bytes = ReadAll(file.get(), size + 1);
    return bytes.size() == size && ContentHash({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                static_cast<std::size_t>(size)}) == hash;
}

// Removes the claim's .trashinfo if it is ours: what we wrote, or the start of it
// when a kill or a power loss cut the writing short.
void RemoveOurInfo(const TrashDir& trash, const Claimed& claim)
{
    const QByteArray name = InfoName(claim.entry);
    FileHandle file(::openat(trash.info.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    const QByteArray expected = claim.InfoContent();
    if (expected.startsWith(ReadAll(file.get(), expected.size())) && info.st_size <= expected.size())
        ::unlinkat(trash.info.get(), name.constData(), 0);
}

// The folders and trashes a record names, opened again where they are still the
// very ones it names.
struct Opened {
    std::map<int, FileHandle> folders;
    std::map<int, TrashDir> trashes;

    const TrashDir* Trash(int id) const
    {
        const auto found = trashes.find(id);
        return found == trashes.end() ? nullptr : &found->second;
    }
    int Folder(int id) const
    {
        const auto found = folders.find(id);
        return found == folders.end() ? -1 : found->second.get();
    }
};

Opened OpenAll(const Record& record, int runFolder)
{
    Opened opened;
    for (const auto& [id, folder] : record.folders) {
        FileHandle handle = id == 0 ? FileHandle(::fcntl(runFolder, F_DUPFD_CLOEXEC, 0))
                                    : OpenVerifiedFolder(folder.path, folder.device, folder.inode);
        if (handle.valid())
            opened.folders[id] = std::move(handle);
    }
    for (const auto& [id, recorded] : record.trashes) {
        TrashDir trash;
        if (OpenTrash(recorded.path, recorded.device, recorded.inode, recorded.kind, trash) == 0)
            opened.trashes[id] = std::move(trash);
    }
    return opened;
}

// The original of an open claim still lies in the trash.
bool OriginalInTrash(const Opened& opened, const Claimed& claim)
{
    const TrashDir* trash = opened.Trash(claim.trash);
    struct stat info {};
    return trash != nullptr &&
           ::fstatat(trash->files.get(), claim.entry.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameInode(info, claim.originalDevice, claim.originalInode);
}

// Nothing of the record is left to tidy or to undo: every claim came to its end,
// or its original has left the trash.
bool Finished(const Record& record, const Opened& opened)
{
    for (const auto& [index, claim] : record.claims) {
        if (claim.end == 0 && (!claim.written || OriginalInTrash(opened, claim)))
            return false;
    }
    return true;
}

bool AnyInTrash(const Record& record, const Opened& opened)
{
    for (const auto& [index, claim] : record.claims) {
        if (claim.end == 0 && OriginalInTrash(opened, claim))
            return true;
    }
    return false;
}

void FillWritten(Claimed& claim, const struct stat& info)
{
    claim.written = true;
    claim.newDevice = info.st_dev;
    claim.newInode = info.st_ino;
    claim.modified = Nanoseconds(info.st_mtim);
    claim.changed = Nanoseconds(info.st_ctim);
}

void End(int record, int index, Claimed& claim, char end)
{
    claim.end = end;
    AppendLines(record, EndLine(index, end));
}

// Brings a claim that a killed run or undo left halfway to one of its ends.
void TidyClaim(int record, int index, Claimed& claim, const Opened& opened)
{
    const TrashDir* trash = opened.Trash(claim.trash);
    const int folder = opened.Folder(claim.folder);
    if (trash == nullptr || folder < 0)
        return;
    struct stat atName {};
    const bool named = ::fstatat(folder, claim.name.constData(), &atName, AT_SYMLINK_NOFOLLOW) == 0;
    const bool inTrash = OriginalInTrash(opened, claim);
    if (claim.written) {
        // An undo killed between its rename and its removal of the .trashinfo.
        if (!inTrash && named && SameInode(atName, claim.originalDevice, claim.originalInode)) {
            RemoveOurInfo(*trash, claim);
            End(record, index, claim, 'R');
        }
        return;
    }
    if (!inTrash) { // it never went in, or went back
        RemoveOurInfo(*trash, claim);
        End(record, index, claim, 'A');
        return;
    }
    if (named && SameInode(atName, claim.originalDevice, claim.originalInode)) {
        // Linked, but the new file never took the name: the link is one too many.
        ::unlinkat(trash->files.get(), claim.entry.constData(), 0);
        RemoveOurInfo(*trash, claim);
        End(record, index, claim, 'A');
        return;
    }
    if (claim.moved && !named) {
        // Moved out while the new file waited under its hidden name: it takes the
        // name if it is complete, else the original goes back.
        struct stat pending {};
        pending.st_dev = claim.pendingDevice;
        pending.st_ino = claim.pendingInode;
        if (HoldsContent(folder, claim.pending, &pending, claim.newSize, claim.newHash) &&
            MoveWithoutReplacing(folder, claim.pending, folder, claim.name) == 0 &&
            ::fstatat(folder, claim.name.constData(), &atName, AT_SYMLINK_NOFOLLOW) == 0) {
            FillWritten(claim, atName);
            AppendLines(record, WrittenLine(index, claim));
        } else if (MoveWithoutReplacing(trash->files.get(), claim.entry, folder, claim.name) == 0) {
            RemoveOurInfo(*trash, claim);
            End(record, index, claim, 'A');
        }
        return;
    }
    if (named && S_ISREG(atName.st_mode) && HoldsContent(folder, claim.name, &atName, claim.newSize, claim.newHash)) {
        FillWritten(claim, atName); // the new file took the name just before the kill
        AppendLines(record, WrittenLine(index, claim));
        return;
    }
    End(record, index, claim, 'K'); // the photo changed since: its original stays, an ordinary entry
}

// The records of a folder that still hold originals, newest first, each read and
// locked against other runs and undos (a live run's own is skipped). Exclusive:
// tidied first, and removed on the way once finished. `visit` returns false to stop.
template <typename Visit>
void ForEachRecord(int runFolder, bool exclusive, Visit visit)
{
    struct stat folderInfo {};
    FileHandle state;
    if (::fstat(runFolder, &folderInfo) != 0 || OpenStateFolder(state) != 0)
        return;
    const std::int64_t runBirth = BirthOf(runFolder);
    for (const QByteArray& name : RecordsOf(state.get(), folderInfo.st_dev, folderInfo.st_ino)) {
        FileHandle file(::openat(state.get(), name.constData(),
                                 (exclusive ? O_RDWR | O_APPEND : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC));
        if (!file.valid() || ::flock(file.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
            continue;
        Record record = ParseRecord(ReadAll(file.get(), 64 << 20));
        // A folder removed since, whose inode a newer folder got: its originals stay in
        // the trash as ordinary entries, and its record goes.
        const std::int64_t birth = record.folders.contains(0) ? record.folders[0].birth : 0;
        if (birth != 0 && runBirth != 0 && birth != runBirth) {
            if (exclusive)
                ::unlinkat(state.get(), name.constData(), 0);
            continue;
        }
        const Opened opened = OpenAll(record, runFolder);
        if (exclusive) {
            for (auto& [index, claim] : record.claims) {
                if (claim.end == 0)
                    TidyClaim(file.get(), index, claim, opened);
            }
        }
        // Removed only once tidied: a kill may have left an entry that only the
        // tidying recognises as ours.
        if (Finished(record, opened)) {
            if (exclusive)
                ::unlinkat(state.get(), name.constData(), 0);
            continue;
        }
        if (!AnyInTrash(record, opened))
            continue;
        const bool goOn = visit(file.get(), record, opened);
        if (exclusive && Finished(record, opened))
            ::unlinkat(state.get(), name.constData(), 0);
        if (!goOn)
            return;
    }
}

QString PhotoPath(const QString& folderPath, const Record& record, const Claimed& claim)
{
    const QString name = DecodeName(claim.name);
    if (claim.folder == 0)
        return QDir(folderPath).absoluteFilePath(name);
    const auto found = record.folders.find(claim.folder);
    return found == record.folders.end() ? name : DecodeName(found->second.path) + u'/' + name;
}

// The photo at the claim's name is the file the run wrote: times first, then content.
bool StillWritten(int folder, const Claimed& claim, bool readContent)
{
    struct stat info {};
    if (::fstatat(folder, claim.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        !SameInode(info, claim.newDevice, claim.newInode) || info.st_size != claim.newSize ||
        Nanoseconds(info.st_mtim) != claim.modified)
        return false;
    return !readContent || HoldsContent(folder, claim.name, &info, claim.newSize, claim.newHash);
}

Failure RestoreFailure(const QString& path, int error)
{
    Failure failure;
    failure.kind = FailureKind::Restore;
    failure.path = path;
    failure.systemError = error;
    return failure;
}

} // namespace

// What a run keeps of each claim until it is committed or abandoned.
struct Live {
    Claimed claim;
    FileHandle folder; // where the photo's name is
    struct stat original {};
};

// A folder met by the run: which trash its originals go to.
struct Place {
    int folder = 0;
    int trash = -1;
    QByteArray pathPrefix;
    int error = 0;
};

struct RunTrash::State {
    std::mutex lock;
    FileHandle stateFolder;
    QByteArray recordName;
    FileHandle record;
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    std::map<std::pair<dev_t, ino_t>, Place> places;
    std::vector<TrashDir> trashes;
    int nextFolder = 1;
    int nextClaim = 0;
    bool kept = false; // some claim was not abandoned cleanly: the record stays
    std::map<int, Live> live;

    bool Append(const QByteArray& lines) { return AppendLines(record.get(), lines); }

    // Throws nothing; a failure is kept in the place.
    Place PlaceOf(int directory)
    {
        struct stat info {};
        if (::fstat(directory, &info) != 0) {
            Place failed;
            failed.error = errno;
            return failed;
        }
        const auto key = std::make_pair(info.st_dev, info.st_ino);
        if (const auto found = places.find(key); found != places.end())
            return found->second;
        Place& place = places[key];
        if (!(info.st_dev == folderDevice && info.st_ino == folderInode)) {
            place.folder = nextFolder++;
            if (!Append(FolderLine(place.folder, {info.st_dev, info.st_ino, PathOf(directory)}))) {
                place.error = errno;
                return place;
            }
        }
        TrashDir trash;
        place.error = FindTrash(directory, true, trash, place.pathPrefix);
        if (place.error != 0)
            return place;
        for (std::size_t i = 0; i < trashes.size(); ++i) {
            if (trashes[i].device == trash.device && trashes[i].inode == trash.inode)
                place.trash = static_cast<int>(i);
        }
        if (place.trash < 0) {
            place.trash = static_cast<int>(trashes.size());
            if (!Append(TrashLine(place.trash, {trash.kind, trash.device, trash.inode, trash.path}))) {
                place.error = errno;
                return place;
            }
            trashes.push_back(std::move(trash));
        }
        return place;
    }
};

RunTrash::RunTrash(std::unique_ptr<State> state) : state_(std::move(state)) {}

RunTrash::~RunTrash()
{
    while (!state_->live.empty())
        Abandon(state_->live.begin()->first);
    if (state_->nextClaim == 0 || !state_->kept)
        ::unlinkat(state_->stateFolder.get(), state_->recordName.constData(), 0);
}

std::unique_ptr<RunTrash> RunTrash::Begin(const FolderHandle& folder, int& error)
{
    error = 0;
    auto state = std::make_unique<State>();
    struct stat info {};
    if (!folder.valid()) {
        error = folder.error();
        return nullptr;
    }
    if (::fstat(folder.handle(), &info) != 0) {
        error = errno;
        return nullptr;
    }
    state->folderDevice = info.st_dev;
    state->folderInode = info.st_ino;
    if ((error = OpenStateFolder(state->stateFolder)) != 0)
        return nullptr;
    TidyFolder(folder);
    state->recordName = NewRecordName(info.st_dev, info.st_ino);
    state->record = FileHandle(::openat(state->stateFolder.get(), state->recordName.constData(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!state->record.valid()) {
        error = errno;
        return nullptr;
    }
    (void)::flock(state->record.get(), LOCK_EX);
    if (!state->Append(HeaderLines({info.st_dev, info.st_ino, PathOf(folder.handle()), BirthOf(folder.handle())}))) {
        error = errno;
        ::unlinkat(state->stateFolder.get(), state->recordName.constData(), 0);
        return nullptr;
    }
    return std::unique_ptr<RunTrash>(new RunTrash(std::move(state)));
}

Claim RunTrash::PutAway(NativeHandle directory, const DiskName& name, NativeHandle original,
                        std::span<const std::uint8_t> newBytes, const std::function<DiskName()>& nameNewFile)
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    Live live;
    if (::fstat(original, &live.original) != 0)
        return Claim(nullptr, -1, errno, false);
    if (!S_ISREG(live.original.st_mode))
        return Claim(nullptr, -1, kErrNotRegularFile, false);
    live.folder = FileHandle(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!live.folder.valid())
        return Claim(nullptr, -1, errno, false);
    const Place place = s.PlaceOf(directory);
    if (place.error != 0)
        return Claim(nullptr, -1, place.error, false);
    TrashDir& trash = s.trashes[static_cast<std::size_t>(place.trash)];

    Claimed& claim = live.claim;
    claim.folder = place.folder;
    claim.name = name;
    claim.trash = place.trash;
    claim.infoPath = InfoPathEncoded(place.pathPrefix + name);
    claim.date = LocalDate();
    claim.originalDevice = live.original.st_dev;
    claim.originalInode = live.original.st_ino;
    claim.originalSize = live.original.st_size;
    claim.newSize = static_cast<std::int64_t>(newBytes.size());
    claim.newHash = ContentHash(newBytes);
    const QByteArray info = claim.InfoContent();

    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        claim.entry = Candidate(name, attempt);
        struct stat taken {};
        if (::fstatat(trash.files.get(), claim.entry.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT)
            return Claim(nullptr, -1, errno, false);
        const int index = s.nextClaim++;
        if (!s.Append(ClaimLine(index, claim)))
            return Claim(nullptr, -1, errno, false);
        auto giveUp = [&](int error) {
            ::unlinkat(trash.info.get(), InfoName(claim.entry).constData(), 0);
            End(s.record.get(), index, claim, 'A');
            return error;
        };

        // The .trashinfo first, created exclusively: its name is the claim.
        FileHandle infoFile(::openat(trash.info.get(), InfoName(claim.entry).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile.valid()) {
            const int error = errno;
            End(s.record.get(), index, claim, 'A');
            if (error == EEXIST)
                continue;
            return Claim(nullptr, -1, error, false);
        }
        // Flushed on its own, though it costs a journal commit per photo: the writer's
        // later fsync of the photo's folder makes the names durable (ext4 commits its
        // metadata in order), but not this content, which delayed allocation may not
        // have written yet; after a power loss the original would lie in files/ beside
        // an empty .trashinfo, an entry no file manager can restore. One flush of info/ per batch
        // would leave the same window open for every photo of the batch.
        if (!AppendLines(infoFile.get(), info) || ::fsync(infoFile.get()) != 0)
            return Claim(nullptr, -1, giveUp(errno), false);
        infoFile.Reset();

        int error = ELOOP; // not tried
        if (!trash.linksFail) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(original);
            const char* entry = claim.entry.constData();
            error = ::linkat(AT_FDCWD, self.constData(), trash.files.get(), entry, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
            if (error == ENOENT) { // no /proc: by name, then a look that it is the file held
                struct stat linked {};
                error = ::linkat(directory, name.constData(), trash.files.get(), entry, 0) == 0 ? 0 : errno;
                if (error == 0 && (::fstatat(trash.files.get(), entry, &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
                                   !SameInode(linked, claim.originalDevice, claim.originalInode))) {
                    ::unlinkat(trash.files.get(), entry, 0);
                    error = EBUSY;
                }
            }
            if (error == 0) {
                s.live.emplace(index, std::move(live));
                return Claim(this, index, 0, false);
            }
            if (error == EEXIST) {
                giveUp(0);
                continue;
            }
            if (!LinksImpossible(error))
                return Claim(nullptr, -1, giveUp(error), false);
            trash.linksFail = true;
        }

        // No hard links here: the original is moved in, and the record tells where
        // the new file waits until it has taken the name.
        try {
            claim.pending = nameNewFile();
        } catch (...) {
            giveUp(0);
            throw;
        }
        struct stat pending {};
        if (claim.pending.isEmpty() ||
            ::fstatat(directory, claim.pending.constData(), &pending, AT_SYMLINK_NOFOLLOW) != 0)
            return Claim(nullptr, -1, giveUp(claim.pending.isEmpty() ? EINVAL : errno), false);
        claim.pendingDevice = pending.st_dev;
        claim.pendingInode = pending.st_ino;
        if (!s.Append(MovedLine(index, claim)) || ::fdatasync(s.record.get()) != 0)
            return Claim(nullptr, -1, giveUp(errno), false);
        error = MoveWithoutReplacing(directory, name, trash.files.get(), claim.entry);
        if (error == EEXIST) {
            giveUp(0);
            continue;
        }
        if (error != 0)
            return Claim(nullptr, -1, giveUp(error), false);
        struct stat moved {};
        if (::fstatat(trash.files.get(), claim.entry.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameInode(moved, claim.originalDevice, claim.originalInode)) {
            // Another file had taken the name since it was checked: it goes back.
            if (MoveWithoutReplacing(trash.files.get(), claim.entry, directory, name) != 0) {
                s.kept = true;
                return Claim(nullptr, -1, EBUSY, false);
            }
            return Claim(nullptr, -1, giveUp(EBUSY), false);
        }
        claim.moved = true;
        s.live.emplace(index, std::move(live));
        return Claim(this, index, 0, true);
    }
    return Claim(nullptr, -1, EEXIST, false);
}

void RunTrash::Commit(int index, NativeHandle newFile)
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    const auto found = s.live.find(index);
    if (found == s.live.end())
        return;
    Claimed& claim = found->second.claim;
    struct stat info {};
    s.kept = true;
    // Without its line, the next run tells the new file by its content.
    if (::fstat(newFile, &info) == 0) {
        FillWritten(claim, info);
        s.Append(WrittenLine(index, claim));
    }
    s.live.erase(found);
}

void RunTrash::Abandon(int index)
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    const auto found = s.live.find(index);
    if (found == s.live.end())
        return;
    Live& live = found->second;
    Claimed& claim = live.claim;
    const TrashDir& trash = s.trashes[static_cast<std::size_t>(claim.trash)];
    struct stat info {};
    const bool named = ::fstatat(live.folder.get(), claim.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    bool back = false;
    if (claim.moved) {
        back = !named && MoveWithoutReplacing(trash.files.get(), claim.entry, live.folder.get(), claim.name) == 0;
    } else if (named && SameInode(info, claim.originalDevice, claim.originalInode)) {
        // Only a link while the photo still has its name: never the last one.
        back = ::unlinkat(trash.files.get(), claim.entry.constData(), 0) == 0;
    }
    if (back) {
        RemoveOurInfo(trash, claim);
        End(s.record.get(), index, claim, 'A');
    } else {
        s.kept = true; // the next run or undo sorts it out
    }
    s.live.erase(found);
}

void TidyFolder(const FolderHandle& folder)
{
    if (folder.valid())
        ForEachRecord(folder.handle(), true, [](int, Record&, const Opened&) { return true; });
}

int TrashProblem(const FolderHandle& folder)
{
    if (!folder.valid())
        return folder.error();
    TrashDir trash;
    QByteArray pathPrefix;
    if (const int error = FindTrash(folder.handle(), false, trash, pathPrefix))
        return error;
    FileHandle state;
    return OpenStateFolder(state);
}

int UndoableCount(const QString& folder)
{
    const FolderHandle handle(folder);
    int count = 0;
    if (handle.valid()) {
        ForEachRecord(handle.handle(), false, [&](int, Record& record, const Opened& opened) {
            for (const auto& [index, claim] : record.claims) {
                if (claim.written && claim.end == 0 && OriginalInTrash(opened, claim) &&
                    StillWritten(opened.Folder(claim.folder), claim, false))
                    ++count;
            }
            return false;
        });
    }
    return count;
}

UndoResult Undo(const QString& folder)
{
    UndoResult result;
    const FolderHandle handle(folder);
    if (!handle.valid()) {
        result.failure = FolderFailure(FailureKind::FileOpen, folder, handle.error());
        return result;
    }
    ForEachRecord(handle.handle(), true, [&](int file, Record& record, const Opened& opened) {
        for (auto& [index, claim] : record.claims) {
            const TrashDir* trash = opened.Trash(claim.trash);
            const int photoFolder = opened.Folder(claim.folder);
            if (!claim.written || claim.end != 0 || trash == nullptr || photoFolder < 0)
                continue;
            if (!OriginalInTrash(opened, claim)) {
                End(file, index, claim, 'K'); // taken out of the trash, or emptied
                continue;
            }
            const QString path = PhotoPath(folder, record, claim);
            if (!StillWritten(photoFolder, claim, true)) {
                result.leftAlone.push_back(RestoreFailure(path, kErrChangedSinceRun));
                End(file, index, claim, 'K');
                continue;
            }
            if (::renameat(trash->files.get(), claim.entry.constData(), photoFolder, claim.name.constData()) != 0) {
                result.leftAlone.push_back(RestoreFailure(path, errno));
                continue;
            }
            RemoveOurInfo(*trash, claim);
            End(file, index, claim, 'R');
            ++result.restored;
        }
        for (const auto& [id, photoFolder] : opened.folders)
            (void)::fsync(photoFolder.get());
        return false;
    });
    return result;
}

} // namespace tolvane::trash
