// The resize run: every listed photo rewritten in list order, stopping at the first
// failure. Photos are decoded and encoded on worker threads, but written strictly in
// list order: photo k only after photos before it were written, and never after one
// of them failed.
#pragma once

#include "Errors.h"
#include "PhotoList.h"

#include <atomic>
#include <functional>
#include <optional>

namespace tolvane {

// Told of the run's progress, from the thread that runs it, in list order:
// PhotoTurn(0), PhotoWritten(0), PhotoTurn(1), ... A failing photo gets its PhotoTurn
// and no PhotoWritten.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void PhotoTurn(std::size_t index) = 0;
    virtual void PhotoWritten(std::size_t index) = 0;
};

struct RunResult {
    std::size_t written = 0;     // photos rewritten, from the first on
    std::optional<Failure> failure; // what stopped the run; its path names the photo
    std::size_t failedIndex = 0;    // which photo failed, when failure is set
    bool cancelled = false;      // stopped on request before the end
};

struct RunOptions {
    int workers = 0;                              // 0: one per core
    const std::atomic<bool>* cancel = nullptr;    // checked before each photo is written
    // For tests: called on the run's thread after each reading and rendering of photo
    // `index` and before its commit, so a test can change the photo in between.
    std::function<void(std::size_t index)> afterRender;
};

// Blocks until the run ends. Thread-safe as long as no two runs share photos.
RunResult RunResize(const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                    const RunOptions& options = {});

} // namespace tolvane
