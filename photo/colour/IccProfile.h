// What an embedded ICC profile claims, held against what it holds, before Little CMS
// sees it.
//
// Little CMS allocates what a lookup table's header announces before it reads the
// table, and evaluates segmented curves by searching their segments: a profile of a
// few hundred bytes can make it allocate and zero half a GiB, and a valid one of a few
// MiB can keep it busy for minutes. Photos carry profiles of any origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {

// An embedded ICC profile larger than this is ignored. Press and printer profiles run
// to a few MiB; a bigger one describes no photo's pixels and would cost its size in
// every photo that carries it, and again inside Little CMS.
inline constexpr std::size_t kMaxIccProfileBytes = std::size_t{8} << 20;

// The profile as Little CMS is to read it, or none when it claims more than it holds:
// a size beyond its bytes or kMaxIccProfileBytes, no profile signature, more tags than
// Little CMS reads, a tag outside the profile, or a lookup table (lut8, lut16, lutAtoB,
// lutBtoA) whose grid and tables need more bytes than its tag has. The copy's tag table
// leaves out the multi-process-element tags (D2Bx, B2Dx), so Little CMS uses the
// profile's other tables for the same intents.
std::optional<std::vector<std::uint8_t>> ProfileForLittleCms(std::span<const std::uint8_t> profile);

} // namespace tolvane
