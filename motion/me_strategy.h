// The motion-search strategy: what the performance level (me_level, 0 to 31)
// and the half-pel bit select once at encoder set-up.
#pragma once

#include <cstdint>

#include "kernels/sad.h"
#include "kolvane.h"
#include "motion/walk_plan.h"
#include "motion/plane_set.h"

struct me_context;
struct motion_state;
struct mb_info;

// Decides one macroblock's mode and vectors: (context, forward and backward
// reference source luma, forward and backward reference reconstructed luma,
// current source luma, x, y, the record of the macroblock above or null,
// forward horizontal and vertical range, backward horizontal and vertical
// range, the macroblock's record). Ranges count full pels.
using mb_function_fn = void (*)(const me_context* context, const uint8_t* fwd_source, const uint8_t* bwd_source,
                                const uint8_t* fwd_recon, const uint8_t* bwd_recon, const uint8_t* current, int32_t x,
                                int32_t y, const mb_info* upper, int32_t rfx, int32_t rfy, int32_t rbx, int32_t rby,
                                mb_info* record);

// Full-pel block search, or its half-pel refinement: the block at current
// (stride bytes per line, rows 16 or 8, pixel sum block_sum) against the
// reference planes plus line_offset, from the start (sx, sy) within
// (rx, ry) of it and inside the clamp rectangle [xmin, xmax] x [ymin, ymax]
// (full pels, y in lines of the stride). Writes the found position in half
// pels (absolute) and returns its SAD on the reconstructed plane.
using block_search_fn = int32_t (*)(const me_context* context, const plane_set* reference, int32_t line_offset,
                                    const uint8_t* current, int32_t stride, int32_t rows, int32_t block_sum, int32_t sx,
                                    int32_t sy, int32_t rx, int32_t ry, int32_t xmin, int32_t xmax, int32_t ymin,
                                    int32_t ymax, int32_t* out_x, int32_t* out_y);

// What the frame and field search of one macroblock against one reference
// finds. Positions in half pels; field verticals in field half pels.
struct field_pair_result {
    int32_t frame_x, frame_y;
    int32_t top_x, top_y;
    int32_t bottom_x, bottom_y;
    int32_t frame_sad;                  // 65535 when the frame search was skipped
    int32_t field_sad;                  // the two chosen field SADs added
    int32_t top_select, bottom_select;  // reference field: 0 top, 1 bottom
};

// Frame and field search of the macroblock at (x, y) (current points at its
// first sample) against reference (fwd_ref or bwd_ref of the context's
// motion group): the direction's window half-sizes (wx, wy), the start
// (sx, sy) in full pels, the ranges (rx, ry).
using field_pair_search_fn = void (*)(const me_context* context, const plane_set* reference, const uint8_t* current,
                                      int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t wx, int32_t wy, int32_t sx,
                                      int32_t sy, const mb_info* record, field_pair_result* out);

// Fills the prefilter plane dst (box means or block sums, after the level)
// from a new reference picture's source planes.
using reference_prefilter_fn = void (*)(const me_context* context, uint8_t* dst, uint8_t* const* source);

struct me_strategy {
    mb_function_fn mb_function;
    field_pair_search_fn field_pair_search;  // null at level 17
    block_search_fn block_search;            // null at level 17
    reference_prefilter_fn reference_prefilter;
    int32_t flat_factor;       // F of the flat-block test: 64 or 8
    // Owned, allocated at the levels whose references have a prefilter
    // plane: 16x8 box means (levels 5 to 13) or block sums (the levels that
    // walk every position).
    uint8_t* mean_buffers[2];
    // The current pair: [0] holds the previous reference's plane, [1] the
    // newest reference's (the one the prefilter fills next after a swap).
    uint8_t* mean_planes[2];
    // The 16-row and 8-row SADs the searches call: the kernel table's
    // members, or at levels 0 to 2 its early-exit members.
    sad_fn sad_16x16;
    sad_fn sad_16x8;
    // The full-pel walks' SAD members, filled by search_sads_init at
    // set-up beside the kernel table.
    search_sads sads;
    // Owned: the walk plans of the levels whose walks measure one position
    // in eight (5 to 8), null memory at the others.
    walk_plans plans;
    // The pre-screened 16-row walks on frame lines of the source plane
    // leave out the positions whose box means rule out a SAD below the
    // limit (set at set-up; the walks find the same without it, measuring
    // more).
    bool walks_bound_sums;
};

// me_level of a performance byte and its half-pel bit.
inline int32_t me_level_of(int32_t performance) { return (performance >> 1) & 31; }
inline bool me_halfpel_of(int32_t performance) { return (performance & 1) != 0; }

// Fills the strategy of motion from the settings' performance byte and the
// context's kernel table (filled before, and left as it is), with
// the mean planes (of the coded size) from the context's memory. Returns 0,
// or 2 when a mean plane cannot be allocated (reported through err_printf).
int32_t me_select_strategy(motion_state& motion, const me_context& context);

// The reference prefilter of levels 5 to 13: the 16x8 box means of each
// field of the source luma, on the lines of that field.
void mean_plane_prefilter(const me_context* context, uint8_t* dst, uint8_t* const* source);
// The reference prefilter of the levels that walk every position (14, 15,
// 16 and 18 to 31): the sum of the 16x16 source luma block at every
// position, as 16-bit values (0 where no block fits), into a plane of twice
// the bytes. Planes wider than BLOCK_SUM_MAX_WIDTH get none.
inline constexpr int32_t BLOCK_SUM_MAX_WIDTH = 4096;
void block_sum_prefilter(const me_context* context, uint8_t* dst, uint8_t* const* source);
// The block sums block_sum_prefilter left for the reference, or null (also
// where the context's strategy keeps other planes).
const uint16_t* block_sum_plane(const me_context& context, const plane_set& reference);
// The reference prefilter of the other levels: does nothing.
void empty_hook(const me_context* context, uint8_t* dst, uint8_t* const* source);

// Releases the mean-plane buffers through the host's free_fn and clears
// every mean-plane pointer of motion.
void me_free_mean_planes(motion_state& motion, host_free_fn free_fn);
// Releases the walk plans through the host's free_fn.
void me_free_walk_plans(motion_state& motion, host_free_fn free_fn);
