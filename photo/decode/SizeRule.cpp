/*
 * Scales the long side to longSide and the short side in proportion.
 */
#include "decode/SizeRule.h"

#include "Errors.h"

#include <algorithm>

namespace tolvane {

PixelSize TargetSize(int width, int height, int longSide)
{
    // 3000 × 4000 at 800 gives 600 × 800.
    if (width < height)
        return {std::max(1, longSide * width / height), longSide};
    if (width == 0)
        throw EDivByZero();
    return {longSide, std::max(1, longSide * height / width)};
}

} // namespace tolvane
