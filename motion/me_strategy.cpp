// The strategy a performance level selects, and the reference prefilters.
#include "motion/me_strategy.h"

#include <algorithm>
#include <cstring>

#include "kernels/block_measures.h"
#include "kernels/kernel_table.h"
#include "motion/block_search.h"
#include "motion/mb_estimate.h"
#include "motion/me_context.h"
#include "platform/task_crew.h"

namespace {

// What a reference's prefilter plane holds for the level's search.
enum class reference_plane { none, box_means, block_sums };

struct level_choice {
    mb_function_fn mb_function;
    const block_search_fn* search;   // the full-pel member
    const block_search_fn* refined;  // its half-pel wrapper
    reference_plane plane;
    int32_t flat_factor;
};

constexpr auto no_plane = reference_plane::none;
constexpr auto box_means = reference_plane::box_means;
constexpr auto block_sums = reference_plane::block_sums;

level_choice choice_of(int32_t level)
{
    if (level <= 3) return {mb_estimate_fast, &block_search_lvl0_4, &halfpel_refine_lvl0_4, no_plane, 64};
    if (level == 4) return {mb_estimate_mid, &block_search_lvl0_4, &halfpel_refine_lvl0_4, no_plane, 64};
    if (level == 5) return {mb_estimate_mid, &block_search_lvl5_6, &halfpel_refine_lvl5_6, box_means, 64};
    if (level == 6) return {mb_estimate_full, &block_search_lvl5_6, &halfpel_refine_lvl5_6, box_means, 64};
    if (level == 7) return {mb_estimate_full, &block_search_lvl7, &halfpel_refine_lvl7, box_means, 64};
    if (level == 8) return {mb_estimate_full, &block_search_lvl8, &halfpel_refine_lvl8, box_means, 64};
    if (level == 9) return {mb_estimate_full, &block_search_lvl9, &halfpel_refine_lvl9, box_means, 8};
    if (level <= 11) return {mb_estimate_full, &block_search_lvl10_11, &halfpel_refine_lvl10_11, box_means, 8};
    if (level <= 13) return {mb_estimate_full, &block_search_lvl12_13, &halfpel_refine_lvl12_13, box_means, 8};
    if (level <= 15) return {mb_estimate_full, &block_search_lvl14_15, &halfpel_refine_lvl14_15, block_sums, 8};
    if (level == 17) return {mb_estimate_level17, nullptr, nullptr, no_plane, 64};
    return {mb_estimate_full, &block_search_full, &halfpel_refine_full, block_sums, 64};
}

}  // namespace

int32_t me_select_strategy(motion_state& motion, const me_context& context)
{
    me_strategy& st = motion.strategy;
    const int32_t performance = context.view.settings->performance;
    const int32_t level = me_level_of(performance);
    const bool halfpel = me_halfpel_of(performance);
    level_choice choice = choice_of(level);
    // Block sums serve the dense walks' frame searches, which are wide only
    // where P and B pictures have frame prediction alone: with field
    // motion, the frame search only looks around the field vectors.
    const working_settings& settings = *context.view.settings;
    if (choice.plane == block_sums && !(settings.frame_pred_dct_tab[1] && settings.frame_pred_dct_tab[2]))
        choice.plane = no_plane;

    st.mb_function = choice.mb_function;
    st.block_search = choice.search ? *(halfpel ? choice.refined : choice.search) : nullptr;
    st.field_pair_search = level == 17 ? nullptr : field_pair_search_fn{frame_field_search};
    st.reference_prefilter = choice.plane == box_means  ? mean_plane_prefilter
                             : choice.plane == block_sums ? block_sum_prefilter
                                                        : reference_prefilter_fn{empty_hook};
    st.flat_factor = choice.flat_factor;
    st.walks_bound_sums = true;

    // The lowest levels stop every search SAD at the first row past the limit.
    const kernel_table& kernels = *context.kernels;
    const bool early_exit = level <= 2;
    st.sad_16x16 = early_exit ? kernels.sad_16x16_exit : kernels.sad_16x16;
    st.sad_16x8 = early_exit ? kernels.sad_16x8_exit : kernels.sad_16x8;

    // The walks of one position in eight keep their first rings by their
    // plans; without the memory for them they walk every ring leg by leg.
    if (level >= 5 && level <= 8) build_walk_plans(&st.plans, context.view.geometry->coded_width, context.memory.malloc_fn);

    if (choice.plane == no_plane) {
        st.mean_planes[0] = st.mean_planes[1] = nullptr;
        return 0;
    }
    const encoder_geometry& g = *context.view.geometry;
    const uint64_t bytes = uint64_t(g.coded_width) * uint64_t(g.coded_height) * (choice.plane == block_sums ? 2 : 1);
    for (uint8_t*& buffer : st.mean_buffers) {
        if (buffer) continue;
        buffer = static_cast<uint8_t*>(context.memory.malloc_fn(bytes));
        if (!buffer) {
            st.mean_planes[0] = st.mean_planes[1] = nullptr;
            const host_printf_fn err_printf = context.view.sinks.err_printf;
            if (err_printf) err_printf("Cannot allocate memory for mean planes");
            return 2;
        }
        std::memset(buffer, 0, bytes);
    }
    st.mean_planes[0] = st.mean_buffers[1];
    st.mean_planes[1] = st.mean_buffers[0];
    return 0;
}

void mean_plane_prefilter(const me_context* context, uint8_t* dst, uint8_t* const* source)
{
    if (!dst) return;
    const int32_t w = context->view.geometry->coded_width, h = context->view.geometry->coded_height;
    // Each field as a picture of half the height at twice the stride.
    box_mean_plane fields[2];
    for (int field = 0; field < 2; ++field) fields[field] = {dst + field * w, source[0] + field * w, 2 * w, w, h / 2};
    box_means_on_crew(*context, fields, 2);
}

namespace {

struct block_sum_job {
    uint16_t* sums;
    const uint8_t* src;
    int32_t width, height;  // the luma plane's, its stride the width
    int32_t lines_per_task;
};

// The sums of 16 neighbouring values along a line, at every place where
// 16 fit, 0 after.
void sixteen_sums(const uint16_t* in, uint16_t* out, int32_t width)
{
    uint32_t sum = 0;
    for (int32_t x = 0; x < 16; ++x) sum += in[x];
    out[0] = static_cast<uint16_t>(sum);
    for (int32_t x = 1; x + 16 <= width; ++x) {
        sum += uint32_t(in[x + 15]) - uint32_t(in[x - 1]);
        out[x] = static_cast<uint16_t>(sum);
    }
    for (int32_t x = std::max(width - 15, 1); x < width; ++x) out[x] = 0;
}

// Lines [first, end): the column sums of the 16 lines from each line on,
// slid down a line at a time, then summed 16 columns wide. Lines where no
// block fits get 0.
void block_sums_of_lines(const block_sum_job& job, int32_t first, int32_t end)
{
    const int32_t w = job.width, h = job.height;
    uint16_t columns[BLOCK_SUM_MAX_WIDTH] = {};
    const auto line = [&](int32_t y) { return job.src + int64_t(y) * w; };
    for (int32_t r = 0; r < 16 && first + r < h; ++r)
        for (int32_t x = 0; x < w; ++x) columns[x] = uint16_t(columns[x] + line(first + r)[x]);
    for (int32_t y = first; y < end; ++y) {
        uint16_t* out = job.sums + int64_t(y) * w;
        if (y + 16 > h) {
            std::fill(out, out + w, uint16_t(0));
            continue;
        }
        sixteen_sums(columns, out, w);
        if (y + 16 < h)
            for (int32_t x = 0; x < w; ++x) columns[x] = uint16_t(columns[x] + line(y + 16)[x] - line(y)[x]);
    }
}

void run_block_sum_task(void* context, int32_t task)
{
    const block_sum_job& job = *static_cast<const block_sum_job*>(context);
    const int32_t first = task * job.lines_per_task;
    block_sums_of_lines(job, first, std::min(first + job.lines_per_task, job.height));
}

}  // namespace

void block_sum_prefilter(const me_context* context, uint8_t* dst, uint8_t* const* source)
{
    if (!dst) return;
    const encoder_geometry& g = *context->view.geometry;
    const int32_t w = g.coded_width, h = g.coded_height;
    if (w < 16 || w > BLOCK_SUM_MAX_WIDTH || h < 16) return;
    // Strips of lines, as many tasks as the crew has threads to take them.
    constexpr int32_t LINES_PER_TASK = 64;
    block_sum_job job{reinterpret_cast<uint16_t*>(dst), source[0], w, h, LINES_PER_TASK};
    crew_run(context->crew, run_block_sum_task, &job, (h + LINES_PER_TASK - 1) / LINES_PER_TASK);
}

const uint16_t* block_sum_plane(const me_context& context, const plane_set& reference)
{
    // Only the strategy that keeps block sums leaves them in the plane.
    if (context.motion->strategy.reference_prefilter != block_sum_prefilter) return nullptr;
    const encoder_geometry& g = *context.view.geometry;
    if (!reference.mean || g.coded_width < 16 || g.coded_width > BLOCK_SUM_MAX_WIDTH) return nullptr;
    return reinterpret_cast<const uint16_t*>(reference.mean);
}

void empty_hook(const me_context*, uint8_t*, uint8_t* const*) {}

void me_free_walk_plans(motion_state& motion, host_free_fn free_fn) { free_walk_plans(&motion.strategy.plans, free_fn); }

void me_free_mean_planes(motion_state& motion, host_free_fn free_fn)
{
    me_strategy& st = motion.strategy;
    for (uint8_t*& buffer : st.mean_buffers) {
        if (buffer && free_fn) free_fn(buffer);
        buffer = nullptr;
    }
    st.mean_planes[0] = st.mean_planes[1] = nullptr;
    motion.fwd_ref.mean = motion.bwd_ref.mean = motion.cur_pic.mean = nullptr;
}
