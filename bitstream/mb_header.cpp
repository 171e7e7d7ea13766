/*
 * Builds a macroblock header as a list of variable-length codes and then packs the list into a bit
 * writer. Both public writers copy the picture fields they need into mb_header_fields, one from a
 * slice group and the other from a coding view, so build_mb_header serves them alike. Vectors are
 * coded as differences from the slice's predictors, which are updated along the way. A header must
 * therefore be built once per macroblock and in coding order; resetting the predictors is left to
 * the caller.
 */
#include "bitstream/mb_header.h"

#include <cassert>

#include "bitstream/bit_writer.h"
#include "bitstream/coding_state.h"
#include "bitstream/qscale.h"
#include "records/coding_view.h"
#include "records/mb_info.h"
#include "records/picture_params.h"
#include "settings/working_settings.h"

namespace {

// Writes no closing entry, and follows record->motion_type even when the header leaves that field
// out. With frame_pred_frame_dct set, the record must therefore hold the frame type, or the
// vectors would not match what a decoder expects.
vlc_code* motion_vectors(const mb_info* record, mv_predictors& P, int32_t s, int32_t f_code_h, int32_t f_code_v,
                         vlc_code* entry)
{
    const auto& mv = record->PMV;
    switch (record->motion_type) {
    case 1:  // field
        for (int32_t r = 0; r < 2; ++r) {
            *entry++ = {record->motion_vertical_field_select[r][s] & 1u, 1};
            entry = mv_component_vlc(mv[r][s][0] - P[r][s][0], f_code_h, entry);
            // Vectors and predictors are kept in frame lines, while a field vector is coded in
            // field lines. Each is halved before subtracting: vector 6 with predictor 3 gives 3 -
            // 1 = 2, whereas halving the difference would give 1.
            entry = mv_component_vlc((mv[r][s][1] >> 1) - (P[r][s][1] >> 1), f_code_v, entry);
            P[r][s][0] = mv[r][s][0];
            P[r][s][1] = mv[r][s][1];
        }
        break;
    case 3: {  // dual prime
        // The table is ordered -1, 0, +1. Each dmvector code must directly follow the vector
        // component it belongs to.
        auto dmv = [](int32_t v) { return dmvector_vlc[v > 0 ? 2 : v < 0 ? 0 : 1]; };
        entry = mv_component_vlc(mv[0][s][0] - P[0][s][0], f_code_h, entry);
        *entry++ = dmv(record->dmvector[0]);
        entry = mv_component_vlc((mv[0][s][1] >> 1) - (P[0][s][1] >> 1), f_code_v, entry);
        *entry++ = dmv(record->dmvector[1]);
        // With a single vector, both predictor rows take its value, so a later field macroblock
        // predicts both of its vectors from it.
        for (int32_t t = 0; t < 2; ++t) P[0][s][t] = P[1][s][t] = mv[0][s][t];
        break;
    }
    default:  // frame
        entry = mv_component_vlc(mv[0][s][0] - P[0][s][0], f_code_h, entry);
        entry = mv_component_vlc(mv[0][s][1] - P[0][s][1], f_code_v, entry);
        for (int32_t t = 0; t < 2; ++t) P[0][s][t] = P[1][s][t] = mv[0][s][t];
        break;
    }
    return entry;
}

void pack(bit_writer* w, const vlc_code* entry)
{
    bw_packer out(w);
    for (; entry->length != 0; ++entry) out.put(entry->code, entry->length);
    out.finish();
}

mb_header_fields group_fields(const slice_thread_ctx* g)
{
    // The initialisers are positional and must keep the order of the members of mb_header_fields;
    // view_fields depends on it too.
    return {g->picture_coding_type,
            g->picture_structure,
            g->frame_pred_frame_dct,
            g->q_scale_type,
            g->blocks_per_mb,
            {{g->f_code[0][0], g->f_code[0][1]}, {g->f_code[1][0], g->f_code[1][1]}}};
}

mb_header_fields view_fields(const coding_view& view)
{
    const picture_params& p = *view.picture;
    // The flat picture_f_codes array runs forward horizontal, forward vertical, backward
    // horizontal, backward vertical.
    return {p.picture_coding_type,
            p.picture_structure,
            p.frame_pred_frame_dct,
            p.q_scale_type,
            view.geometry->blocks_per_mb,
            {{p.picture_f_codes[0], p.picture_f_codes[1]}, {p.picture_f_codes[2], p.picture_f_codes[3]}}};
}

}  // namespace

vlc_code* mv_component_vlc(int32_t delta, int32_t f_code, vlc_code* entry)
{
    // f_code must be at least 1, since the shifts below use f_code - 1.
    const int32_t r_size = f_code - 1;
    // Wraps the difference into the 2^(4 + f_code) values that f_code can express. With f_code 1,
    // a difference of 20 becomes 20 of 32, which is coded as -12; a decoder's own wrap leads back
    // to the same vector.
    const uint32_t d = static_cast<uint32_t>(delta) & ((1u << (4 + f_code)) - 1u);
    // Table index: 0 for no motion, 1 to 16 for positive codes, 17 to 32 for -16 to -1. With
    // f_code 2, a difference of 5 gives (5 + 1) >> 1 = 3, and -5 wraps to 59 and gives (59 + 1 +
    // 1) >> 1 = 30, the code for -3.
    const uint32_t m = (d + ((1u << r_size) - 1u) + (d >= (1u << (3 + f_code)) ? 1u : 0u)) >> r_size;
    const vlc_code code = motion_code_vlc[m];
    // A zero motion_code has no residual after it, whatever the f_code.
    if (m == 0) {
        *entry++ = code;
        return entry;
    }
    const uint32_t mask = (1u << r_size) - 1u;
    // The residual is the magnitude less one, in its low r_size bits; for negative differences the
    // magnitude is recovered by negating d. Both 5 and -5 at f_code 2 give 4 & 1 = 0.
    const uint32_t residual = m <= 16 ? (d - 1u) & mask : (0u - d - 1u) & mask;
    *entry++ = {(code.code << r_size) | residual, code.length + static_cast<uint32_t>(r_size)};
    return entry;
}

vlc_code* build_mb_header(const mb_header_fields& f, uint32_t address_increment, uint32_t macroblock_type,
                          const mb_info* record, uint32_t quantiser_scale, uint32_t coded_block_pattern,
                          mv_predictors& predictors, vlc_code* entry)
{
    // Each escape stands for 33, and 33 itself still has a code of its own. An increment of 70
    // becomes two escapes and the code for 4.
    while (address_increment > 33) {
        *entry++ = macroblock_escape_vlc;
        address_increment -= 33;
    }
    *entry++ = macroblock_address_increment_vlc[address_increment];

    const vlc_code type = macroblock_type_vlc[static_cast<uint32_t>(f.picture_coding_type) * 32 + macroblock_type];
    // A zero length would also read as the end of the list, and pack would drop the rest of the
    // header.
    assert(type.length != 0 && "macroblock_type not allowed in this picture type");
    *entry++ = type;

    const bool motion = (macroblock_type & (MB_FORWARD | MB_BACKWARD)) != 0;
    if (motion && !f.frame_pred_frame_dct) *entry++ = {record->motion_type & 3u, 2};
    // The pattern value decides here, not MB_PATTERN. Intra macroblocks need dct_type as well, so
    // their caller must pass a nonzero pattern.
    if (f.picture_structure == 3 && coded_block_pattern != 0 && !f.frame_pred_frame_dct)
        *entry++ = {record->dct_type & 1u, 1};
    if (macroblock_type & MB_QUANT) *entry++ = {quantiser_scale_code(quantiser_scale, f.q_scale_type), 5};
    if (macroblock_type & MB_FORWARD)
        entry = motion_vectors(record, predictors, 0, f.f_code[0][0], f.f_code[0][1], entry);
    if (macroblock_type & MB_BACKWARD)
        entry = motion_vectors(record, predictors, 1, f.f_code[1][0], f.f_code[1][1], entry);
    if (macroblock_type & MB_PATTERN) {
        // At 4:2:2 the pattern has 8 bits: the upper six use the table and the lower two follow as
        // they are. Pattern 181 gives table entry 45 and then the bits 01.
        const int32_t extra = f.blocks_per_mb - 6;
        *entry++ = coded_block_pattern_vlc[(coded_block_pattern >> extra) & 63];
        if (extra > 0) *entry++ = {coded_block_pattern & ((1u << extra) - 1u), static_cast<uint32_t>(extra)};
    }
    // The end mark is not counted in the result: the returned pointer stands on it, so further
    // codes would overwrite it.
    entry->length = 0;
    return entry;
}

vlc_code* put_motion_vectors(slice_thread_ctx* group, mv_predictors& predictors, int32_t s, int32_t f_code_h,
                             int32_t f_code_v, vlc_code* entry)
{
    return motion_vectors(group->current_mb, predictors, s, f_code_h, f_code_v, entry);
}

vlc_code* put_motion_vectors_main(const mb_info* record, mv_predictors& predictors, int32_t s, int32_t f_code_h,
                                  int32_t f_code_v, vlc_code* entry)
{
    return motion_vectors(record, predictors, s, f_code_h, f_code_v, entry);
}

void put_mb_header(slice_thread_ctx* group, uint32_t macroblock_type, uint32_t quantiser_scale,
                   uint32_t coded_block_pattern, mv_predictors& predictors)
{
    // Without escapes the longest header takes 19 entries, 12 of them for field vectors in both
    // directions. With the end mark, 76 of the 96 entries remain for escapes.
    mb_code_list list;
    build_mb_header(group_fields(group), group->address_increment, macroblock_type, group->current_mb,
                    quantiser_scale, coded_block_pattern, predictors, list.entries);
    pack(group->writer, list.entries);
}

void put_mb_header_main(bit_writer* w, const coding_view& view, uint32_t address_increment,
                        uint32_t macroblock_type, const mb_info* record, uint32_t quantiser_scale,
                        uint32_t coded_block_pattern, mv_predictors& predictors)
{
    mb_code_list list;
    build_mb_header(view_fields(view), address_increment, macroblock_type, record, quantiser_scale,
                    coded_block_pattern, predictors, list.entries);
    pack(w, list.entries);
}
