/*
 * Runs a resize on a thread of its own. Start copies the inputs into a Worker the job owns, and
 * the thread calls the run function with a TurnPoster as observer and the Worker's cancel flag.
 * The thread then posts its result back as a queued call that joins the thread, drops the Worker
 * and emits ended. Turns and the end are queued to the same object, so the window's thread
 * receives them in the order they were posted.
 */
#include "ResizeJob.h"

namespace tolvane::ui {
namespace {

// Hands each photo's turn over to the job's thread, queued behind the earlier ones.
class TurnPoster final : public RunObserver {
public:
    explicit TurnPoster(ResizeJob& job) : job_(job) {}

    void PhotoTurn(std::size_t index) override
    {
        QMetaObject::invokeMethod(
            &job_, [job = &job_, index] { emit job->photoTurn(index); }, Qt::QueuedConnection);
    }
    // This job has no signal for a written photo, so the notice is dropped.
    void PhotoWritten(std::size_t) override {}

private:
    ResizeJob& job_;
};

} // namespace

struct ResizeJob::Worker {
    QString folder;
    tolvane::PhotoList photos;
    int longSide = 0;
    // Read by the run through RunOptions::cancel; set from the job's thread by Cancel and the
    // destructor.
    std::atomic<bool> cancel{false};
    std::thread thread;
};

ResizeJob::ResizeJob(QObject* parent)
    : QObject(parent),
      run_([](const QString& folder, const tolvane::PhotoList& photos, int longSide, RunObserver& observer,
              const RunOptions& options) { return RunResize(folder, photos, longSide, observer, options); })
{
}

ResizeJob::~ResizeJob()
{
    if (worker_) {
        worker_->cancel = true;
        // Waits for the run, which sees the flag at its next check, before the Worker it reads
        // goes away.
        worker_->thread.join();
    }
}

bool ResizeJob::Start(const QString& folder, const tolvane::PhotoList& photos, int longSide)
{
    if (running_)
        return false;
    running_ = true;
    worker_ = std::make_unique<Worker>();
    worker_->folder = folder;
    worker_->photos = photos;
    worker_->longSide = longSide;
    Worker* worker = worker_.get();
    // The run function is captured by copy, so SetRunFunction during a run changes only the next
    // one. The raw Worker pointer stays valid because worker_ is reset only in the queued call
    // this thread posts last.
    worker->thread = std::thread([this, worker, run = run_] {
        RunResult result;
        try {
            TurnPoster poster(*this);
            RunOptions options;
            options.cancel = &worker->cancel;
            result = run(worker->folder, worker->photos, worker->longSide, poster, options);
        } catch (...) {
            // A throwing run still ends with a result, its failure taken from the exception, so
            // ended always follows Start.
            result.failure = FailureOf(std::current_exception());
        }
        // Queued behind every turn already posted, so the window has shown all of them.
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result)] {
                worker_->thread.join(); // it has nothing left to do but return
                worker_.reset();
                running_ = false;
                emit ended(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void ResizeJob::Cancel()
{
    if (worker_)
        worker_->cancel = true;
}

} // namespace tolvane::ui
