#include "run/ResizeRun.h"

#include "decode/Jpeg.h"
#include "files/PhotoFile.h"
#include "run/OrderedWorkers.h"
#include "run/RescalePhoto.h"
#include "run/RunShare.h"

#include <exception>
#include <functional>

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

} // namespace

RunResult RunResize(const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                    const RunOptions& options)
{
    RunResult result;
    if (photos.empty())
        return result;

    RunShare share(folder, options);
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
        if (Cancelled(options)) {
            result.cancelled = true;
            break;
        }
        if (!done.failure) {
            try {
                std::function<void()> afterRender;
                if (options.afterRender)
                    afterRender = [&] { options.afterRender(i); };
                CommitPhoto(share.handle, folder, photos[i], longSide, std::move(done.photo), scratch, decode,
                            &written, afterRender);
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
    return result;
}

} // namespace tolvane
