// The walk plans of the lattice of one position in eight.
#include "motion/walk_plan.h"

#include <cstddef>

namespace {

// Calls at(dx, dy) for the positions of ring k in walking order: the line
// above from the left, the column to the right downwards, the line below
// from the right, the column to the left upwards (the spiral's legs).
template <class At>
void ring_positions(int32_t k, At&& at)
{
    for (int32_t dx = -(k - 1); dx <= k - 1; ++dx) at(dx, -(k - 1));
    for (int32_t dy = -(k - 1); dy <= k - 1; ++dy) at(k, dy);
    for (int32_t dx = k; dx >= -(k - 1); --dx) at(dx, k);
    for (int32_t dy = k; dy >= -(k - 1); --dy) at(-k, dy);
}

// Whether the walk visits (sx + dx, sy + dy) from a start of the phase: a
// start of its own low bits stands for all (moved on by a multiple of 4
// that keeps every position positive).
bool walked(int32_t phase, int32_t dx, int32_t dy)
{
    constexpr int32_t far = 4 * WALK_PLAN_RINGS;
    const int32_t sx = phase & 1;
    int32_t sy = phase >> 1 & 1;
    if (walk_plan_phase(sx, sy) != phase) sy += 2;
    const int32_t x = far + sx + dx, y = far + sy + dy;
    return (x & 1) == 0 && (y & 1) == 0 && ((x ^ y) & 3) == 0;
}

// Fills plan's phases from memory on (or only counts, memory null); returns
// the int32_t values used.
size_t lay_out(walk_plan* plan, int64_t stride, int32_t* memory)
{
    size_t used = 0;
    for (int32_t phase = 0; phase < WALK_PLAN_PHASES; ++phase) {
        int32_t* ends = memory ? memory + used : nullptr;
        used += WALK_PLAN_RINGS + 1;
        int32_t* offsets = memory ? memory + used : nullptr;
        int32_t count = 0;
        if (ends) ends[0] = 0;
        for (int32_t k = 1; k <= WALK_PLAN_RINGS; ++k) {
            ring_positions(k, [&](int32_t dx, int32_t dy) {
                if (!walked(phase, dx, dy)) return;
                if (offsets) offsets[count] = static_cast<int32_t>(dy * stride + dx);
                ++count;
            });
            if (ends) ends[k] = count;
        }
        used += static_cast<size_t>(count);
        if (memory) {
            plan->offsets[phase] = offsets;
            plan->ring_ends[phase] = ends;
        }
    }
    if (memory) plan->stride = stride;
    return used;
}

}  // namespace

bool build_walk_plans(walk_plans* plans, int32_t frame_stride, host_malloc_fn malloc_fn)
{
    if (plans->memory) return true;
    const int64_t strides[2] = {frame_stride, 2 * int64_t(frame_stride)};
    size_t values = 0;
    for (int64_t stride : strides) values += lay_out(nullptr, stride, nullptr);
    int32_t* memory = static_cast<int32_t*>(malloc_fn(values * sizeof(int32_t)));
    if (!memory) return false;
    plans->memory = memory;
    for (int s = 0; s < 2; ++s) memory += lay_out(&plans->plans[s], strides[s], memory);
    return true;
}

void free_walk_plans(walk_plans* plans, host_free_fn free_fn)
{
    if (plans->memory && free_fn) free_fn(plans->memory);
    *plans = {};
}

const walk_plan* walk_plan_at(const walk_plans& plans, int64_t stride)
{
    if (!plans.memory) return nullptr;
    for (const walk_plan& plan : plans.plans)
        if (plan.stride == stride) return &plan;
    return nullptr;
}
