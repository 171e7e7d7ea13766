// The settings checks. Each takes the printer, the record and the
// check_options, prints one message per violated rule and returns the first
// failing rule's code, or 0.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kolvane.h"

// The printer that prints nothing.
void null_printf(const char* format, ...);

// Every rule, in order: the driver's own, the general and profile/level
// sub-checks and, unless option bit 0 is set, the preset rules. Result 2 and
// "V165" for a null record.
int32_t check_settings(host_printf_fn printer, const mpeg_v_settings* settings,
                       uint32_t check_options);

int32_t check_general(host_printf_fn printer, const mpeg_v_settings& settings,
                      uint32_t check_options, bool mpeg2);
int32_t check_sizes(host_printf_fn printer, const mpeg_v_settings& settings,
                    uint32_t check_options, bool mpeg2);
int32_t check_profile_level(host_printf_fn printer, const mpeg_v_settings& settings,
                            uint32_t check_options);
// Nothing to check unless constrained_parameters_flag is set.
int32_t check_constrained(host_printf_fn printer, const mpeg_v_settings& settings,
                          uint32_t check_options);
int32_t check_preset_rules(host_printf_fn printer, const mpeg_v_settings& settings,
                           uint32_t check_options);

// The preset families.
using preset_check_fn = int32_t (*)(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_videocd(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_svcd(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_dvd(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_mpeg1_dvd(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_dvb(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_atsc(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_cablelabs(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_micromv(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_dvhs(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_hdv_hd1(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_hdv_hd2(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_d10(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_xdcam(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_hd_dvd(host_printf_fn, const mpeg_v_settings&, uint32_t);
int32_t check_blu_ray(host_printf_fn, const mpeg_v_settings&, uint32_t);

// The television standard of a record, as the preset rules see it.
enum class tv_standard { pal, ntsc, unknown };
tv_standard record_standard(const mpeg_v_settings& settings);

// Rules that branch on the standard take the PAL branch for an unknown one.
inline bool ntsc_branch(const mpeg_v_settings& settings) {
    return record_standard(settings) == tv_standard::ntsc;
}

// The rate a rule limits: bit_rate in CBR, max_bit_rate in every other mode.
inline double limited_rate(const mpeg_v_settings& settings) {
    return settings.bit_rate_mode == BIT_RATE_MODE_CBR ? settings.bit_rate
                                                       : settings.max_bit_rate;
}

// The largest vector an f_code reaches, 4 * 2^f - 1 (an f_code below 0 counts as 0).
inline int64_t largest_vector(int32_t f_code) {
    const int32_t f = f_code < 0 ? 0 : (f_code > 40 ? 40 : f_code);
    return (int64_t{4} << f) - 1;
}

// The motion_data entries a record uses: the first M, never more than 8.
inline int32_t motion_entries_in_use(const mpeg_v_settings& settings) {
    const int32_t m = settings.p_frame_distance;
    return m < 0 ? 0 : (m > 8 ? 8 : m);
}

inline bool outside(int32_t value, int32_t low, int32_t high) { return value < low || value > high; }

inline bool is_one_of(int32_t value, std::initializer_list<int32_t> allowed) {
    for (int32_t a : allowed) {
        if (value == a) return true;
    }
    return false;
}
