// Where the window first shows: centred on the whole desktop, never off its top-left.
#pragma once

#include <QPoint>
#include <QSize>

namespace tolvane::app {

// The top-left corner for a window of the given outer size on a desktop of the given size
// (all monitors together), in coordinates whose origin is the primary monitor's corner.
QPoint CentredPlace(QSize window, QSize desktop);

} // namespace tolvane::app
