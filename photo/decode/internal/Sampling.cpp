#include "decode/internal/Sampling.h"

#include "decode/Orientation.h"
#include "decode/internal/Allocate.h"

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
    const OrientationMap map = MapOf(orientation);
    SamplingPlan plan;
    plan.transposed = map.transposed;
    const int uprightWidth = plan.transposed ? storedHeight : storedWidth;
    const int uprightHeight = plan.transposed ? storedWidth : storedHeight;
    std::vector<int> xs = SampleMap(target.width, uprightWidth);
    std::vector<int> ys = SampleMap(target.height, uprightHeight);

    if (plan.transposed) {
        plan.rowOfLine = std::move(xs); // a stored row feeds target column x
        plan.colOfPixel = std::move(ys);
    } else {
        plan.rowOfLine = std::move(ys);
        plan.colOfPixel = std::move(xs);
    }
    for (int& row : plan.rowOfLine)
        row = map.flipY ? storedHeight - 1 - row : row;
    for (int& col : plan.colOfPixel)
        col = map.flipX ? storedWidth - 1 - col : col;

    plan.linesByRow = Allocate<int>(plan.rowOfLine.size());
    for (std::size_t k = 0; k < plan.linesByRow.size(); ++k)
        plan.linesByRow[k] = static_cast<int>(k);
    std::stable_sort(plan.linesByRow.begin(), plan.linesByRow.end(),
                     [&](int a, int b) { return plan.rowOfLine[a] < plan.rowOfLine[b]; });
    return plan;
}

} // namespace tolvane::detail
