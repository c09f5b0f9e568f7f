#include "Sampling.h"

#include <algorithm>

namespace tolvane::detail {
namespace {

// Which source index each of count target indices samples: the source pixel under
// the target pixel's centre, so the whole source maps onto the whole target.
std::vector<int> SampleMap(int count, int sourceCount)
{
    std::vector<int> map = Allocate<int>(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        map[i] = static_cast<int>((2LL * i + 1) * sourceCount / (2LL * count));
    return map;
}

} // namespace

SamplingPlan MakePlan(int storedWidth, int storedHeight, int orientation, PixelSize target)
{
    SamplingPlan plan;
    plan.transposed = orientation >= 5;
    const int uprightWidth = plan.transposed ? storedHeight : storedWidth;
    const int uprightHeight = plan.transposed ? storedWidth : storedHeight;
    std::vector<int> xs = SampleMap(target.width, uprightWidth);
    std::vector<int> ys = SampleMap(target.height, uprightHeight);

    // Upright (x, y) comes from stored (sx, sy):
    //   1 (x, y)   2 (W-1-x, y)   3 (W-1-x, H-1-y)   4 (x, H-1-y)
    //   5 (y, x)   6 (y, H-1-x)   7 (W-1-y, H-1-x)   8 (W-1-y, x)
    const bool flipX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool flipY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    if (plan.transposed) {
        plan.rowOfLine = std::move(xs); // a stored row feeds target column x
        plan.colOfPixel = std::move(ys);
    } else {
        plan.rowOfLine = std::move(ys);
        plan.colOfPixel = std::move(xs);
    }
    for (int& row : plan.rowOfLine)
        row = flipY ? storedHeight - 1 - row : row;
    for (int& col : plan.colOfPixel)
        col = flipX ? storedWidth - 1 - col : col;

    plan.linesByRow = Allocate<int>(plan.rowOfLine.size());
    for (std::size_t k = 0; k < plan.linesByRow.size(); ++k)
        plan.linesByRow[k] = static_cast<int>(k);
    std::stable_sort(plan.linesByRow.begin(), plan.linesByRow.end(),
                     [&](int a, int b) { return plan.rowOfLine[a] < plan.rowOfLine[b]; });
    return plan;
}

} // namespace tolvane::detail
