// What bounds a decode from outside its photo: a stop request, the number of
// scans, and the memory a run shares between its photos.

#include "Errors.h"
#include "Jpeg.h"
#include "JpegGuard.h"
#include "MemoryBudget.h"
#include "TestJpeg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane {
namespace {

Bytes ClaimingSize(const test::JpegRecipe& recipe, int width, int height)
{
    return test::ClaimingSize(test::MakeJpeg(recipe), width, height);
}

Failure FailureOfDecode(const Bytes& jpeg, const DecodeOptions& options = {})
{
    try {
        DecodeScaled(jpeg, 160, options);
    } catch (...) {
        return FailureOf(std::current_exception());
    }
    ADD_FAILURE() << "decoded";
    return {};
}

// The largest grayscale photo takes tens of seconds; a stop arriving mid-decode
// ends it.
TEST(Cancel, StopsTheDecodeOfTheLargestPhotoMidway)
{
    const Bytes photo = ClaimingSize({.width = 16, .height = 16, .components = 1}, 65500, 65500);
    std::atomic<bool> cancel{false};
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    DecodeOptions options;
    options.cancel = &cancel;
    EXPECT_THROW(DecodeScaled(photo, 160, options), DecodeCancelled);
    stop.join();
}

TEST(Cancel, UnsetFlagChangesNothing)
{
    const Bytes jpeg = test::MakeJpeg({.width = 64, .height = 48, .progressive = true});
    const std::atomic<bool> cancel{false};
    DecodeOptions options;
    options.cancel = &cancel;
    EXPECT_EQ(RenderPhoto(jpeg, 160, options), RenderPhoto(jpeg, 160));
}

// A valid photo of more scans than allowed is refused, never written from its
// first scans.
TEST(ScanLimit, PhotoOfMoreScansThanAllowedIsRefused)
{
    struct Case {
        int scans;
        bool refused;
    };
    for (const Case& c : {Case{kMaxScans, false}, Case{kMaxScans + 1, true}, Case{694, true}}) {
        SCOPED_TRACE(c.scans);
        const Bytes jpeg = test::MakeJpeg({.width = 40, .height = 24, .components = 1, .scans = c.scans});
        std::size_t sos = 0;
        for (const test::Marker& marker : test::ParseMarkers(jpeg))
            sos += marker.code == 0xDA ? 1 : 0;
        ASSERT_EQ(sos, static_cast<std::size_t>(c.scans));
        if (c.refused) {
            EXPECT_EQ(FailureOfDecode(jpeg).kind, FailureKind::OutOfResources);
        } else {
            const RgbImage image = DecodeScaled(jpeg, 40);
            const RgbImage reference = test::DecodeRgb(jpeg, true);
            ASSERT_EQ(image.size, reference.size);
            EXPECT_EQ(image.size, (PixelSize{40, 24}));
        }
    }
}

// A progressive photo holds all its coefficients: a 4096² one at 4:2:0 needs 48
// MiB.
TEST(MemoryBudget, PhotoNeedingMoreThanTheWholeBudgetIsOutOfMemory)
{
    const Bytes progressive = ClaimingSize({.width = 16, .height = 16, .progressive = true}, 4096, 4096);
    const Bytes baseline = ClaimingSize({.width = 16, .height = 16}, 4096, 4096);
    MemoryBudget small(40u << 20);
    DecodeOptions options;
    options.memory = &small;
    EXPECT_EQ(FailureOfDecode(progressive, options).kind, FailureKind::OutOfMemory);
    EXPECT_NO_THROW(DecodeScaled(baseline, 160, options));
    MemoryBudget enough(80u << 20);
    options.memory = &enough;
    EXPECT_EQ(RenderPhoto(progressive, 160, options), RenderPhoto(progressive, 160));
}

// Each decode gives back what it reserved, also when it fails or is stopped.
TEST(MemoryBudget, ReservationsWaitForEachOtherAndAreGivenBack)
{
    MemoryBudget budget(100);
    std::atomic<bool> cancel{false};
    MemoryBudget::Reservation first = budget.Reserve(70, &cancel);
    std::atomic<bool> got{false};
    std::thread second([&] {
        MemoryBudget::Reservation r = budget.Reserve(60, &cancel);
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    first = {};
    second.join();
    EXPECT_TRUE(got);

    MemoryBudget::Reservation held = budget.Reserve(100, &cancel);
    std::thread stopped([&] { EXPECT_THROW(budget.Reserve(1, &cancel), DecodeCancelled); });
    cancel = true;
    stopped.join();
    EXPECT_THROW(budget.Reserve(101, nullptr), EOutOfMemory);
}

// A fatal libjpeg error jumps back to its guard once; with no guard armed (here the
// same session after its guard returned) it aborts instead of jumping into a dead frame.
TEST(JpegGuardDeathTest, FatalErrorOutsideTheGuardAborts)
{
    const auto readTwice = [] {
        const std::uint8_t garbage[] = {0x00, 0x01, 0x02, 0x03};
        jpeg_decompress_struct info{};
        JpegError error{};
        InitJpegError(error);
        info.err = &error.pub;
        const bool first = JpegGuarded(error, [&] {
            jpeg_create_decompress(&info);
            jpeg_mem_src(&info, garbage, sizeof garbage);
            jpeg_read_header(&info, TRUE);
        });
        if (first || error.armed)
            std::exit(3);
        jpeg_abort_decompress(&info);
        jpeg_mem_src(&info, garbage, sizeof garbage);
        jpeg_read_header(&info, TRUE);
    };
    EXPECT_DEATH(readTwice(), "libjpeg error outside its guard: Not a JPEG file");
}

} // namespace
} // namespace tolvane
