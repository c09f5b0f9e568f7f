// What the types of PhotoFile.h hold on POSIX. For the back end and PhotoFile.cpp only.
#pragma once

#include "files/FolderWatch.h"
#include "files/PhotoFile.h"
#include "platform/Platform.h"

#include <QByteArray>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace tolvane {

// What a photo's file was when it was read, to tell at commit whether it still is.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

inline FileIdentity IdentityOf(const FileState& state)
{
    return {static_cast<std::uint64_t>(state.device), static_cast<std::uint64_t>(state.inode)};
}

struct PhotoSource::Held {
    FileHandle file;
    FileHandle directory; // the folder holding that file; empty: the run's folder
    QByteArray name;      // that file's name in it
    FileState state;      // taken before the bytes were read
    // Changed so recently that a later write could keep the same times: then the
    // folder's watch tells at commit whether it changed, or else its content is compared.
    bool recent = false;
    std::optional<std::uint64_t> watchedSince; // the watch's mark, where it sees every change to the file
    std::uint64_t contentHash = 0;
};

struct FolderHandle::Held {
    FileHandle handle;
    int error = 0;
    std::unique_ptr<FolderWatch> watch;
    std::uint64_t mount = 0; // the folder's mount, with the watch
};

} // namespace tolvane
