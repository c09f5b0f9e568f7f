// What every run over a photo list has: an observer told of its progress, its result,
// and its options. The resize (ResizeRun.h) and the gallery (gallery/Gallery.h) are runs.
#pragma once

#include "Errors.h"

#include <atomic>
#include <cstddef>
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

// The most photos a run works on at once, whatever it is asked for.
inline constexpr int kMaxWorkers = 256;

struct RunOptions {
    int workers = 0;                           // 0: one per core, at most kMaxWorkers
    const std::atomic<bool>* cancel = nullptr; // checked before each photo is written and inside each decode
    std::size_t memoryBudget = 0;              // bytes all decodes share at once; 0: MemoryBudget::FitToMachine()
    // For tests: false runs without watching the folder, as where no watch can be had.
    bool watchFolder = true;
    // For tests: called on the run's thread after each reading and rendering of photo
    // `index` and before its commit, so a test can change the photo in between.
    std::function<void(std::size_t index)> afterRender;
};

} // namespace tolvane
