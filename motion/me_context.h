// What motion estimation reads, in one record the driver fills: the coding
// view, the kernels, the motion group as the searches see it, the P
// summaries, the crew the bands run on, the host's memory, and the hooks
// through which the slice coder's fronts are made beside the search.
#pragma once

#include <cstdint>

#include "kernels/block_measures.h"
#include "motion/motion_state.h"
#include "records/coding_view.h"
#include "records/picture_params.h"
#include "settings/working_settings.h"

struct kernel_table;
struct mb_P_info;
struct task_crew;

// The coding fronts of the slice coder, made per macroblock once its search
// and prediction are done. begin before the search of a picture (true when
// the fronts are to be made), prepare for each macroblock from any thread,
// end once every macroblock is prepared, drop when the records have changed
// since. A null begin means no fronts (a begin that can return true comes
// with prepare and end); a null drop, nothing to drop.
struct me_front_hooks {
    bool (*begin)(void* user);
    void (*prepare)(void* user, int32_t column, int32_t row);
    void (*end)(void* user);
    void (*drop)(void* user);
    void* user;
};

struct me_context {
    coding_view view;
    const kernel_table* kernels;
    // The motion group: the strategy, the plane sets and the field scales
    // the searches read (the functions that change it take it apart).
    const motion_state* motion;
    // The newest P picture's macroblock summaries: the temporal candidates
    // the searches read, which the bands of a P picture write.
    mb_P_info* p_summaries;
    task_crew* crew;     // the threads the bands and the box means share
    int32_t band_count;  // bands of the search, 1 to ME_MAX_BANDS
    kernel_memory memory;
    me_front_hooks fronts;
};

// The per-pixel threshold t of the searches.
inline int64_t me_search_threshold(const me_context* context) { return context->view.settings->search_thresholds[0]; }

// The mode-decision bounds of a macroblock from T = t * t: at or below flat
// it is not searched, and an error at or above intra (and above its
// activity) makes it intra. Beyond |t| = 2^20 every bound exceeds any error
// or activity, so t is held there and the products stay inside 64 bits
// without changing a decision.
struct me_decision_bounds {
    int64_t flat;
    int64_t intra;
};

inline me_decision_bounds me_bounds(const me_context* context)
{
    const int64_t limit = int64_t(1) << 20;
    const int64_t t0 = me_search_threshold(context);
    const int64_t t = t0 < -limit ? -limit : t0 > limit ? limit : t0;
    const int64_t T = t * t;
    return {context->motion->strategy.flat_factor * T + 1536, 512 * T + 2304};
}

// Luma stride of the planes (the padded width) and the padded height.
inline int32_t me_luma_stride(const me_context* context) { return context->view.geometry->coded_width; }
inline int32_t me_padded_height(const me_context* context) { return context->view.geometry->coded_height; }

// Rightmost and lowest full-pel position of a 16x16 block.
inline int32_t me_x_max(const me_context* context) { return 16 * context->view.geometry->mb_width - 16; }
inline int32_t me_y_max(const me_context* context) { return context->view.geometry->coded_height - 16; }

inline bool me_halfpel_on(const me_context* context) { return (context->view.settings->performance & 1) != 0; }
