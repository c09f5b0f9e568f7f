/*
 * Builds ICC colour profiles byte by byte for tests, with all values big-endian. WriteIcc lays
 * down the 128-byte header with a D50 illuminant, then a tag table of signature, offset and size.
 * Each tag's data follows on a 4-byte boundary, and the total size is patched into the first four
 * bytes last. The tag-data helpers produce XYZ, curve, parametric and text types; DisplayP3Icc
 * assembles a matrix-and-curves RGB profile from them, and CraftedProfiles lists degenerate or
 * oversized profiles built the same way.
 */
#include "TestIcc.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tolvane::test {
namespace {

void Put16(Bytes& out, unsigned value)
{
    // Writes the low 16 bits of value, high byte first; any higher bits are dropped.
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void Put32(Bytes& out, std::uint32_t value)
{
    Put16(out, value >> 16);
    Put16(out, value & 0xFFFF);
}

void PutSignature(Bytes& out, const char* signature)
{
    if (std::strlen(signature) != 4)
        throw std::invalid_argument(std::string("ICC signature of other than four characters: ") + signature);
    out.insert(out.end(), signature, signature + 4);
}

void PutFixed(Bytes& out, double value) // s15Fixed16Number
{
    // Rounds to the nearest 1/65536 and goes through int32 so negatives become two's complement:
    // -0.00105 gives lround(-68.8) = -69, written as FF FF FF BB.
    Put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value * 65536.0))));
}

void PutFloat(Bytes& out, float value)
{
    std::uint32_t bits = 0;
    // memcpy takes the float's bit pattern, which Put32 then writes high byte first.
    std::memcpy(&bits, &value, sizeof bits);
    Put32(out, bits);
}

void Patch32(Bytes& out, std::size_t at, std::uint32_t value)
{
    // Overwrites four bytes already reserved at `at`, high byte first; at + 4 must not exceed
    // out.size().
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

Bytes TypeHeader(const char* type)
{
    // Every ICC tag type starts with its four-character signature and four reserved bytes, 8 bytes
    // in all.
    Bytes data;
    PutSignature(data, type);
    Put32(data, 0); // reserved
    return data;
}

void Align(Bytes& out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// A segmented curve of identity segments, (1 · x + 0)^1 + 0 each.
Bytes SegmentedCurve(int segments)
{
    Bytes curve = TypeHeader("curf");
    // Segment count and a reserved field, then segments - 1 break points at i / segments: 3
    // segments give 1/3 and 2/3.
    Put16(curve, static_cast<unsigned>(segments));
    Put16(curve, 0);
    for (int i = 1; i < segments; ++i)
        PutFloat(curve, static_cast<float>(i) / static_cast<float>(segments));
    for (int i = 0; i < segments; ++i) {
        Bytes segment = TypeHeader("parf");
        Put16(segment, 0); // function 0: four parameters
        Put16(segment, 0);
        for (const float parameter : {1.0f, 1.0f, 0.0f, 0.0f})
            PutFloat(segment, parameter);
        curve.insert(curve.end(), segment.begin(), segment.end());
    }
    return curve;
}

// Elements (or curves) after a table of their offsets and sizes, counted from `base`.
void PutPositioned(Bytes& out, std::size_t base, const std::vector<Bytes>& parts)
{
    // Reserves a zeroed 8-byte offset-and-size pair per part, then fills each pair once the part's
    // aligned position is known; with base 0, offsets count from the start of out, which begins
    // with the element's own type header.
    const std::size_t table = out.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Put32(out, 0);
        Put32(out, 0);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Align(out);
        Patch32(out, table + 8 * i, static_cast<std::uint32_t>(out.size() - base));
        Patch32(out, table + 8 * i + 4, static_cast<std::uint32_t>(parts[i].size()));
        out.insert(out.end(), parts[i].begin(), parts[i].end());
    }
}

} // namespace

Bytes WriteIcc(const IccRecipe& recipe)
{
    Bytes profile;
    Put32(profile, 0); // the size, once known
    Put32(profile, 0);
    Put32(profile, recipe.version);
    PutSignature(profile, recipe.deviceClass);
    PutSignature(profile, recipe.space);
    PutSignature(profile, recipe.pcs);
    profile.resize(36, 0); // no date
    PutSignature(profile, "acsp");
    // The header stays zero up to the illuminant at 68, and after it up to 128.
    profile.resize(68, 0);
    PutFixed(profile, 0.9642); // D50
    PutFixed(profile, 1.0);
    PutFixed(profile, 0.8249);
    profile.resize(128, 0);

    // The tag count goes at 128, then one 12-byte entry per tag from 132, each with a zero offset
    // until its data is placed.
    Put32(profile, static_cast<std::uint32_t>(recipe.tags.size()));
    const std::size_t table = profile.size();
    for (const IccTag& tag : recipe.tags) {
        PutSignature(profile, tag.signature);
        Put32(profile, 0);
        Put32(profile, static_cast<std::uint32_t>(tag.data.size()));
    }
    for (std::size_t i = 0; i < recipe.tags.size(); ++i) {
        // A tag whose data equals an earlier tag's reuses that tag's offset instead of a second
        // copy, so in DisplayP3Icc gTRC and bTRC point at rTRC's data; the size field was already
        // written from identical data.
        std::size_t shared = i;
        for (std::size_t j = 0; j < i; ++j) {
            if (recipe.tags[j].data == recipe.tags[i].data) {
                shared = j;
                break;
            }
        }
        if (shared != i) {
            std::memcpy(&profile[table + 12 * i + 4], &profile[table + 12 * shared + 4], 4);
            continue;
        }
        Align(profile);
        // Offsets count from the start of the profile, so the size after aligning is where this
        // tag's data begins.
        Patch32(profile, table + 12 * i + 4, static_cast<std::uint32_t>(profile.size()));
        profile.insert(profile.end(), recipe.tags[i].data.begin(), recipe.tags[i].data.end());
    }
    Align(profile);
    Patch32(profile, 0, static_cast<std::uint32_t>(profile.size()));
    return profile;
}

Bytes XyzData(double x, double y, double z)
{
    Bytes data = TypeHeader("XYZ ");
    PutFixed(data, x);
    PutFixed(data, y);
    PutFixed(data, z);
    return data;
}

Bytes CurveData(const std::vector<std::uint16_t>& entries)
{
    Bytes data = TypeHeader("curv");
    Put32(data, static_cast<std::uint32_t>(entries.size()));
    // An empty list writes a count of 0; {0, 0} gives a two-point curve that is 0 throughout.
    for (const std::uint16_t entry : entries)
        Put16(data, entry);
    return data;
}

Bytes GammaData(double gamma)
{
    Bytes data = TypeHeader("para");
    // Function type 0, whose only parameter is the gamma.
    Put16(data, 0);
    Put16(data, 0);
    PutFixed(data, gamma);
    return data;
}

Bytes SrgbCurveData()
{
    Bytes data = TypeHeader("para");
    // Function type 3, with the five parameters written in the order g, a, b, c, d.
    Put16(data, 3);
    Put16(data, 0);
    for (const double parameter : {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045})
        PutFixed(data, parameter);
    return data;
}

Bytes TextData(const char* text)
{
    Bytes data = TypeHeader("text");
    // The terminating NUL is copied too.
    data.insert(data.end(), text, text + std::strlen(text) + 1);
    return data;
}

Bytes DisplayP3Icc(const Bytes& curve, bool zeroColorants, std::vector<IccTag> extra)
{
    // zeroColorants sets every colorant component to 0.
    const double k = zeroColorants ? 0 : 1;
    IccRecipe recipe;
    recipe.tags = {{"desc", TextData("Display P3")},
                   {"wtpt", XyzData(0.9642, 1.0, 0.8249)},
                   {"rXYZ", XyzData(k * 0.51512, k * 0.24120, k * -0.00105)},
                   {"gXYZ", XyzData(k * 0.29198, k * 0.69225, k * 0.04189)},
                   {"bXYZ", XyzData(k * 0.15710, k * 0.06657, k * 0.78407)},
                   {"rTRC", curve},
                   {"gTRC", curve},
                   {"bTRC", curve}};
    // Extra tags follow the eight standard ones; WriteIcc shares their data with an earlier tag
    // when the bytes are equal.
    for (IccTag& tag : extra)
        recipe.tags.push_back(std::move(tag));
    return WriteIcc(recipe);
}

Bytes ClutClaimingIcc()
{
    // lutAtoB: B curves, then the grid's header, then A curves; offsets from the tag.
    Bytes table = TypeHeader("mAB ");
    // Four inputs, three outputs and two reserved bytes, then five offsets in the order B curves,
    // matrix, M curves, grid, A curves; a zero offset marks the matrix and M curves as absent.
    table.push_back(4);
    table.push_back(3);
    Put16(table, 0);
    const std::uint32_t curves = 32;
    // Each empty curv is 12 bytes, so the B curves at 32 end at 68, where the grid begins; its 16
    // point counts plus the precision byte and three pad bytes put the A curves at 88.
    const std::uint32_t grid = curves + 3 * 12;
    const std::uint32_t inputCurves = grid + 20;
    for (const std::uint32_t offset : {curves, 0u, 0u, grid, inputCurves})
        Put32(table, offset);
    for (int c = 0; c < 3; ++c) {
        const Bytes identity = CurveData({});
        table.insert(table.end(), identity.begin(), identity.end());
    }
    // The grid-point bytes after the fourth are zero, since only four inputs are declared.
    const std::uint8_t points[16] = {255, 255, 255, 5};
    table.insert(table.end(), points, points + 16);
    table.push_back(2); // 16-bit nodes, none of which follow
    table.resize(table.size() + 3, 0);
    for (int c = 0; c < 4; ++c) {
        const Bytes identity = CurveData({});
        table.insert(table.end(), identity.begin(), identity.end());
    }
    IccRecipe recipe;
    recipe.deviceClass = "prtr";
    recipe.space = "CMYK";
    recipe.pcs = "Lab ";
    recipe.version = 0x04300000;
    recipe.tags = {{"desc", TextData("Press")}, {"wtpt", XyzData(0.9642, 1.0, 0.8249)}, {"A2B0", table}};
    return WriteIcc(recipe);
}

Bytes SegmentedCurvesIcc(int segments, int stages)
{
    std::vector<Bytes> elements;
    for (int s = 0; s < stages; ++s) {
        Bytes element = TypeHeader("cvst");
        Put16(element, 3);
        Put16(element, 3);
        PutPositioned(element, 0, {SegmentedCurve(segments), SegmentedCurve(segments), SegmentedCurve(segments)});
        elements.push_back(std::move(element));
    }
    Bytes tag = TypeHeader("mpet");
    // Three inputs and three outputs, then the element count and the position table for the
    // elements.
    Put16(tag, 3);
    Put16(tag, 3);
    Put32(tag, static_cast<std::uint32_t>(stages));
    PutPositioned(tag, 0, elements);
    return DisplayP3Icc(SrgbCurveData(), false, {{"D2B0", tag}});
}

Bytes JunkIcc(std::size_t bytes)
{
    Bytes profile = DisplayP3Icc();
    // The 128-byte header and four-byte count, then 12 bytes per tag; only the count's low byte is
    // read, which holds the whole count below 256 tags.
    const std::size_t tags = 132 + 12 * std::size_t{profile[131]};
    profile.resize(bytes);
    // Bytes after the tag table are filled with a generated pattern up to the requested size, the
    // header and tag table stay as written, and the size field is patched to match.
    for (std::size_t i = tags; i < profile.size(); ++i)
        profile[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    Patch32(profile, 0, static_cast<std::uint32_t>(bytes));
    return profile;
}

std::vector<CraftedProfile> CraftedProfiles(bool small)
{
    // Each entry has a name, 4 for the CMYK profile and 3 for the others, the profile bytes, and a
    // flag set only for the multi-process-element profile; small shrinks the two largest to 3
    // segments and 4096 bytes.
    std::vector<CraftedProfile> profiles;
    profiles.push_back({"zeroed colorants", 3, DisplayP3Icc(SrgbCurveData(), true), false});
    profiles.push_back({"constant tone curves", 3, DisplayP3Icc(CurveData({0, 0})), false});
    profiles.push_back({"gamma 0", 3, DisplayP3Icc(GammaData(0)), false});
    profiles.push_back({"gamma 30000", 3, DisplayP3Icc(GammaData(30000)), false});
    profiles.push_back({"a grid of 255 x 255 x 255 x 5 claimed, not held", 4, ClutClaimingIcc(), false});
    profiles.push_back(
        {"multi-process elements, 65535 segments a curve", 3, SegmentedCurvesIcc(small ? 3 : 65535, 1), true});
    profiles.push_back({"16 MB of junk", 3, JunkIcc(small ? 4096 : 16'000'000), false});
    return profiles;
}

} // namespace tolvane::test
