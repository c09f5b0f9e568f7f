#pragma once

#include "PhotoList.h"

namespace tolvane {

// Rewrites the photo folder + photo in place at the given long side. Throws one of the
// Exception kinds, having left the file as it was.
void RescalePhoto(const QString& folder, const PhotoEntry& photo, int longSide);

} // namespace tolvane
