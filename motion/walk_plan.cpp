// The walk plans of the lattice of one position in eight.
#include "motion/walk_plan.h"

#include <climits>
#include <cstddef>

#include "motion/search_walk.h"

namespace {

// Takes the walk's positions as offsets from its start, and where each
// ring ends (counting only, where offsets is null).
struct plan_recorder {
    int64_t stride;
    int32_t sx, sy;
    int32_t* offsets;
    int32_t* ends;
    int32_t count = 0, ring = 0;

    void run(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i, x += dx, y += dy, ++count)
            if (offsets) offsets[count] = static_cast<int32_t>((y - sy) * stride + (x - sx));
    }
    void ring_end()
    {
        if (ends) ends[ring + 1] = count;
        ++ring;
    }
};

// The positions of the walk's first rings from a start of the phase, by the
// walk itself: a start of the phase's low bits far inside a window that its
// rings never reach, and stop rules that never fire before the last ring.
int32_t record_phase(int32_t phase, int64_t stride, int32_t* offsets, int32_t* ends)
{
    constexpr int32_t far = 4 * WALK_PLAN_RINGS;
    const int32_t sx = far + (phase & 1);
    int32_t sy = far + (phase >> 1 & 1);
    if (walk_plan_phase(sx, sy) != phase) sy += 2;
    const search_window window{0, 2 * far, 0, 2 * far};
    walk_state state{SEARCH_NO_SAD, sx, sy, SEARCH_NO_SAD, 0};
    plan_recorder recorder{stride, sx, sy, offsets, ends};
    if (ends) ends[0] = 0;
    spiral_walk<lattice_kind::quincunx2>(window, sx, sy, WALK_PLAN_RINGS, 0, INT64_MIN, INT32_MAX, state, recorder);
    return recorder.count;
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
        used += static_cast<size_t>(record_phase(phase, stride, offsets, ends));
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
