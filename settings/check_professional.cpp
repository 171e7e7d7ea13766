/*
 * Checks records for the D10 and XDCAM formats, which fix many fields to one exact value. Both
 * entry points walk through a list of rules, stop when fail returns true and return the report's
 * result. The video type selects the bit rate, and for XDCAM also the line count and the bit rate
 * mode, so each entry point relies on being called with a type of its own family.
 */
#include "settings/check_report.h"
#include "settings/checks.h"
#include "settings/video_types.h"

// The rate rules compare the doubles exactly: these formats code one rate.

namespace {

// D10 rule 9: the type's one bit rate.
bool check_d10_rate(check_report& r, const mpeg_v_settings& s) {
    const int32_t printed = print_int(s.bit_rate);
    // The preset table sends two runs of four types here, 20 to 23 and 28 to 31, and the remainder
    // folds them together. An offset of 1 and an offset of 9 both give case 1, which is 30 Mbit/s.
    switch ((s.mpeg_type - MPEG_TYPE_D10_25) % 4) {
        case 0: return s.bit_rate != 25000000.0 && r.fail<709>(0x18506, printed);
        case 1: return s.bit_rate != 30000000.0 && r.fail<710>(0x18506, printed);
        case 2: return s.bit_rate != 40000000.0 && r.fail<711>(0x18506, printed);
        default: return s.bit_rate != 50000000.0 && r.fail<712>(0x18506, printed);
    }
}

// XDCAM rule 12: the type's one rate.
bool check_xdcam_rate(check_report& r, const mpeg_v_settings& s) {
    const double bit_rate = s.bit_rate;
    const double peak = s.max_bit_rate;
    // Constant-rate types are judged by bit_rate and the others by their peak. The rates are whole
    // numbers that a double holds exactly, so a peak of 17500000 passes where 17500001 fails.
    switch (s.mpeg_type) {
        case MPEG_TYPE_XDCAM_HD_25:
            return bit_rate != 25000000.0 && r.fail<617>(0x18010, print_int(bit_rate));
        case MPEG_TYPE_XDCAM_540_12_5:
            return bit_rate != 12500000.0 && r.fail<618>(0x18010, print_int(bit_rate));
        case MPEG_TYPE_XDCAM_HD_17_5:
        case MPEG_TYPE_XDCAM_540_17_5:
            return peak != 17500000.0 && r.fail<619>(0x18010, print_int(peak));
        case MPEG_TYPE_XDCAM_HD_35:
            return peak != 35000000.0 && r.fail<620>(0x18010, print_int(peak));
        default:
            return peak != 8750000.0 && r.fail<621>(0x18010, print_int(peak));
    }
}

}  // namespace

int32_t check_d10(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    const int32_t code = s.frame_rate_code;
    if (s.profile != MPEG2_PROFILE_422 && r.fail<700>(0x18500)) return r.result();
    if (s.level != MPEG2_LEVEL_MAIN && r.fail<701>(0x18501)) return r.result();
    if (!is_one_of(code, {3, 4}) && r.fail<702>(0x18502, code, 3, 4)) return r.result();
    if (s.horizontal_size != 720 && r.fail<703>(0x18510, s.horizontal_size)) return r.result();
    // Code 3 needs 608 lines and code 4 needs 512. A wrong code that rule 702 let through is held
    // to 512 as well.
    if (code == 3) {
        if (s.vertical_size != 608 && r.fail<704>(0x18512, s.vertical_size)) return r.result();
    } else {
        if (s.vertical_size != 512 && r.fail<705>(0x18511, s.vertical_size)) return r.result();
    }
    if ((s.i_frame_distance != 1 || s.p_frame_distance != 1) && r.fail<706>(0x18503))
        return r.result();
    if (s.chroma_format != 2 && r.fail<707>(0x18504, s.chroma_format)) return r.result();
    if (s.bit_rate_mode != BIT_RATE_MODE_CBR && r.fail<708>(0x18505)) return r.result();
    // The mode rule comes first because bit_rate is the field that check_general tests under CBR
    // only.
    if (check_d10_rate(r, s)) return r.result();
    if (s.intra_dc_precision != 2 && r.fail<713>(0x18507, s.intra_dc_precision)) return r.result();
    if (s.progressive_sequence != 0 && r.fail<714>(0x18508, s.progressive_sequence))
        return r.result();
    if (s.progressive_frame != 0 && r.fail<715>(0x18509, s.progressive_frame)) return r.result();
    if (s.topfirst != 1 && r.fail<716>(0x1850A, s.topfirst)) return r.result();
    if (s.repeatfirst != 0 && r.fail<717>(0x1850B, s.repeatfirst)) return r.result();
    for (int k = 0; k < 3; ++k) {
        if (s.frame_pred_dct_tab[k] != 0 && r.fail<718>(0x1850C, s.frame_pred_dct_tab[k]))
            return r.result();
        if (s.qscale_tab[k] != 1 && r.fail<719>(0x1850D, s.qscale_tab[k])) return r.result();
        if (s.intravlc_tab[k] != 1 && r.fail<720>(0x1850E, s.intravlc_tab[k])) return r.result();
        if (s.altscan_tab[k] != 0 && r.fail<721>(0x1850F, s.altscan_tab[k])) return r.result();
    }
    return r.result();
}

int32_t check_xdcam(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    const int32_t type = s.mpeg_type;
    // This depends on the order of the type numbers: 1080-line types must not come after
    // MPEG_TYPE_XDCAM_HD_35, and 540-line types must. A new type numbered out of that order would
    // get the wrong size rules.
    const bool lines_1080 = type <= MPEG_TYPE_XDCAM_HD_35;
    const bool cbr_type = type == MPEG_TYPE_XDCAM_HD_25 || type == MPEG_TYPE_XDCAM_540_12_5;
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<600>(0x18000)) return r.result();
    if (!is_one_of(s.level, {4, 6}) && r.fail<601>(0x18001)) return r.result();
    if (s.level == MPEG2_LEVEL_HIGH) {
        if (s.vbv_buffer_size != 597 && r.fail<602>(0x18002)) return r.result();
    } else {
        if (s.vbv_buffer_size != 448 && r.fail<603>(0x18002)) return r.result();
    }
    if (s.horizontal_size != 1440 && r.fail<604>(0x18003, s.horizontal_size)) return r.result();
    if (s.display_horizontal_size != 1440 && r.fail<605>(0x18004, s.display_horizontal_size))
        return r.result();
    if (!is_one_of(s.frame_rate_code, {1, 3, 4}) && r.fail<606>(0x18005, s.frame_rate_code, 1, 3, 4))
        return r.result();
    if (lines_1080) {
        if (s.vertical_size != 1080 && r.fail<607>(0x18006, s.vertical_size)) return r.result();
        if (s.display_vertical_size != 1080 && r.fail<608>(0x18007, s.display_vertical_size))
            return r.result();
        // Field order matters for interlaced sequences, so topfirst is left free when the sequence
        // is progressive. The 540-line types need no such rule because they have to be
        // progressive.
        if (s.progressive_sequence != 1 && s.topfirst != 1 && r.fail<609>(0x1800C, s.topfirst))
            return r.result();
    } else {
        if (s.vertical_size != 540 && r.fail<610>(0x18008, s.vertical_size)) return r.result();
        if (s.display_vertical_size != 540 && r.fail<611>(0x18009, s.display_vertical_size))
            return r.result();
        if (s.progressive_sequence != 1 && r.fail<612>(0x1800B, s.progressive_sequence))
            return r.result();
    }
    if ((s.i_frame_distance > 15 || s.p_frame_distance != 3) &&
        r.fail<613>(0x1800A, s.i_frame_distance, s.p_frame_distance))
        return r.result();
    if (s.chroma_format != 1 && r.fail<614>(0x1800D, s.chroma_format)) return r.result();
    const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR;
    if (cbr_type && !cbr && r.fail<615>(0x1800E)) return r.result();
    if (!cbr_type && cbr && r.fail<616>(0x1800F)) return r.result();
    check_xdcam_rate(r, s);
    return r.result();
}
