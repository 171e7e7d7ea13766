// Macroblock analysis before motion estimation.
#include "motion/mb_analysis.h"

#include <algorithm>

#include "kernels/kernel_table.h"
#include "records/coding_view.h"
#include "records/mb_info.h"
#include "records/picture_params.h"
#include "settings/working_settings.h"

namespace {

// Field test threshold: only macroblocks this busy are measured as fields.
constexpr uint32_t FIELD_TEST_MIN_VARIANCE = 0x24000;

}  // namespace

// Works out the luma frame figures first, lets the field figures replace them, and only then
// derives the activity, so a switch to field DCT also changes the activity and the intra measure.
uint32_t analyse_mb(const coding_view& view, const kernel_table& kernels, mb_info* mb, const uint8_t* y_plane,
                    const uint8_t* cb_plane, const uint8_t* cr_plane, int32_t x, int32_t y,
                    const void* const** prefetch)
{
    const int32_t L = view.geometry->picture_stride;
    const uint8_t* p = y_plane + static_cast<int64_t>(y) * L + x;
    block_variance_result v[4];
    // The four quadrants in the order top left, top right, bottom left, bottom right, so v[0] and
    // v[1] make the upper half.
    kernels.block_variance(p, L, &v[0]);
    kernels.block_variance(p + 8, L, &v[1]);
    kernels.block_variance(p + 8 * L, L, &v[2]);
    kernels.block_variance(p + 8 * L + 8, L, &v[3]);
    uint32_t S = v[0].variance + v[1].variance + v[2].variance + v[3].variance;
    uint32_t vmin = std::min({v[0].variance, v[1].variance, v[2].variance, v[3].variance});
    uint32_t vmax = std::max({v[0].variance, v[1].variance, v[2].variance, v[3].variance});
    uint32_t upper = v[0].sum + v[1].sum;
    uint32_t lower = v[2].sum + v[3].sum;
    uint8_t dct_type = 0;

    // Where field prediction may be searched, the half sums are those of the
    // two fields (the sums the field searches match), whichever DCT is chosen;
    // the fields compete for the DCT only in busy macroblocks.
    if (mb_half_sums_are_fields(view.picture->frame_pred_frame_dct, view.picture->picture_structure)) {
        block_variance_result f[4];
        // Doubling the stride takes every second line: f[0] and f[1] cover the even lines, f[2]
        // and f[3], starting one line down, the odd ones.
        kernels.block_variance(p, 2 * L, &f[0]);
        kernels.block_variance(p + 8, 2 * L, &f[1]);
        kernels.block_variance(p + L, 2 * L, &f[2]);
        kernels.block_variance(p + L + 8, 2 * L, &f[3]);
        upper = f[0].sum + f[1].sum;
        lower = f[2].sum + f[3].sum;
        const uint32_t F = f[0].variance + f[1].variance + f[2].variance + f[3].variance;
        // Fields must win by more than a 64th: F = 147456 needs S above 147456 + 2304 = 149760. On
        // a tie the frame DCT stays.
        if (S >= FIELD_TEST_MIN_VARIANCE && F + (F >> 6) < S) {
            dct_type = 1;
            S = F;
            vmin = std::min({f[0].variance, f[1].variance, f[2].variance, f[3].variance});
            vmax = std::max({f[0].variance, f[1].variance, f[2].variance, f[3].variance});
        }
    }

    // A is the rounded mean of the four block variances, and activity is a sixteenth of it, with
    // exact halves rounded down: A = 104 gives 6, A = 105 gives 7.
    const uint32_t A = (S + 2) >> 2;
    const uint32_t activity = (A + 7) >> 4;
    uint32_t intra_measure = activity;
    // Without mpeg2_flag one block of each chroma plane, at half the luma position, joins the
    // extremes and the intra measure, while activity stays luma only.
    if (!view.mpeg2_flag) {
        const int32_t K = view.geometry->chroma_picture_stride;
        const int64_t c = static_cast<int64_t>(y / 2) * K + x / 2;
        block_variance_result cb, cr;
        kernels.block_variance(cb_plane + c, K, &cb);
        kernels.block_variance(cr_plane + c, K, &cr);
        vmin = std::min({vmin, cb.variance, cr.variance});
        vmax = std::max({vmax, cb.variance, cr.variance});
        const uint32_t T = cb.variance + cr.variance + A;
        // About 3/64 of T: with cb 200, cr 100 and A 400, T is 700 and the result (700 + 350 + 7)
        // >> 5 = 33, against an activity of 25.
        intra_measure = (T + (T >> 1) + 7) >> 5;
    }

    mb->var_min = (vmin + 7) >> 4;
    mb->var_max = (vmax + 7) >> 4;
    mb->intra_error = intra_measure;
    mb->activity = activity;
    mb->upper_sum = static_cast<uint16_t>(upper);
    mb->lower_sum = static_cast<uint16_t>(lower);
    mb->dct_type = dct_type;
    // Steps the caller's cursor one entry per macroblock and stops at a null entry; the entry
    // itself is not followed.
    if (prefetch && *prefetch) ++*prefetch;
    return activity;
}
