#include "ResizeRun.h"

#include "Colour.h"
#include "Jpeg.h"
#include "MemoryBudget.h"
#include "PhotoFile.h"
#include "Platform.h"
#include "RescalePhoto.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

// The new content of one photo, or why it could not be made.
struct Rendered {
    RenderedPhoto photo;
    std::exception_ptr failure;
};

Rendered Render(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                const DecodeOptions& decode, PhotoBuffer& original)
{
    Rendered result;
    try {
        result.photo = ReadAndRender(handle, folder, photo, longSide, original, decode);
    } catch (...) {
        result.failure = std::current_exception();
    }
    original.Trim();
    return result;
}

// Workers render photos ahead, in list order, at most `window` photos beyond the one
// being committed, so the number of photos held stays bounded whatever the folder;
// the memory their decodes take at once is bounded by the run's budget. Their decodes
// stop when the run is cancelled or ends (a failure leaves the photos ahead unwanted).
class RenderQueue {
public:
    RenderQueue(const FolderHandle& handle, const QString& folder, const PhotoList& photos, int longSide,
                const DecodeOptions& decode, int workers, std::size_t window)
        : handle_(handle), folder_(folder), photos_(photos), longSide_(longSide), runCancel_(decode.cancel),
          decode_(decode), window_(window)
    {
        decode_.cancel = &abandoned_;
        threads_.reserve(static_cast<std::size_t>(workers));
        // A system short of threads gets a run with fewer workers, not a terminated process.
        try {
            for (int i = 0; i < workers; ++i)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }

    std::size_t Workers() const { return threads_.size(); }

    ~RenderQueue()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            abandoned_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Waits for photo `index` (the next one in order) and hands it over.
    Rendered Take(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        // The run's cancel flag wakes nothing, so it is looked at every few tens of
        // milliseconds and passed on to the decodes.
        while (!changed_.wait_for(lock, std::chrono::milliseconds(20),
                                  [&] { return !slots_.empty() && slots_.front().has_value(); })) {
            if (runCancel_ != nullptr && runCancel_->load())
                abandoned_ = true;
        }
        Rendered done = std::move(*slots_.front());
        slots_.pop_front();
        committed_ = index + 1;
        lock.unlock();
        changed_.notify_all(); // the window moved on
        return done;
    }

private:
    void Work()
    {
        PhotoBuffer original; // this worker's, photo after photo
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopping_ || (next_ < photos_.size() && next_ < committed_ + window_);
            });
            if (stopping_)
                return;
            const std::size_t index = next_++;
            slots_.emplace_back(); // the slot of `index`: slots_ starts at committed_
            lock.unlock();
            Rendered done = Render(handle_, folder_, photos_[index], longSide_, decode_, original);
            lock.lock();
            slots_[index - committed_] = std::move(done);
            changed_.notify_all();
        }
    }

    const FolderHandle& handle_;
    const QString& folder_;
    const PhotoList& photos_;
    const int longSide_;
    const std::atomic<bool>* const runCancel_;
    std::atomic<bool> abandoned_{false}; // the decodes' cancel flag
    DecodeOptions decode_;
    const std::size_t window_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::optional<Rendered>> slots_; // photos committed_ .. next_-1
    std::size_t next_ = 0;                      // next photo to render
    std::size_t committed_ = 0;                 // photos taken by the committer
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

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

    int workers = options.workers > 0 ? options.workers : UsableCores();
    workers = std::clamp(workers, 1, static_cast<int>(std::min<std::size_t>(photos.size(), kMaxWorkers)));
    const FolderHandle handle(folder);
    handle.RemoveStaleTemporaries();
    MemoryBudget memory(options.memoryBudget > 0 ? options.memoryBudget : MemoryBudget::FitToMachine());
    ColourTransforms colours; // each profile's conversion built once, for every worker
    DecodeOptions decode;
    decode.colours = &colours;
    decode.cancel = options.cancel;
    decode.memory = &memory;
    RenderQueue queue(handle, folder, photos, longSide, decode, workers, static_cast<std::size_t>(workers) + 1);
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
        Rendered done = queue.Take(i);
        // Read ahead of its turn, the photo may still have been on its way in (created
        // empty, half copied): a failure counts only if it holds at its turn. A decode
        // the cancel stopped comes back as a failure too.
        if (done.failure && !Cancelled(options))
            done = Render(handle, folder, photos[i], longSide, decode, scratch);
        if (Cancelled(options)) {
            result.cancelled = true;
            break;
        }
        if (!done.failure) {
            try {
                std::function<void()> afterRender;
                if (options.afterRender)
                    afterRender = [&] { options.afterRender(i); };
                CommitPhoto(handle, folder, photos[i], longSide, std::move(done.photo), scratch, decode, &written,
                            afterRender);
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
