// The arithmetic of the pruned inverse DCT: libjpeg-turbo's float IDCT, operation for
// operation, on four lanes (SSE2) or eight (AVX2).
//
// Every float operation here must be the single IEEE operation libjpeg-turbo performs,
// in its order: the sources that include this are built with -ffp-contract=off and
// without fast-math (photo/CMakeLists.txt). Lanes of a vector doing the same operations
// give the same results, so the vector shapes may differ from libjpeg's while the
// samples stay bit for bit the same. The upstream lines named are libjpeg-turbo
// 2.1.5's (LibjpegVersions.h); docs/pruned-idct.md says how to check a new release.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include "decode/internal/PrunedIdct.h"

// It tells libjpeg's own code apart by the loaded ELF objects; on Windows libjpeg's
// IDCT stays in charge.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define TOLVANE_PRUNED_IDCT 1
#else
#define TOLVANE_PRUNED_IDCT 0
#endif

namespace tolvane::detail::idct {

// Rows whose column pass is done, waiting for more to fill the lanes of a row pass
// (four with SSE2, eight with AVX2).
struct RowQueue {
    alignas(32) float rows[8][8]{};
    JSAMPLE* targets[8]{};
    int count = 0;
};

} // namespace tolvane::detail::idct

#if TOLVANE_PRUNED_IDCT

#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

namespace tolvane::detail::idct {

// GCC's vectors of four and eight floats: the same operators on either width, so the
// transform below is written once. (The intrinsics' __m128 and __m256 convert to them.)
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));

// libjpeg-turbo's constants (jidctflt.c 137, 157-161; jidctflt-sse2.asm 43-46). Its C
// and SSE2 code spell them to different precision; both round to the same floats.
constexpr float k1414 = 1.414213562f;
constexpr float k1847 = 1.847759065f;
constexpr float k1082 = 1.082392200f;
constexpr float k2613 = 2.613125930f;
static_assert(k1414 == static_cast<float>(1.414213562373095048801689));
static_assert(k1847 == static_cast<float>(1.847759065022573512256366));
static_assert(k1082 == static_cast<float>(1.082392200292393968799446));
static_assert(k2613 == static_cast<float>(2.613125929752753055713286));

// The SSE2 stage adds this and reads value / 8, rounded half to even, from the low
// mantissa bits: (float)(0x00C00000 << 3) (jidctflt-sse2.asm 47).
constexpr float kRoundMagic = 100663296.0f;
// The C stage adds the centre and a half before truncating (jidctflt.c 195).
constexpr float kCentreAndHalf = static_cast<float>(CENTERJSAMPLE) + 0.5f;

template <typename V>
struct Eight {
    V v[8];
};

// The constants as vectors of the width at hand.
template <typename V>
struct Constants {
    V c1414, c1847, c1082, c2613;
};

// libjpeg's eight-point float transform, lane by lane: the column pass of jidctflt.c
// 126-174 and jidctflt-sse2.asm 150-252, the row pass of jidctflt.c 192-223 and
// jidctflt-sse2.asm 332-396 (whose tmp12 = z5 + z10 * -2.613 is the same float as
// z5 - z10 * 2.613). out.v[k] is output k. With kLast 3, the inputs 4 to 7 are zero
// in every lane and their terms are left out rather than added: x + 0 and x - 0 are x,
// and 0 - x is -x, up to the sign of a zero, which no later operation can turn into a
// difference (finite values only, and both output stages map -0 as +0).
template <int kLast, typename V>
[[gnu::always_inline]] inline void Transform8(const Eight<V>& in, const Constants<V>& c, Eight<V>& out) noexcept
{
    static_assert(kLast == 3 || kLast == 7);
    V e0, e1, e2, e3, o7, o11, o10, o12;
    if constexpr (kLast == 3) {
        const V t12 = in.v[2] * c.c1414 - in.v[2];
        e0 = in.v[0] + in.v[2];
        e3 = in.v[0] - in.v[2];
        e1 = in.v[0] + t12;
        e2 = in.v[0] - t12;
        o7 = in.v[1] + in.v[3];
        o11 = (in.v[1] - in.v[3]) * c.c1414;
        const V z5 = (in.v[1] - in.v[3]) * c.c1847;
        o10 = z5 - in.v[1] * c.c1082;
        o12 = z5 + in.v[3] * c.c2613;
    } else {
        const V t10 = in.v[0] + in.v[4], t11 = in.v[0] - in.v[4], t13 = in.v[2] + in.v[6];
        const V t12 = (in.v[2] - in.v[6]) * c.c1414 - t13;
        e0 = t10 + t13;
        e3 = t10 - t13;
        e1 = t11 + t12;
        e2 = t11 - t12;
        const V z13 = in.v[5] + in.v[3], z10 = in.v[5] - in.v[3], z11 = in.v[1] + in.v[7], z12 = in.v[1] - in.v[7];
        o7 = z11 + z13;
        o11 = (z11 - z13) * c.c1414;
        const V z5 = (z10 + z12) * c.c1847;
        o10 = z5 - z12 * c.c1082;
        o12 = z5 - z10 * c.c2613;
    }
    const V o6 = o12 - o7, o5 = o11 - o6, o4 = o10 - o5;
    out = {{e0 + o7, e1 + o6, e2 + o5, e3 + o4, e3 - o4, e2 - o5, e1 - o6, e0 - o7}};
}

// ---- Four lanes (SSE2) ----

inline Constants<Lanes4> Constants4() noexcept
{
    return {_mm_set1_ps(k1414), _mm_set1_ps(k1847), _mm_set1_ps(k1082), _mm_set1_ps(k2613)};
}

// The column pass over all eight columns, four per vector; ws[y * 8 + u] is output row
// y at horizontal frequency u. Dequantizes as jidctflt.c 128-149 (the C stage has its
// multipliers pre-scaled by 1/8 there, which scales every result exactly by 1/8, a
// power of two) and jidctflt-sse2.asm 152-173.
inline void ColumnPass(const JCOEF* coef, const float* multipliers, float* ws) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const Constants<Lanes4> c = Constants4();
    for (int g = 0; g < 8; g += 4) {
        const JCOEF* in = coef + g;
        const float* q = multipliers + g;
        float* out = ws + g;
        auto row = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * k)); };
        auto dequantize = [&](int k) -> Lanes4 {
            const __m128i x = row(k);
            return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)), _mm_load_ps(q + 8 * k));
        };
        // Only the high frequencies are often without AC terms (blocks with none at
        // all are handled before): then every row is the DC term, as the shortcut of
        // jidctflt.c 103-124 and jidctflt-sse2.asm 96-147 makes it.
        const __m128i ac = g == 0
                               ? _mm_set1_epi16(1)
                               : _mm_or_si128(_mm_or_si128(_mm_or_si128(row(1), row(2)), _mm_or_si128(row(3), row(4))),
                                              _mm_or_si128(_mm_or_si128(row(5), row(6)), row(7)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, zero)) == 0xFFFF) {
            const Lanes4 dc = dequantize(0);
            for (int y = 0; y < 8; ++y)
                _mm_store_ps(out + 8 * y, dc);
            continue;
        }
        const Eight<Lanes4> terms{{dequantize(0), dequantize(1), dequantize(2), dequantize(3), dequantize(4),
                                   dequantize(5), dequantize(6), dequantize(7)}};
        Eight<Lanes4> rows;
        Transform8<7>(terms, c, rows);
        for (int y = 0; y < 8; ++y)
            _mm_store_ps(out + 8 * y, rows.v[y]);
    }
}

// The output stage of four lanes of one column: 16-bit results in 32-bit lanes.
template <IdctStage kStage>
__m128i Stage(__m128 value) noexcept
{
    if constexpr (kStage == IdctStage::SaturatingPack) {
        // jidctflt-sse2.asm 398-439: the low 16 bits of the biased float's pattern, as a
        // signed 16-bit value.
        const __m128i bits = _mm_castps_si128(_mm_add_ps(value, _mm_set1_ps(kRoundMagic)));
        return _mm_srai_epi32(_mm_slli_epi32(bits, 16), 16);
    } else {
        // jidctflt.c 227-234: truncation (0x80000000 when out of range, as the C code's
        // conversion gives on x86), then the index libjpeg masks into its range table.
        return _mm_and_si128(_mm_cvttps_epi32(value), _mm_set1_epi32(1023));
    }
}

// Two columns' 16-bit results to eight samples, as the stage maps them.
template <IdctStage kStage>
__m128i Samples(__m128i low, __m128i high) noexcept
{
    if constexpr (kStage == IdctStage::SaturatingPack) {
        // jidctflt-sse2.asm 441-446: saturated to signed bytes, then centred; the byte
        // add wraps as libjpeg's does.
        return _mm_add_epi8(_mm_packs_epi16(low, high), _mm_set1_epi8(static_cast<char>(0x80)));
    } else {
        // libjpeg's range table (jdmaster.c prepare_range_limit_table): 0..255 as they
        // are, 256..639 to 255, 640..1023 to 0.
        auto table = [](__m128i x) {
            return _mm_and_si128(_mm_min_epi16(x, _mm_set1_epi16(255)), _mm_cmplt_epi16(x, _mm_set1_epi16(640)));
        };
        return _mm_packus_epi16(table(low), table(high));
    }
}

// The row pass for up to four rows at once, one per lane, and their eight samples
// each written to targets[k]. The C stage adds its centre and half first (jidctflt.c
// 195); the SSE2 stage has none to add.
template <IdctStage kStage>
void RowPass(const float (*rows)[8], JSAMPLE* const* targets, int count) noexcept
{
    __m128 u0 = _mm_load_ps(rows[0]), u1 = _mm_load_ps(rows[1]), u2 = _mm_load_ps(rows[2]), u3 = _mm_load_ps(rows[3]);
    __m128 u4 = _mm_load_ps(rows[0] + 4), u5 = _mm_load_ps(rows[1] + 4), u6 = _mm_load_ps(rows[2] + 4),
           u7 = _mm_load_ps(rows[3] + 4);
    _MM_TRANSPOSE4_PS(u0, u1, u2, u3);
    _MM_TRANSPOSE4_PS(u4, u5, u6, u7);
    const Lanes4 w0 = kStage == IdctStage::RangeTable ? u0 + _mm_set1_ps(kCentreAndHalf) : u0;
    Eight<Lanes4> out;
    Transform8<7>(Eight<Lanes4>{{w0, u1, u2, u3, u4, u5, u6, u7}}, Constants4(), out);

    const __m128i x01 = _mm_packs_epi32(Stage<kStage>(out.v[0]), Stage<kStage>(out.v[1]));
    const __m128i x23 = _mm_packs_epi32(Stage<kStage>(out.v[2]), Stage<kStage>(out.v[3]));
    const __m128i x45 = _mm_packs_epi32(Stage<kStage>(out.v[4]), Stage<kStage>(out.v[5]));
    const __m128i x67 = _mm_packs_epi32(Stage<kStage>(out.v[6]), Stage<kStage>(out.v[7]));
    // Byte i * 4 + k is column i of lane k; three interleaves make each lane's row.
    const __m128i a = Samples<kStage>(x01, x23);
    const __m128i b = Samples<kStage>(x45, x67);
    const __m128i c = _mm_unpacklo_epi8(a, b), d = _mm_unpackhi_epi8(a, b);
    const __m128i e = _mm_unpacklo_epi8(c, d), f = _mm_unpackhi_epi8(c, d);
    const __m128i lanes01 = _mm_unpacklo_epi8(e, f), lanes23 = _mm_unpackhi_epi8(e, f);
    const __m128i lanes[4] = {lanes01, _mm_unpackhi_epi64(lanes01, lanes01), lanes23,
                              _mm_unpackhi_epi64(lanes23, lanes23)};
    for (int k = 0; k < count; ++k)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(targets[k]), lanes[k]);
}

inline bool DcOnly(const JCOEF* coef) noexcept
{
    const __m128i* rows = reinterpret_cast<const __m128i*>(coef);
    __m128i any = _mm_and_si128(_mm_loadu_si128(rows), _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    for (int r = 1; r < 8; ++r)
        any = _mm_or_si128(any, _mm_loadu_si128(rows + r));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}

// The sample every position of a block without AC terms gets: both passes then only add
// and subtract zeros, so every output is the dequantized DC term (plus the C stage's bias).
template <IdctStage kStage>
JSAMPLE DcSample(float dc) noexcept
{
    const __m128 value = _mm_set1_ps(kStage == IdctStage::RangeTable ? dc + kCentreAndHalf : dc);
    const __m128i sixteen = _mm_packs_epi32(Stage<kStage>(value), Stage<kStage>(value));
    return static_cast<JSAMPLE>(_mm_cvtsi128_si32(Samples<kStage>(sixteen, sixteen)) & 0xFF);
}

template <IdctStage kStage>
void Enqueue(RowQueue& queue, const float* row, JSAMPLE* target) noexcept
{
    _mm_store_ps(queue.rows[queue.count], _mm_load_ps(row));
    _mm_store_ps(queue.rows[queue.count] + 4, _mm_load_ps(row + 4));
    queue.targets[queue.count] = target;
    if (++queue.count == 4) {
        RowPass<kStage>(queue.rows, queue.targets, 4);
        queue.count = 0;
    }
}

template <IdctStage kStage>
void FlushQueue(RowQueue& queue) noexcept
{
    if (queue.count > 0)
        RowPass<kStage>(queue.rows, queue.targets, queue.count);
    queue.count = 0;
}

// Every position of a block without AC terms, in the rows rowMask names.
inline void FillRows(JSAMPLE sample, JSAMPARRAY rows, JDIMENSION column, unsigned rowMask) noexcept
{
    const std::uint64_t eight = 0x0101010101010101ull * sample;
    for (unsigned mask = rowMask; mask != 0; mask &= mask - 1)
        std::memcpy(rows[__builtin_ctz(mask)] + column, &eight, 8);
}

// The rows of one block that rowMask names, into rows[r] + column.
template <IdctStage kStage>
[[gnu::always_inline]] inline void Transform(const JCOEF* coef, const float* multipliers, float* ws, RowQueue& queue,
                                             JSAMPARRAY rows, JDIMENSION column, unsigned rowMask) noexcept
{
    if (DcOnly(coef)) {
        FillRows(DcSample<kStage>(static_cast<float>(coef[0]) * multipliers[0]), rows, column, rowMask);
        return;
    }
    ColumnPass(coef, multipliers, ws);
    for (unsigned mask = rowMask; mask != 0; mask &= mask - 1) {
        const int r = __builtin_ctz(mask);
        Enqueue<kStage>(queue, ws + 8 * r, rows[r] + column);
    }
}

// ---- Eight lanes (AVX2) ----
//
// Only these functions are compiled for AVX2 (no FMA: the target does not include it,
// and the contraction is off), each inlined into its caller.
#define TOLVANE_AVX2 gnu::target("avx2")

[[TOLVANE_AVX2, gnu::always_inline]] inline Constants<Lanes8> Constants8() noexcept
{
    return {_mm256_set1_ps(k1414), _mm256_set1_ps(k1847), _mm256_set1_ps(k1082), _mm256_set1_ps(k2613)};
}

[[TOLVANE_AVX2, gnu::always_inline]] inline Lanes8 DequantizeAvx2(const JCOEF* coef, const float* multipliers,
                                                                  int k) noexcept
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * k));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(x)), _mm256_load_ps(multipliers + 8 * k));
}

// The column pass, all eight columns in one vector; with kLast 3, coefficient rows 4 to 7
// are all zero.
template <int kLast>
[[TOLVANE_AVX2, gnu::always_inline]] inline void ColumnPassAvx2(const JCOEF* coef, const float* multipliers,
                                                                float* ws) noexcept
{
    const Lanes8 zero = _mm256_setzero_ps();
    const Eight<Lanes8> terms{{DequantizeAvx2(coef, multipliers, 0), DequantizeAvx2(coef, multipliers, 1),
                               DequantizeAvx2(coef, multipliers, 2), DequantizeAvx2(coef, multipliers, 3),
                               kLast >= 7 ? DequantizeAvx2(coef, multipliers, 4) : zero,
                               kLast >= 7 ? DequantizeAvx2(coef, multipliers, 5) : zero,
                               kLast >= 7 ? DequantizeAvx2(coef, multipliers, 6) : zero,
                               kLast >= 7 ? DequantizeAvx2(coef, multipliers, 7) : zero}};
    Eight<Lanes8> rows;
    Transform8<kLast>(terms, Constants8(), rows);
    for (int y = 0; y < 8; ++y)
        _mm256_store_ps(ws + 8 * y, rows.v[y]);
}

template <IdctStage kStage>
[[TOLVANE_AVX2, gnu::always_inline]] inline __m256i StageAvx2(__m256 value) noexcept
{
    if constexpr (kStage == IdctStage::SaturatingPack) {
        const __m256i bits = _mm256_castps_si256(_mm256_add_ps(value, _mm256_set1_ps(kRoundMagic)));
        return _mm256_srai_epi32(_mm256_slli_epi32(bits, 16), 16);
    } else {
        return _mm256_and_si256(_mm256_cvttps_epi32(value), _mm256_set1_epi32(1023));
    }
}

template <IdctStage kStage>
[[TOLVANE_AVX2, gnu::always_inline]] inline __m256i SamplesAvx2(__m256i low, __m256i high) noexcept
{
    if constexpr (kStage == IdctStage::SaturatingPack) {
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
    const Lanes8 w0 = kStage == IdctStage::RangeTable ? u0 + _mm256_set1_ps(kCentreAndHalf) : u0;
    Eight<Lanes8> out;
    Transform8<kNarrow ? 3 : 7>(Eight<Lanes8>{{w0, u1, u2, u3, u4, u5, u6, u7}}, Constants8(), out);

    // Packing works within each 128-bit half: the low half carries rows 0-3, the high
    // half rows 4-7, each laid out as the SSE2 pass lays out its four.
    const __m256i x01 = _mm256_packs_epi32(StageAvx2<kStage>(out.v[0]), StageAvx2<kStage>(out.v[1]));
    const __m256i x23 = _mm256_packs_epi32(StageAvx2<kStage>(out.v[2]), StageAvx2<kStage>(out.v[3]));
    const __m256i x45 = _mm256_packs_epi32(StageAvx2<kStage>(out.v[4]), StageAvx2<kStage>(out.v[5]));
    const __m256i x67 = _mm256_packs_epi32(StageAvx2<kStage>(out.v[6]), StageAvx2<kStage>(out.v[7]));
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
[[TOLVANE_AVX2, gnu::always_inline]] inline void EnqueueAvx2(RowQueue& queue, const float* row,
                                                             JSAMPLE* target) noexcept
{
    _mm256_store_ps(queue.rows[queue.count], _mm256_load_ps(row));
    queue.targets[queue.count] = target;
    if (++queue.count == 8) {
        RowPassAvx2<kStage, kNarrow>(queue, 8);
        queue.count = 0;
    }
}

template <IdctStage kStage>
[[TOLVANE_AVX2]] void FlushAvx2(RowQueue& wide, RowQueue& narrow) noexcept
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
                                                               RowQueue& wide, RowQueue& narrow, JSAMPARRAY rows,
                                                               JDIMENSION column, unsigned rowMask) noexcept
{
    const __m256i r01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef));
    const __m256i r23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16));
    const __m256i r45 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 32));
    const __m256i r67 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 48));
    const __m256i high = _mm256_or_si256(r45, r67);
    const __m256i ac = _mm256_or_si256(
        _mm256_or_si256(r23, high),
        _mm256_and_si256(r01, _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0)));
    if (_mm256_testz_si256(ac, ac)) {
        FillRows(DcSample<kStage>(static_cast<float>(coef[0]) * multipliers[0]), rows, column, rowMask);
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

template <IdctStage kStage>
[[TOLVANE_AVX2]] inline void TransformBlockAvx2(const JCOEF* coef, const float* multipliers, float* ws, RowQueue& queue,
                                                RowQueue& narrow, JSAMPARRAY rows) noexcept
{
    TransformAvx2<kStage>(coef, multipliers, ws, queue, narrow, rows, 0, 0xFF);
    FlushAvx2<kStage>(queue, narrow);
}

#undef TOLVANE_AVX2

// libjpeg's multipliers as the emulation of kStage takes them: the C stage scales them
// by 1/8 as jidctflt.c 109 and 128-149 do; the SSE2 one divides in its rounding.
template <IdctStage kStage>
inline float Multiplier(float libjpeg) noexcept
{
    return kStage == IdctStage::RangeTable ? libjpeg * 0.125f : libjpeg;
}

// The whole block as the emulation of kStage makes it, from libjpeg's multipliers.
template <IdctStage kStage>
void EmulateBlock(const JCOEF* coef, const float* table, JSAMPLE (*out)[8], bool avx2) noexcept
{
    alignas(32) float multipliers[64];
    for (int i = 0; i < 64; ++i)
        multipliers[i] = Multiplier<kStage>(table[i]);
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

} // namespace tolvane::detail::idct

#endif // TOLVANE_PRUNED_IDCT
