// The resize run: every listed photo rewritten in list order, stopping at the first
// failure. Photos are decoded and encoded on worker threads, but written strictly in
// list order: photo k only after photos before it were written, and never after one
// of them failed.
#pragma once

#include "files/PhotoList.h"
#include "run/Run.h"

namespace tolvane {

// Blocks until the run ends. Thread-safe as long as no two runs share photos.
RunResult RunResize(const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                    const RunOptions& options = {});

} // namespace tolvane
