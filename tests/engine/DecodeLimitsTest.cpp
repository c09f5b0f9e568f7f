// What bounds a decode from outside its photo: a stop request, the number of
// scans, and the memory a run shares between its photos.

#include "Errors.h"
#include "TestJpeg.h"
#include "decode/Jpeg.h"
#include "decode/MemoryBudget.h"
#include "decode/internal/JpegGuard.h"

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

// A photo of more scans than allowed is refused before its decode, never written from
// its first scans. The scans are counted from the markers: restart markers, and
// segments holding what looks like scans, do not count.
TEST(ScanLimit, PhotoOfMoreScansThanAllowedIsRefused)
{
    Bytes lookalikes;
    while (lookalikes.size() + 4 <= 65000)
        lookalikes.insert(lookalikes.end(), {0xFF, 0xDA, 0x00, 0x02});
    const test::JpegRecipe gray{.width = 40, .height = 24, .components = 1};
    const auto scans = [&](int count) {
        test::JpegRecipe recipe = gray;
        recipe.scans = count;
        return recipe;
    };
    struct Case {
        const char* name;
        test::JpegRecipe recipe;
        bool refused;
        int claimedSide = 0;
    };
    test::JpegRecipe restarts = scans(kMaxScans);
    restarts.restartInterval = 1;
    test::JpegRecipe segment = scans(kMaxScans);
    segment.segments = {{JPEG_COM, lookalikes}};
    const RgbImage reference = DecodeScaled(test::MakeJpeg(scans(kMaxScans)), 40);
    ASSERT_EQ(reference.size, (PixelSize{40, 24}));
    const Case cases[] = {
        {"as many as allowed", scans(kMaxScans), false},
        {"one more", scans(kMaxScans + 1), true},
        {"694", scans(694), true},
        {"as many as allowed, restart markers in each", restarts, false},
        {"as many as allowed, a segment of lookalikes", segment, false},
        // Its scans would be read over 900 million pixels each, for minutes.
        {"600 over a claimed 30000 x 30000", scans(600), true, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes jpeg = test::MakeJpeg(c.recipe);
        std::size_t sos = 0;
        for (const test::Marker& marker : test::ParseMarkers(jpeg))
            sos += marker.code == 0xDA ? 1 : 0;
        ASSERT_EQ(sos, static_cast<std::size_t>(c.recipe.scans));
        if (c.claimedSide > 0)
            jpeg = test::ClaimingSize(jpeg, c.claimedSide, c.claimedSide);
        if (c.refused) {
            EXPECT_EQ(FailureOfDecode(jpeg).kind, FailureKind::OutOfResources);
        } else {
            EXPECT_EQ(DecodeScaled(jpeg, 40).pixels, reference.pixels) << "the same picture";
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

// Metadata is never held by the decode: a progressive photo (which holds all its
// coefficients under the budget) with 10 MiB of XMP decodes like any other, and its
// EXIF orientation after the XMP still turns it.
TEST(MemoryBudget, MetadataTakesNothingFromTheDecode)
{
    test::Segment xmp{JPEG_APP0 + 1, Bytes(65533, 'x')};
    const char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    std::copy(kXmp, kXmp + sizeof kXmp, xmp.payload.begin());
    test::JpegRecipe plain{.width = 227, .height = 149, .progressive = true, .segments = {test::ExifOrientation(6)}};
    test::JpegRecipe tagged = plain;
    tagged.segments.assign(160, xmp);
    tagged.segments.push_back(test::ExifOrientation(6));
    MemoryBudget budget(64u << 20);
    DecodeOptions options;
    options.memory = &budget;
    const Bytes written = RenderPhoto(test::MakeJpeg(tagged), 160, options);
    EXPECT_EQ(written, RenderPhoto(test::MakeJpeg(plain), 160));
    EXPECT_EQ(ReadJpegHeader(written).height, 160) << "turned upright";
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

// A photo holds its file's bytes and then needs its decode's memory too. Two photos
// that each hold part of what the other needs both get it in turn: one that cannot
// grow at once lets go of what it holds while it waits.
TEST(MemoryBudget, GrowingReservationsNeverWaitForEachOther)
{
    MemoryBudget budget(100);
    std::atomic<bool> stop{false};
    std::atomic<int> grown{0};
    const auto grow = [&](MemoryBudget::Reservation reservation) {
        try {
            budget.Grow(reservation, 50, &stop);
            EXPECT_EQ(reservation.Bytes(), 90u);
            ++grown;
        } catch (const DecodeCancelled&) {
        }
    };
    std::thread first(grow, budget.Reserve(40, nullptr));
    std::thread second(grow, budget.Reserve(40, nullptr));
    for (int waited = 0; grown < 2 && waited < 500; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(grown, 2) << "the two waited for each other";
    EXPECT_NO_THROW(budget.Reserve(100, nullptr)) << "everything given back";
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
