/*
 * Tests a settings record against the DVB, ATSC and CableLabs rules, with one entry point for
 * each. An entry point builds its own check_report, then walks through its rules in a fixed order.
 * A broken rule calls r.fail with a rule number, a message code and the values to show; a true
 * return ends the check at once, while false lets the later rules run. A later rule therefore
 * can't assume that an earlier one held. The helpers for picture sizes write to the caller's
 * report and return the same stop signal.
 */
#include "settings/check_report.h"
#include "settings/checks.h"
#include "settings/working_settings.h"

namespace {

// Supplies the frame rate shown in messages; the rules themselves compare frame_rate_code, so no
// floating-point frame rate decides a verdict.
double fps_of(const mpeg_v_settings& s) { return frame_rate_of_code(s.frame_rate_code); }

// DVB rule 6: the standard-definition picture sizes.
bool check_dvb_sd_size(check_report& r, const mpeg_v_settings& s) {
    const int32_t h = s.horizontal_size;
    const int32_t v = s.vertical_size;
    switch (h) {
        case 352:
            // At width 352 the height must suit the branch: 352x288 passes here with ntsc_branch
            // false and raises rule 178 with it true.
            if (!ntsc_branch(s)) return !is_one_of(v, {576, 288}) && r.fail<177>(0x12006, h, v);
            return !is_one_of(v, {480, 240}) && r.fail<178>(0x12006, h, v);
        case 480:
        case 544:
        case 720:
            // Both full heights pass whatever the branch, since check_dvb has already tested the
            // height against the branch. This rule removes the half heights allowed there: 720x288
            // passes rule 168 and raises 175 here.
            return !is_one_of(v, {480, 576}) && r.fail<175>(0x12006, h, v);
        case 640:
            return v != 480 && r.fail<176>(0x12006, h, v);
        default:
            return r.fail<179>(0x12006, h);
    }
}

// ATSC rule 8: each picture width with its height, aspect ratio and scan.
bool check_atsc_width(check_report& r, const mpeg_v_settings& s) {
    const int32_t h = s.horizontal_size;
    const int32_t v = s.vertical_size;
    const int32_t code = s.frame_rate_code;
    const bool interlaced = s.progressive_sequence == 0;
    switch (h) {
        case 1920:
            if (v != 1080 && r.fail<245>(0x15007, h, v)) return true;
            if (code > 5 && r.fail<246>(0x15002, fps_of(s))) return true;
            if (!is_one_of(s.aspect_ratio, {1, 3}) && r.fail<244>(0x15008)) return true;
            // Interlaced 1920 pictures need code 3 or above; codes 1 and 2, the film rates, must
            // be progressive. The message gets a literal 0 because interlaced means that
            // progressive_sequence is 0.
            return code < 3 && interlaced && r.fail<240>(0x15009, 0);
        case 1280:
            if (v != 720 && r.fail<243>(0x15007, h, v)) return true;
            if (!is_one_of(s.aspect_ratio, {1, 3}) && r.fail<244>(0x15008)) return true;
            return interlaced && r.fail<240>(0x15009, 0);
        case 720:
        case 544:
        case 480:
            if (v != 576 && r.fail<241>(0x15007, h, v)) return true;
            return !is_one_of(s.aspect_ratio, {2, 3}) && r.fail<239>(0x15008);
        case 704:
        case 640:
            if (v != 480 && r.fail<241>(0x15007, h, v)) return true;
            // The two widths share the height rule but not the aspect codes: 640 takes 1 or 2, 704
            // takes 2 or 3.
            if (h == 640 && !is_one_of(s.aspect_ratio, {1, 2}) && r.fail<242>(0x15008)) return true;
            if (h == 704 && !is_one_of(s.aspect_ratio, {2, 3}) && r.fail<239>(0x15008)) return true;
            return !is_one_of(code, {4, 5}) && interlaced && r.fail<240>(0x15009, 0);
        case 352:
            if (!is_one_of(v, {288, 576}) && r.fail<238>(0x15007, h, v)) return true;
            if (!is_one_of(s.aspect_ratio, {2, 3}) && r.fail<239>(0x15008)) return true;
            return v == 288 && interlaced && r.fail<240>(0x15009, 0);
        default:
            return r.fail<247>(0x15007, h);
    }
}

}  // namespace

int32_t check_dvb(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    // MPEG-2 level codes fall as the level rises (main is 8, high is 4), so >= takes in main and
    // the levels below it.
    const bool standard_definition = s.level >= MPEG2_LEVEL_MAIN;
    if (!is_one_of(s.profile, {4, 5}) && r.fail<167>(0x12000, s.profile)) return r.result();
    if (standard_definition) {
        if (!ntsc_branch(s)) {
            if (!is_one_of(s.vertical_size, {576, 288}) && r.fail<168>(0x12001, s.vertical_size))
                return r.result();
            if (s.frame_rate_code != 3 && r.fail<169>(0x12002, fps_of(s))) return r.result();
        } else {
            if (!is_one_of(s.vertical_size, {480, 240}) && r.fail<170>(0x12001, s.vertical_size))
                return r.result();
            if (s.frame_rate_code > 5 && r.fail<171>(0x12002, fps_of(s))) return r.result();
        }
    }
    if (s.chroma_format != 1 && r.fail<172>(0x12003)) return r.result();
    if (s.write_seq_header == 0 && r.fail<173>(0x12004)) return r.result();
    // High-definition records leave here after the aspect test, because check_dvb_sd_size knows
    // only the standard widths and would raise rule 179 for 1920.
    if (!standard_definition) {
        if (!is_one_of(s.aspect_ratio, {3, 4}) && r.fail<174>(0x12005)) return r.result();
        return r.result();
    }
    check_dvb_sd_size(r, s);
    return r.result();
}

// ATSC and ATSC HDR.
int32_t check_atsc(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options) {
    check_report r(printer, check_options);
    const bool ntsc = ntsc_branch(s);
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<229>(0x15000, s.profile)) return r.result();
    if (!ntsc && !is_one_of(s.vertical_size, {288, 576, 720, 1080}) &&
        r.fail<230>(0x15001, s.vertical_size))
        return r.result();
    if (ntsc && !is_one_of(s.vertical_size, {480, 720, 1080}) &&
        r.fail<231>(0x15001, s.vertical_size))
        return r.result();
    // Codes above 5 are left for pictures at least 640 wide and at most 720 high: 1280x720 at code
    // 7 passes, 1920x1080 at code 6 raises rule 232.
    if ((s.vertical_size > 720 || s.horizontal_size < 640) && s.frame_rate_code > 5 &&
        r.fail<232>(0x15002, fps_of(s)))
        return r.result();
    const double rate = limited_rate(s);
    if (s.mpeg_type == MPEG_TYPE_ATSC && ntsc) {
        // The lower ceiling holds for MPEG_TYPE_ATSC in the NTSC branch; any other combination
        // gets 38.8 million. Written as !(rate <= limit), the test also catches a NaN, which rate
        // > limit would let through.
        if (!(rate <= 19400000.0) && r.fail<234>(0x15003, print_int(rate), 19400000))
            return r.result();
    } else {
        if (!(rate <= 38800000.0) && r.fail<233>(0x15003, print_int(rate), 38800000))
            return r.result();
    }
    if (s.chroma_format != 1 && r.fail<235>(0x15004)) return r.result();
    if (s.vbv_buffer_size > 488 && r.fail<236>(0x15005, s.vbv_buffer_size)) return r.result();
    if (s.write_seq_header == 0 && r.fail<237>(0x15006)) return r.result();
    check_atsc_width(r, s);
    return r.result();
}

int32_t check_cablelabs(host_printf_fn printer, const mpeg_v_settings& s,
                        uint32_t check_options) {
    check_report r(printer, check_options);
    const bool high_definition = s.level == MPEG2_LEVEL_HIGH;
    const int32_t bit_rate = print_int(s.bit_rate);
    if (s.profile != MPEG2_PROFILE_MAIN && r.fail<400>(0x17000)) return r.result();
    if (!is_one_of(s.level, {8, 4}) && r.fail<401>(0x17001)) return r.result();
    // If rule 401 lets the check go on, a level that is neither 8 nor 4 is tested as standard
    // definition.
    if (high_definition) {
        if (s.aspect_ratio != 3 && r.fail<402>(0x17002)) return r.result();
        if (bit_rate > 18100000 && r.fail<403>(0x17007, bit_rate, 18100000)) return r.result();
        if (s.horizontal_size != 1920 && r.fail<404>(0x1700A, s.horizontal_size))
            return r.result();
    } else {
        if (s.aspect_ratio != 2 && r.fail<405>(0x17002)) return r.result();
        if (s.bit_rate_mode != BIT_RATE_MODE_CBR && r.fail<406>(0x17006)) return r.result();
        if (bit_rate > 3180000 && r.fail<407>(0x17007, bit_rate, 3180000)) return r.result();
        if (!is_one_of(s.horizontal_size, {528, 352}) && r.fail<408>(0x1700A, s.horizontal_size))
            return r.result();
    }
    const int32_t v = s.vertical_size;
    if (!ntsc_branch(s)) {
        if (s.frame_rate_code != 3 && r.fail<409>(0x17003, s.frame_rate_code)) return r.result();
        if (high_definition && v != 1080 && r.fail<410>(0x1700B, v)) return r.result();
        if (!high_definition && v != 576 && r.fail<411>(0x1700B, v)) return r.result();
    } else {
        if (s.frame_rate_code != 4 && r.fail<412>(0x17003, s.frame_rate_code)) return r.result();
        if (high_definition && v != 1080 && r.fail<413>(0x1700B, v)) return r.result();
        if (!high_definition && v != 480 && r.fail<414>(0x1700B, v)) return r.result();
    }
    if (!is_one_of(s.i_frame_distance, {15, 12}) && r.fail<415>(0x17004, s.i_frame_distance))
        return r.result();
    if (s.p_frame_distance != 3 && r.fail<416>(0x17005, s.p_frame_distance)) return r.result();
    if (s.write_seq_header == 0 && r.fail<417>(0x17008)) return r.result();
    if (s.fieldpic != 0 && r.fail<418>(0x17009, s.fieldpic)) return r.result();
    return r.result();
}
