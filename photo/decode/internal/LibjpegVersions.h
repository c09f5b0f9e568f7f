// The libjpeg-turbo releases whose code this decoder reproduces byte for byte, and what
// of it each part reproduces. Outside them, those parts step aside and libjpeg does its
// own work. docs/pruned-idct.md says how to check a new release.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

namespace tolvane::detail {

// The version of the libjpeg this is built against: LIBJPEG_TURBO_VERSION_NUMBER, or 0
// for a libjpeg that is not libjpeg-turbo.
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
inline constexpr long kLibjpegTurboVersion = LIBJPEG_TURBO_VERSION_NUMBER;
#else
inline constexpr long kLibjpegTurboVersion = 0;
#endif

// The raw route (RawRows.cpp): the fancy upsampling of jdsample.c and the YCbCr to RGB
// conversion of jdcolor.c, unchanged across 2.1.x.
inline constexpr long kRawRowsVerifiedFirst = 2001000; // 2.1.0
inline constexpr long kRawRowsVerifiedLast = 2001999;

// The pruned IDCT (PrunedIdct*.cpp): the float IDCT of jidctflt.c and
// simd/x86_64/jidctflt-sse2.asm, the single-pass row method of jdcoefct.c and the
// controller layouts of jpegint.h, read in 2.1.5.
inline constexpr long kIdctVerifiedFirst = 2001005; // 2.1.5
inline constexpr long kIdctVerifiedLast = 2001005;

constexpr bool RawRowsVersionVerified(long version)
{
    return version >= kRawRowsVerifiedFirst && version <= kRawRowsVerifiedLast;
}

constexpr bool IdctVersionVerified(long version)
{
    return version >= kIdctVerifiedFirst && version <= kIdctVerifiedLast;
}

} // namespace tolvane::detail
