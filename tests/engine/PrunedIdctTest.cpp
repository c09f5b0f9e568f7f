// The guards in front of the pruned inverse DCT: what they accept on the installed
// libjpeg-turbo, and that a library laid out or rounding otherwise is left alone.
#include "decode/internal/PrunedIdct.h"
#include "TestJpeg.h"
#include "decode/internal/JpegGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvane {
namespace {

using detail::IdctRoute;
using detail::IdctStage;
using detail::InverseDctMethod;

// Only the exact value "1" selects the range-table stage; any other value, or none, expects the
// saturating-pack stage.
IdctStage StageLibjpegRuns()
{
    const char* forceNone = std::getenv("JSIMD_FORCENONE");
    return forceNone != nullptr && std::string(forceNone) == "1" ? IdctStage::RangeTable : IdctStage::SaturatingPack;
}

// A baseline photo started in raw-data mode with the float IDCT, as the raw route has it.
struct StartedDecompressor {
    jpeg_decompress_struct info{};
    JpegError error{};
    // jpeg_mem_src reads straight from this buffer, so it lives as long as the decompressor; the
    // destructor body releases info before any member is destroyed.
    Bytes jpeg = test::MakeJpeg({.width = 64, .height = 48, .quality = 90});
    bool started = false;

    // The error record is attached before Start, because jpeg_create_decompress needs an error
    // manager.
    StartedDecompressor()
    {
        InitJpegError(error);
        info.err = &error.pub;
        started = Start();
    }
    ~StartedDecompressor() { jpeg_destroy_decompress(&info); }
    // info.err points into this object, so a copy would carry a pointer to another object's error
    // record and would release the same decompressor twice.
    StartedDecompressor(const StartedDecompressor&) = delete;
    StartedDecompressor& operator=(const StartedDecompressor&) = delete;

    bool Start() noexcept
    {
        // If any libjpeg step fails, JpegGuarded's result leaves started false, and every test
        // asserts on it.
        return JpegGuarded(error, [&] {
            jpeg_create_decompress(&info);
            jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
            jpeg_read_header(&info, TRUE);
            // These take effect only when set between jpeg_read_header and jpeg_start_decompress.
            info.dct_method = JDCT_FLOAT;
            info.raw_data_out = TRUE;
            jpeg_start_decompress(&info);
        });
    }
};

TEST(PrunedIdctGuards, OnlyVerifiedReleasesAreBuiltWithIt)
{
    const struct {
        long version;
        bool verified;
    } cases[] = {{2001005, true}, {2001004, false}, {2001006, false}, {3000000, false}, {2000000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(detail::IdctVersionVerified(c.version), c.verified) << c.version;
#ifdef _WIN32
    EXPECT_FALSE(detail::PrunedIdctBuilt()) << "it finds libjpeg's code through ELF objects";
#else
    // Whether the pruned IDCT is built follows whether the library the code was compiled against
    // passes that same check.
    EXPECT_EQ(detail::PrunedIdctBuilt(), detail::IdctVersionVerified(LIBJPEG_TURBO_VERSION_NUMBER));
#endif
}

TEST(PrunedIdctGuards, FindLibjpegsMethodAndTheStageItRuns)
{
    if (!detail::PrunedIdctBuilt())
        GTEST_SKIP() << "libjpeg-turbo " << LIBJPEG_TURBO_VERSION_NUMBER << " is not a verified release";
    StartedDecompressor d;
    ASSERT_TRUE(d.started);
    InverseDctMethod* methods = detail::IdctMethodSlots(&d.info);
    ASSERT_NE(methods, nullptr);
    // Each component has to calibrate to the stage the library runs, both with AVX2 allowed and
    // with it refused.
    for (const bool avx2 : {true, false}) {
        detail::AllowIdctAvx2(avx2);
        for (int ci = 0; ci < d.info.num_components; ++ci)
            EXPECT_EQ(detail::CalibrateIdct(&d.info, d.info.comp_info[ci], methods[ci]), StageLibjpegRuns())
                << "component " << ci << (avx2 ? "" : ", SSE2");
    }
    // Allows AVX2 again, since the last pass of the loop turned it off and the setting would
    // otherwise carry over to later tests.
    detail::AllowIdctAvx2(true);
}

// Methods standing in for a library whose arithmetic differs from both emulations.
InverseDctMethod realMethod = nullptr;

// Lets the real method run, then swaps 128 and 129 in the first sample of the tie block, so that
// sample matches neither stage.
extern "C" void TiesTheOtherWay(j_decompress_ptr info, jpeg_component_info* component, JCOEFPTR coef, JSAMPARRAY rows,
                                JDIMENSION column)
{
    realMethod(info, component, coef, rows, column);
    // The tie block (DC 4 at multiplier 1) gives 128 from the SSE2 stage, 129 from the C one.
    if (coef[0] == 4 && rows[0][column] >= 128 && rows[0][column] <= 129)
        rows[0][column] = static_cast<JSAMPLE>(128 + 129 - rows[0][column]);
}

// Turns a saturated 255 at one position into 254, so blocks that saturate there no longer match.
extern "C" void OffByOneAtTheTop(j_decompress_ptr info, jpeg_component_info* component, JCOEFPTR coef, JSAMPARRAY rows,
                                 JDIMENSION column)
{
    realMethod(info, component, coef, rows, column);
    if (rows[3][column + 5] == 255)
        rows[3][column + 5] = 254;
}

// Ignores the coefficients and writes 128 across the whole 8×8 block.
extern "C" void Flat(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY rows, JDIMENSION column)
{
    for (int r = 0; r < 8; ++r)
        std::memset(rows[r] + column, 128, 8);
}

TEST(PrunedIdctGuards, CalibrationRefusesArithmeticThatMatchesNeitherStage)
{
    if (!detail::PrunedIdctBuilt())
        GTEST_SKIP() << "not a verified release";
    StartedDecompressor d;
    ASSERT_TRUE(d.started);
    InverseDctMethod* methods = detail::IdctMethodSlots(&d.info);
    ASSERT_NE(methods, nullptr);
    realMethod = methods[0];
    const struct {
        const char* name;
        InverseDctMethod method;
    } cases[] = {{"ties rounded the other way", TiesTheOtherWay},
                 {"saturating below 255", OffByOneAtTheTop},
                 {"flat", Flat},
                 {"none", nullptr}};
    for (const auto& c : cases)
        EXPECT_EQ(detail::CalibrateIdct(&d.info, d.info.comp_info[0], c.method), IdctStage::None) << c.name;
}

// Its address is code, but code that lies outside libjpeg.
extern "C" void NotLibjpeg(j_decompress_ptr) {}

// A controller of another layout: the guards must find out from the pointers alone,
// and neither call nor write any of them.
TEST(PrunedIdctGuards, AnotherLayoutIsNeitherCalledNorWritten)
{
    if (!detail::PrunedIdctBuilt())
        GTEST_SKIP() << "not a verified release";
    StartedDecompressor d;
    ASSERT_TRUE(d.started);
    // start_pass followed by one method slot per component, copied so the real controller can be
    // checked unchanged at the end.
    void* real[1 + MAX_COMPONENTS];
    std::memcpy(real, d.info.idct, sizeof(real));
    void* notCode = &d; // data, not code
    void* foreignCode = reinterpret_cast<void*>(&NotLibjpeg);
    const struct {
        const char* name;
        void* words[4]; // start_pass and the three components' methods, as they would lie
    } cases[] = {
        {"start_pass outside libjpeg", {foreignCode, real[1], real[2], real[3]}},
        {"start_pass is data", {notCode, real[1], real[2], real[3]}},
        {"a method outside libjpeg", {real[0], foreignCode, foreignCode, foreignCode}},
        {"methods differ per component", {real[0], real[1], real[0], real[1]}},
        {"a field before the methods", {real[0], real[0], real[1], real[2]}},
        {"null methods", {real[0], nullptr, nullptr, nullptr}},
    };
    // Put back after the loop so the decompressor is later released with its own controller.
    jpeg_inverse_dct* const libjpegsOwn = d.info.idct;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-filled, so every slot after the four given words is null.
        alignas(void*) void* fake[1 + MAX_COMPONENTS]{};
        std::memcpy(fake, c.words, sizeof(c.words));
        void* before[1 + MAX_COMPONENTS];
        std::memcpy(before, fake, sizeof(fake));
        d.info.idct = reinterpret_cast<jpeg_inverse_dct*>(fake);

        EXPECT_EQ(detail::IdctMethodSlots(&d.info), nullptr);
        detail::PrunedIdct idct({{}, {}, {}});
        // Install must refuse, and the route must fall back to libjpeg's own.
        EXPECT_FALSE(idct.Install(d.info));
        EXPECT_EQ(detail::LastIdctRoute(), IdctRoute::Libjpeg);
        EXPECT_EQ(std::memcmp(before, fake, sizeof(fake)), 0) << "the fake controller was written";
    }
    d.info.idct = libjpegsOwn;
    // Restoring the pointer shows that libjpeg's real controller was left untouched as well.
    EXPECT_EQ(std::memcmp(real, d.info.idct, sizeof(real)), 0);
}

// The coefficient controller, checked the same way: neither called nor written unless
// it is libjpeg's single-pass one.
TEST(PrunedIdctGuards, AnotherCoefficientControllerIsNeitherCalledNorWritten)
{
    if (!detail::PrunedIdctBuilt())
        GTEST_SKIP() << "not a verified release";
    StartedDecompressor d;
    ASSERT_TRUE(d.started);
    // The real controller must be accepted, so the rejections below come from the fakes alone.
    ASSERT_NE(detail::DecompressMethodSlot(&d.info), nullptr);
    constexpr int kWords = 5; // start_input_pass, consume_data, start_output_pass, decompress_data, coef_arrays
    void* real[kWords];
    std::memcpy(real, d.info.coef, sizeof(real));
    ASSERT_EQ(real[4], nullptr) << "a one-scan photo has no coefficient arrays";
    void* notCode = &d;
    void* foreignCode = reinterpret_cast<void*>(&NotLibjpeg);
    const struct {
        const char* name;
        void* words[kWords];
    } cases[] = {
        {"row method outside libjpeg", {real[0], real[1], real[2], foreignCode, nullptr}},
        {"row method is data", {real[0], real[1], real[2], notCode, nullptr}},
        {"coefficient arrays (several scans)", {real[0], real[1], real[2], real[3], notCode}},
        {"a field before the methods", {nullptr, real[0], real[1], real[2], real[3]}},
        {"one method twice", {real[0], real[1], real[3], real[3], nullptr}},
    };
    jpeg_d_coef_controller* const libjpegsOwn = d.info.coef;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left uninitialized because the memcpy below fills all kWords entries.
        alignas(void*) void* fake[kWords];
        std::memcpy(fake, c.words, sizeof(fake));
        d.info.coef = reinterpret_cast<jpeg_d_coef_controller*>(fake);

        EXPECT_EQ(detail::DecompressMethodSlot(&d.info), nullptr);
        detail::PrunedIdct idct({{}, {}, {}});
        EXPECT_FALSE(idct.Install(d.info));
        EXPECT_EQ(detail::LastIdctRoute(), IdctRoute::Libjpeg);
        // Compared against the case's own words, which the fake was copied from and which are
        // never changed.
        EXPECT_EQ(std::memcmp(c.words, fake, sizeof(fake)), 0) << "the fake controller was written";
    }
    // Restored so that libjpeg releases its own coefficient controller, not the stack array.
    d.info.coef = libjpegsOwn;
    EXPECT_EQ(std::memcmp(real, d.info.coef, sizeof(real)), 0);
}

} // namespace
} // namespace tolvane
