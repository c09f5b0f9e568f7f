/*
 * Checks TargetSize, which scales a picture so its longer side equals the chosen length and
 * truncates the shorter side, keeping it at least one pixel. For example, 1024 x 768 at 160 gives
 * 768 × 160 / 1024 = 120, so 160 x 120. A 0 x 0 picture throws EDivByZero.
 */
#include "decode/SizeRule.h"
#include "Errors.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// One picture size and long side, with the exact size expected back.
struct SizeCase {
    int width;
    int height;
    int longSide;
    PixelSize expected;
};

TEST(SizeRule, LongSideBecomesTheChosenLengthAndTheShortSideIsTruncated)
{
    const SizeCase cases[] = {
        {3000, 2000, 800, {800, 533}},                               // 533.3
        {2000, 3000, 800, {533, 800}}, {1000, 667, 800, {800, 533}}, // 533.6: truncated, not rounded
        {1000, 1000, 320, {320, 320}}, {999, 1000, 800, {799, 800}},    {1000, 333, 160, {160, 53}},
        {3264, 2448, 800, {800, 600}}, {1024, 768, 160, {160, 120}},    {100, 75, 512, {512, 384}}, // enlarged
        {800, 600, 800, {800, 600}},                                                                // already at size
        {1600, 10, 160, {160, 1}},     {2000, 10, 160, {160, 1}}, // 0.8 would leave no row at all
        {10, 2000, 160, {1, 160}},     {1, 1, 800, {800, 800}},         {65500, 65500, 800, {800, 800}},
        {65500, 1, 800, {800, 1}},     {65499, 65500, 800, {799, 800}}, // 800 × 65499 stays far from 32-bit overflow
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.longSide);
        EXPECT_EQ(TargetSize(c.width, c.height, c.longSide), c.expected);
    }
}

TEST(SizeRule, NoPictureDividesByZero)
{
    // With both sides 0 the scale factor divides by zero, and TargetSize must throw rather than
    // return a size.
    EXPECT_THROW(TargetSize(0, 0, 160), EDivByZero);
}

} // namespace
} // namespace tolvane
