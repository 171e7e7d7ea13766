// What the lattice members of the block search add to the walk: the
// flat-block test, the pre-screen by the reference's mean plane, and the
// local refinement stages after the walk.
#pragma once

#include <cstdint>

#include "kernels/kernel_table.h"
#include "kernels/sad.h"
#include "motion/search_walk.h"

// Deviation measures of the current block, from its pixel sum.
struct block_deviation {
    int32_t largest;   // X: the largest |m - sample|, m the block mean
    int32_t measure;   // D = (deviation sum + 63) >> 7
    int32_t mean_key;  // M = (sum + 63) >> 7, compared with the mean plane
};

block_deviation measure_block_deviation(const kernel_table& kernels, const uint8_t* current, int32_t stride,
                                        int32_t rows, int32_t block_sum);

// The pre-screen's rule at one position of box mean value: it passes when
// the value lies nearer the block's key than the running bound, which then
// drops to that distance, but not below bound0.
inline bool prescreen_passes(int32_t value, int32_t mean_key, int32_t bound0, int32_t& bound)
{
    const int32_t d = value > mean_key ? value - mean_key : mean_key - value;
    if (d >= bound) return false;
    bound = d > bound0 ? d : bound0;
    return true;
}

// Passes over positions whose box mean differs too much from the block's.
struct mean_prescreen {
    const uint8_t* mean;  // mean plane plus the call's line offset
    int32_t stride;
    int32_t rows;
    int32_t mean_key;
    int32_t bound0;
    int32_t bound;  // running bound r, from 511 (16 rows) or 255 (8 rows) down to bound0

    bool passes(int32_t x, int32_t y)
    {
        const uint8_t* p = mean + static_cast<int64_t>(y) * stride + x;
        return prescreen_passes(rows == 16 ? p[0] + p[stride] : p[0], mean_key, bound0, bound);
    }
};

// The stages measure on the reconstructed plane with the best SAD so far as
// the limit; a position counts only inside the search window.
struct stage_context {
    sad_fn sad;
    sad_request* request;
    const uint8_t* recon;  // reconstructed plane plus the line offset
    int32_t stride;
    search_window window;
    mean_prescreen* prescreen;  // null for the members without one
    int32_t best_x, best_y, best_sad;
    // Whole SADs of the axial and box stages' positions in one call, on the
    // same plane and request; they decide as sad does. Null: those stages
    // measure one by one.
    sad_batch_fn box_sads;
};

// Measures (x, y) (pre-screened when asked and possible); true when its SAD
// is below the best, which it then becomes (the position is the caller's).
bool stage_try(stage_context& s, int32_t x, int32_t y, bool screened);

// (cx +- 2, cy +- 2) around the walk's best.
void stage_diagonal(stage_context& s);
// (cx -+ step, cy), where a win moves only x, then (cx, cy -+ step).
void stage_axial(stage_context& s, int32_t step);
// Three positions in the line or column the axial stage moved along, or the
// 3x3 box around the best when it stayed (always with full_box).
void stage_box(stage_context& s, int32_t cx, int32_t cy, bool full_box);
