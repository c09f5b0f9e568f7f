// The words of a run's end: the summary after a resize, and what the error box says
// below a failure's message.
#pragma once

#include "RunJob.h"

#include "Errors.h"
#include "run/Run.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace tolvane::ui {

// A size as people read it: bytes below a kilobyte, else one decimal of KB, MB or GB.
QString SizeText(std::uint64_t bytes);

// After a resize that wrote photos: how many, the sizes before and after, and where
// the photos as they were are; two lines. Empty when none was written.
QString RunSummary(const RunResult& result);

// Below the message of the failure that ended a run over `total` photos: the photo,
// when the message does not name it; what the failure means, when the message is a
// bare code; and where the run stands: what was written, that the rest are untouched,
// and whether the originals can be had back.
QString FailureDetail(RunKind kind, const RunResult& result, std::size_t total);

} // namespace tolvane::ui
