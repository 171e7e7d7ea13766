// Motion estimation of one picture: the driver, the copy path, the field
// scales and the f_code choice.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "motion/me_context.h"
#include "motion/motion_estimation.h"
#include "motion/prediction.h"
#include "records/mb_info.h"

namespace {

constexpr const char* FIELD_PICTURE_TEXT = "FIELD_PICTURE : UNSUPPORTED";

void report_field_picture()
{
    std::fputs(FIELD_PICTURE_TEXT, stdout);
    std::fflush(stdout);
}

// The prediction blocks of macroblock k: luma, then the two chroma parts.
void prediction_blocks(const encoder_geometry& g, uint8_t* const* pred_planes, int32_t k, uint8_t* blocks[3])
{
    // An entry holds per_mb blocks of 64 bytes, so with 6 blocks macroblock 2 starts at byte 768.
    // Luma takes its first 256 bytes; the first chroma part then takes 64, 128 or 256 bytes,
    // depending on the block count.
    const int32_t per_mb = g.blocks_per_mb;
    blocks[0] = pred_planes[0] + static_cast<int64_t>(64) * k * per_mb;
    blocks[1] = blocks[0] + 256;
    blocks[2] = blocks[1] + (per_mb == 6 ? 64 : per_mb == 8 ? 128 : 256);
}

// (256 a + b / 2) / b; 0 for a distance that cannot occur.
int32_t ratio(int32_t a, int32_t b) { return b > 0 ? (256 * a + b / 2) / b : 0; }

}  // namespace

int32_t f_code_from_range(int32_t measure)
{
    // A measure of 15 gives 1, 16 gives 2 and 2047 gives 8; from 2048 up the loop finds nothing
    // and the result is 9.
    for (int32_t f = 1; f < 9; ++f)
        if (measure < (8 << f)) return f;
    return 9;
}

void me_field_scales(motion_state& motion, const coding_view& view)
{
    const picture_params& p = *view.picture;
    int32_t* scale = motion.field_scale;
    const bool b_picture = p.picture_coding_type == PICTURE_B;
    // D and E are the distances in field periods to the same-parity field of the forward and the
    // backward reference. With b_run_length 2, the B picture at b_run_index 0 has D = 2 and E = 4,
    // the one at index 1 has D = 4 and E = 2, and the P picture has D = 6.
    const int32_t D = 2 * ((b_picture ? p.b_run_index : p.b_run_length) + 1);
    const int32_t E = 2 * (p.b_run_length - p.b_run_index);
    // Same parity to opposite parity for the current top and bottom field;
    // with the bottom field first the two swap.
    const int32_t near = view.settings->topfirst ? -1 : 1;
    // With the top field first and D = 2, near is -1: the current top field is 1 field period from
    // the reference's bottom field and the bottom field 3 from its top field. That gives scale[4]
    // = 128 and scale[5] = 384, with inverses scale[0] = 512 and scale[1] = 171.
    scale[0] = ratio(D, D + near);
    scale[1] = ratio(D, D - near);
    scale[4] = ratio(D + near, D);
    scale[5] = ratio(D - near, D);
    if (b_picture) {
        // The signs are opposite to the forward ones because the backward reference comes later:
        // with the top field first and E = 2, the current top field is 3 periods from that
        // reference's bottom field (scale[6] = 384) and the bottom field 1 from its top field
        // (scale[7] = 128).
        scale[2] = ratio(E, E - near);
        scale[3] = ratio(E, E + near);
        scale[6] = ratio(E - near, E);
        scale[7] = ratio(E + near, E);
    } else {
        scale[2] = scale[3] = scale[6] = scale[7] = 0;
    }
}

int32_t motion_estimate_picture(motion_state& motion, const me_context& context, int32_t picture_f_codes[4],
                                uint8_t* const* pred_planes, mb_info* records, int32_t fwd_h, int32_t fwd_v,
                                int32_t bwd_h, int32_t bwd_v, uint32_t second_field, uint32_t first_field_intra)
{
    // The coding fronts of the records as they were are no longer theirs.
    const me_front_hooks& fronts = context.fronts;
    // Done ahead of the copy branch, because both paths rewrite the records.
    if (fronts.drop) fronts.drop(fronts.user);
    if (context.view.numbering->copy_direction != 0)
        return me_zero_motion(motion, context, picture_f_codes, pred_planes, records, fwd_h, fwd_v, bwd_h, bwd_v,
                              second_field, first_field_intra);

    const picture_params& p = *context.view.picture;
    // me_run_bands adds to these sums, so they must start at zero for each picture.
    std::fill(std::begin(motion.me_stats), std::end(motion.me_stats), 0);
    const bool predicted = p.picture_coding_type == PICTURE_P || p.picture_coding_type == PICTURE_B;
    if (predicted) me_field_scales(motion, context.view);

    // Maxima left at zero yield f_code 1, so the codes are defined even when no band has run.
    int32_t maxima[4] = {0, 0, 0, 0};
    if (p.picture_structure == PICTURE_FRAME) {
        int32_t* out[4] = {&maxima[0], &maxima[1], &maxima[2], &maxima[3]};
        me_run_bands(motion, context, pred_planes, records, fwd_h, fwd_v, bwd_h, bwd_v, second_field,
                     first_field_intra, out);
    } else {
        report_field_picture();
    }

    if (predicted) {
        int32_t fh = f_code_from_range(maxima[0]), fv = f_code_from_range(maxima[1]);
        if (!context.view.mpeg2_flag) fh = fv = std::max(fh, fv);  // MPEG-1: one forward_f_code
        picture_f_codes[0] = fh;
        picture_f_codes[1] = fv;
        if (p.picture_coding_type == PICTURE_B) {
            int32_t bh = f_code_from_range(maxima[2]), bv = f_code_from_range(maxima[3]);
            // MPEG-1 has a single backward_f_code too; the larger code covers both components.
            if (!context.view.mpeg2_flag) bh = bv = std::max(bh, bv);
            picture_f_codes[2] = bh;
            picture_f_codes[3] = bv;
        }
    }
    return 1;
}

// Fills the records without any search, which is why the ranges go unnamed. Both directions get
// the same vectors and selects, and macroblock_type alone says which one counts.
int32_t me_zero_motion(motion_state& m, const me_context& context, int32_t picture_f_codes[4],
                       uint8_t* const* pred_planes, mb_info* records, int32_t, int32_t, int32_t, int32_t,
                       uint32_t second_field, uint32_t)
{
    const picture_params& p = *context.view.picture;
    const encoder_geometry& g = *context.view.geometry;
    const bool forward = context.view.numbering->copy_direction == 1;
    const bool p_picture = p.picture_coding_type == PICTURE_P;
    if (p.picture_structure == PICTURE_FRAME) {
        // Without frame prediction, both fields repeat one field of the
        // reference: its top field when that lies first in time as seen
        // from here, else its bottom field.
        const bool from_top = forward != (context.view.settings->topfirst != 0);
        // k runs in raster order and indexes the records, the prediction entries and the P
        // summaries alike.
        int32_t k = 0;
        for (int32_t y = 0; y < g.coded_height; y += 16) {
            for (int32_t x = 0; x < 16 * g.mb_width; x += 16, ++k) {
                mb_info* r = &records[k];
                r->var_min = 0;
                std::memset(r->PMV, 0, sizeof r->PMV);
                std::memset(r->motion_vertical_field_select, 0, sizeof r->motion_vertical_field_select);
                r->macroblock_type = forward ? mb_type::forward : mb_type::backward;
                if (p.frame_pred_frame_dct) {
                    r->motion_type = mb_motion::frame;
                } else {
                    r->motion_type = mb_motion::field;
                    // A forward copy with the bottom field first, or a backward copy with the top
                    // field first, repeats the top field; the other two cases repeat the bottom
                    // field.
                    if (from_top) {
                        // form_predictions halves the 3 to one field half pel, so each line of the
                        // bottom field is interpolated between the top-field lines above and below
                        // it. That reads one field line beyond the macroblock, which the last row
                        // lacks, so its vector stays 0.
                        if (y < g.coded_height - 16) r->PMV[1][PMV_FORWARD][1] = r->PMV[1][PMV_BACKWARD][1] = 3;
                    } else {
                        // The selects are single bytes, so the byte fill sets each of them to 1,
                        // the bottom field.
                        std::memset(r->motion_vertical_field_select, 1, sizeof r->motion_vertical_field_select);
                        // The mirror case: halving with a floor keeps -1, so the top field is
                        // interpolated half a field line upwards. The first row has no line above
                        // it and keeps 0.
                        if (y > 0) r->PMV[0][PMV_FORWARD][1] = r->PMV[0][PMV_BACKWARD][1] = -1;
                    }
                }
                // The prediction is what a decoder shows of the copy (with
                // field vectors not the reference frame itself).
                uint8_t* blocks[3];
                prediction_blocks(g, pred_planes, k, blocks);
                // Must come after the record is filled, since the type, motion type, vectors and
                // selects are read from it.
                form_predictions(&context, m.fwd_ref.recon, m.bwd_ref.recon, blocks, g.coded_width, x, y, p.me_coding_type,
                                 p.picture_structure, second_field, r);
                // A P copy is the newest P picture: its zero motion is the
                // temporal candidate of the pictures that follow.
                if (p_picture) me_keep_p_summary(&context.p_summaries[k], r);
            }
        }
    } else {
        report_field_picture();
    }

    m.me_stats[ME_STAT_INTRA_ACTIVITY] = 0;
    m.me_stats[ME_STAT_ONE_DIRECTION_ACTIVITY] = 0;
    m.me_stats[ME_STAT_BIDIRECTIONAL_ACTIVITY] = 0;
    if (p.picture_coding_type == PICTURE_P || p.picture_coding_type == PICTURE_B) {
        // The largest vector part written above is 3, well below the 16 that f_code 1 reaches.
        picture_f_codes[0] = picture_f_codes[1] = 1;
        if (p.picture_coding_type == PICTURE_B) picture_f_codes[2] = picture_f_codes[3] = 1;
    }
    return 1;
}

void me_copy_predictions(const encoder_geometry& g, uint8_t* const* pred_planes, uint8_t* const recon[3])
{
    const int32_t W = g.coded_width, CW = g.chroma_width;
    const bool chroma_422 = g.blocks_per_mb == 8;
    const int32_t chroma_rows = chroma_422 ? 16 : 8;
    // k must name the same entries as when the predictions were formed, so a row here has to count
    // as many macroblocks as mb_width.
    int32_t k = 0;
    for (int32_t y = 0; y < g.coded_height; y += 16)
        for (int32_t x = 0; x < W; x += 16, ++k) {
            uint8_t* blocks[3];
            prediction_blocks(g, pred_planes, k, blocks);
            for (int32_t j = 0; j < 16; ++j)
                std::memcpy(recon[0] + static_cast<int64_t>(y + j) * W + x, blocks[0] + 16 * j, 16);
            // For y = 32, 4:2:0 chroma fills rows 16 to 23 and 4:2:2 chroma rows 32 to 47.
            const int32_t cy = chroma_422 ? y : y / 2;
            for (int c = 1; c <= 2; ++c)
                for (int32_t j = 0; j < chroma_rows; ++j)
                    std::memcpy(recon[c] + static_cast<int64_t>(cy + j) * CW + x / 2, blocks[c] + 8 * j, 8);
        }
}
