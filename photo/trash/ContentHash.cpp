/*
 * Computes the 64-bit content hash that run records keep, so that a later tidy or undo can check
 * whether a file still holds the bytes recorded for it.
 */
#include "trash/Trash.h"

#include <bit>
#include <cstddef>

namespace tolvane::trash {
namespace {

// XXH64: fast, and fixed by its published definition, so a hash recorded by one
// version of the program is still understood by the next.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// Byte by byte, which compilers turn into one load on little-endian machines.
template <typename T>
T ReadLittle(const std::uint8_t* at)
{
    // Assembled from single bytes rather than loaded as one word, so the result is the same on
    // big-endian machines and the pointer needs no alignment.
    T value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i)
        value |= static_cast<T>(at[i]) << (8 * i);
    return value;
}

std::uint64_t Round(std::uint64_t accumulator, std::uint64_t input)
{
    return std::rotl(accumulator + input * kPrime2, 31) * kPrime1;
}

std::uint64_t Merge(std::uint64_t hash, std::uint64_t lane)
{
    return (hash ^ Round(0, lane)) * kPrime1 + kPrime4;
}

} // namespace

std::uint64_t ContentHash(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* at = bytes.data();
    const std::uint8_t* const end = at + bytes.size();
    std::uint64_t hash;
    // Inputs of 32 bytes or more go through four lanes, each taking one 8-byte word per 32-byte
    // stripe. A 45-byte input takes one stripe here, then one 8-byte word, one 4-byte word and one
    // single byte below.
    if (bytes.size() >= 32) {
        std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
        for (; end - at >= 32; at += 32) {
            for (int i = 0; i < 4; ++i)
                lanes[i] = Round(lanes[i], ReadLittle<std::uint64_t>(at + 8 * i));
        }
        hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
        for (const std::uint64_t lane : lanes)
            hash = Merge(hash, lane);
    } else {
        hash = kPrime5;
    }
    // The length takes part in every hash. For an empty span no loop runs, so only kPrime5 plus 0
    // reaches the final mixing.
    hash += bytes.size();
    for (; end - at >= 8; at += 8)
        hash = std::rotl(hash ^ Round(0, ReadLittle<std::uint64_t>(at)), 27) * kPrime1 + kPrime4;
    if (end - at >= 4) {
        hash = std::rotl(hash ^ (ReadLittle<std::uint32_t>(at) * kPrime1), 23) * kPrime2 + kPrime3;
        at += 4;
    }
    for (; at < end; ++at)
        hash = std::rotl(hash ^ (*at * kPrime5), 11) * kPrime1;
    // The final shifts and multiplications fold the high bits into the low ones before the value
    // is returned.
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}

} // namespace tolvane::trash
