/*
 * Builds what a run's workers share and the read that reserves memory before a photo is loaded.
 * The worker count and memory budget are fixed when the RunShare is made. Decode hands out options
 * that point into it, so they stay valid only while the RunShare lives.
 */
#include "run/RunShare.h"

#include "platform/Platform.h"

#include <algorithm>
#include <functional>

namespace tolvane {

RunShare::RunShare(const QString& photoFolder, const RunOptions& options)
    : folder(photoFolder), handle(photoFolder, options.watchFolder),
      workers_(options.workers > 0 ? options.workers : UsableCores()),
      memory_(options.memoryBudget > 0 ? options.memoryBudget : MemoryBudget::FitToMachine())
{
}

int RunShare::Workers(std::size_t items) const
{
    // Items are clamped to 1..kMaxWorkers first, then the asked count to 1..that. For example, 8
    // workers over 3 photos gives 3, and an empty list still gives 1.
    return std::clamp(workers_, 1, static_cast<int>(std::clamp<std::size_t>(items, 1, kMaxWorkers)));
}

DecodeOptions RunShare::Decode(const std::atomic<bool>* cancel)
{
    DecodeOptions options;
    options.cancel = cancel;
    options.memory = &memory_;
    options.colours = &colours_;
    return options;
}

PhotoSource ReadReserved(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo,
                         PhotoBuffer& original, const DecodeOptions& options, MemoryBudget::Reservation& held)
{
    std::function<void(std::size_t)> reserve;
    if (options.memory != nullptr)
        reserve = [&](std::size_t bytes) { held = options.memory->Reserve(bytes, options.cancel); };
    return ReadPhotoFile(handle, photo.diskName, DisplayPhotoPath(folder, photo), original, reserve);
}

} // namespace tolvane
