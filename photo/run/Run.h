// What every run over a photo list has: an observer told of its progress, its result,
// and its options. The resize (ResizeRun.h) and the gallery (gallery/Gallery.h) are runs.
#pragma once

#include "Errors.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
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
    std::size_t written = 0;        // photos rewritten, from the first on
    std::optional<Failure> failure; // what stopped the run; its path names the photo
    std::size_t failedIndex = 0;    // which photo failed, when failure is set
    bool cancelled = false;         // stopped on request before the end
    bool originalsInTrash = false;  // the originals of the photos written went to the trash
    // The photos written, as they were read and as they were written.
    std::uint64_t bytesBefore = 0, bytesAfter = 0;
};

// The most photos a run works on at once, whatever it is asked for.
inline constexpr int kMaxWorkers = 256;

struct RunOptions {
    int workers = 0;                           // 0: one per core, at most kMaxWorkers
    const std::atomic<bool>* cancel = nullptr; // checked before each photo is written and inside each decode
    // While set, no photo is written: the run waits at its next commit (decoding ahead
    // goes on), so a question about stopping it cannot be overtaken by its end.
    const std::atomic<bool>* hold = nullptr;
    std::size_t memoryBudget = 0; // bytes all decodes share at once; 0: MemoryBudget::FitToMachine()
    // The originals replaced go to the desktop's trash, where undo finds them. A folder
    // whose originals no trash can hold is then refused before anything is written.
    bool trash = true;
    // For tests: false runs without watching the folder, as where no watch can be had.
    bool watchFolder = true;
    // For tests: called on the run's thread after each reading and rendering of photo
    // `index` and before its commit, so a test can change the photo in between.
    std::function<void(std::size_t index)> afterRender;
};

} // namespace tolvane
