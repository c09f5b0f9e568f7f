#include "colour/IccProfile.h"

#include <cstring>

namespace tolvane {
namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kTagEntryBytes = 12;
constexpr std::uint32_t kMostTags = 100; // Little CMS reads no more
constexpr unsigned kMostChannels = 15;   // nor lookup tables of more channels

constexpr std::uint32_t Signature(const char (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

std::uint32_t Be32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::uint32_t Be16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 8 | bytes[at + 1];
}

void PutBe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

bool MultiProcess(std::uint32_t tag)
{
    for (const std::uint32_t kind : {Signature("D2B0"), Signature("B2D0")}) {
        if (tag >= kind && tag <= kind + 3) // D2B0 to D2B3, B2D0 to B2D3
            return true;
    }
    return false;
}

// a × b, or limit + 1 when that is more than limit: no claim can overflow.
std::uint64_t Times(std::uint64_t a, std::uint64_t b, std::uint64_t limit)
{
    return b != 0 && a > limit / b ? limit + 1 : a * b;
}

// Whether a lookup table's grid and curve tables fit in its tag. Tags of other types
// pass: Little CMS allocates no more than they hold.
bool TableFits(std::span<const std::uint8_t> tag)
{
    if (tag.size() < 4)
        return true;
    const std::uint32_t type = Be32(tag, 0);
    const bool lut8 = type == Signature("mft1");
    const bool lut16 = type == Signature("mft2");
    if (!lut8 && !lut16 && type != Signature("mAB ") && type != Signature("mBA "))
        return true;
    const std::uint64_t size = tag.size();
    if (size < 32)
        return false;
    const unsigned inputs = tag[8];
    const unsigned outputs = tag[9];
    if (inputs == 0 || inputs > kMostChannels || outputs == 0 || outputs > kMostChannels)
        return false;
    if (lut8 || lut16) {
        // Then the grid points, a 3 × 3 matrix, the input tables, the grid, the output tables.
        std::uint64_t grid = outputs;
        for (unsigned i = 0; i < inputs; ++i)
            grid = Times(grid, tag[10], size);
        if (lut8)
            return 48 + 256 * std::uint64_t{inputs + outputs} + grid <= size;
        if (size < 52)
            return false;
        const std::uint64_t tables = Be16(tag, 48) * std::uint64_t{inputs} + Be16(tag, 50) * std::uint64_t{outputs};
        return 52 + 2 * (tables + grid) <= size;
    }
    // lutAtoB, lutBtoA: offsets of B curves, matrix, M curves, grid, A curves; 0 for none.
    for (std::size_t at = 12; at <= 28; at += 4) {
        if (Be32(tag, at) >= size)
            return false;
    }
    const std::size_t at = Be32(tag, 24);
    if (at == 0)
        return true;
    if (at + 20 > size) // points per input (16 bytes), precision, padding
        return false;
    const unsigned precision = tag[at + 16];
    if (precision != 1 && precision != 2)
        return false;
    std::uint64_t grid = std::uint64_t{outputs} * precision;
    for (unsigned i = 0; i < inputs; ++i)
        grid = Times(grid, tag[at + i], size);
    return at + 20 + grid <= size;
}

} // namespace

std::optional<std::vector<std::uint8_t>> ProfileForLittleCms(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kHeaderBytes + 4 || bytes.size() > kMaxIccProfileBytes)
        return std::nullopt;
    const std::size_t size = Be32(bytes, 0);
    if (size < kHeaderBytes + 4 || size > bytes.size() || Be32(bytes, 36) != Signature("acsp"))
        return std::nullopt;
    const std::span<const std::uint8_t> profile = bytes.first(size);
    const std::uint32_t tags = Be32(profile, kHeaderBytes);
    if (tags > kMostTags || kHeaderBytes + 4 + kTagEntryBytes * tags > size)
        return std::nullopt;

    std::vector<std::uint8_t> copy(profile.begin(), profile.end());
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t entry = kHeaderBytes + 4 + kTagEntryBytes * i;
        const std::uint64_t offset = Be32(profile, entry + 4);
        const std::uint64_t length = Be32(profile, entry + 8);
        if (offset + length > size)
            return std::nullopt;
        if (MultiProcess(Be32(profile, entry)))
            continue;
        if (!TableFits(profile.subspan(offset, length)))
            return std::nullopt;
        std::memcpy(copy.data() + kHeaderBytes + 4 + kTagEntryBytes * kept, profile.data() + entry, kTagEntryBytes);
        ++kept;
    }
    PutBe32(copy, kHeaderBytes, kept);
    return copy;
}

} // namespace tolvane
