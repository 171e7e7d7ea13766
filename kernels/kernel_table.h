// The kernel table: every pixel, transform and quantisation operation of an
// encoder is reached through these 32 slots, filled once at encoder set-up
// from the processor feature word. Callers never name a member directly.
#pragma once

#include <cstdint>

#include "kolvane.h"

struct kernel_table;
struct bit_writer;
struct run_level_entry;
struct quant_mb_context;
struct kernel_memory;

// Block descriptor of the SAD kernels, built once per searched block.
struct sad_request {
    const uint8_t* block;  // the block candidates are compared with
    int32_t stride;        // bytes between rows (candidate and, mostly, block)
    int32_t rows;          // 8 or 16, read only by the kernels that say so
    int32_t limit;         // acceptance limit, SAD_NO_LIMIT for none
};

inline constexpr int32_t SAD_NO_LIMIT = 65535;

// Block variance result: 64 * sum of squares - sum^2, and the sum.
struct block_variance_result {
    uint32_t variance;
    uint32_t sum;
};

// Slot signatures (u8 pixels, i16 coefficients, blocks 8x8 unless said).
using scan_run_level_fn = int32_t (*)(run_level_entry* list, const int16_t* block);
using code_intra_block_fn = void (*)(const kernel_table* kernels, const int16_t* block, bit_writer* writer,
                                     int32_t dc_difference, int32_t component);
using code_inter_block_fn = void (*)(const kernel_table* kernels, const int16_t* block, bit_writer* writer);
using box_mean_fn = void (*)(const kernel_memory* memory, uint8_t* dst, const uint8_t* src, int32_t stride,
                             int32_t width, int32_t height, uint16_t* work);
using frame_field_swap_fn = void (*)(int16_t* upper, int16_t* lower);
using block_energy_fn = uint32_t (*)(const int16_t* coef);
using block_variance_fn = void (*)(const uint8_t* p, int32_t stride, block_variance_result* out);
using abs_dev_fn = void (*)(const uint8_t* p, int32_t stride, int32_t rows, uint32_t m, uint32_t* max_out,
                            uint32_t* sum_out);
using recon_add_fn = void (*)(const uint8_t* pred, int32_t pred_stride, uint8_t* dst, int32_t dst_stride,
                              const int16_t* residual);
using recon_intra_fn = void (*)(uint8_t* dst, int32_t stride, const int16_t* residual);
using block_diff_fn = void (*)(const uint8_t* pred, int32_t pred_stride, const uint8_t* cur, int32_t cur_stride,
                               int16_t* out);
using intra_shift_fn = void (*)(const uint8_t* p, int32_t stride, int16_t* out);
using transform_fn = void (*)(int16_t* block);
// count consecutive blocks (64 values each) in place.
using transform_blocks_fn = void (*)(int16_t* blocks, int32_t count);
using quant_mb_fn = uint32_t (*)(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q);
using iquant_intra_mb_fn = void (*)(int16_t* blocks, int32_t n, uint32_t intra_dc_precision,
                                    const uint16_t* matrix, uint16_t q);
using iquant_inter_mb_fn = void (*)(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q);
using sad_fn = uint32_t (*)(const uint8_t* cand, const sad_request* req);
using halfpel_planes_fn = void (*)(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t rows);
using sad4_halfpel_fn = void (*)(const uint8_t* ref, const sad_request* req, uint32_t* out);
using sad_halfpel_fn = uint32_t (*)(const uint8_t* ref, int32_t hx, int32_t hy, const sad_request* req);
using sse_halfpel_fn = uint32_t (*)(const uint8_t* ref, const uint8_t* cur, int32_t stride, int32_t hx,
                                    int32_t hy, int32_t rows);
using bidir_error_fn = uint32_t (*)(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur,
                                    int32_t stride, int32_t hx1, int32_t hy1, int32_t hx2, int32_t hy2,
                                    int32_t rows);

// 32 consecutive slots, numbered 1 to 32 in the comments. 5, 6, 31 and 32
// stay null and are never called.
struct kernel_table {
    scan_run_level_fn scan_run_level;      // 1, set per picture by the block coder
    code_intra_block_fn code_intra_block;  // 2, set per picture
    code_inter_block_fn code_inter_block;  // 3, set per picture
    box_mean_fn box_mean_16x8;             // 4
    void* unused_5;                        // 5
    void* unused_6;                        // 6
    frame_field_swap_fn frame_field_swap;  // 7
    block_energy_fn block_energy;          // 8
    block_variance_fn block_variance;      // 9
    abs_dev_fn abs_dev_16;                 // 10
    recon_add_fn recon_add;                // 11
    recon_intra_fn recon_intra;            // 12
    block_diff_fn block_diff;              // 13
    intra_shift_fn intra_shift;            // 14
    transform_fn fdct;                     // 15
    quant_mb_fn quant_mb;                  // 16
    transform_fn idct;                     // 17
    iquant_intra_mb_fn iquant_intra_mb;    // 18
    iquant_inter_mb_fn iquant_inter_mb;    // 19
    sad_fn sad_16_flat;                    // 20
    halfpel_planes_fn halfpel_planes;      // 21
    sad4_halfpel_fn sad4_halfpel;          // 22
    sad_halfpel_fn sad_halfpel;            // 23
    sad_fn sad_16x8_exit;                  // 24
    sad_fn sad_16x16_exit;                 // 25
    sad_fn sad_16x8;                       // 26
    sad_fn sad_16x16;                      // 27
    sse_halfpel_fn sse_halfpel;            // 28
    bidir_error_fn sad_bidir;              // 29
    bidir_error_fn sse_bidir;              // 30
    void* unused_31;                       // 31
    void* unused_32;                       // 32
};

static_assert(sizeof(kernel_table) == 32 * sizeof(void*), "kernel_table holds exactly 32 slots");

// Processor feature bit that selects the SSE2 members.
inline constexpr uint32_t KERNEL_CPU_SSE2 = 0x2000;
// Processor feature bit that adds, with the SSE2 bit, the AVX2 members of
// the motion searches and of the table's slots that have one.
inline constexpr uint32_t KERNEL_CPU_AVX2 = 0x10000;

// Fills every slot but 1 to 3 (left as they are) from the feature word and
// the stream syntax, reporting the choice through inf_printf when given.
void kernel_table_init(kernel_table* table, uint32_t cpu_flags, uint32_t mpeg2_flag, host_printf_fn inf_printf);

// The inverse DCT member the same rule selects, for the pre-encoded picture
// decoder.
transform_fn select_idct(uint32_t cpu_flags);

// A forward DCT of a macroblock's blocks in one call where the processor has
// a member that transforms several blocks faster than the table's fdct one
// by one (the same coefficients), else null.
transform_blocks_fn select_fdct_blocks(uint32_t cpu_flags);
