// The pruned inverse DCT in libjpeg's place: the row loop that replaces libjpeg's, and
// its install. Built with -ffp-contract=off and without fast-math (photo/CMakeLists.txt):
// it runs the arithmetic of PrunedIdctKernels.h.
#include "decode/internal/PrunedIdct.h"

#include "Errors.h"
#include "decode/internal/LibjpegVersions.h"
#include "decode/internal/PrunedIdctKernels.h"
#include "decode/internal/PrunedIdctProofs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace tolvane::detail {

struct ComponentState {
    std::vector<std::uint8_t> blockRowMask;    // per block row: bit r when its row r is read
    std::vector<std::uint8_t> blockColumnRead; // per block column
    std::vector<std::uint8_t> mcuColumnRead;   // per MCU column: bit x when its block x is read
    alignas(32) float multipliers[64]{};       // libjpeg's, scaled as the emulated stage has them
};

struct PrunedIdct::State {
    ComponentState components[3]; // the raw route's three
    std::size_t componentCount = 0;
    j_decompress_ptr info = nullptr;
    idct::RowQueue queue;
    idct::RowQueue narrow; // AVX2: rows of blocks without terms in their right half of frequencies
    alignas(32) float workspace[64]{};
    // One MCU's coefficients, as libjpeg's entropy decoder fills them.
    alignas(32) JBLOCK mcu[D_MAX_BLOCKS_IN_MCU]{};
    JBLOCKROW mcuBlocks[D_MAX_BLOCKS_IN_MCU]{};
    JDIMENSION resumeColumn = 0; // where an iMCU row cut short by a suspending source goes on
};

namespace {

thread_local IdctRoute lastRoute = IdctRoute::NotTried;
// Read once per block: the initial-exec model spares a call per read (the engine is a
// static library, linked into executables only).
[[gnu::tls_model("initial-exec")]] thread_local PrunedIdct::State* current = nullptr;

} // namespace

bool PrunedIdctBuilt()
{
    return TOLVANE_PRUNED_IDCT && IdctVersionVerified(kLibjpegTurboVersion);
}

IdctRoute LastIdctRoute()
{
    return lastRoute;
}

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

#if TOLVANE_PRUNED_IDCT

using namespace idct;

namespace {

// libjpeg's own row method, for a row asked of the replacement without its state (it
// cannot be: the state outlives the reading); the same function in every decode of a
// process, stored by every worker that installs.
std::atomic<DecompressMethod> libjpegDecompress{nullptr};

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

// The read rows of one block, four lanes wide.
template <IdctStage kStage>
struct Sse2Kernel {
    static void Block(PrunedIdct::State& state, const JCOEF* coef, const float* multipliers, JSAMPARRAY rows,
                      JDIMENSION column, unsigned rowMask) noexcept
    {
        Transform<kStage>(coef, multipliers, state.workspace, state.queue, rows, column, rowMask);
    }
    static void Flush(PrunedIdct::State& state) noexcept { FlushQueue<kStage>(state.queue); }
};

// Eight lanes wide.
template <IdctStage kStage>
struct Avx2Kernel {
    [[gnu::target("avx2")]] static void Block(PrunedIdct::State& state, const JCOEF* coef, const float* multipliers,
                                              JSAMPARRAY rows, JDIMENSION column, unsigned rowMask) noexcept
    {
        TransformAvx2<kStage>(coef, multipliers, state.workspace, state.queue, state.narrow, rows, column, rowMask);
    }
    [[gnu::target("avx2")]] static void Flush(PrunedIdct::State& state) noexcept
    {
        FlushAvx2<kStage>(state.queue, state.narrow);
    }
};

// libjpeg's single-pass row method (decompress_onepass, jdcoefct.c 84-171) with the
// pruned IDCT: the same entropy decoding into a zeroed MCU (100-112) and the same
// bookkeeping of columns, rows and counters (124-170), but the inverse DCT only of
// blocks holding read samples, called directly instead of through a pointer per block.
// The raw route never crops (114-118), and its one interleaved scan has one MCU row per
// iMCU row (the yoffset loop of 98-148); last_good_iMCU_row (105-106) only serves
// block smoothing, which a single scan never does.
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
            const std::size_t blockRow =
                static_cast<std::size_t>(info->input_iMCU_row) * static_cast<std::size_t>(to.height) +
                static_cast<std::size_t>(y);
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
                    Kernel::Block(state, blocks[y * c.width + x], c.multipliers, c.rows + y * DCTSIZE, column,
                                  c.rowMask[y]);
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

template <IdctStage kStage>
int DecompressRowSse2(j_decompress_ptr info, JSAMPIMAGE output)
{
    return DecompressRowBody<Sse2Kernel<kStage>>(info, output);
}

template <IdctStage kStage>
[[gnu::target("avx2")]] int DecompressRowAvx2(j_decompress_ptr info, JSAMPIMAGE output)
{
    return DecompressRowBody<Avx2Kernel<kStage>>(info, output);
}

} // namespace

bool IdctAvx2Available()
{
    return Avx2Available();
}

void AllowIdctAvx2(bool allowed)
{
    avx2Allowed.store(allowed, std::memory_order_relaxed);
}

IdctStage CalibrateIdct(j_decompress_ptr info, const jpeg_component_info& component, InverseDctMethod method)
{
    return Calibrate(info, component, method, UseAvx2());
}

bool PrunedIdct::Install(jpeg_decompress_struct& info) noexcept
{
    lastRoute = IdctRoute::Libjpeg;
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
    if (cMethod == nullptr || (method == cMethod) != (stage == IdctStage::RangeTable))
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
            multipliers[i] = stage == IdctStage::RangeTable ? Multiplier<IdctStage::RangeTable>(table[i])
                                                            : Multiplier<IdctStage::SaturatingPack>(table[i]);
    }
    state.info = &info;
    state.queue.count = 0;
    state.narrow.count = 0;
    state.resumeColumn = 0;
    DecompressMethod own = nullptr;
    std::memcpy(&own, slot, sizeof(own));
    libjpegDecompress.store(own, std::memory_order_relaxed);
    current = state_;
    const DecompressMethod pruned =
        avx2 ? (stage == IdctStage::SaturatingPack ? DecompressRowAvx2<IdctStage::SaturatingPack>
                                                   : DecompressRowAvx2<IdctStage::RangeTable>)
             : (stage == IdctStage::SaturatingPack ? DecompressRowSse2<IdctStage::SaturatingPack>
                                                   : DecompressRowSse2<IdctStage::RangeTable>);
    std::memcpy(slot, &pruned, sizeof(pruned));
    lastRoute = stage == IdctStage::SaturatingPack ? IdctRoute::PrunedSaturatingPack : IdctRoute::PrunedRangeTable;
    return true;
}

#else

bool IdctAvx2Available()
{
    return false;
}

void AllowIdctAvx2(bool) {}

IdctStage CalibrateIdct(j_decompress_ptr, const jpeg_component_info&, InverseDctMethod)
{
    return IdctStage::None;
}

bool PrunedIdct::Install(jpeg_decompress_struct&) noexcept
{
    lastRoute = IdctRoute::Libjpeg;
    return false;
}

#endif // TOLVANE_PRUNED_IDCT

} // namespace tolvane::detail
