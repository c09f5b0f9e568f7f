#include "ResizeRun.h"

#include "Errors.h"
#include "RescalePhoto.h"

namespace tolvane {

RunResult RunResize(const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                    const RunOptions& options)
{
    RunResult result;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (options.cancel && options.cancel->load()) {
            result.cancelled = true;
            break;
        }
        observer.PhotoTurn(i);
        try {
            RescalePhoto(folder, photos[i], longSide);
        } catch (const Exception&) {
            result.failure = std::current_exception();
            result.failedIndex = i;
            break;
        }
        ++result.written;
        observer.PhotoWritten(i);
    }
    return result;
}

} // namespace tolvane
