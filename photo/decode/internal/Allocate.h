// Buffers of the decoders, sized from what a photo claims: a failed allocation is the
// photo's memory failure, not the program's.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include "Errors.h"

#include <cstddef>
#include <new>
#include <vector>

namespace tolvane::detail {

template <typename T>
std::vector<T> Allocate(std::size_t count)
{
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

} // namespace tolvane::detail
