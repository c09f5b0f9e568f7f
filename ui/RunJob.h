// A run started from the window, a resize or a gallery build: the engine on a thread of
// its own, its progress and its end delivered to the window's thread as values, in the
// order they happened.
#pragma once

#include "files/PhotoList.h"
#include "gallery/Gallery.h"
#include "run/ResizeRun.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tolvane::ui {

enum class RunKind { Resize, Gallery };

class RunJob : public QObject {
    Q_OBJECT
public:
    // What runs the photos: RunResize and BuildGallery, or stand-ins in tests.
    using RunFunction = std::function<RunResult(const QString& folder, const tolvane::PhotoList& photos, int longSide,
                                                RunObserver& observer, const RunOptions& options)>;
    using GalleryFunction = std::function<GalleryResult(const GallerySource& source, const QString& outputFolder,
                                                        RunObserver& observer, const GalleryOptions& options)>;

    explicit RunJob(QObject* parent = nullptr);
    // A job still running is cancelled and waited for; what it had yet to report is dropped.
    ~RunJob() override;

    void SetRunFunction(RunFunction run) { run_ = std::move(run); }
    void SetGalleryFunction(GalleryFunction build) { gallery_ = std::move(build); }

    // Each starts a run over a copy of the list. One run at a time: false while one is running.
    // keepOriginals: the resize puts the originals in the trash (RunOptions::trash).
    bool Start(const QString& folder, const tolvane::PhotoList& photos, int longSide, bool keepOriginals = true);
    // options.run is the job's own: its cancel flag replaces any given.
    bool StartGallery(const GallerySource& source, const QString& outputFolder, const GalleryOptions& options);

    // From start until `ended` has been emitted.
    bool IsRunning() const { return running_; }

    // Asks the run to stop: no photo is started or written after this; the one being
    // written ends either old or new. `ended` follows as usual, its result cancelled.
    void Cancel();

    // While held, the run writes no photo: it waits at its next one, and so cannot end.
    void Hold(bool hold);

signals:
    // Photo `index` is being worked on.
    void photoTurn(std::size_t index);
    // Photo `index` was written.
    void photoWritten(std::size_t index);
    // The run is over: every photoTurn has been delivered before this. A gallery's
    // failure that is no photo's (its folder, a page) comes as a failure at the photo
    // after the last one it finished, so the window tells it apart as it does a resize's.
    // skipped: the photos a gallery left out (a resize never leaves one out).
    void ended(const tolvane::RunResult& result, const std::vector<tolvane::Failure>& skipped);

private:
    struct Worker;
    struct Outcome {
        RunResult run;
        std::vector<Failure> skipped;
    };
    using Task = std::function<Outcome(RunObserver& observer, const RunOptions& options)>;
    bool StartTask(Task task);

    RunFunction run_;
    GalleryFunction gallery_;
    std::unique_ptr<Worker> worker_;
    bool running_ = false;
};

} // namespace tolvane::ui
