/*
 * Runs the whole validation of a settings record and offers the entry points for it.
 * check_settings goes from basic to specific: null record, type, GOP distances, then the general
 * and size checks, the rules for MPEG-1 or MPEG-2 syntax, flags that must agree, search ranges,
 * and last the preset rules. Nested checks return a result that join merges into the driver's
 * report, and a true answer from join or fail ends the run. The entry points differ in where the
 * printer comes from and in the options they pass.
 */
#include "settings/check_report.h"
#include "settings/checks.h"
#include "settings/video_types.h"

namespace {

constexpr int32_t highest_preset_type = 37;

bool is_invalid_type(int32_t mpeg_type) {
    return mpeg_type < 0 || mpeg_type == 5 || mpeg_type == 6 || mpeg_type == 7;
}

// Rules that only MPEG-1 syntax has.
bool check_mpeg1_syntax(check_report& r, const mpeg_v_settings& s) {
    // MPEG-1 streams have no syntax for these MPEG-2 features, so each field must hold the value
    // that matches MPEG-1 behaviour: progressive scan, 4:2:0 chroma and zero elsewhere.
    if (s.progressive_sequence == 0 && r.fail<146>(0x20031, 0)) return true;
    if (s.chroma_format != 1 && r.fail<147>(0x20032)) return true;
    if (s.intra_dc_precision != 0 && r.fail<148>(0x20033)) return true;
    if (s.pulldown != 0 && r.fail<149>(0x20034)) return true;
    for (int32_t k = 0; k < 3; ++k) {
        if (s.qscale_tab[k] != 0 && r.fail<150>(0x20035, k, s.qscale_tab[k])) return true;
        if (s.intravlc_tab[k] != 0 && r.fail<151>(0x20036, k, s.intravlc_tab[k])) return true;
        if (s.altscan_tab[k] != 0 && r.fail<152>(0x20037, k, s.altscan_tab[k])) return true;
    }
    return false;
}

// Picture structure and timing flags that must agree with each other.
bool check_picture_flags(check_report& r, const mpeg_v_settings& s) {
    // A progressive sequence holds progressive frames alone, so the flags may not disagree in this
    // direction; a progressive frame in an interlaced sequence passes.
    if (s.progressive_sequence != 0 && s.progressive_frame == 0 &&
        r.fail<154>(0x20039, s.progressive_sequence, 0))
        return true;
    if (s.progressive_frame != 0 && s.fieldpic != 0 &&
        r.fail<155>(0x2003A, s.progressive_frame, s.fieldpic))
        return true;
    if (s.progressive_frame == 0 && (s.repeatfirst != 0 || s.pulldown != 0) &&
        r.fail<156>(0x2003B, 0, s.repeatfirst))
        return true;
    if (s.progressive_frame != 0) {
        for (int32_t k = 0; k < 3; ++k) {
            if (s.frame_pred_dct_tab[k] == 0 &&
                r.fail<157>(0x2003C, s.progressive_frame, k, s.frame_pred_dct_tab[k]))
                return true;
        }
    }
    // In a progressive sequence, repeatfirst and topfirst together tell how often a frame is shown
    // (once with neither, twice with repeatfirst, three times with both), so topfirst without
    // repeatfirst has no meaning.
    const bool three_two_pulldown = s.pulldown == 1 || s.pulldown == 2;
    if (s.progressive_sequence != 0 &&
        ((s.repeatfirst == 0 && s.topfirst != 0) || three_two_pulldown) &&
        r.fail<158>(0x2003D, s.progressive_sequence, s.repeatfirst, s.topfirst))
        return true;
    const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR;
    if (((cbr && s.fixed_vbv_delay == 1) || (!cbr && s.fixed_vbv_delay == 0)) &&
        r.fail<159>(0x2003E, s.bit_rate_mode, s.fixed_vbv_delay))
        return true;
    return false;
}

// Each search range against the largest vector its f_code reaches.
bool check_search_ranges(check_report& r, const mpeg_v_settings& s) {
    // The count depends on the settings, so entries that the record does not use are not judged.
    const int32_t entries = motion_entries_in_use(s);
    for (int32_t k = 0; k < entries; ++k) {
        const motion_data& m = s.motion_data[k];
        if (m.sxf > largest_vector(m.forw_hor_f_code) &&
            r.fail<160>(0x2003F, k, m.sxf, m.forw_hor_f_code))
            return true;
        if (m.syf > largest_vector(m.forw_vert_f_code) &&
            r.fail<162>(0x20040, k, m.syf, m.forw_vert_f_code))
            return true;
        // Entry 0 is tested for its forward ranges only; the backward rules start at entry 1.
        if (k == 0) continue;
        if (m.sxb > largest_vector(m.back_hor_f_code) &&
            r.fail<163>(0x20041, k, m.sxb, m.back_hor_f_code))
            return true;
        if (m.syb > largest_vector(m.back_vert_f_code) &&
            r.fail<164>(0x20042, k, m.syb, m.back_vert_f_code))
            return true;
    }
    return false;
}

}  // namespace

// Discards its arguments. It gives the checks a callable printer when the host offers none.
void null_printf(const char*, ...) {}

int32_t check_settings(host_printf_fn printer, const mpeg_v_settings* settings,
                       uint32_t check_options) {
    check_report r(printer, check_options);
    if (settings == nullptr) {
        r.fail<165>(2);
        return r.result();
    }
    const mpeg_v_settings& s = *settings;
    const bool mpeg2 = uses_mpeg2_syntax(s.mpeg_type);

    if (is_invalid_type(s.mpeg_type) && r.fail<135>(0x2002C, s.mpeg_type, 0, highest_preset_type))
        return r.result();
    if ((s.i_frame_distance < 1 || s.i_frame_distance > 128) &&
        r.fail<136>(0x2002D, s.i_frame_distance, 128))
        return r.result();
    if ((s.p_frame_distance < 1 || s.p_frame_distance > 8) &&
        r.fail<137>(0x2002E, s.p_frame_distance, 8))
        return r.result();
    // Equal distances pass: 3 and 3 is fine, while 2 and 3 raises rule 138.
    if (s.i_frame_distance < s.p_frame_distance &&
        r.fail<138>(0x2002F, s.i_frame_distance, s.p_frame_distance))
        return r.result();

    if (r.join(check_general(printer, s, check_options, mpeg2))) return r.result();
    if (r.join(check_sizes(printer, s, check_options, mpeg2))) return r.result();

    if (mpeg2) {
        if (r.join(check_profile_level(printer, s, check_options))) return r.result();
        if (s.constrained_parameters_flag != 0 &&
            r.fail<153>(0x20038, s.constrained_parameters_flag))
            return r.result();
    } else {
        if (r.join(check_constrained(printer, s, check_options))) return r.result();
        if (check_mpeg1_syntax(r, s)) return r.result();
    }

    if (check_picture_flags(r, s)) return r.result();
    if (check_search_ranges(r, s)) return r.result();

    // Setting this bit drops the preset rules alone; the rules above have run by now.
    if ((check_options & CHECK_OPTION_SKIP_PRESET_RULES) == 0) {
        r.join(check_preset_rules(printer, s, check_options));
    }
    return r.result();
}

namespace {

host_printf_fn error_printer(get_resource_fn get_resource) {
    if (get_resource == nullptr) return null_printf;
    void* found = get_resource("err_printf");
    // The lookup yields an untyped pointer and the cast is unchecked, so the host must supply a
    // function with the signature of host_printf_fn under this name.
    return found != nullptr ? reinterpret_cast<host_printf_fn>(found) : null_printf;
}

}  // namespace

int32_t vantorVideoChkSettings(get_resource_fn get_resource, const mpeg_v_settings* settings,
                               uint32_t check_options, void*) {
    return check_settings(error_printer(get_resource), settings, check_options);
}

int32_t vantorVideoCheckSettings(const mpeg_v_settings* settings) {
    // Silent variant: the return value is the sole output, and options of 0 keep the preset rules
    // on.
    return check_settings(null_printf, settings, 0);
}

int32_t vantorVideoCheckFirst(get_resource_fn get_resource, const mpeg_v_settings* settings) {
    return check_settings(error_printer(get_resource), settings, 0);
}

int32_t vantorVideoCheckNext(void*) { return 0; }

const char* vantorVideoGetLastErrString(void) { return ""; }
