#include "bitstream/macroblock.h"

#include <algorithm>

#include "bitstream/coding_state.h"
#include "encoder/video_encoder.h"
#include "motion/mb_info.h"

namespace {

// Field test threshold: only macroblocks this busy are measured as fields.
constexpr uint32_t FIELD_TEST_MIN_VARIANCE = 0x24000;

}  // namespace

uint8_t* prediction_entry(uint8_t* const pred_planes[3], int32_t mb_index, int32_t blocks_per_mb)
{
    return pred_planes[0] + static_cast<int64_t>(mb_index) * blocks_per_mb * 64;
}

uint32_t analyse_mb(video_encoder* e, mb_info* mb, const uint8_t* y_plane, const uint8_t* cb_plane,
                    const uint8_t* cr_plane, int32_t x, int32_t y, const void* const** prefetch)
{
    const int32_t L = e->geometry.picture_stride;
    const uint8_t* p = y_plane + static_cast<int64_t>(y) * L + x;
    block_variance_result v[4];
    e->kernels.block_variance(p, L, &v[0]);
    e->kernels.block_variance(p + 8, L, &v[1]);
    e->kernels.block_variance(p + 8 * L, L, &v[2]);
    e->kernels.block_variance(p + 8 * L + 8, L, &v[3]);
    uint32_t S = v[0].variance + v[1].variance + v[2].variance + v[3].variance;
    uint32_t vmin = std::min({v[0].variance, v[1].variance, v[2].variance, v[3].variance});
    uint32_t vmax = std::max({v[0].variance, v[1].variance, v[2].variance, v[3].variance});
    uint32_t upper = v[0].sum + v[1].sum;
    uint32_t lower = v[2].sum + v[3].sum;
    uint8_t dct_type = 0;

    // Where field prediction may be searched, the half sums are those of the
    // two fields (the sums the field searches match), whichever DCT is chosen;
    // the fields compete for the DCT only in busy macroblocks.
    if (mb_half_sums_are_fields(e->picture.frame_pred_frame_dct, e->picture.picture_structure)) {
        block_variance_result f[4];
        e->kernels.block_variance(p, 2 * L, &f[0]);
        e->kernels.block_variance(p + 8, 2 * L, &f[1]);
        e->kernels.block_variance(p + L, 2 * L, &f[2]);
        e->kernels.block_variance(p + L + 8, 2 * L, &f[3]);
        upper = f[0].sum + f[1].sum;
        lower = f[2].sum + f[3].sum;
        const uint32_t F = f[0].variance + f[1].variance + f[2].variance + f[3].variance;
        if (S >= FIELD_TEST_MIN_VARIANCE && F + (F >> 6) < S) {
            dct_type = 1;
            S = F;
            vmin = std::min({f[0].variance, f[1].variance, f[2].variance, f[3].variance});
            vmax = std::max({f[0].variance, f[1].variance, f[2].variance, f[3].variance});
        }
    }

    const uint32_t A = (S + 2) >> 2;
    const uint32_t activity = (A + 7) >> 4;
    uint32_t intra_measure = activity;
    if (!e->mpeg2_flag) {
        const int32_t K = e->geometry.chroma_picture_stride;
        const int64_t c = static_cast<int64_t>(y / 2) * K + x / 2;
        block_variance_result cb, cr;
        e->kernels.block_variance(cb_plane + c, K, &cb);
        e->kernels.block_variance(cr_plane + c, K, &cr);
        vmin = std::min({vmin, cb.variance, cr.variance});
        vmax = std::max({vmax, cb.variance, cr.variance});
        const uint32_t T = cb.variance + cr.variance + A;
        intra_measure = (T + (T >> 1) + 7) >> 5;
    }

    mb->var_min = (vmin + 7) >> 4;
    mb->var_max = (vmax + 7) >> 4;
    mb->intra_error = intra_measure;
    mb->activity = activity;
    mb->upper_sum = static_cast<uint16_t>(upper);
    mb->lower_sum = static_cast<uint16_t>(lower);
    mb->dct_type = dct_type;
    if (prefetch && *prefetch) ++*prefetch;
    return activity;
}

void fetch_mb_blocks(slice_thread_ctx* g, int16_t* blocks, uint8_t* const source[3], mb_location* where,
                     const mb_info* mb, int32_t x, int32_t y, int32_t mb_index)
{
    video_encoder* e = g->owner;
    const int32_t L = g->luma_stride;
    const int32_t K = g->chroma_stride;
    const bool chroma_422 = g->blocks_per_mb == 8;
    where->luma_offset = y * L + x;
    where->chroma_offset = (chroma_422 ? y : y / 2) * K + x / 2;
    where->luma_stride = L;
    where->chroma_stride = K;
    uint8_t* entry = prediction_entry(e->pipeline.pred_planes, mb_index, g->blocks_per_mb);
    where->pred[0] = entry;
    where->pred[1] = entry + 256;
    where->pred[2] = entry + (chroma_422 ? 384 : 320);
    where->pred_luma_stride = 16;
    where->pred_chroma_stride = 8;

    const uint8_t* Y = source[0] + where->luma_offset;
    const uint8_t* Cb = source[1] + where->chroma_offset;
    const uint8_t* Cr = source[2] + where->chroma_offset;
    const int32_t luma_at[4] = {0, 8, 8 * L, 8 * L + 8};
    const kernel_table& k = e->kernels;
    if (mb->macroblock_type & 1) {
        for (int32_t b = 0; b < 4; ++b) k.intra_shift(Y + luma_at[b], L, blocks + 64 * b);
        k.intra_shift(Cb, K, blocks + 64 * 4);
        k.intra_shift(Cr, K, blocks + 64 * 5);
        if (chroma_422) {
            k.intra_shift(Cb + 8 * K, K, blocks + 64 * 6);
            k.intra_shift(Cr + 8 * K, K, blocks + 64 * 7);
        }
    } else {
        const int32_t pred_at[4] = {0, 8, 128, 136};
        for (int32_t b = 0; b < 4; ++b) k.block_diff(where->pred[0] + pred_at[b], 16, Y + luma_at[b], L, blocks + 64 * b);
        k.block_diff(where->pred[1], 8, Cb, K, blocks + 64 * 4);
        k.block_diff(where->pred[2], 8, Cr, K, blocks + 64 * 5);
        if (chroma_422) {
            k.block_diff(where->pred[1] + 64, 8, Cb + 8 * K, K, blocks + 64 * 6);
            k.block_diff(where->pred[2] + 64, 8, Cr + 8 * K, K, blocks + 64 * 7);
        }
    }
    if (g->quant.prefetch) ++g->quant.prefetch;
}
