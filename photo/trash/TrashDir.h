// Finding and opening the freedesktop.org trash folders, every one reached through
// descriptors that never follow a link where another user could have placed one.
#pragma once

#include "platform/Platform.h"
#include "trash/RunRecord.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

#include <sys/types.h>

namespace tolvane::trash {

struct TrashDir {
    TrashKind kind = TrashKind::Home;
    FileHandle folder; // the trash folder itself
    FileHandle files;
    FileHandle info;
    dev_t device = 0; // of the trash folder
    ino_t inode = 0;
    QByteArray path;        // absolute
    bool linksFail = false; // hard links were refused here once: move originals in
};

// Where the originals of files in `directory` go, and what comes before a file's
// name in the Path= of their .trashinfo (absolute for the home trash, relative to
// the top directory otherwise). 0, or an errno value or kErr code. With create
// false, only the home trash is made (it is the user's own) and `into` may be
// left unopened where a top directory's trash would be created on first use.
int FindTrash(int directory, bool create, TrashDir& into, QByteArray& pathPrefix);

// A trash folder that a record names, opened again: only if it is still the very
// folder (device and inode) and still ours.
int OpenTrash(const QByteArray& path, dev_t device, ino_t inode, TrashKind kind, TrashDir& into);

// A folder opened by a recorded path, only if it is still the very folder.
FileHandle OpenVerifiedFolder(const QByteArray& path, dev_t device, ino_t inode);

// The absolute path of an open folder, as the system resolves it now.
QByteArray PathOf(int folder);

} // namespace tolvane::trash
