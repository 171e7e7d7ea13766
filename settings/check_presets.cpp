/*
 * Finds the preset rules and the television standard that go with a record's video type. The
 * preset check looks the type up in a table of functions and returns what the function found there
 * returns, while the standard is worked out from the type, the frame rate code and the pulldown.
 */
#include "settings/checks.h"

namespace {

// The preset family of each video type; null for the types without preset rules.
constexpr preset_check_fn family_of_type[38] = {
    nullptr,         check_videocd,   nullptr,         check_svcd,     // 0 .. 3
    check_dvd,       nullptr,         nullptr,         nullptr,        // 4 .. 7
    check_dvb,       check_micromv,   check_dvhs,      check_atsc,     // 8 .. 11
    check_atsc,      check_mpeg1_dvd, check_dvd,       check_mpeg1_dvd,  // 12 .. 15
    nullptr,         nullptr,         check_hdv_hd1,   check_hdv_hd2,  // 16 .. 19
    check_d10,       check_d10,       check_d10,       check_d10,      // 20 .. 23
    check_cablelabs, check_hd_dvd,    check_blu_ray,   check_blu_ray,  // 24 .. 27
    check_d10,       check_d10,       check_d10,       check_d10,      // 28 .. 31
    check_xdcam,     check_xdcam,     check_xdcam,     check_xdcam,    // 32 .. 35
    check_xdcam,     check_xdcam,                                      // 36, 37
};

bool is_disc_type(int32_t mpeg_type) {
    return (mpeg_type >= 0 && mpeg_type <= 4) || (mpeg_type >= 13 && mpeg_type <= 15);
}

}  // namespace

tv_standard record_standard(const mpeg_v_settings& s) {
    const int32_t code = s.frame_rate_code;
    if (is_disc_type(s.mpeg_type)) {
        if (code == 3) return tv_standard::pal;
        if (code == 4) return tv_standard::ntsc;
        // Apart from MPEG_TYPE_VCD, a disc type with code 1 gives ntsc at pulldown 2 but unknown
        // at pulldown 0.
        if (code == 1 && (s.pulldown != 0 || s.mpeg_type == MPEG_TYPE_VCD)) return tv_standard::ntsc;
        return tv_standard::unknown;
    }
    // Other types never give unknown: a code that is neither 3 nor 6, even an invalid one, counts
    // as ntsc.
    return (code == 3 || code == 6) ? tv_standard::pal : tv_standard::ntsc;
}

int32_t check_preset_rules(host_printf_fn printer, const mpeg_v_settings& s,
                           uint32_t check_options) {
    // The type indexes the table directly, so it must be within 0 to 37 first. A type outside
    // gives 0, like one without a family.
    if (s.mpeg_type < 0 || s.mpeg_type > 37) return 0;
    const preset_check_fn family = family_of_type[s.mpeg_type];
    return family != nullptr ? family(printer, s, check_options) : 0;
}
