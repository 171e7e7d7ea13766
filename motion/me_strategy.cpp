// The strategy a performance level selects, and the reference prefilters.
#include "motion/me_strategy.h"

#include <cstring>

#include "kernels/block_measures.h"
#include "kernels/kernel_table.h"
#include "motion/block_search.h"
#include "motion/mb_estimate.h"
#include "motion/me_context.h"

namespace {

struct level_choice {
    mb_function_fn mb_function;
    const block_search_fn* search;   // the full-pel member
    const block_search_fn* refined;  // its half-pel wrapper
    bool mean_planes;
    int32_t flat_factor;
};

level_choice choice_of(int32_t level)
{
    if (level <= 3) return {mb_estimate_fast, &block_search_lvl0_4, &halfpel_refine_lvl0_4, false, 64};
    if (level == 4) return {mb_estimate_mid, &block_search_lvl0_4, &halfpel_refine_lvl0_4, false, 64};
    if (level == 5) return {mb_estimate_mid, &block_search_lvl5_6, &halfpel_refine_lvl5_6, true, 64};
    if (level == 6) return {mb_estimate_full, &block_search_lvl5_6, &halfpel_refine_lvl5_6, true, 64};
    if (level == 7) return {mb_estimate_full, &block_search_lvl7, &halfpel_refine_lvl7, true, 64};
    if (level == 8) return {mb_estimate_full, &block_search_lvl8, &halfpel_refine_lvl8, true, 64};
    if (level == 9) return {mb_estimate_full, &block_search_lvl9, &halfpel_refine_lvl9, true, 8};
    if (level <= 11) return {mb_estimate_full, &block_search_lvl10_11, &halfpel_refine_lvl10_11, true, 8};
    if (level <= 13) return {mb_estimate_full, &block_search_lvl12_13, &halfpel_refine_lvl12_13, true, 8};
    if (level <= 15) return {mb_estimate_full, &block_search_lvl14_15, &halfpel_refine_lvl14_15, false, 8};
    if (level == 17) return {mb_estimate_level17, nullptr, nullptr, false, 64};
    return {mb_estimate_full, &block_search_full, &halfpel_refine_full, false, 64};
}

}  // namespace

int32_t me_select_strategy(motion_state& motion, const me_context& context)
{
    me_strategy& st = motion.strategy;
    const int32_t performance = context.view.settings->performance;
    const int32_t level = me_level_of(performance);
    const bool halfpel = me_halfpel_of(performance);
    const level_choice choice = choice_of(level);

    st.mb_function = choice.mb_function;
    st.block_search = choice.search ? *(halfpel ? choice.refined : choice.search) : nullptr;
    st.field_pair_search = level == 17 ? nullptr : field_pair_search_fn{frame_field_search};
    st.reference_prefilter = choice.mean_planes ? mean_plane_prefilter : reference_prefilter_fn{empty_hook};
    st.flat_factor = choice.flat_factor;

    // The lowest levels stop every search SAD at the first row past the limit.
    const kernel_table& kernels = *context.kernels;
    const bool early_exit = level <= 2;
    st.sad_16x16 = early_exit ? kernels.sad_16x16_exit : kernels.sad_16x16;
    st.sad_16x8 = early_exit ? kernels.sad_16x8_exit : kernels.sad_16x8;

    if (!choice.mean_planes) {
        st.mean_planes[0] = st.mean_planes[1] = nullptr;
        return 0;
    }
    const encoder_geometry& g = *context.view.geometry;
    const uint64_t bytes = uint64_t(g.coded_width) * uint64_t(g.coded_height);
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

void empty_hook(const me_context*, uint8_t*, uint8_t* const*) {}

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
