// A resize run started from the window: RunResize on a thread of its own, its progress
// and its end delivered to the window's thread as values, in the order they happened.
#pragma once

#include "PhotoList.h"
#include "ResizeRun.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tolvane::ui {

class ResizeJob : public QObject {
    Q_OBJECT
public:
    // What runs the photos: RunResize, or a stand-in in tests.
    using RunFunction = std::function<RunResult(const QString& folder, const tolvane::PhotoList& photos, int longSide,
                                                RunObserver& observer, const RunOptions& options)>;

    explicit ResizeJob(QObject* parent = nullptr);
    // A job still running is cancelled and waited for; what it had yet to report is dropped.
    ~ResizeJob() override;

    void SetRunFunction(RunFunction run) { run_ = std::move(run); }

    // Starts a run over a copy of the list. One run at a time: false while one is running.
    bool Start(const QString& folder, const tolvane::PhotoList& photos, int longSide);

    // From start until `ended` has been emitted.
    bool IsRunning() const { return running_; }

    // Asks the run to stop: no photo is started or written after this; the one being
    // written ends either old or new. `ended` follows as usual, its result cancelled.
    void Cancel();

signals:
    // Photo `index` is being worked on.
    void photoTurn(std::size_t index);
    // The run is over: every photoTurn has been delivered before this.
    void ended(const tolvane::RunResult& result);

private:
    struct Worker;

    RunFunction run_;
    std::unique_ptr<Worker> worker_;
    bool running_ = false;
};

} // namespace tolvane::ui
