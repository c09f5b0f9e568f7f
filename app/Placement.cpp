#include "Placement.h"

#include <algorithm>

namespace tolvane::app {

QPoint CentredPlace(QSize window, QSize desktop)
{
    // Integer division truncates toward zero, then a negative edge is raised to 0.
    return {std::max((desktop.width() - window.width()) / 2, 0), std::max((desktop.height() - window.height()) / 2, 0)};
}

} // namespace tolvane::app
