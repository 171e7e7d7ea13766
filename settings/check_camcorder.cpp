/*
 * Tests a settings record against the MicroMV, DVHS, HDV HD1 and HDV HD2 rules. Each check opens
 * its own report and uses ntsc_branch to choose between two sets of limits; DVHS and HD1 split
 * their rules again by level. Those two leave the width rules to the end, partly in helpers that
 * write to the caller's report. While r.fail returns false the check goes on, so one record can
 * break several rules in a single pass. HD1 and HD2 share rule numbers 258, 260, 261 and 268, so a
 * change to one of those tests concerns both.
 */
#include "settings/check_report.h"
#include "settings/checks.h"
#include "settings/working_settings.h"

namespace {

double fps_of(const mpeg_v_settings& s) { return frame_rate_of_code(s.frame_rate_code); }

// DVHS rule 7: the high-definition picture widths.
bool check_dvhs_hd_width(check_report& r, const mpeg_v_settings& s) {
    const int32_t h = s.horizontal_size;
    const int32_t v = s.vertical_size;
    const int32_t code = s.frame_rate_code;
    const bool ntsc = ntsc_branch(s);
    const int32_t progressive = s.progressive_sequence;
    switch (h) {
        case 1920:
            if (v != 1080 && r.fail<216>(0x14006, h, v)) return true;
            // Without the NTSC branch, 1920 is tied to code 3; with it, codes up to 5 pass. The
            // last rule of this case then demands progressive scan for codes below 3.
            if (!ntsc && code != 3 && r.fail<217>(0x14003, fps_of(s))) return true;
            if (ntsc && code > 5 && r.fail<218>(0x14003, fps_of(s))) return true;
            if (s.aspect_ratio != 3 && r.fail<219>(0x14007)) return true;
            return code < 3 && progressive == 0 && r.fail<220>(0x14008, 0);
        case 1440:
            if (!ntsc) {
                if (v != 1080 && r.fail<210>(0x14006, h, v)) return true;
                if (code != 3 && r.fail<211>(0x14003, fps_of(s))) return true;
            } else {
                if (v != 1080 && r.fail<212>(0x14006, h, v)) return true;
                if (!is_one_of(code, {4, 5}) && r.fail<213>(0x14003, fps_of(s))) return true;
            }
            if (s.aspect_ratio != 3 && r.fail<214>(0x14007)) return true;
            // The scan rule turns round between widths: 1440 must be interlaced, while 1280 and
            // 720 must be progressive.
            return progressive != 0 && r.fail<215>(0x14008, progressive);
        case 1280:
            if (v != 720 && r.fail<207>(0x14006, h, v)) return true;
            if (s.aspect_ratio != 3 && r.fail<208>(0x14007)) return true;
            return progressive == 0 && r.fail<209>(0x14008, 0);
        case 720:
            // A 720-wide picture reaches this helper when the level is not main. The rules below
            // hold it to the double-rate progressive formats: code 6 (50 fps), or code 7 (59.94
            // fps) in the NTSC branch. Those are rates that check_dvhs refuses at main level.
            if (!is_one_of(v, {480, 576}) && r.fail<202>(0x14006, h, v)) return true;
            if (!is_one_of(s.aspect_ratio, {2, 3}) && r.fail<203>(0x14007)) return true;
            if (!ntsc && code != 6 && r.fail<204>(0x14003, fps_of(s))) return true;
            if (ntsc && code != 7 && r.fail<205>(0x14003, fps_of(s))) return true;
            return progressive == 0 && r.fail<206>(0x14008, 0);
        default:
            return r.fail<221>(0x14006, h);
    }
}

// DVHS rule 8: standard-definition scan and picture sizes.
bool check_dvhs_sd_size(check_report& r, const mpeg_v_settings& s) {
    const int32_t h = s.horizontal_size;
    const int32_t v = s.vertical_size;
    const bool interlaced = s.progressive_sequence == 0;
    // Runs before the width switch because it holds for each width: codes 1 and 2 need progressive
    // scan.
    if (s.frame_rate_code < 3 && interlaced && r.fail<222>(0x14008, 0)) return true;
    switch (h) {
        case 720:
        case 544:
        case 480:
            // Heights 240 and 288 can pass the branch test in check_dvhs but fail here, so among
            // the listed widths half height is left to 352.
            return !is_one_of(v, {480, 576}) && r.fail<223>(0x14006, h, v);
        case 704:
        case 640:
            return v != 480 && r.fail<224>(0x14006, h, v);
        case 352:
            if (!ntsc_branch(s) && !is_one_of(v, {576, 288}) && r.fail<225>(0x14006, h, v))
                return true;
            if (ntsc_branch(s) && !is_one_of(v, {480, 240}) && r.fail<226>(0x14006, h, v))
                return true;
            // Half-height pictures must be progressive: interlaced 352x288 raises rule 227,
            // interlaced 352x576 does not.
            return v < 480 && interlaced && r.fail<227>(0x14008, 0);
        default:
            return r.fail<228>(0x14006, h);
    }
}

// HDV HD1 rule 7: the high-definition picture widths, then the scan.
bool check_hd1_hd_width(check_report& r, const mpeg_v_settings& s) {
    const int32_t h = s.horizontal_size;
    const int32_t v = s.vertical_size;
    switch (h) {
        case 1280:
            if (v != 720 && r.fail<273>(0x16003, h, v)) return true;
            if (s.aspect_ratio != 3 && r.fail<274>(0x16006)) return true;
            // Breaking instead of returning takes the accepted widths to the shared scan rule
            // after the switch; a return here would skip it.
            break;
        case 720:
            if (!is_one_of(v, {480, 576}) && r.fail<269>(0x16003, h, v)) return true;
            if (!is_one_of(s.aspect_ratio, {2, 3}) && r.fail<270>(0x16006)) return true;
            if (!ntsc_branch(s)) {
                // 25 Hz coding of a 50 Hz source is allowed with the 2:2p cadence.
                if (s.frame_rate_code != 6 && s.pulldown != 7 && r.fail<271>(0x16004, fps_of(s)))
                    return true;
            } else {
                if (s.frame_rate_code != 7 && r.fail<272>(0x16004, fps_of(s))) return true;
            }
            break;
        default:
            if (r.fail<275>(0x16007, h)) return true;
            break;
    }
    return s.progressive_sequence == 0 && r.fail<276>(0x16008, 0);
}

}  // namespace

// MicroMV leaves two picture formats: 720x576 at code 3 with an I-frame distance of at most 12, or
// 720x480 at code 4 with at most 15. The branch is chosen first, so a record with a wrong height
// is judged by the limits of whichever branch ntsc_branch gives it.
int32_t check_micromv(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<180>(0x13000)) return r.result();
    if (s.level != MPEG2_LEVEL_MAIN && r.fail<181>(0x13001)) return r.result();
    if (!ntsc_branch(s)) {
        if (s.i_frame_distance > 12 && r.fail<182>(0x13002, s.i_frame_distance)) return r.result();
        if (s.vertical_size != 576 && r.fail<183>(0x13003, s.vertical_size)) return r.result();
        if (s.frame_rate_code != 3 && r.fail<184>(0x13004, fps_of(s))) return r.result();
    } else {
        if (s.i_frame_distance > 15 && r.fail<185>(0x13002, s.i_frame_distance)) return r.result();
        if (s.vertical_size != 480 && r.fail<186>(0x13003, s.vertical_size)) return r.result();
        if (s.frame_rate_code != 4 && r.fail<187>(0x13004, fps_of(s))) return r.result();
    }
    if (s.p_frame_distance > 3 && r.fail<188>(0x13005, s.p_frame_distance)) return r.result();
    if (s.write_seq_header == 0 && r.fail<189>(0x13006)) return r.result();
    if (!is_one_of(s.aspect_ratio, {2, 3}) && r.fail<190>(0x13007)) return r.result();
    if (s.horizontal_size != 720 && r.fail<191>(0x13008, s.horizontal_size)) return r.result();
    return r.result();
}

int32_t check_dvhs(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    const bool standard_definition = s.level == MPEG2_LEVEL_MAIN;
    const bool ntsc = ntsc_branch(s);
    const int32_t v = s.vertical_size;
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<192>(0x14000)) return r.result();
    // Level codes fall as the level rises, so this refuses the levels below main. If checking goes
    // on regardless, such a record is treated as high definition, because standard_definition is
    // true for main alone.
    if (s.level > MPEG2_LEVEL_MAIN && r.fail<193>(0x14001)) return r.result();
    if (standard_definition) {
        if (!ntsc) {
            if (!is_one_of(v, {576, 288}) && r.fail<194>(0x14002, v)) return r.result();
            if (s.frame_rate_code != 3 && r.fail<195>(0x14003, fps_of(s))) return r.result();
        } else {
            if (!is_one_of(v, {480, 240}) && r.fail<196>(0x14002, v)) return r.result();
            if (s.frame_rate_code > 5 && r.fail<197>(0x14003, fps_of(s))) return r.result();
        }
    } else {
        // Heights 480 and 576 stay valid above main level for the 720-wide progressive formats in
        // check_dvhs_hd_width.
        if (!ntsc && !is_one_of(v, {576, 720, 1080}) && r.fail<198>(0x14002, v)) return r.result();
        if (ntsc && !is_one_of(v, {480, 720, 1080}) && r.fail<199>(0x14002, v)) return r.result();
    }
    if (s.chroma_format != 1 && r.fail<200>(0x14004)) return r.result();
    if (s.write_seq_header == 0 && r.fail<201>(0x14005)) return r.result();
    if (!standard_definition) {
        // Both helpers return a stop signal that is not needed here, as no rule follows them.
        check_dvhs_hd_width(r, s);
    } else {
        check_dvhs_sd_size(r, s);
    }
    return r.result();
}

int32_t check_hdv_hd1(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    const bool standard_definition = s.level == MPEG2_LEVEL_MAIN;
    const bool ntsc = ntsc_branch(s);
    const int32_t v = s.vertical_size;
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<258>(0x16000)) return r.result();
    if (s.level > MPEG2_LEVEL_MAIN && r.fail<259>(0x16001)) return r.result();
    // The longest I-frame distance depends on the branch: 15 frames at 25 fps and 18 at 29.97 fps
    // both last about 0.6 seconds.
    if (!ntsc && s.i_frame_distance > 15 && r.fail<260>(0x16002, s.i_frame_distance))
        return r.result();
    if (ntsc && s.i_frame_distance > 18 && r.fail<261>(0x16002, s.i_frame_distance))
        return r.result();
    if (standard_definition) {
        if (!ntsc) {
            if (v != 576 && r.fail<262>(0x16003, v)) return r.result();
            if (s.frame_rate_code != 3 && r.fail<263>(0x16004, fps_of(s))) return r.result();
        } else {
            if (v != 480 && r.fail<264>(0x16003, v)) return r.result();
            if (!is_one_of(s.frame_rate_code, {4, 1}) && r.fail<265>(0x16004, fps_of(s)))
                return r.result();
        }
    } else {
        if (!ntsc && !is_one_of(v, {576, 720}) && r.fail<266>(0x16003, v)) return r.result();
        if (ntsc && !is_one_of(v, {480, 720}) && r.fail<267>(0x16003, v)) return r.result();
    }
    if (s.write_seq_header == 0 && r.fail<268>(0x16005)) return r.result();
    if (!standard_definition) {
        check_hd1_hd_width(r, s);
    } else if (s.horizontal_size != 720) {
        // Rule numbers 275 and 269 are those of check_hd1_hd_width, so a wrong size is reported
        // alike at either level. The else-if chain reports a wrong width without going on to the
        // height.
        r.fail<275>(0x16007, s.horizontal_size);
    } else if (!is_one_of(v, {480, 576})) {
        // Reached with a height such as 500 only after rule 262 or 264 was raised without ending
        // the check; 720 is passed literally because the width test has just settled it.
        r.fail<269>(0x16003, 720, v);
    }
    return r.result();
}

int32_t check_hdv_hd2(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    const int32_t code = s.frame_rate_code;
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<258>(0x16000)) return r.result();
    // HD2 accepts a single level, so unlike HD1 it has no standard-definition path.
    if (s.level != MPEG2_LEVEL_HIGH_1440 && r.fail<277>(0x16001)) return r.result();
    if (!ntsc_branch(s)) {
        if (code != 3 && r.fail<278>(0x16004, code)) return r.result();
        if (s.i_frame_distance > 15 && r.fail<260>(0x16002, s.i_frame_distance)) return r.result();
    } else {
        if (!is_one_of(code, {1, 4}) && r.fail<279>(0x16004, code)) return r.result();
        if (s.i_frame_distance > 18 && r.fail<261>(0x16002, s.i_frame_distance)) return r.result();
    }
    if (s.horizontal_size != 1440 && r.fail<280>(0x16007, s.horizontal_size)) return r.result();
    if (s.vertical_size != 1080 && r.fail<281>(0x16003, s.vertical_size)) return r.result();
    if (s.write_seq_header == 0 && r.fail<268>(0x16005)) return r.result();
    if (s.aspect_ratio != 3 && r.fail<282>(0x16006)) return r.result();
    if (s.bit_rate_mode != BIT_RATE_MODE_CBR && r.fail<283>(0x16009)) return r.result();
    const int32_t bit_rate = print_int(s.bit_rate);
    // An exact match on the integer from print_int, not a ceiling: 24000000 fails just as 26000000
    // does.
    if (bit_rate != 25000000 && r.fail<284>(0x1600A, bit_rate, 25000000)) return r.result();
    if (s.progressive_sequence != 0 && r.fail<285>(0x16008, s.progressive_sequence))
        return r.result();
    // These three colour fields are tested whether or not write_display_extension is set, unlike
    // in check_dvd. Value 1 stands for BT.709 in each of them.
    if (s.colour_primaries != 1 && r.fail<286>(0x1600B, s.colour_primaries)) return r.result();
    if (s.transfer_characteristics != 1 && r.fail<287>(0x1600C, s.transfer_characteristics))
        return r.result();
    if (s.matrix_coefficients != 1 && r.fail<288>(0x1600D, s.matrix_coefficients))
        return r.result();
    if (s.write_seq_end_code != 0 && r.fail<289>(0x1600E, s.write_seq_end_code)) return r.result();
    return r.result();
}
