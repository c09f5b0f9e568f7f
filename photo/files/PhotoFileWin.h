// What the types of PhotoFile.h hold on Windows. For the back end and PhotoFile.cpp only.
#pragma once

#include "files/FolderWatch.h"
#include "files/PhotoFile.h"
#include "platform/Platform.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tolvane {

// What a photo's file was when it was read, to tell at commit whether it still is.
struct FileState {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // FILETIME ticks
    std::int64_t changed = 0;
};

inline FileIdentity IdentityOf(const FileState& state)
{
    return {state.volume, state.index};
}

struct PhotoSource::Held {
    FileHandle file;
    QString path;    // that file's final path
    FileState state; // taken before the bytes were read
    // Changed so recently that a later write could keep the same times: then the
    // folder's watch tells at commit whether it changed, or else its content is compared.
    bool recent = false;
    std::optional<std::uint64_t> watchedSince; // the watch's mark, where it sees every change to the file
    std::uint64_t contentHash = 0;
};

struct FolderHandle::Held {
    FileHandle handle;
    int error = 0;
    QString path; // absolute, native, ending with its delimiter
    std::unique_ptr<FolderWatch> watch;
};

} // namespace tolvane
