// Walk plans of the lattice of one position in eight (x and y even, x - y
// a multiple of 4): the positions of the spiral's first rings around a
// start, in walking order, as offsets from the start's, so that a ring that
// lies inside its window is kept in one pass instead of leg by leg.
#pragma once

#include <cstdint>

#include "kolvane.h"

inline constexpr int32_t WALK_PLAN_RINGS = 128;

// The walk visits the positions with x and y even and x - y a multiple of
// 4, which a start (sx, sy) sees after its phase: sx & 1, sy & 1 and
// ((sy - sx) >> 1) & 1 where both are even.
inline int32_t walk_plan_phase(int32_t sx, int32_t sy) { return (sx & 1) | (sy & 1) << 1 | ((sy - sx) & 2) << 1; }
inline constexpr int32_t WALK_PLAN_PHASES = 8;

// One plan for a stride: for each phase of a start, the offsets dy * stride
// + dx of the positions of rings 1 to WALK_PLAN_RINGS, ring k's from
// ring_ends[phase][k - 1] to ring_ends[phase][k].
struct walk_plan {
    int64_t stride;
    const int32_t* offsets[WALK_PLAN_PHASES];
    const int32_t* ring_ends[WALK_PLAN_PHASES];
};

// The plans at the frame's and the field's strides, in one allocation.
struct walk_plans {
    walk_plan plans[2];
    void* memory;
};

// Builds the plans for a frame stride (and twice it) unless built; false
// when the memory cannot be had.
bool build_walk_plans(walk_plans* plans, int32_t frame_stride, host_malloc_fn malloc_fn);
void free_walk_plans(walk_plans* plans, host_free_fn free_fn);
// The plan at a stride, or null.
const walk_plan* walk_plan_at(const walk_plans& plans, int64_t stride);

// The rings of a walk from (sx, sy) that lie wholly inside the window
// [xlo, xhi] x [ylo, yhi]: ring k spans columns sx - k to sx + k and lines
// sy - k + 1 to sy + k.
inline int32_t rings_inside(int32_t sx, int32_t sy, int32_t xlo, int32_t xhi, int32_t ylo, int32_t yhi)
{
    int32_t k = sx - xlo;
    if (xhi - sx < k) k = xhi - sx;
    if (sy - ylo + 1 < k) k = sy - ylo + 1;
    if (yhi - sy < k) k = yhi - sy;
    return k < 0 ? 0 : k;
}
