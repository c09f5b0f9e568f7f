#include "run/ResizeRun.h"

#include "decode/Jpeg.h"
#include "files/PhotoFile.h"
#include "run/OrderedWorkers.h"
#include "run/RescalePhoto.h"
#include "run/RunShare.h"
#include "trash/Trash.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace tolvane {
namespace {

// The new content of one photo, or why it could not be made.
struct Rendered {
    RenderedPhoto photo;
    std::exception_ptr failure;
};

Rendered Render(const RunShare& share, const PhotoEntry& photo, int longSide, const DecodeOptions& decode,
                PhotoBuffer& original)
{
    Rendered result;
    try {
        result.photo = ReadAndRender(share.handle, share.folder, photo, longSide, original, decode);
    } catch (...) {
        result.failure = std::current_exception();
    }
    original.Trim();
    return result;
}

bool Cancelled(const RunOptions& options)
{
    return options.cancel != nullptr && options.cancel->load();
}

struct StoppedWhileHeld {};

// Waits while the run is held; false when it was cancelled meanwhile.
bool WaitWhileHeld(const RunOptions& options)
{
    while (options.hold != nullptr && options.hold->load() && !Cancelled(options))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !Cancelled(options);
}

} // namespace

RunResult RunResize(const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                    const RunOptions& options)
{
    RunResult result;
    if (photos.empty())
        return result;

    RunShare share(folder, options);
    // A folder that cannot be opened fails at its first photo, as before.
    std::unique_ptr<trash::RunTrash> runTrash;
    if (share.handle.valid() && options.trash) {
        int error = trash::TrashProblem(share.handle);
        if (error == 0)
            runTrash = trash::RunTrash::Begin(share.handle, error);
        if (!runTrash) {
            observer.PhotoTurn(0);
            result.failure = trash::NoTrashFailure(folder, error);
            return result;
        }
    } else if (share.handle.valid()) {
        trash::TidyFolder(share.handle);
    }
    // Only after the tidying: a killed run's new file may still be waiting to take its name.
    share.handle.RemoveStaleTemporaries();
    const DecodeOptions decode = share.Decode(options.cancel);
    OrderedWorkers<Rendered, PhotoBuffer> queue(
        photos.size(), share.Workers(photos.size()), options.cancel,
        [&](std::size_t index, PhotoBuffer& original, const std::atomic<bool>& stop) {
            DecodeOptions ahead = decode;
            ahead.cancel = &stop;
            return Render(share, photos[index], longSide, ahead, original);
        });
    if (queue.Workers() == 0) {
        observer.PhotoTurn(0);
        result.failure = EOutOfResources().Value();
        result.failure->path = DisplayPhotoPath(folder, photos[0]);
        return result;
    }
    PhotoBuffer scratch; // for photos read again at their turn
    WrittenFiles written;

    // This thread commits: strictly in list order, and nothing after a failure, even
    // photos whose new content is already complete (the queue discards them).
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (Cancelled(options)) {
            result.cancelled = true;
            break;
        }
        observer.PhotoTurn(i);
        Rendered done = queue.Take();
        // Read ahead of its turn, the photo may still have been on its way in (created
        // empty, half copied): a failure counts only if it holds at its turn. A decode
        // the cancel stopped comes back as a failure too.
        if (done.failure && !Cancelled(options))
            done = Render(share, photos[i], longSide, decode, scratch);
        if (!WaitWhileHeld(options)) {
            result.cancelled = true;
            break;
        }
        if (!done.failure) {
            try {
                // Called right before the file is replaced: a hold taken while the photo was
                // read again still keeps it as it is.
                const auto beforeWrite = [&] {
                    if (options.afterRender)
                        options.afterRender(i);
                    if (!WaitWhileHeld(options))
                        throw StoppedWhileHeld{};
                };
                const CommitSizes sizes = CommitPhoto(share.handle, folder, photos[i], longSide, std::move(done.photo),
                                                      scratch, decode, &written, beforeWrite, runTrash.get());
                result.bytesBefore += sizes.before;
                result.bytesAfter += sizes.after;
            } catch (const StoppedWhileHeld&) {
                result.cancelled = true;
                break;
            } catch (...) {
                done.failure = std::current_exception();
            }
        }
        if (done.failure) {
            result.failure = FailureOf(done.failure);
            if (result.failure->path.isEmpty())
                result.failure->path = DisplayPhotoPath(folder, photos[i]);
            result.failedIndex = i;
            break;
        }
        ++result.written;
        observer.PhotoWritten(i);
    }
    result.originalsInTrash = runTrash != nullptr && result.written > 0;
    return result;
}

} // namespace tolvane
