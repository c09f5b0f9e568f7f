// Where each pixel of the new picture comes from, and how a decoded row reaches it.
// Shared by the decoder's row paths; not part of the engine's interface.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include "decode/SizeRule.h"

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace tolvane::detail {

// Where each target pixel comes from in the stored picture. For orientations that
// swap the axes (5 to 8) a stored row feeds a target column, so "lines" are target
// rows or target columns, whichever a stored row feeds.
struct SamplingPlan {
    bool transposed = false;
    std::vector<int> rowOfLine;  // stored row sampled by target line k
    std::vector<int> colOfPixel; // stored column sampled by pixel j along a line
    std::vector<int> linesByRow; // target lines, ordered by the stored row they sample
};

SamplingPlan MakePlan(int storedWidth, int storedHeight, int orientation, PixelSize target);

// Inks: the four samples as decoded, for a colour transform to convert.
enum class PixelKind { Rgb, GrayIndex, Cmyk, InvertedCmyk, Inks };

// Writes the pixels of one decoded stored row into every target line that samples it.
// Plain loops over raw memory only: it runs inside the libjpeg guard.
struct RowScatter {
    const SamplingPlan* plan;
    const int* columns; // where pixel j along a line is in the row handed over
    PixelKind kind;
    const JSAMPLE* grayLevels; // colormap for GrayIndex
    std::uint8_t* out;
    int outWidth;
    int components;
    int outBytes; // per target pixel: 3, or 4 for Inks

    void Pixel(const JSAMPLE* source, std::uint8_t* target) const noexcept
    {
        switch (kind) {
        case PixelKind::Rgb:
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
            break;
        case PixelKind::Inks:
            std::memcpy(target, source, 4);
            break;
        case PixelKind::GrayIndex:
            target[0] = target[1] = target[2] = grayLevels[source[0]];
            break;
        case PixelKind::InvertedCmyk: // Adobe writes inverted inks: 255 means none
            target[0] = static_cast<std::uint8_t>((source[0] * source[3] + 127) / 255);
            target[1] = static_cast<std::uint8_t>((source[1] * source[3] + 127) / 255);
            target[2] = static_cast<std::uint8_t>((source[2] * source[3] + 127) / 255);
            break;
        case PixelKind::Cmyk:
            target[0] = static_cast<std::uint8_t>(((255 - source[0]) * (255 - source[3]) + 127) / 255);
            target[1] = static_cast<std::uint8_t>(((255 - source[1]) * (255 - source[3]) + 127) / 255);
            target[2] = static_cast<std::uint8_t>(((255 - source[2]) * (255 - source[3]) + 127) / 255);
            break;
        }
    }

    // Lines are target rows (the plan is not transposed): the row of the first of
    // lines [first, last) of linesByRow, and copying it into the others, which sample
    // the same stored row (enlarging repeats rows).
    std::uint8_t* Line(std::size_t first) const noexcept
    {
        return out + static_cast<std::size_t>(plan->linesByRow[first]) * Stride();
    }
    void Repeat(std::size_t first, std::size_t last) const noexcept
    {
        for (std::size_t k = first + 1; k < last; ++k)
            std::memcpy(Line(k), Line(first), Stride());
    }

    // lines [first, last) of linesByRow all sample this row.
    void Scatter(const JSAMPLE* row, std::size_t first, std::size_t last) const noexcept
    {
        const int pixels = static_cast<int>(plan->colOfPixel.size());
        if (!plan->transposed) {
            std::uint8_t* target = Line(first);
            for (int j = 0; j < pixels; ++j)
                Pixel(row + static_cast<std::size_t>(columns[j]) * components,
                      target + static_cast<std::size_t>(j) * outBytes);
            Repeat(first, last);
            return;
        }
        for (std::size_t k = first; k < last; ++k) {
            std::uint8_t* column = out + static_cast<std::size_t>(plan->linesByRow[k]) * outBytes;
            for (int j = 0; j < pixels; ++j)
                Pixel(row + static_cast<std::size_t>(columns[j]) * components,
                      column + static_cast<std::size_t>(j) * Stride());
        }
    }

    std::size_t Stride() const noexcept { return static_cast<std::size_t>(outWidth) * outBytes; }
};

} // namespace tolvane::detail
