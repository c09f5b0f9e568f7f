// The record of a run, as written and as read back (the format is described in
// Trash.h).
#pragma once

#include "platform/Platform.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <map>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace tolvane::trash {

enum class TrashKind : char {
    Home = 'H',   // $XDG_DATA_HOME/Trash
    Shared = 'S', // $topdir/.Trash/$uid, in a sticky .Trash shared by the mount's users
    Own = 'U',    // $topdir/.Trash-$uid
};

struct RecordedFolder {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    QByteArray path;
    // The run's folder only: when it was made (nanoseconds; 0 where the file system does
    // not tell), so a folder made later on a reused inode is not taken for it.
    std::int64_t birth = 0;
};

struct RecordedTrash {
    TrashKind kind = TrashKind::Home;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    QByteArray path;
};

// One original claimed for the trash, and what became of it.
struct Claimed {
    int folder = 0;
    QByteArray name;
    int trash = 0;
    QByteArray entry;    // the name in files/, and of the .trashinfo less its suffix
    QByteArray infoPath; // the Path= value, encoded
    QByteArray date;
    std::uint64_t originalDevice = 0;
    std::uint64_t originalInode = 0;
    std::int64_t originalSize = 0;
    std::int64_t newSize = 0;
    std::uint64_t newHash = 0;
    bool hashed = false; // O: the original's content hash is known (Windows, where undo checks it)
    std::uint64_t originalHash = 0;

    bool moved = false; // M: renamed into the trash
    QByteArray pending; // the new file's hidden name meanwhile
    std::uint64_t pendingDevice = 0;
    std::uint64_t pendingInode = 0;

    bool written = false; // W: the new file took the name
    std::uint64_t newDevice = 0;
    std::uint64_t newInode = 0;
    std::int64_t modified = 0; // nanoseconds
    std::int64_t changed = 0;

    char end = 0; // 'A'bandoned, 'R'estored, 'K'ept aside; 0 while open

    QByteArray InfoContent() const;
};

struct Record {
    std::map<int, RecordedFolder> folders; // 0: the run's folder
    std::map<int, RecordedTrash> trashes;
    std::map<int, Claimed> claims;
};

// A record's text read back; lines that do not parse (a torn last one) are left out.
Record ParseRecord(QByteArrayView text);

QByteArray HeaderLines(const RecordedFolder& folder);
QByteArray FolderLine(int id, const RecordedFolder& folder);
QByteArray TrashLine(int id, const RecordedTrash& trash);
QByteArray ClaimLine(int index, const Claimed& claim);
QByteArray MovedLine(int index, const Claimed& claim);
QByteArray WrittenLine(int index, const Claimed& claim);
QByteArray OriginalLine(int index, const Claimed& claim);
QByteArray EndLine(int index, char end);

// What the record and the .trashinfo files carry: Path= keeps '/' and the
// unreserved characters of RFC 3986; record fields keep every printable byte but
// '%'. Both decode alike.
QByteArray InfoPathEncoded(QByteArrayView bytes);
QByteArray FieldEncoded(QByteArrayView bytes);
QByteArray PercentDecoded(QByteArrayView text);

#ifndef _WIN32

// $XDG_STATE_HOME/tolvane, made 0700 when missing.
int OpenStateFolder(FileHandle& into);

// The file names of the records of a folder, newest first.
std::vector<QByteArray> RecordsOf(int stateFolder, dev_t device, ino_t inode);
QByteArray NewRecordName(dev_t device, ino_t inode);

// Appends whole lines, each with one write(): a kill leaves whole lines and at
// most one torn one at the end.
bool AppendLines(int record, const QByteArray& lines);

#endif

} // namespace tolvane::trash
