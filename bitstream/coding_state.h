// Picture-coding state of the encoder instance: the main bit writer and the
// slice groups, each with its own writer over its own memory stream, coded as
// tasks of the encoder's crew.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"
#include "kernels/kernel_table.h"
#include "kernels/quant.h"
#include "records/coding_view.h"

struct kernel_table;
struct mb_info;
struct picture_coding_state;

inline constexpr int32_t MAX_SLICE_GROUPS = 8;

// The quantiser that marks a macroblock to be coded as a copy of its reference.
inline constexpr uint16_t copy_mb_quant = 128;

// What every slice group reads of the picture being coded, set by picture
// coding before each picture: the kernels, the macroblock records, the
// picture's planes and prediction store, the matrices in force and the
// prepared fronts.
struct slice_picture_inputs {
    const kernel_table* kernels;
    transform_blocks_fn fdct_blocks;  // or null: the table's fdct block by block
    mb_info* records;
    uint8_t* const* source;
    uint8_t* const* recon;
    uint8_t* const* pred_planes;
    const uint16_t* intra_matrix;      // raster order
    const uint16_t* non_intra_matrix;  // raster order
    int32_t alternate_scan;
    int32_t me_level;                  // effort level of the search (the intra alternative from 2 on)
    uint32_t copy_takes_backward;      // a B macroblock coded as a copy copies the backward reference
    picture_coding_state* coding;      // the prepared fronts
    message_sinks sinks;
};

struct slice_thread_ctx {
    const slice_picture_inputs* inputs;
    mb_info* current_mb;       // the macroblock being coded, for the header writers
    int32_t first_row;         // macroblock rows first_row .. end_row - 1
    int32_t end_row;
    uint64_t start_bit_count;  // the writer's bit count when the group starts coding
    uint32_t current_quant;    // quantiser_scale a decoder holds at this point; 0 at picture start

    // Picture fields, copied from the encoder before every picture.
    int32_t picture_coding_type;
    int32_t picture_structure;
    int32_t frame_pred_frame_dct;
    int32_t blocks_per_mb;  // 6 for 4:2:0, 8 for 4:2:2
    int32_t q_scale_type;
    int32_t f_code[2][2];   // [forward, backward][horizontal, vertical]
    int32_t vertical_size;
    int32_t padded_width;
    int32_t luma_stride;
    int32_t chroma_width;
    int32_t chroma_stride;
    int32_t padded_height;
    int32_t mb_width;
    int32_t intra_dc_precision;
    int32_t reconstruction_needed;
    int32_t mpeg2_flag;
    int32_t intra_only_flag;

    uint32_t address_increment;  // of the next coded macroblock
    bit_writer* writer;          // the embedded one below
    bit_writer own_writer;
    buffstream* stream;          // the group's memory stream
    uint32_t stream_size;
    quant_mb_context quant;      // what the forward quantiser reads of the group
    uint32_t dropped_scan_positions;  // from picture_coding_state
    uint32_t more_dropped_scan_positions, more_dropped_share;

    uint32_t failed;  // the group could not write all its macroblocks in the last pass
    // The quantiser the first macroblock of the first row smooths against
    // (that of the second macroblock of the row above in the same group; 128,
    // which smooths nothing, for a group's first row).
    uint32_t entry_second_mb_quant;
    // The luma DC predictor the first row is entered with (that of the end
    // of the row above in the same group, 0 at a group's first row), which
    // only the first macroblock's intra/inter choice reads: the slice header
    // resets it after that choice. The predictor the last row leaves.
    int32_t entry_dc_pred, exit_dc_pred;
    // The first macroblock's choice when it weighed its intra alternative.
    struct {
        uint32_t weighed;
        uint32_t intra;  // the alternative was taken
        uint32_t inter_cost, intra_ac_cost;
        int16_t luma_dc[4];
    } first_choice;
};

// The front of one macroblock's coding (its blocks loaded and transformed,
// see transform_front), made for every macroblock of the picture by motion
// estimation on the crew, right after the macroblock's search; the group
// that codes the macroblock quantises the blocks in place.
struct mb_prepared {
    uint32_t alternative;    // the second half of the blocks is the intra alternative
    uint32_t cbp;            // of the quantised blocks
    uint32_t inter_cost;     // levels of the quantised blocks
    uint32_t intra_ac_cost;  // AC levels of the quantised intra alternative
};

struct picture_coding_state {
    bit_writer main_writer;
    uint32_t imx_split_flag;  // the picture is coded on more than one group (IMX size warning)
    // The highest-frequency scan positions that every block of the coding
    // pass clears: 0, raised by the re-encode rule only when the largest
    // quantisers do not fit the VBV (at most 63: the DC level stays).
    uint32_t dropped_scan_positions;
    // A share (in 1/65536) of the macroblocks, spread evenly over the
    // picture, that clear more_dropped_scan_positions instead: the last step
    // of the rule takes only the bits the VBV lacks.
    uint32_t more_dropped_scan_positions, more_dropped_share;
    slice_thread_ctx groups[MAX_SLICE_GROUPS];
    // With crew threads, the rows of an MPEG-2 picture (each its own slice,
    // whose predictors start afresh) are coded as tasks of their own, one
    // unit and memory stream per row, and joined in order: the same stream
    // as the groups', shared out over every thread of the crew.
    slice_thread_ctx* row_units;
    int32_t row_unit_count;
    slice_picture_inputs inputs;  // what the groups read of the picture being coded

    // The prepared fronts: one record and 2 * blocks_per_mb blocks per
    // macroblock, allocated at set-up when the encoder has crew threads;
    // ready while they are those of the picture's records and not yet
    // quantised (the first coding pass uses them up).
    uint32_t fronts_ready;
    mb_prepared* prepared;
    int16_t* prepared_blocks;  // 64-byte aligned, inside prepared_memory
    void* prepared_memory;
    int32_t prepared_count;    // macroblocks
    int32_t prepared_stride;   // coefficients per macroblock
};

inline int16_t* prepared_blocks_of(const picture_coding_state& coding, int32_t mb_index)
{
    return coding.prepared_blocks + static_cast<int64_t>(mb_index) * coding.prepared_stride;
}
