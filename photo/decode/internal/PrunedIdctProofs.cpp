// Built with -ffp-contract=off and without fast-math, as every source of the pruned IDCT:
// the calibration runs the emulation (PrunedIdctKernels.h).
#include "decode/internal/PrunedIdctProofs.h"

#include "decode/internal/LibjpegVersions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#if TOLVANE_PRUNED_IDCT

#include <dlfcn.h>
#include <link.h>

namespace tolvane::detail {
namespace idct {
namespace {

// Where libjpeg's code is mapped: the executable segments of the object that holds
// jpeg_read_raw_data.
struct CodeRanges {
    std::uintptr_t anchor = 0;
    int count = 0;
    std::uintptr_t begin[8]{};
    std::uintptr_t end[8]{};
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

template <typename Function>
bool InLibjpegCode(Function function)
{
    const auto address = reinterpret_cast<std::uintptr_t>(function);
    const CodeRanges& code = LibjpegCode();
    for (int i = 0; i < code.count; ++i) {
        if (address >= code.begin[i] && address < code.end[i])
            return true;
    }
    return false;
}

} // namespace

InverseDctMethod Exported(const char* name)
{
    void* symbol = dlsym(RTLD_DEFAULT, name);
    InverseDctMethod method = nullptr;
    static_assert(sizeof(method) == sizeof(symbol));
    std::memcpy(&method, &symbol, sizeof(method));
    return method;
}

namespace {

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

} // namespace

// libjpeg's method run on crafted blocks and on random ones with the component's own
// multipliers, beside both emulations (PrunedIdctKernels.h).
IdctStage Calibrate(j_decompress_ptr info, const jpeg_component_info& component, InverseDctMethod method, bool avx2)
{
    if (method == nullptr || component.dct_table == nullptr)
        return IdctStage::None;
    bool sse2 = true;
    bool c = true;
    auto compare = [&](const jpeg_component_info& probe, const float* table, const JBLOCK& block) {
        // Room for the largest block any libjpeg IDCT writes, should the method not be
        // the 8 × 8 one after all.
        alignas(16) JSAMPLE written[16][32]{};
        JSAMPROW rows[16];
        for (int r = 0; r < 16; ++r)
            rows[r] = written[r];
        alignas(16) JBLOCK coefficients;
        std::memcpy(coefficients, block, sizeof(JBLOCK));
        method(info, const_cast<jpeg_component_info*>(&probe), coefficients, rows, 0);
        alignas(16) JSAMPLE bySse2[8][8];
        alignas(16) JSAMPLE byC[8][8];
        EmulateBlock<IdctStage::SaturatingPack>(block, table, bySse2, avx2);
        EmulateBlock<IdctStage::RangeTable>(block, table, byC, avx2);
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
        JBLOCK block{};
        block[0] = static_cast<JCOEF>(dc);
        compare(crafted, unit, block);
    }
    for (int k = 1; k < 64; ++k) { // every butterfly path on its own
        JBLOCK block{};
        block[0] = 36;
        block[k] = static_cast<JCOEF>(k % 2 ? 37 * k : -29 * k);
        compare(crafted, unit, block);
    }

    // Random blocks with the photo's own multipliers: typical, sparse, wild, and dense
    // in a low-frequency corner, as the blocks whose zero rows and columns are left out.
    const float* table = static_cast<const float*>(component.dct_table);
    Random random;
    for (int n = 0; n < 64; ++n) {
        JBLOCK block{};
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
    return sse2 ? IdctStage::SaturatingPack : IdctStage::RangeTable;
}

} // namespace idct

using namespace idct;

// The proof that info->idct points at libjpeg's IDCT controller, whose layout begins
// { start_pass; inverse_DCT[MAX_COMPONENTS]; } (jpegint.h 255-259; filled by
// jddctmgr.c 228 and 340, the float method chosen at 172-178): its first word must be code of libjpeg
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

template <typename Head>
bool HeadAt(const void* at)
{
    return at != nullptr && reinterpret_cast<std::uintptr_t>(at) % alignof(Head) == 0;
}

template <typename... Functions>
bool AllLibjpegCode(Functions... functions)
{
    return (InLibjpegCode(functions) && ...);
}

} // namespace

// The proof that info->coef is libjpeg's single-pass coefficient controller, laid out
// { start_input_pass; consume_data; start_output_pass; decompress_data; coef_arrays; }
// (jpegint.h 199-206; jinit_d_coef_controller, jdcoefct.c 813-871, sets them):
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
    const std::uintptr_t methods[] = {
        reinterpret_cast<std::uintptr_t>(coef.startInputPass), reinterpret_cast<std::uintptr_t>(coef.consumeData),
        reinterpret_cast<std::uintptr_t>(coef.startOutputPass), reinterpret_cast<std::uintptr_t>(coef.decompressData)};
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
            component->MCU_blocks != component->MCU_width * component->MCU_height || component->last_col_width < 1 ||
            component->last_col_width > component->MCU_width || component->last_row_height < 1 ||
            component->last_row_height > component->MCU_height)
            return nullptr;
        blocks += component->MCU_blocks;
    }
    if (blocks != info->blocks_in_MCU)
        return nullptr;
    return reinterpret_cast<DecompressMethod*>(reinterpret_cast<unsigned char*>(info->coef) +
                                               offsetof(CoefControllerHead, decompressData));
}

} // namespace tolvane::detail

#else

namespace tolvane::detail {

InverseDctMethod* IdctMethodSlots(j_decompress_ptr)
{
    return nullptr;
}

DecompressMethod* DecompressMethodSlot(j_decompress_ptr)
{
    return nullptr;
}

} // namespace tolvane::detail

#endif // TOLVANE_PRUNED_IDCT
