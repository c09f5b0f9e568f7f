// What the workers of one run share, and how each of them reads a photo: the photo
// folder opened once (a folder renamed or swapped meanwhile cannot redirect a read),
// the memory all decodes take at once, and each colour profile's conversion.
#pragma once

#include "colour/Colour.h"
#include "decode/DecodeOptions.h"
#include "decode/MemoryBudget.h"
#include "files/PhotoFile.h"
#include "files/PhotoList.h"
#include "run/Run.h"

#include <QString>

#include <atomic>
#include <cstddef>

namespace tolvane {

class RunShare {
public:
    RunShare(const QString& photoFolder, const RunOptions& options);
    RunShare(const RunShare&) = delete;
    RunShare& operator=(const RunShare&) = delete;

    // Workers for a run of `items`: as asked, else one per core; at least one, and no
    // more than there are items or kMaxWorkers.
    int Workers(std::size_t items) const;

    // The options of a decode that stops when `cancel` is set.
    DecodeOptions Decode(const std::atomic<bool>* cancel);

    const QString folder;
    const FolderHandle handle;

private:
    const int workers_;
    MemoryBudget memory_;
    ColourTransforms colours_; // each profile's conversion built once, for every worker
};

// Reads the photo through the run's folder into `original`. With a memory budget in
// `options`, the file's bytes are reserved in `held` before they are read: workers
// reading ahead would otherwise hold several large files at once, beside the decodes
// the budget bounds. The decode then adds its own need to `held` (DecodeOptions::held).
// Throws as ReadPhotoFile, or as MemoryBudget::Reserve.
PhotoSource ReadReserved(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo,
                         PhotoBuffer& original, const DecodeOptions& options, MemoryBudget::Reservation& held);

} // namespace tolvane
