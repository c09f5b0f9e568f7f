// Built with -ffp-contract=off and without fast-math (photo/CMakeLists.txt): every
// float operation here must be the single IEEE operation libjpeg-turbo performs, in its
// order. Lanes of a vector doing the same operations give the same results, so the
// vector shapes may differ from libjpeg's while the samples stay bit for bit the same.
#include "decode/internal/PrunedIdct.h"

#include "Errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

// It tells libjpeg's own code apart by the loaded ELF objects; on Windows libjpeg's
// IDCT stays in charge.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>

#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>
#define TOLVANE_PRUNED_IDCT 1
#else
#define TOLVANE_PRUNED_IDCT 0
#endif

namespace tolvane::detail {

struct ComponentState {
    std::vector<std::uint8_t> blockRowMask;    // per block row: bit r when its row r is read
    std::vector<std::uint8_t> blockColumnRead; // per block column
    std::vector<std::uint8_t> mcuColumnRead;   // per MCU column: bit x when its block x is read
    alignas(32) float multipliers[64] {};      // libjpeg's, scaled as the emulated stage has them
};

// Rows whose column pass is done, waiting for more to fill the lanes of a row pass
// (four with SSE2, eight with AVX2).
struct RowQueue {
    alignas(32) float rows[8][8] {};
    JSAMPLE* targets[8] {};
    int count = 0;
};

struct PrunedIdct::State {
    ComponentState components[3]; // the raw route's three
    std::size_t componentCount = 0;
    j_decompress_ptr info = nullptr;
    RowQueue queue;
    RowQueue narrow; // AVX2: rows of blocks without terms in their right half of frequencies
    alignas(32) float workspace[64] {};
    // One MCU's coefficients, as libjpeg's entropy decoder fills them.
    alignas(32) JBLOCK mcu[D_MAX_BLOCKS_IN_MCU] {};
    JBLOCKROW mcuBlocks[D_MAX_BLOCKS_IN_MCU] {};
    JDIMENSION resumeColumn = 0; // where an iMCU row cut short by a suspending source goes on
};

namespace {

thread_local IdctRoute lastRoute = IdctRoute::NotTried;
// Read once per block: the initial-exec model spares a call per read (the engine is a
// static library, linked into executables only).
[[gnu::tls_model("initial-exec")]] thread_local PrunedIdct::State* current = nullptr;

#if TOLVANE_PRUNED_IDCT

// libjpeg's own row method, for a row asked of the replacement without its state (it
// cannot be: the state outlives the reading); the same function in every decode of a
// process, stored by every worker that installs.
std::atomic<DecompressMethod> libjpegDecompress{nullptr};

// The heads of libjpeg's private controllers, as the verified releases lay them out
// (jpegint.h). Only read and written through memcpy, after the proofs below.
struct CoefControllerHead {
    void (*startInputPass)(j_decompress_ptr);
    int (*consumeData)(j_decompress_ptr);
    void (*startOutputPass)(j_decompress_ptr);
    DecompressMethod decompressData;
    void* coefArrays; // null for the single-pass controller
};

using DecodeMcuMethod = boolean (*)(j_decompress_ptr, JBLOCKROW*);

struct EntropyDecoderHead {
    void (*startPass)(j_decompress_ptr);
    DecodeMcuMethod decodeMcu;
};

struct InputControllerHead {
    int (*consumeInput)(j_decompress_ptr);
    void (*resetInputController)(j_decompress_ptr);
    void (*startInputPass)(j_decompress_ptr);
    void (*finishInputPass)(j_decompress_ptr);
};

template <typename Head> Head ReadHead(const void* at) noexcept
{
    Head head;
    std::memcpy(&head, at, sizeof(head));
    return head;
}

// libjpeg-turbo's constants. Its C and SSE2 code spell them to different precision;
// both round to the same floats.
constexpr float k1414 = 1.414213562f;
constexpr float k1847 = 1.847759065f;
constexpr float k1082 = 1.082392200f;
constexpr float k2613 = 2.613125930f;
static_assert(k1414 == static_cast<float>(1.414213562373095048801689));
static_assert(k1847 == static_cast<float>(1.847759065022573512256366));
static_assert(k1082 == static_cast<float>(1.082392200292393968799446));
static_assert(k2613 == static_cast<float>(2.613125929752753055713286));

// The SSE2 stage adds this and reads value / 8, rounded half to even, from the low
// mantissa bits: (float)(0x00C00000 << 3).
constexpr float kRoundMagic = 100663296.0f;
// The C stage adds the centre and a half before truncating.
constexpr float kCentreAndHalf = static_cast<float>(CENTERJSAMPLE) + 0.5f;

// The column pass over all eight columns, four per vector; ws[y * 8 + u] is output row
// y at horizontal frequency u. The C stage has its multipliers pre-scaled by 1/8, which
// scales every result exactly by 1/8 (a power of two): the same as libjpeg's C code.
void ColumnPass(const JCOEF* coef, const float* multipliers, float* ws) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    for (int g = 0; g < 8; g += 4) {
        const JCOEF* in = coef + g;
        const float* q = multipliers + g;
        float* out = ws + g;
        auto row = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * k)); };
        auto dequantize = [&](int k) {
            const __m128i x = row(k);
            return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)), _mm_load_ps(q + 8 * k));
        };
        // Only the high frequencies are often without AC terms (blocks with none at
        // all are handled before).
        const __m128i ac = g == 0
            ? _mm_set1_epi16(1)
            : _mm_or_si128(_mm_or_si128(_mm_or_si128(row(1), row(2)), _mm_or_si128(row(3), row(4))),
                  _mm_or_si128(_mm_or_si128(row(5), row(6)), row(7)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, zero)) == 0xFFFF) {
            // Columns without AC terms: the full transform gives the DC term in every row.
            const __m128 dc = dequantize(0);
            for (int y = 0; y < 8; ++y)
                _mm_store_ps(out + 8 * y, dc);
            continue;
        }
        const __m128 t0 = dequantize(0), t1 = dequantize(2), t2 = dequantize(4), t3 = dequantize(6);
        const __m128 t10 = t0 + t2, t11 = t0 - t2, t13 = t1 + t3;
        const __m128 t12 = (t1 - t3) * _mm_set1_ps(k1414) - t13;
        const __m128 e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;

        const __m128 t4 = dequantize(1), t5 = dequantize(3), t6 = dequantize(5), t7 = dequantize(7);
        const __m128 z13 = t6 + t5, z10 = t6 - t5, z11 = t4 + t7, z12 = t4 - t7;
        const __m128 o7 = z11 + z13;
        const __m128 o11 = (z11 - z13) * _mm_set1_ps(k1414);
        const __m128 z5 = (z10 + z12) * _mm_set1_ps(k1847);
        const __m128 o10 = z5 - z12 * _mm_set1_ps(k1082);
        const __m128 o12 = z5 - z10 * _mm_set1_ps(k2613);
        const __m128 o6 = o12 - o7, o5 = o11 - o6, o4 = o10 - o5;

        _mm_store_ps(out + 8 * 0, e0 + o7);
        _mm_store_ps(out + 8 * 7, e0 - o7);
        _mm_store_ps(out + 8 * 1, e1 + o6);
        _mm_store_ps(out + 8 * 6, e1 - o6);
        _mm_store_ps(out + 8 * 2, e2 + o5);
        _mm_store_ps(out + 8 * 5, e2 - o5);
        _mm_store_ps(out + 8 * 3, e3 + o4);
        _mm_store_ps(out + 8 * 4, e3 - o4);
    }
}

std::atomic<bool> avx2Allowed{true};

bool Avx2Available()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Read once per decode, so the calibration checks the very code the route then runs.
bool UseAvx2()
{
    return Avx2Available() && avx2Allowed.load(std::memory_order_relaxed);
}

// Output stage of four lanes of one column: 16-bit results in 32-bit lanes.
template <IdctStage kStage> __m128i Stage(__m128 value) noexcept
{
    if constexpr (kStage == IdctStage::Sse2) {
        // The low 16 bits of the biased float's pattern, as a signed 16-bit value.
        const __m128i bits = _mm_castps_si128(_mm_add_ps(value, _mm_set1_ps(kRoundMagic)));
        return _mm_srai_epi32(_mm_slli_epi32(bits, 16), 16);
    } else {
        // Truncation (0x80000000 when out of range, as the C code's conversion gives on
        // x86), then the index libjpeg masks into its range table.
        return _mm_and_si128(_mm_cvttps_epi32(value), _mm_set1_epi32(1023));
    }
}

// Two columns' 16-bit results to eight samples, as the stage maps them.
template <IdctStage kStage> __m128i Samples(__m128i low, __m128i high) noexcept
{
    if constexpr (kStage == IdctStage::Sse2) {
        // Saturated to signed bytes, then centred: the byte add wraps as libjpeg's does.
        return _mm_add_epi8(_mm_packs_epi16(low, high), _mm_set1_epi8(static_cast<char>(0x80)));
    } else {
        // libjpeg's range table: 0..255 as they are, 256..639 to 255, 640..1023 to 0.
        auto table = [](__m128i x) {
            return _mm_and_si128(_mm_min_epi16(x, _mm_set1_epi16(255)), _mm_cmplt_epi16(x, _mm_set1_epi16(640)));
        };
        return _mm_packus_epi16(table(low), table(high));
    }
}

// The row pass for up to four rows at once, one per lane, and their eight samples
// each written to targets[k].
template <IdctStage kStage> void RowPass(const float (*rows)[8], JSAMPLE* const* targets, int count) noexcept
{
    __m128 u0 = _mm_load_ps(rows[0]), u1 = _mm_load_ps(rows[1]), u2 = _mm_load_ps(rows[2]), u3 = _mm_load_ps(rows[3]);
    __m128 u4 = _mm_load_ps(rows[0] + 4), u5 = _mm_load_ps(rows[1] + 4), u6 = _mm_load_ps(rows[2] + 4),
           u7 = _mm_load_ps(rows[3] + 4);
    _MM_TRANSPOSE4_PS(u0, u1, u2, u3);
    _MM_TRANSPOSE4_PS(u4, u5, u6, u7);

    const __m128 w0 = kStage == IdctStage::C ? u0 + _mm_set1_ps(kCentreAndHalf) : u0;
    const __m128 t10 = w0 + u4, t11 = w0 - u4, t13 = u2 + u6;
    const __m128 t12 = (u2 - u6) * _mm_set1_ps(k1414) - t13;
    const __m128 e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;

    const __m128 z13 = u5 + u3, z10 = u5 - u3, z11 = u1 + u7, z12 = u1 - u7;
    const __m128 o7 = z11 + z13;
    const __m128 o11 = (z11 - z13) * _mm_set1_ps(k1414);
    const __m128 z5 = (z10 + z12) * _mm_set1_ps(k1847);
    const __m128 o10 = z5 - z12 * _mm_set1_ps(k1082);
    const __m128 o12 = z5 - z10 * _mm_set1_ps(k2613);
    const __m128 o6 = o12 - o7, o5 = o11 - o6, o4 = o10 - o5;

    const __m128i x01 = _mm_packs_epi32(Stage<kStage>(e0 + o7), Stage<kStage>(e1 + o6));
    const __m128i x23 = _mm_packs_epi32(Stage<kStage>(e2 + o5), Stage<kStage>(e3 + o4));
    const __m128i x45 = _mm_packs_epi32(Stage<kStage>(e3 - o4), Stage<kStage>(e2 - o5));
    const __m128i x67 = _mm_packs_epi32(Stage<kStage>(e1 - o6), Stage<kStage>(e0 - o7));
    // Byte i * 4 + k is column i of lane k; three interleaves make each lane's row.
    const __m128i a = Samples<kStage>(x01, x23);
    const __m128i b = Samples<kStage>(x45, x67);
    const __m128i c = _mm_unpacklo_epi8(a, b), d = _mm_unpackhi_epi8(a, b);
    const __m128i e = _mm_unpacklo_epi8(c, d), f = _mm_unpackhi_epi8(c, d);
    const __m128i lanes01 = _mm_unpacklo_epi8(e, f), lanes23 = _mm_unpackhi_epi8(e, f);
    const __m128i lanes[4] = {
        lanes01, _mm_unpackhi_epi64(lanes01, lanes01), lanes23, _mm_unpackhi_epi64(lanes23, lanes23)};
    for (int k = 0; k < count; ++k)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(targets[k]), lanes[k]);
}

bool DcOnly(const JCOEF* coef) noexcept
{
    const __m128i* rows = reinterpret_cast<const __m128i*>(coef);
    __m128i any = _mm_and_si128(_mm_loadu_si128(rows), _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    for (int r = 1; r < 8; ++r)
        any = _mm_or_si128(any, _mm_loadu_si128(rows + r));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}

// The sample every position of a block without AC terms gets: both passes then only add
// and subtract zeros, so every output is the dequantized DC term (plus the C stage's bias).
template <IdctStage kStage> JSAMPLE DcSample(float dc) noexcept
{
    const __m128 value = _mm_set1_ps(kStage == IdctStage::C ? dc + kCentreAndHalf : dc);
    const __m128i sixteen = _mm_packs_epi32(Stage<kStage>(value), Stage<kStage>(value));
    return static_cast<JSAMPLE>(_mm_cvtsi128_si32(Samples<kStage>(sixteen, sixteen)) & 0xFF);
}

template <IdctStage kStage> void Enqueue(RowQueue& queue, const float* row, JSAMPLE* target) noexcept
{
    _mm_store_ps(queue.rows[queue.count], _mm_load_ps(row));
    _mm_store_ps(queue.rows[queue.count] + 4, _mm_load_ps(row + 4));
    queue.targets[queue.count] = target;
    if (++queue.count == 4) {
        RowPass<kStage>(queue.rows, queue.targets, 4);
        queue.count = 0;
    }
}

template <IdctStage kStage> void FlushQueue(RowQueue& queue) noexcept
{
    if (queue.count > 0)
        RowPass<kStage>(queue.rows, queue.targets, queue.count);
    queue.count = 0;
}

// Eight lanes per vector where the processor has AVX2: the same operations lane by lane,
// so the same results. Only these functions are compiled for AVX2 (no FMA: the target
// does not include it, and the unit's contraction is off).
#define TOLVANE_AVX2 gnu::target("avx2")

struct Avx2Eight {
    __m256 v0, v1, v2, v3, v4, v5, v6, v7;
};

// libjpeg's eight-point float transform over eight lanes; with kLast 3, the inputs 4 to
// 7 are zero in every lane. Zero terms are left out rather than added: x + 0 and x - 0
// are x, and 0 - x is -x, up to the sign of a zero, which no later operation can turn
// into a difference (finite values only, and both output stages map -0 as +0).
template <int kLast>
[[TOLVANE_AVX2, gnu::always_inline]] inline Avx2Eight Idct8Avx2(
    __m256 in0, __m256 in1, __m256 in2, __m256 in3, __m256 in4, __m256 in5, __m256 in6, __m256 in7) noexcept
{
    static_assert(kLast == 3 || kLast == 7);
    const __m256 c1414 = _mm256_set1_ps(k1414), c1847 = _mm256_set1_ps(k1847);
    const __m256 c1082 = _mm256_set1_ps(k1082), c2613 = _mm256_set1_ps(k2613);
    __m256 e0, e1, e2, e3, o7, o11, o10, o12;
    if constexpr (kLast == 3) {
        const __m256 t12 = in2 * c1414 - in2;
        e0 = in0 + in2;
        e3 = in0 - in2;
        e1 = in0 + t12;
        e2 = in0 - t12;
        o7 = in1 + in3;
        o11 = (in1 - in3) * c1414;
        const __m256 z5 = (in1 - in3) * c1847;
        o10 = z5 - in1 * c1082;
        o12 = z5 + in3 * c2613;
    } else {
        const __m256 t10 = in0 + in4, t11 = in0 - in4, t13 = in2 + in6;
        const __m256 t12 = (in2 - in6) * c1414 - t13;
        e0 = t10 + t13;
        e3 = t10 - t13;
        e1 = t11 + t12;
        e2 = t11 - t12;
        const __m256 z13 = in5 + in3, z10 = in5 - in3, z11 = in1 + in7, z12 = in1 - in7;
        o7 = z11 + z13;
        o11 = (z11 - z13) * c1414;
        const __m256 z5 = (z10 + z12) * c1847;
        o10 = z5 - z12 * c1082;
        o12 = z5 - z10 * c2613;
    }
    const __m256 o6 = o12 - o7, o5 = o11 - o6, o4 = o10 - o5;
    return {e0 + o7, e1 + o6, e2 + o5, e3 + o4, e3 - o4, e2 - o5, e1 - o6, e0 - o7};
}

[[TOLVANE_AVX2, gnu::always_inline]] inline __m256 DequantizeAvx2(
    const JCOEF* coef, const float* multipliers, int k) noexcept
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * k));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(x)), _mm256_load_ps(multipliers + 8 * k));
}

// The column pass, all eight columns in one vector; with kLast 3, coefficient rows 4 to 7
// are all zero.
template <int kLast>
[[TOLVANE_AVX2, gnu::always_inline]] inline void ColumnPassAvx2(
    const JCOEF* coef, const float* multipliers, float* ws) noexcept
{
    const __m256 zero = _mm256_setzero_ps();
    const Avx2Eight out = Idct8Avx2<kLast>(DequantizeAvx2(coef, multipliers, 0), DequantizeAvx2(coef, multipliers, 1),
        DequantizeAvx2(coef, multipliers, 2), DequantizeAvx2(coef, multipliers, 3),
        kLast >= 7 ? DequantizeAvx2(coef, multipliers, 4) : zero,
        kLast >= 7 ? DequantizeAvx2(coef, multipliers, 5) : zero,
        kLast >= 7 ? DequantizeAvx2(coef, multipliers, 6) : zero,
        kLast >= 7 ? DequantizeAvx2(coef, multipliers, 7) : zero);
    _mm256_store_ps(ws + 8 * 0, out.v0);
    _mm256_store_ps(ws + 8 * 1, out.v1);
    _mm256_store_ps(ws + 8 * 2, out.v2);
    _mm256_store_ps(ws + 8 * 3, out.v3);
    _mm256_store_ps(ws + 8 * 4, out.v4);
    _mm256_store_ps(ws + 8 * 5, out.v5);
    _mm256_store_ps(ws + 8 * 6, out.v6);
    _mm256_store_ps(ws + 8 * 7, out.v7);
}

template <IdctStage kStage> [[TOLVANE_AVX2, gnu::always_inline]] inline __m256i StageAvx2(__m256 value) noexcept
{
    if constexpr (kStage == IdctStage::Sse2) {
        const __m256i bits = _mm256_castps_si256(_mm256_add_ps(value, _mm256_set1_ps(kRoundMagic)));
        return _mm256_srai_epi32(_mm256_slli_epi32(bits, 16), 16);
    } else {
        return _mm256_and_si256(_mm256_cvttps_epi32(value), _mm256_set1_epi32(1023));
    }
}

template <IdctStage kStage>
[[TOLVANE_AVX2, gnu::always_inline]] inline __m256i SamplesAvx2(__m256i low, __m256i high) noexcept
{
    if constexpr (kStage == IdctStage::Sse2) {
        return _mm256_add_epi8(_mm256_packs_epi16(low, high), _mm256_set1_epi8(static_cast<char>(0x80)));
    } else {
        const __m256i top = _mm256_set1_epi16(255), wrap = _mm256_set1_epi16(640);
        const __m256i l = _mm256_and_si256(_mm256_min_epi16(low, top), _mm256_cmpgt_epi16(wrap, low));
        const __m256i h = _mm256_and_si256(_mm256_min_epi16(high, top), _mm256_cmpgt_epi16(wrap, high));
        return _mm256_packus_epi16(l, h);
    }
}

[[TOLVANE_AVX2, gnu::always_inline]] inline __m256 HalvesAvx2(const float* low, const float* high) noexcept
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(low)), _mm_load_ps(high), 1);
}

// The row pass for up to eight queued rows, one per lane. kNarrow: their frequencies 4 to
// 7 are all zero, and only the first four are read.
template <IdctStage kStage, bool kNarrow>
[[TOLVANE_AVX2]] void RowPassAvx2(const RowQueue& queue, int count) noexcept
{
    const float(*rows)[8] = queue.rows;
    __m256 u0, u1, u2, u3, u4, u5, u6, u7;
    // Lane k of u_j: rows[k][j].
    if constexpr (kNarrow) {
        const __m256 p0 = HalvesAvx2(rows[0], rows[4]), p1 = HalvesAvx2(rows[1], rows[5]);
        const __m256 p2 = HalvesAvx2(rows[2], rows[6]), p3 = HalvesAvx2(rows[3], rows[7]);
        const __m256 t0 = _mm256_unpacklo_ps(p0, p1), t1 = _mm256_unpackhi_ps(p0, p1);
        const __m256 t2 = _mm256_unpacklo_ps(p2, p3), t3 = _mm256_unpackhi_ps(p2, p3);
        u0 = _mm256_shuffle_ps(t0, t2, 0x44);
        u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        u2 = _mm256_shuffle_ps(t1, t3, 0x44);
        u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        u4 = u5 = u6 = u7 = _mm256_setzero_ps();
    } else {
        const __m256 r0 = _mm256_load_ps(rows[0]), r1 = _mm256_load_ps(rows[1]), r2 = _mm256_load_ps(rows[2]),
                     r3 = _mm256_load_ps(rows[3]), r4 = _mm256_load_ps(rows[4]), r5 = _mm256_load_ps(rows[5]),
                     r6 = _mm256_load_ps(rows[6]), r7 = _mm256_load_ps(rows[7]);
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
        const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
        const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        // Lanes 0-3 hold rows 0-3 in one half and rows 4-7 in the other; gather by half.
        u0 = _mm256_permute2f128_ps(s0, s4, 0x20);
        u1 = _mm256_permute2f128_ps(s1, s5, 0x20);
        u2 = _mm256_permute2f128_ps(s2, s6, 0x20);
        u3 = _mm256_permute2f128_ps(s3, s7, 0x20);
        u4 = _mm256_permute2f128_ps(s0, s4, 0x31);
        u5 = _mm256_permute2f128_ps(s1, s5, 0x31);
        u6 = _mm256_permute2f128_ps(s2, s6, 0x31);
        u7 = _mm256_permute2f128_ps(s3, s7, 0x31);
    }
    const __m256 w0 = kStage == IdctStage::C ? u0 + _mm256_set1_ps(kCentreAndHalf) : u0;
    const Avx2Eight out = Idct8Avx2<kNarrow ? 3 : 7>(w0, u1, u2, u3, u4, u5, u6, u7);

    // Packing works within each 128-bit half: the low half carries rows 0-3, the high
    // half rows 4-7, each laid out as the SSE2 pass lays out its four.
    const __m256i x01 = _mm256_packs_epi32(StageAvx2<kStage>(out.v0), StageAvx2<kStage>(out.v1));
    const __m256i x23 = _mm256_packs_epi32(StageAvx2<kStage>(out.v2), StageAvx2<kStage>(out.v3));
    const __m256i x45 = _mm256_packs_epi32(StageAvx2<kStage>(out.v4), StageAvx2<kStage>(out.v5));
    const __m256i x67 = _mm256_packs_epi32(StageAvx2<kStage>(out.v6), StageAvx2<kStage>(out.v7));
    const __m256i a = SamplesAvx2<kStage>(x01, x23);
    const __m256i b = SamplesAvx2<kStage>(x45, x67);
    const __m256i c = _mm256_unpacklo_epi8(a, b), d = _mm256_unpackhi_epi8(a, b);
    const __m256i e = _mm256_unpacklo_epi8(c, d), f = _mm256_unpackhi_epi8(c, d);
    const __m256i lanes01 = _mm256_unpacklo_epi8(e, f); // rows 0, 1 | rows 4, 5
    const __m256i lanes23 = _mm256_unpackhi_epi8(e, f); // rows 2, 3 | rows 6, 7
    JSAMPLE* const* targets = queue.targets;
    if (count == 8) {
        const __m128i low01 = _mm256_castsi256_si128(lanes01), high01 = _mm256_extracti128_si256(lanes01, 1);
        const __m128i low23 = _mm256_castsi256_si128(lanes23), high23 = _mm256_extracti128_si256(lanes23, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(targets[0]), low01);
        _mm_storeh_pd(reinterpret_cast<double*>(targets[1]), _mm_castsi128_pd(low01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(targets[2]), low23);
        _mm_storeh_pd(reinterpret_cast<double*>(targets[3]), _mm_castsi128_pd(low23));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(targets[4]), high01);
        _mm_storeh_pd(reinterpret_cast<double*>(targets[5]), _mm_castsi128_pd(high01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(targets[6]), high23);
        _mm_storeh_pd(reinterpret_cast<double*>(targets[7]), _mm_castsi128_pd(high23));
        return;
    }
    alignas(32) JSAMPLE samples[8][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(samples[0]), _mm256_permute2x128_si256(lanes01, lanes23, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(samples[4]), _mm256_permute2x128_si256(lanes01, lanes23, 0x31));
    for (int k = 0; k < count; ++k)
        std::memcpy(targets[k], samples[k], 8);
}

template <IdctStage kStage, bool kNarrow>
[[TOLVANE_AVX2, gnu::always_inline]] inline void EnqueueAvx2(
    RowQueue& queue, const float* row, JSAMPLE* target) noexcept
{
    _mm256_store_ps(queue.rows[queue.count], _mm256_load_ps(row));
    queue.targets[queue.count] = target;
    if (++queue.count == 8) {
        RowPassAvx2<kStage, kNarrow>(queue, 8);
        queue.count = 0;
    }
}

template <IdctStage kStage> [[TOLVANE_AVX2]] void FlushAvx2(RowQueue& wide, RowQueue& narrow) noexcept
{
    if (wide.count > 0)
        RowPassAvx2<kStage, false>(wide, wide.count);
    if (narrow.count > 0)
        RowPassAvx2<kStage, true>(narrow, narrow.count);
    wide.count = 0;
    narrow.count = 0;
}

// The rows of one block that rowMask names, into rows[r] + column: the column pass
// without the coefficient rows that are all zero, the row pass of blocks without terms
// in the right half queued apart and done on half the inputs.
template <IdctStage kStage>
[[TOLVANE_AVX2, gnu::always_inline]] inline void TransformAvx2(const JCOEF* coef, const float* multipliers, float* ws,
    RowQueue& wide, RowQueue& narrow, JSAMPARRAY rows, JDIMENSION column, unsigned rowMask) noexcept
{
    const __m256i r01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef));
    const __m256i r23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16));
    const __m256i r45 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 32));
    const __m256i r67 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 48));
    const __m256i high = _mm256_or_si256(r45, r67);
    const __m256i ac = _mm256_or_si256(_mm256_or_si256(r23, high),
        _mm256_and_si256(r01, _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0)));
    if (_mm256_testz_si256(ac, ac)) {
        const JSAMPLE sample = DcSample<kStage>(static_cast<float>(coef[0]) * multipliers[0]);
        const std::uint64_t eight = 0x0101010101010101ull * sample;
        for (unsigned mask = rowMask; mask != 0; mask &= mask - 1)
            std::memcpy(rows[__builtin_ctz(mask)] + column, &eight, 8);
        return;
    }
    if (!_mm256_testz_si256(high, high))
        ColumnPassAvx2<7>(coef, multipliers, ws);
    else
        ColumnPassAvx2<3>(coef, multipliers, ws);

    const __m256i any = _mm256_or_si256(_mm256_or_si256(r01, r23), high);
    const __m128i columns = _mm_or_si128(_mm256_castsi256_si128(any), _mm256_extracti128_si256(any, 1));
    if (_mm_testz_si128(columns, _mm_set_epi64x(-1, 0))) {
        for (unsigned mask = rowMask; mask != 0; mask &= mask - 1) {
            const int r = __builtin_ctz(mask);
            EnqueueAvx2<kStage, true>(narrow, ws + 8 * r, rows[r] + column);
        }
    } else {
        for (unsigned mask = rowMask; mask != 0; mask &= mask - 1) {
            const int r = __builtin_ctz(mask);
            EnqueueAvx2<kStage, false>(wide, ws + 8 * r, rows[r] + column);
        }
    }
}

#undef TOLVANE_AVX2

// The rows of one block that rowMask names, into rows[r] + column.
template <IdctStage kStage>
[[gnu::always_inline]] inline void Transform(const JCOEF* coef, const float* multipliers, float* ws, RowQueue& queue,
    JSAMPARRAY rows, JDIMENSION column, unsigned rowMask) noexcept
{
    if (DcOnly(coef)) {
        const JSAMPLE sample = DcSample<kStage>(static_cast<float>(coef[0]) * multipliers[0]);
        const std::uint64_t eight = 0x0101010101010101ull * sample;
        for (unsigned mask = rowMask; mask != 0; mask &= mask - 1)
            std::memcpy(rows[__builtin_ctz(mask)] + column, &eight, 8);
        return;
    }
    ColumnPass(coef, multipliers, ws);
    for (unsigned mask = rowMask; mask != 0; mask &= mask - 1) {
        const int r = __builtin_ctz(mask);
        Enqueue<kStage>(queue, ws + 8 * r, rows[r] + column);
    }
}

// The read rows of one block, four lanes wide.
template <IdctStage kStage> struct Sse2Kernel {
    static void Block(PrunedIdct::State& state, const JCOEF* coef, const float* multipliers, JSAMPARRAY rows,
        JDIMENSION column, unsigned rowMask) noexcept
    {
        Transform<kStage>(coef, multipliers, state.workspace, state.queue, rows, column, rowMask);
    }
    static void Flush(PrunedIdct::State& state) noexcept { FlushQueue<kStage>(state.queue); }
};

// Eight lanes wide.
template <IdctStage kStage> struct Avx2Kernel {
    [[gnu::target("avx2")]] static void Block(PrunedIdct::State& state, const JCOEF* coef,
        const float* multipliers, JSAMPARRAY rows, JDIMENSION column, unsigned rowMask) noexcept
    {
        TransformAvx2<kStage>(coef, multipliers, state.workspace, state.queue, state.narrow, rows, column, rowMask);
    }
    [[gnu::target("avx2")]] static void Flush(PrunedIdct::State& state) noexcept
    {
        FlushAvx2<kStage>(state.queue, state.narrow);
    }
};

// libjpeg's single-pass row method (decompress_onepass) with the pruned IDCT: the same
// entropy decoding into a zeroed MCU and the same bookkeeping, but the inverse DCT only
// of blocks holding read samples, called directly instead of through a pointer per
// block. The raw route never crops, so every MCU column is output.
template <typename Kernel>
[[gnu::always_inline]] inline int DecompressRowBody(j_decompress_ptr info, JSAMPIMAGE output) noexcept
{
    PrunedIdct::State* const installed = current;
    if (installed == nullptr || installed->info != info) [[unlikely]]
        return libjpegDecompress.load(std::memory_order_relaxed)(info, output);
    PrunedIdct::State& state = *installed;

    // What this iMCU row reads of each component, taken out of libjpeg's structures once:
    // the decoder's calls may change any of them as far as the compiler knows.
    struct ScanComponent {
        const std::uint8_t* mcuColumnRead;
        const float* multipliers;
        JSAMPARRAY rows;
        int blocks;
        int width;
        int height;
        std::uint8_t rowMask[MAX_SAMP_FACTOR];
    } scan[MAX_COMPS_IN_SCAN];
    const int components = info->comps_in_scan;
    const bool lastRow = info->input_iMCU_row == info->total_iMCU_rows - 1;
    bool anyRead = false;
    for (int k = 0; k < components; ++k) {
        const jpeg_component_info& component = *info->cur_comp_info[k];
        ComponentState& c = state.components[static_cast<std::size_t>(component.component_index)];
        ScanComponent& to = scan[k];
        to.mcuColumnRead = c.mcuColumnRead.data();
        to.multipliers = c.multipliers;
        to.rows = output[component.component_index];
        to.blocks = component.MCU_blocks;
        to.width = component.MCU_width;
        to.height = component.MCU_height;
        for (int y = 0; y < to.height; ++y) {
            const std::size_t blockRow = static_cast<std::size_t>(info->input_iMCU_row) *
                    static_cast<std::size_t>(to.height) + static_cast<std::size_t>(y);
            // Block rows below the picture (padding) are not output.
            const bool inPicture = !lastRow || y < component.last_row_height;
            to.rowMask[y] = inPicture && blockRow < c.blockRowMask.size() ? c.blockRowMask[blockRow] : 0;
            anyRead = anyRead || to.rowMask[y] != 0;
        }
    }
    const DecodeMcuMethod decodeMcu = ReadHead<EntropyDecoderHead>(info->entropy).decodeMcu;
    const JDIMENSION columns = info->MCUs_per_row;
    const std::size_t mcuBytes = static_cast<std::size_t>(info->blocks_in_MCU) * sizeof(JBLOCK);
    for (JDIMENSION mcu = state.resumeColumn; mcu < columns; ++mcu) {
        // The entropy decoder writes only the non-zero coefficients.
        std::memset(state.mcu, 0, mcuBytes);
        if (!decodeMcu(info, state.mcuBlocks)) {
            state.resumeColumn = mcu;
            return JPEG_SUSPENDED;
        }
        if (!anyRead)
            continue;
        const JBLOCK* blocks = state.mcu;
        for (int k = 0; k < components; blocks += scan[k].blocks, ++k) {
            const ScanComponent& c = scan[k];
            const unsigned read = c.mcuColumnRead[mcu];
            if (read == 0)
                continue;
            for (int y = 0; y < c.height; ++y) {
                if (c.rowMask[y] == 0)
                    continue;
                for (unsigned bits = read; bits != 0; bits &= bits - 1) {
                    const int x = __builtin_ctz(bits);
                    const auto column = (mcu * static_cast<JDIMENSION>(c.width) + static_cast<JDIMENSION>(x)) * DCTSIZE;
                    Kernel::Block(
                        state, blocks[y * c.width + x], c.multipliers, c.rows + y * DCTSIZE, column, c.rowMask[y]);
                }
            }
        }
    }
    state.resumeColumn = 0;
    Kernel::Flush(state);
    ++info->output_iMCU_row;
    if (++info->input_iMCU_row < info->total_iMCU_rows)
        return JPEG_ROW_COMPLETED;
    ReadHead<InputControllerHead>(info->inputctl).finishInputPass(info);
    return JPEG_SCAN_COMPLETED;
}

template <IdctStage kStage> int DecompressRowSse2(j_decompress_ptr info, JSAMPIMAGE output)
{
    return DecompressRowBody<Sse2Kernel<kStage>>(info, output);
}

template <IdctStage kStage> [[gnu::target("avx2")]] int DecompressRowAvx2(j_decompress_ptr info, JSAMPIMAGE output)
{
    return DecompressRowBody<Avx2Kernel<kStage>>(info, output);
}

template <IdctStage kStage>
[[gnu::target("avx2")]] void TransformBlockAvx2(
    const JCOEF* coef, const float* multipliers, float* ws, RowQueue& queue, RowQueue& narrow, JSAMPARRAY rows) noexcept
{
    TransformAvx2<kStage>(coef, multipliers, ws, queue, narrow, rows, 0, 0xFF);
    FlushAvx2<kStage>(queue, narrow);
}

// The whole block as the emulation of kStage makes it, from libjpeg's multipliers.
template <IdctStage kStage>
void EmulateBlock(const JCOEF* coef, const float* table, JSAMPLE (*out)[8], bool avx2) noexcept
{
    alignas(32) float multipliers[64];
    for (int i = 0; i < 64; ++i)
        multipliers[i] = kStage == IdctStage::C ? table[i] * 0.125f : table[i];
    alignas(32) float ws[64];
    RowQueue queue;
    RowQueue narrow;
    JSAMPROW rows[8];
    for (int r = 0; r < 8; ++r)
        rows[r] = out[r];
    if (avx2) {
        TransformBlockAvx2<kStage>(coef, multipliers, ws, queue, narrow, rows);
    } else {
        Transform<kStage>(coef, multipliers, ws, queue, rows, 0, 0xFF);
        FlushQueue<kStage>(queue);
    }
}

// Where libjpeg's code is mapped: the executable segments of the object that holds
// jpeg_read_raw_data.
struct CodeRanges {
    std::uintptr_t anchor = 0;
    int count = 0;
    std::uintptr_t begin[8] {};
    std::uintptr_t end[8] {};
};

extern "C" int FindLibjpegCode(dl_phdr_info* object, std::size_t, void* data)
{
    auto* ranges = static_cast<CodeRanges*>(data);
    bool holdsAnchor = false;
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && ranges->anchor >= begin && ranges->anchor < begin + segment.p_memsz)
            holdsAnchor = true;
    }
    if (!holdsAnchor)
        return 0;
    for (int i = 0; i < object->dlpi_phnum && ranges->count < 8; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            ranges->begin[ranges->count] = object->dlpi_addr + segment.p_vaddr;
            ranges->end[ranges->count] = ranges->begin[ranges->count] + segment.p_memsz;
            ++ranges->count;
        }
    }
    return 1;
}

const CodeRanges& LibjpegCode()
{
    static const CodeRanges ranges = [] {
        CodeRanges found;
        found.anchor = reinterpret_cast<std::uintptr_t>(&jpeg_read_raw_data);
        dl_iterate_phdr(FindLibjpegCode, &found);
        return found;
    }();
    return ranges;
}

template <typename Function> bool InLibjpegCode(Function function)
{
    const auto address = reinterpret_cast<std::uintptr_t>(function);
    const CodeRanges& code = LibjpegCode();
    for (int i = 0; i < code.count; ++i) {
        if (address >= code.begin[i] && address < code.end[i])
            return true;
    }
    return false;
}

InverseDctMethod Exported(const char* name)
{
    void* symbol = dlsym(RTLD_DEFAULT, name);
    InverseDctMethod method = nullptr;
    static_assert(sizeof(method) == sizeof(symbol));
    std::memcpy(&method, &symbol, sizeof(method));
    return method;
}

// A small deterministic generator: the calibration is the same in every run.
struct Random {
    std::uint32_t state = 0x9E3779B9u;
    std::uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int Between(int low, int high)
    {
        return low + static_cast<int>(Next() % static_cast<std::uint32_t>(high - low + 1));
    }
};

#endif // TOLVANE_PRUNED_IDCT

} // namespace

bool PrunedIdctBuilt()
{
    return TOLVANE_PRUNED_IDCT && IdctVersionVerified(LIBJPEG_TURBO_VERSION_NUMBER);
}

IdctRoute LastIdctRoute()
{
    return lastRoute;
}

bool IdctAvx2Available()
{
#if TOLVANE_PRUNED_IDCT
    return Avx2Available();
#else
    return false;
#endif
}

void AllowIdctAvx2(bool allowed)
{
#if TOLVANE_PRUNED_IDCT
    avx2Allowed.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}

#if TOLVANE_PRUNED_IDCT

namespace {

IdctStage Calibrate(j_decompress_ptr info, const jpeg_component_info& component, InverseDctMethod method, bool avx2)
{
    if (method == nullptr || component.dct_table == nullptr)
        return IdctStage::None;
    bool sse2 = true;
    bool c = true;
    auto compare = [&](const jpeg_component_info& probe, const float* table, const JBLOCK& block) {
        // Room for the largest block any libjpeg IDCT writes, should the method not be
        // the 8 × 8 one after all.
        alignas(16) JSAMPLE written[16][32] {};
        JSAMPROW rows[16];
        for (int r = 0; r < 16; ++r)
            rows[r] = written[r];
        alignas(16) JBLOCK coefficients;
        std::memcpy(coefficients, block, sizeof(JBLOCK));
        method(info, const_cast<jpeg_component_info*>(&probe), coefficients, rows, 0);
        alignas(16) JSAMPLE bySse2[8][8];
        alignas(16) JSAMPLE byC[8][8];
        EmulateBlock<IdctStage::Sse2>(block, table, bySse2, avx2);
        EmulateBlock<IdctStage::C>(block, table, byC, avx2);
        for (int r = 0; r < 8; ++r) {
            sse2 = sse2 && std::memcmp(written[r], bySse2[r], 8) == 0;
            c = c && std::memcmp(written[r], byC[r], 8) == 0;
        }
    };

    // Crafted blocks, with every multiplier 1. A DC term of 4 is the tie: the SSE2 stage
    // rounds 0.5 to even (128), the C stage adds 128.5 and truncates (129).
    alignas(16) float unit[128];
    std::fill(std::begin(unit), std::end(unit), 1.0f);
    jpeg_component_info crafted = component;
    crafted.dct_table = unit;
    const int dcTerms[] = {4, 12, -4, -12, 20, 0, 1000, -1000, 1100, -1100, 3000, -5000, 32767, -32768};
    for (const int dc : dcTerms) {
        JBLOCK block {};
        block[0] = static_cast<JCOEF>(dc);
        compare(crafted, unit, block);
    }
    for (int k = 1; k < 64; ++k) { // every butterfly path on its own
        JBLOCK block {};
        block[0] = 36;
        block[k] = static_cast<JCOEF>(k % 2 ? 37 * k : -29 * k);
        compare(crafted, unit, block);
    }

    // Random blocks with the photo's own multipliers: typical, sparse, wild, and dense
    // in a low-frequency corner, as the blocks whose zero rows and columns are left out.
    const float* table = static_cast<const float*>(component.dct_table);
    Random random;
    for (int n = 0; n < 64; ++n) {
        JBLOCK block {};
        switch (n % 4) {
        case 0:
            for (int k = 0; k < 64; ++k)
                block[k] = static_cast<JCOEF>(random.Next() % 3 == 0 ? random.Between(-24, 24) : 0);
            block[0] = static_cast<JCOEF>(random.Between(-1024, 1023));
            break;
        case 1:
            block[0] = static_cast<JCOEF>(random.Between(-1024, 1023));
            for (int k = 0; k < 6; ++k)
                block[random.Between(1, 63)] = static_cast<JCOEF>(random.Between(-600, 600));
            break;
        case 2:
            for (int k = 0; k < 64; ++k)
                block[k] = static_cast<JCOEF>(random.Between(-32768, 32767));
            break;
        default: {
            const int lastRow = random.Between(0, 3);
            const int lastColumn = random.Between(0, 7);
            for (int v = 0; v <= lastRow; ++v) {
                for (int u = 0; u <= lastColumn; ++u)
                    block[8 * v + u] = static_cast<JCOEF>(random.Between(-200, 200));
            }
            break;
        }
        }
        compare(component, table, block);
    }
    if (sse2 == c)
        return IdctStage::None;
    return sse2 ? IdctStage::Sse2 : IdctStage::C;
}

} // namespace

IdctStage CalibrateIdct(j_decompress_ptr info, const jpeg_component_info& component, InverseDctMethod method)
{
    return Calibrate(info, component, method, UseAvx2());
}

// The proof that info->idct points at libjpeg's IDCT controller, whose layout begins
// { start_pass; inverse_DCT[MAX_COMPONENTS]; }: its first word must be code of libjpeg
// (the controller's start_pass), and the next word per component the same pointer,
// again code of libjpeg, and none of the integer methods libjpeg exports. Only pointers
// are read, only as many as there are components; a different layout fails one of these
// long before a pointer would be called or written.
InverseDctMethod* IdctMethodSlots(j_decompress_ptr info)
{
    if (!PrunedIdctBuilt() || info == nullptr || info->idct == nullptr || info->num_components < 1 ||
        info->num_components > MAX_COMPONENTS)
        return nullptr;
    auto* head = reinterpret_cast<unsigned char*>(info->idct);
    if (reinterpret_cast<std::uintptr_t>(head) % alignof(void*) != 0)
        return nullptr;
    void (*startPass)(j_decompress_ptr) = nullptr;
    std::memcpy(&startPass, head, sizeof(startPass));
    if (!InLibjpegCode(startPass))
        return nullptr;
    auto* methods = reinterpret_cast<InverseDctMethod*>(head + sizeof(startPass));
    InverseDctMethod first = nullptr;
    std::memcpy(&first, methods, sizeof(first));
    if (!InLibjpegCode(first) || reinterpret_cast<std::uintptr_t>(first) == reinterpret_cast<std::uintptr_t>(startPass))
        return nullptr;
    for (const char* other : {"jpeg_idct_islow", "jpeg_idct_ifast", "jpeg_idct_4x4", "jpeg_idct_16x16"}) {
        if (first == Exported(other))
            return nullptr;
    }
    for (int ci = 1; ci < info->num_components; ++ci) {
        InverseDctMethod method = nullptr;
        std::memcpy(&method, methods + ci, sizeof(method));
        if (method != first)
            return nullptr;
    }
    return methods;
}

namespace {

template <typename Head> bool HeadAt(const void* at)
{
    return at != nullptr && reinterpret_cast<std::uintptr_t>(at) % alignof(Head) == 0;
}

template <typename... Functions> bool AllLibjpegCode(Functions... functions)
{
    return (InLibjpegCode(functions) && ...);
}

} // namespace

// The proof that info->coef is libjpeg's single-pass coefficient controller, laid out
// { start_input_pass; consume_data; start_output_pass; decompress_data; coef_arrays; }:
// four distinct pointers into libjpeg's code and no coefficient arrays (the multi-pass
// controller, for photos in several scans, has them). The entropy decoder and the input
// controller, whose decode_mcu and finish_input_pass the replacement calls, must begin
// with pointers into libjpeg's code too. The scan must be the one interleaved scan of
// all components, with nothing read yet.
DecompressMethod* DecompressMethodSlot(j_decompress_ptr info)
{
    if (!PrunedIdctBuilt() || info == nullptr || info->progressive_mode || !HeadAt<CoefControllerHead>(info->coef) ||
        !HeadAt<EntropyDecoderHead>(info->entropy) || !HeadAt<InputControllerHead>(info->inputctl))
        return nullptr;
    const auto coef = ReadHead<CoefControllerHead>(info->coef);
    if (coef.coefArrays != nullptr ||
        !AllLibjpegCode(coef.startInputPass, coef.consumeData, coef.startOutputPass, coef.decompressData))
        return nullptr;
    const std::uintptr_t methods[] = {reinterpret_cast<std::uintptr_t>(coef.startInputPass),
        reinterpret_cast<std::uintptr_t>(coef.consumeData), reinterpret_cast<std::uintptr_t>(coef.startOutputPass),
        reinterpret_cast<std::uintptr_t>(coef.decompressData)};
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        for (std::size_t j = i + 1; j < std::size(methods); ++j) {
            if (methods[i] == methods[j])
                return nullptr;
        }
    }
    const auto entropy = ReadHead<EntropyDecoderHead>(info->entropy);
    const auto input = ReadHead<InputControllerHead>(info->inputctl);
    if (!AllLibjpegCode(entropy.startPass, entropy.decodeMcu, input.consumeInput, input.resetInputController,
            input.startInputPass, input.finishInputPass) ||
        reinterpret_cast<std::uintptr_t>(entropy.startPass) == reinterpret_cast<std::uintptr_t>(entropy.decodeMcu))
        return nullptr;

    if (info->comps_in_scan != info->num_components || info->comps_in_scan < 1 ||
        info->comps_in_scan > MAX_COMPS_IN_SCAN || info->blocks_in_MCU < 1 ||
        info->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU || info->MCUs_per_row < 1 || info->total_iMCU_rows < 1 ||
        info->input_iMCU_row != 0 || info->output_iMCU_row != 0)
        return nullptr;
    int blocks = 0;
    for (int ci = 0; ci < info->comps_in_scan; ++ci) {
        const jpeg_component_info* component = info->cur_comp_info[ci];
        if (component == nullptr || component->component_index < 0 ||
            component->component_index >= info->num_components || component->MCU_width < 1 ||
            component->MCU_width > MAX_SAMP_FACTOR || component->MCU_height < 1 ||
            component->MCU_height > MAX_SAMP_FACTOR ||
            component->MCU_blocks != component->MCU_width * component->MCU_height ||
            component->last_col_width < 1 || component->last_col_width > component->MCU_width ||
            component->last_row_height < 1 || component->last_row_height > component->MCU_height)
            return nullptr;
        blocks += component->MCU_blocks;
    }
    if (blocks != info->blocks_in_MCU)
        return nullptr;
    return reinterpret_cast<DecompressMethod*>(reinterpret_cast<unsigned char*>(info->coef) +
                                               offsetof(CoefControllerHead, decompressData));
}

#else

DecompressMethod* DecompressMethodSlot(j_decompress_ptr)
{
    return nullptr;
}

IdctStage CalibrateIdct(j_decompress_ptr, const jpeg_component_info&, InverseDctMethod)
{
    return IdctStage::None;
}

InverseDctMethod* IdctMethodSlots(j_decompress_ptr)
{
    return nullptr;
}

#endif // TOLVANE_PRUNED_IDCT

PrunedIdct::PrunedIdct(const std::vector<IdctComponent>& components)
{
    try {
        auto state = std::make_unique<State>();
        state->componentCount = std::min(components.size(), std::size(state->components));
        for (std::size_t ci = 0; ci < state->componentCount; ++ci) {
            const IdctComponent& from = components[ci];
            ComponentState& to = state->components[ci];
            to.blockRowMask.assign((from.rowsRead.size() + 7) / 8, 0);
            for (std::size_t r = 0; r < from.rowsRead.size(); ++r) {
                if (from.rowsRead[r])
                    to.blockRowMask[r / 8] = static_cast<std::uint8_t>(to.blockRowMask[r / 8] | (1u << (r % 8)));
            }
            to.blockColumnRead.assign((from.columnsRead.size() + 7) / 8, 0);
            // MCU columns are never more than block columns; filled in once the scan is known.
            to.mcuColumnRead.assign(std::max<std::size_t>(to.blockColumnRead.size(), 1), 0);
            for (std::size_t x = 0; x < from.columnsRead.size(); ++x)
                to.blockColumnRead[x / 8] = static_cast<std::uint8_t>(to.blockColumnRead[x / 8] | from.columnsRead[x]);
        }
        for (int b = 0; b < D_MAX_BLOCKS_IN_MCU; ++b)
            state->mcuBlocks[b] = &state->mcu[b];
        state_ = state.release();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

PrunedIdct::~PrunedIdct()
{
    if (current == state_)
        current = nullptr;
    delete state_;
}

bool PrunedIdct::Install(jpeg_decompress_struct& info) noexcept
{
    lastRoute = IdctRoute::Libjpeg;
#if TOLVANE_PRUNED_IDCT
    State& state = *state_;
    if (!PrunedIdctBuilt() || !info.raw_data_out || info.progressive_mode || info.data_precision != 8 ||
        info.dct_method != JDCT_FLOAT || info.num_components < 1 ||
        static_cast<std::size_t>(info.num_components) != state.componentCount)
        return false;
    for (int ci = 0; ci < info.num_components; ++ci) {
        if (info.comp_info[ci].DCT_scaled_size != DCTSIZE || info.comp_info[ci].dct_table == nullptr)
            return false;
    }
    InverseDctMethod* methods = IdctMethodSlots(&info);
    DecompressMethod* slot = DecompressMethodSlot(&info);
    if (methods == nullptr || slot == nullptr)
        return false;
    InverseDctMethod method = methods[0];

    const bool avx2 = UseAvx2();
    IdctStage stage = IdctStage::None;
    for (int ci = 0; ci < info.num_components; ++ci) {
        const IdctStage found = Calibrate(&info, info.comp_info[ci], method, avx2);
        if (found == IdctStage::None || (ci > 0 && found != stage))
            return false;
        stage = found;
    }
    // libjpeg picks its C method (exported) or its SIMD one (not exported): the
    // calibration must agree with the pointer.
    const InverseDctMethod cMethod = Exported("jpeg_idct_float");
    if (cMethod == nullptr || (method == cMethod) != (stage == IdctStage::C))
        return false;

    for (int k = 0; k < info.comps_in_scan; ++k) {
        const jpeg_component_info& component = *info.cur_comp_info[k];
        ComponentState& c = state.components[static_cast<std::size_t>(component.component_index)];
        if (info.MCUs_per_row > c.mcuColumnRead.size())
            return false;
        for (JDIMENSION mcu = 0; mcu < info.MCUs_per_row; ++mcu) {
            // The last MCU column holds only the picture's blocks, not the padding beyond.
            const int useful = mcu + 1 < info.MCUs_per_row ? component.MCU_width : component.last_col_width;
            unsigned read = 0;
            for (int x = 0; x < useful; ++x) {
                const std::size_t column =
                    static_cast<std::size_t>(mcu) * static_cast<std::size_t>(component.MCU_width) +
                    static_cast<std::size_t>(x);
                if (column < c.blockColumnRead.size() && c.blockColumnRead[column])
                    read |= 1u << x;
            }
            c.mcuColumnRead[mcu] = static_cast<std::uint8_t>(read);
        }
    }
    for (int ci = 0; ci < info.num_components; ++ci) {
        const float* table = static_cast<const float*>(info.comp_info[ci].dct_table);
        float* multipliers = state.components[static_cast<std::size_t>(ci)].multipliers;
        for (int i = 0; i < 64; ++i)
            multipliers[i] = stage == IdctStage::C ? table[i] * 0.125f : table[i];
    }
    state.info = &info;
    state.queue.count = 0;
    state.narrow.count = 0;
    state.resumeColumn = 0;
    DecompressMethod own = nullptr;
    std::memcpy(&own, slot, sizeof(own));
    libjpegDecompress.store(own, std::memory_order_relaxed);
    current = state_;
    const DecompressMethod pruned = avx2
        ? (stage == IdctStage::Sse2 ? DecompressRowAvx2<IdctStage::Sse2> : DecompressRowAvx2<IdctStage::C>)
        : (stage == IdctStage::Sse2 ? DecompressRowSse2<IdctStage::Sse2> : DecompressRowSse2<IdctStage::C>);
    std::memcpy(slot, &pruned, sizeof(pruned));
    lastRoute = stage == IdctStage::Sse2 ? IdctRoute::PrunedSse2 : IdctRoute::PrunedC;
    return true;
#else
    (void)info;
    return false;
#endif
}

} // namespace tolvane::detail
