/*
 * Tests a settings record against the disc formats: Video CD, SVCD, DVD with its VR variant, and
 * MPEG-1 DVD. Each check first asks whether the record's TV standard is known, because the limits
 * that follow depend on the branch. Bit rate limits, where tested here, look at bit_rate in
 * constant mode and at max_bit_rate otherwise. The DVD check passes one report through three
 * helpers and stops as soon as one returns true; the MPEG-1 check ends by joining the result of
 * check_constrained into its own.
 */
#include "settings/check_report.h"
#include "settings/checks.h"
#include "settings/working_settings.h"

namespace {

double fps_of(const mpeg_v_settings& s) { return frame_rate_of_code(s.frame_rate_code); }

// Both ends count as inside, and a NaN rate is outside because its comparisons are false.
bool within(double rate, double low, double high) { return rate >= low && rate <= high; }

// DVD rules 2 and 3: GOP length, height and, with the display extension, colour.
bool check_dvd_standard(check_report& r, const mpeg_v_settings& s) {
    // MPEG-2 carries the colour fields in the sequence display extension, so they matter only when
    // one is written; the wde guards below skip them otherwise.
    const bool wde = s.write_display_extension != 0;
    if (!ntsc_branch(s)) {
        if (s.i_frame_distance > 15 && r.fail<111>(0x4001, s.i_frame_distance)) return true;
        if (!is_one_of(s.vertical_size, {576, 288}) && r.fail<112>(0x4003, s.vertical_size))
            return true;
        if (wde && s.transfer_characteristics != 5 && r.fail<113>(0x4004)) return true;
        if (wde && s.colour_primaries != 5 && r.fail<114>(0x4005)) return true;
        return false;
    }
    if (s.i_frame_distance > 18 && r.fail<115>(0x4001, s.i_frame_distance)) return true;
    if (!is_one_of(s.vertical_size, {480, 240}) && r.fail<116>(0x4003, s.vertical_size))
        return true;
    if (wde && !is_one_of(s.transfer_characteristics, {4, 6}) && r.fail<117>(0x4004)) return true;
    if (wde && !is_one_of(s.colour_primaries, {4, 6}) && r.fail<118>(0x4005)) return true;
    return false;
}

// DVD rule 11: the picture width with its display width and height.
bool check_dvd_width(check_report& r, const mpeg_v_settings& s, bool dvd_vr) {
    const bool wde = s.write_display_extension != 0;
    const int32_t h = s.horizontal_size;
    const int32_t v = s.vertical_size;
    const int32_t dh = s.display_horizontal_size;
    switch (h) {
        case 720:
        case 704:
            if (wde && !is_one_of(dh, {540, 720}) && r.fail<127>(0x400D, h, dh)) return true;
            // The height was matched to the branch in check_dvd_standard; this rule drops the half
            // heights, so 720x240 fails here with rule 128.
            return !is_one_of(v, {480, 576}) && r.fail<128>(0x4002, h, v);
        case 544:
        case 480:
            // Widths 544 and 480 belong to DVD-VR alone, so plain DVD gets the same failure as an
            // unknown width.
            if (!dvd_vr) return r.fail<130>(0x4002, h);
            if (wde && !is_one_of(dh, {540, 480}) && r.fail<255>(0x4015, h, dh, 480, 540))
                return true;
            return !is_one_of(v, {480, 576}) && r.fail<128>(0x4002, h, v);
        case 352:
            // No height test here: at 352 each height that check_dvd_standard accepts is valid,
            // half or full. Without the display extension nothing is left to check.
            if (!wde) return false;
            if (dvd_vr) return !is_one_of(dh, {360, 270}) && r.fail<255>(0x4015, 352, dh, 270, 360);
            return !is_one_of(dh, {352, 360}) && r.fail<129>(0x400D, 352, dh);
        default:
            return r.fail<130>(0x4002, h);
    }
}

// DVD rule 12: frame centre offsets of the picture display extension.
bool check_dvd_centre_offsets(check_report& r, const mpeg_v_settings& s, bool dvd_vr) {
    // A zero here skips both the horizontal and the vertical rule, whatever the offset fields
    // hold.
    if (s.frame_centre_offsets == 0) return false;
    const int32_t h = s.horizontal_size;
    const int32_t o = s.frame_centre_horizontal_offset;
    if (h == 720 && outside(o, -1440, 1440) && r.fail<131>(0x400E, h, o)) return true;
    if (h == 704 && outside(o, -1312, 1312) && r.fail<132>(0x400E, h, o)) return true;
    if (dvd_vr) {
        // Zero means that no bound applies at this point: 720 and 704 were handled above, and
        // unknown widths are left to check_dvd_width. For 544 the bound becomes 1080, so an offset
        // of 1100 raises rule 256.
        int32_t bound = 0;
        if (h == 544) bound = 1080;
        if (h == 480) bound = 960;
        if (h == 352) bound = 656;
        if (bound != 0 && outside(o, -bound, bound) && r.fail<256>(0x4016, h, o, -bound, bound))
            return true;
    }
    return s.frame_centre_vertical_offset != 0 &&
           r.fail<133>(0x400F, s.frame_centre_vertical_offset);
}

}  // namespace

int32_t check_videocd(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    if (record_standard(s) == tv_standard::unknown && r.fail<89>(0x100, fps_of(s)))
        return r.result();
    if (!ntsc_branch(s)) {
        if (s.vertical_size != 288 && r.fail<90>(0x102, s.vertical_size)) return r.result();
    } else {
        if (s.vertical_size != 240 && r.fail<91>(0x102, s.vertical_size)) return r.result();
    }
    if (s.horizontal_size != 352 && r.fail<92>(0x101, s.horizontal_size)) return r.result();
    const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR;
    if (!cbr && r.fail<93>(0x103)) return r.result();
    // max_bit_rate is picked only when rule 93 was raised and the check went on.
    const double rate = cbr ? s.bit_rate : s.max_bit_rate;
    // Video CD needs a rate inside a narrow band, not just below a ceiling: 1150000 passes,
    // 1152000 fails.
    if (!within(rate, 1140000.0, 1151929.0) &&
        r.fail<94>(0x104, print_int(rate), 1140000, 1151929))
        return r.result();
    return r.result();
}

int32_t check_svcd(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    if (record_standard(s) == tv_standard::unknown && r.fail<95>(0x800, fps_of(s)))
        return r.result();
    if (!ntsc_branch(s)) {
        if (s.i_frame_distance > 15 && r.fail<96>(0x801, s.i_frame_distance)) return r.result();
        if (s.vertical_size != 576 && r.fail<97>(0x802, s.vertical_size)) return r.result();
    } else {
        if (s.i_frame_distance > 18 && r.fail<98>(0x801, s.i_frame_distance)) return r.result();
        if (s.vertical_size != 480 && r.fail<99>(0x802, s.vertical_size)) return r.result();
    }
    if (s.horizontal_size != 480 && r.fail<100>(0x803, s.horizontal_size)) return r.result();
    if (s.p_frame_distance > 3 && r.fail<101>(0x804, s.p_frame_distance)) return r.result();
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<102>(0x805)) return r.result();
    if (s.level != MPEG2_LEVEL_MAIN && r.fail<103>(0x806)) return r.result();
    if (s.svcd_user_blocks != 1 && r.fail<104>(0x807, s.svcd_user_blocks)) return r.result();
    if (s.progressive_sequence != 0 && r.fail<105>(0x808, s.progressive_sequence))
        return r.result();
    if (!is_one_of(s.aspect_ratio, {2, 3}) && r.fail<106>(0x809)) return r.result();
    const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR;
    // A NaN rate fails too, since !(NaN <= limit) is true. This rule and the next differ in field
    // and message, not in the limit.
    if (cbr && !(s.bit_rate <= 2646848.0) && r.fail<107>(0x80A, print_int(s.bit_rate), 2646848))
        return r.result();
    if (!cbr && !(s.max_bit_rate <= 2646848.0) &&
        r.fail<108>(0x80B, print_int(s.max_bit_rate), 2646848))
        return r.result();
    if (s.vbv_buffer_size > 112 && r.fail<109>(0x80C, s.vbv_buffer_size)) return r.result();
    return r.result();
}

// DVD-Video and DVD-VR.
int32_t check_dvd(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    // Selects the VR variations in the width and offset helpers; the other rules are the same for
    // both types.
    const bool dvd_vr = s.mpeg_type == MPEG_TYPE_DVD_VR;
    if (record_standard(s) == tv_standard::unknown && r.fail<110>(0x4000, fps_of(s)))
        return r.result();
    if (check_dvd_standard(r, s)) return r.result();
    if (!is_one_of(s.profile, {4, 5}) && r.fail<120>(0x4007)) return r.result();
    if (s.level != MPEG2_LEVEL_MAIN && r.fail<121>(0x4008)) return r.result();
    if (s.write_seq_header == 0 && r.fail<166>(0x4011)) return r.result();
    if (s.vertical_size == 240 && s.progressive_sequence == 0 && r.fail<122>(0x4009, 0, 240))
        return r.result();
    if (!is_one_of(s.aspect_ratio, {2, 3}) && r.fail<123>(0x400A)) return r.result();
    // Aspect code 3 is 16:9 and needs full height at width 352: 352x288 fails with it, 352x576
    // passes.
    if (s.aspect_ratio == 3 && s.horizontal_size == 352 && s.vertical_size < 480 &&
        r.fail<124>(0x400A, 352))
        return r.result();
    const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR;
    if (cbr && !(s.bit_rate <= 9800000.0) && r.fail<125>(0x400B, print_int(s.bit_rate), 9800000))
        return r.result();
    if (!cbr && !(s.max_bit_rate <= 9800000.0) &&
        r.fail<126>(0x400C, print_int(s.max_bit_rate), 9800000))
        return r.result();
    if (check_dvd_width(r, s, dvd_vr)) return r.result();
    if (check_dvd_centre_offsets(r, s, dvd_vr)) return r.result();
    if (s.write_display_extension != 0) {
        // The display height must equal the coded height, while the display width has its own list
        // in check_dvd_width.
        if (s.vertical_size != s.display_vertical_size &&
            r.fail<119>(0x4006, s.vertical_size, s.display_vertical_size))
            return r.result();
        if (!is_one_of(s.matrix_coefficients, {5, 6}) && r.fail<134>(0x4010)) return r.result();
    }
    return r.result();
}

// MPEG-1 DVD and MPEG-1 DVD-VR.
int32_t check_mpeg1_dvd(host_printf_fn printer, const mpeg_v_settings& s,
                        uint32_t check_options) {
    check_report r(printer, check_options);
    const bool dvd_vr = s.mpeg_type == MPEG_TYPE_DVD_VR_MPEG1;
    if (record_standard(s) == tv_standard::unknown && r.fail<110>(0x4000, fps_of(s)))
        return r.result();
    if (s.horizontal_size != 352 && r.fail<248>(0x4012, s.horizontal_size)) return r.result();
    if (!ntsc_branch(s)) {
        if (s.i_frame_distance > 15 && r.fail<111>(0x4001, s.i_frame_distance)) return r.result();
        if (s.vertical_size != 288 && r.fail<249>(0x4014, s.vertical_size)) return r.result();
        // In MPEG-1 this code gives the shape of a pixel, not of the whole picture as in MPEG-2,
        // which is why the accepted values differ from the 2 and 3 in check_dvd.
        if (!dvd_vr && s.aspect_ratio != 8 && r.fail<250>(0x4013)) return r.result();
        if (dvd_vr && !is_one_of(s.aspect_ratio, {8, 3}) && r.fail<251>(0x4013)) return r.result();
    } else {
        if (s.i_frame_distance > 18 && r.fail<115>(0x4001, s.i_frame_distance)) return r.result();
        if (s.vertical_size != 240 && r.fail<252>(0x4014, s.vertical_size)) return r.result();
        if (!dvd_vr && s.aspect_ratio != 12 && r.fail<253>(0x4013)) return r.result();
        if (dvd_vr && !is_one_of(s.aspect_ratio, {12, 6}) && r.fail<254>(0x4013))
            return r.result();
    }
    if (s.write_seq_header == 0 && r.fail<166>(0x4011)) return r.result();
    const int32_t flag = s.constrained_parameters_flag;
    if (s.bit_rate_mode == BIT_RATE_MODE_CBR) {
        // Flag and mode must match: constant rate wants the flag set, variable rate wants it 0.
        // The message gets the value found, then the one expected.
        if (flag == 0 && r.fail<257>(0x4017, 0, 1)) return r.result();
    } else {
        if (flag != 0 && r.fail<257>(0x4017, flag, 0)) return r.result();
    }
    // The constrained-parameter limits apply whatever the record's own flag.
    mpeg_v_settings constrained = s;
    // Set on the copy, since s is const and a record with variable rate has just been held to a
    // flag of 0.
    constrained.constrained_parameters_flag = 1;
    // The nested check gets the same printer and options, and join folds its result into r. The
    // stop signal is dropped because no rule follows.
    r.join(check_constrained(printer, constrained, check_options));
    return r.result();
}
