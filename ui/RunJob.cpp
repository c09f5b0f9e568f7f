/*
 * Runs a resize or a gallery build on a thread of its own. Start and StartGallery each wrap their
 * engine call in a Task that returns an Outcome. StartTask runs that Task with a TurnPoster as
 * observer and the Worker's cancel and hold flags. The thread posts its Outcome back as a queued
 * call that joins it, drops the Worker and emits ended. Turns, written photos and the end are all
 * queued to the same object, so they reach the window's thread in the order they were posted.
 */
#include "RunJob.h"

namespace tolvane::ui {
namespace {

// Hands each photo's turn over to the job's thread, queued behind the earlier ones.
class TurnPoster final : public RunObserver {
public:
    explicit TurnPoster(RunJob& job) : job_(job) {}

    void PhotoTurn(std::size_t index) override
    {
        QMetaObject::invokeMethod(
            &job_, [job = &job_, index] { emit job->photoTurn(index); }, Qt::QueuedConnection);
    }
    // Forwarded so the window can count written photos separately from turns.
    void PhotoWritten(std::size_t index) override
    {
        QMetaObject::invokeMethod(
            &job_, [job = &job_, index] { emit job->photoWritten(index); }, Qt::QueuedConnection);
    }

private:
    RunJob& job_;
};

} // namespace

struct RunJob::Worker {
    Task task;
    std::atomic<bool> cancel{false};
    // Set by Hold from the job's thread; the run reads it through RunOptions::hold.
    std::atomic<bool> hold{false};
    std::thread thread;
};

RunJob::RunJob(QObject* parent)
    : QObject(parent),
      run_([](const QString& folder, const tolvane::PhotoList& photos, int longSide, RunObserver& observer,
              const RunOptions& options) { return RunResize(folder, photos, longSide, observer, options); }),
      gallery_([](const GallerySource& source, const QString& outputFolder, RunObserver& observer,
                  const GalleryOptions& options) { return BuildGallery(source, outputFolder, observer, options); })
{
}

RunJob::~RunJob()
{
    if (worker_) {
        worker_->cancel = true;
        worker_->thread.join();
    }
}

bool RunJob::Start(const QString& folder, const tolvane::PhotoList& photos, int longSide, bool keepOriginals)
{
    return StartTask(
        [run = run_, folder, photos, longSide, keepOriginals](RunObserver& observer, const RunOptions& options) {
            // The options from StartTask carry the job's cancel and hold flags; only the trash
            // choice is added.
            RunOptions own = options;
            own.trash = keepOriginals;
            // A resize leaves no photo out, so its skipped list is empty.
            return Outcome{run(folder, photos, longSide, observer, own), {}};
        });
}

bool RunJob::StartGallery(const GallerySource& source, const QString& outputFolder, const GalleryOptions& options)
{
    return StartTask(
        [build = gallery_, source, outputFolder, options](RunObserver& observer, const RunOptions& runOptions) {
            GalleryOptions own = options;
            // Only the cancel flag is taken from the job's options; everything else comes from the
            // caller's gallery options.
            own.run.cancel = runOptions.cancel;
            GalleryResult result = build(source, outputFolder, observer, own);
            // The photos before it were done: the window then shows the state of a run that
            // failed after them, not at a photo past the end of its list.
            if (result.run.failure && result.run.failedIndex >= source.PhotoCount())
                result.run.failedIndex = result.run.written;
            return Outcome{std::move(result.run), std::move(result.skipped)};
        });
}

bool RunJob::StartTask(Task task)
{
    if (running_)
        return false;
    running_ = true;
    worker_ = std::make_unique<Worker>();
    worker_->task = std::move(task);
    Worker* worker = worker_.get();
    // The Task lives in the Worker, which is reset only in the queued call this thread posts last,
    // so the raw pointer stays valid.
    worker->thread = std::thread([this, worker] {
        Outcome result;
        try {
            TurnPoster poster(*this);
            RunOptions options;
            options.cancel = &worker->cancel;
            options.hold = &worker->hold;
            result = worker->task(poster, options);
        } catch (...) {
            // A throwing Task still ends with an Outcome, its failure taken from the exception, so
            // ended always follows a successful start.
            result.run.failure = FailureOf(std::current_exception());
        }
        // Queued behind every turn already posted, so the window has shown all of them.
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result)] {
                worker_->thread.join(); // it has nothing left to do but return
                worker_.reset();
                running_ = false;
                // running_ is cleared before the signal, so a handler of ended can start the next
                // run.
                emit ended(result.run, result.skipped);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void RunJob::Cancel()
{
    // Without a Worker there is nothing to stop; a later Start makes a fresh flag that is clear.
    if (worker_)
        worker_->cancel = true;
}

void RunJob::Hold(bool hold)
{
    if (worker_)
        worker_->hold = hold;
}

} // namespace tolvane::ui
