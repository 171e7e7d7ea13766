/*
 * Checks the general stream settings: bit rates, VBV, display information, motion ranges and,
 * through a separate entry point, the picture size. Both entry points build a check_report and
 * hand broken rules to its fail call. A true return from fail ends the checking and a false one
 * lets the next rule run, so a later test may meet values that an earlier rule has refused.
 * Helpers pass the stop on as their own true, and the entry point then returns r.result().
 */
#include "settings/check_report.h"
#include "settings/checks.h"
#include "settings/presets.h"

#include <algorithm>
#include <cstdint>

// Range rules are written as "not within", so that a NaN rate fails them.

namespace {

constexpr int32_t largest_picture_size = 16383;  // 14 bits in the stream

// Returns true when checking must stop. CBR looks at bit_rate alone and the other modes at the
// minimum, average and peak, so whatever the fields of the unused mode hold is ignored.
bool check_rates(check_report& r, const mpeg_v_settings& s, bool mpeg2) {
    if (s.bit_rate_mode == BIT_RATE_MODE_CBR) {
        const double rate = s.bit_rate;
        if (!mpeg2 && !(rate >= 192000.0 && rate <= 15000000.0) &&
            r.fail<40>(0x20009, print_int(rate), 192000, 15000000))
            return true;
        if (mpeg2 && !(rate >= 192000.0 && rate <= 300000000.0) &&
            r.fail<41>(0x20009, print_int(rate), 192000, 300000000))
            return true;
        return false;
    }
    const double min = s.min_bit_rate;
    const double avg = s.avg_bit_rate;
    const double max = s.max_bit_rate;
    // The tests form a chain: once 0 <= min, min <= avg and avg <= max hold, the upper limit has
    // to be tested on max alone.
    if (!(min >= 0.0) && r.fail<42>(0x2000C, print_int(min))) return true;
    if (!(min <= avg) && r.fail<43>(0x2000B, print_int(avg), print_int(min))) return true;
    if (!(avg <= max) && r.fail<44>(0x2000A, print_int(max), print_int(avg))) return true;
    if (!mpeg2 && !(max <= 15000000.0) && r.fail<45>(0x2000A, print_int(max), 15000000))
        return true;
    if (mpeg2 && !(max <= 300000000.0) && r.fail<46>(0x2000A, print_int(max), 300000000))
        return true;
    // Three zero rates pass the chain above, so VBR with a zero average needs this rule to demand
    // a peak above zero. An average of 0 with a peak of 8000000 passes.
    if (s.bit_rate_mode == BIT_RATE_MODE_VBR && avg == 0.0 && !(max > 0.0) &&
        r.fail<300>(0x2000A, print_int(max)))
        return true;
    return false;
}

// The starting level of the VBV: at most half of the buffer may be empty at
// the start, in percent (bit 31 clear) or in bits below full (bit 31 set,
// against the buffer the record gives or its preset's). Emptier starts leave
// too little for the first I picture and underflow.
constexpr int32_t largest_initial_empty_percent = 50;

bool check_initial_vbv_level(check_report& r, const mpeg_v_settings& s) {
    const uint32_t level = uint32_t(s.initial_vbv_level);
    if (!(level & 0x80000000u))
        return outside(s.initial_vbv_level, 0, largest_initial_empty_percent) &&
               r.fail<303>(0x20043, s.initial_vbv_level, 0, largest_initial_empty_percent);
    // A level of 0x800E0000 means 917504 bits below full. With a buffer size of 112 the buffer
    // holds 112 * 16384 = 1835008 bits, half of which is 917504, so this level just passes.
    const int64_t below = level & 0x7FFFFFFFu;
    const int64_t buffer_bits = int64_t(default_vbv_buffer_size(&s)) * 16384;
    // The sum needs 64 bits, as a size of 131072 already gives 2^31 bits. Half of the largest
    // MPEG-2 size, 262143, is 2147475456 and still fits; the clamp acts on bigger sizes and keeps
    // the cast to int32_t in range.
    const int64_t largest = std::min<int64_t>(buffer_bits * largest_initial_empty_percent / 100, INT32_MAX);
    return below > largest && r.fail<304>(0x20043, int32_t(below), 0, int32_t(largest));
}

bool check_display_extension(check_report& r, const mpeg_v_settings& s) {
    // The fields below matter only when the extension is written, so otherwise they may hold
    // anything.
    if (s.write_display_extension == 0) return false;
    if (outside(s.video_format, 0, 5) && r.fail<50>(0x2000F, s.video_format)) return true;
    if (!is_one_of(s.colour_primaries, {1, 2, 4, 5, 6, 7}) &&
        r.fail<51>(0x20010, s.colour_primaries))
        return true;
    if (!is_one_of(s.transfer_characteristics, {1, 2, 4, 5, 6, 7, 8}) &&
        r.fail<52>(0x20011, s.transfer_characteristics))
        return true;
    if (!is_one_of(s.matrix_coefficients, {1, 2, 4, 5, 6, 7}) &&
        r.fail<53>(0x20012, s.matrix_coefficients))
        return true;
    if (outside(s.display_horizontal_size, 0, 16383) &&
        r.fail<54>(0x20013, s.display_horizontal_size))
        return true;
    if (outside(s.display_vertical_size, 0, 16383) &&
        r.fail<55>(0x20014, s.display_vertical_size))
        return true;
    return false;
}

bool check_f_codes(check_report& r, const mpeg_v_settings& s, bool mpeg2) {
    const int32_t largest = mpeg2 ? 9 : 7;
    const int32_t entries = motion_entries_in_use(s);
    for (int32_t k = 0; k < entries; ++k) {
        const motion_data& m = s.motion_data[k];
        if (outside(m.forw_hor_f_code, 1, largest) &&
            (mpeg2 ? r.fail<60>(0x20017, k, m.forw_hor_f_code)
                   : r.fail<58>(0x20017, k, m.forw_hor_f_code)))
            return true;
        if (outside(m.forw_vert_f_code, 1, largest) &&
            (mpeg2 ? r.fail<61>(0x20018, k, m.forw_vert_f_code)
                   : r.fail<59>(0x20018, k, m.forw_vert_f_code)))
            return true;
        if (m.sxf < 0 && r.fail<62>(0x20019, k, m.sxf)) return true;
        if (m.syf < 0 && r.fail<63>(0x2001A, k, m.syf)) return true;
        // Entry 0 is held to its forward values only; backward ones are checked from entry 1 on.
        if (k == 0) continue;
        if (outside(m.back_hor_f_code, 1, largest) &&
            (mpeg2 ? r.fail<66>(0x2001B, k, m.back_hor_f_code)
                   : r.fail<64>(0x2001B, k, m.back_hor_f_code)))
            return true;
        if (outside(m.back_vert_f_code, 1, largest) &&
            (mpeg2 ? r.fail<67>(0x2001C, k, m.back_vert_f_code)
                   : r.fail<65>(0x2001C, k, m.back_vert_f_code)))
            return true;
        if (m.sxb < 0 && r.fail<68>(0x2001D, k, m.sxb)) return true;
        if (m.syb < 0 && r.fail<69>(0x2001E, k, m.syb)) return true;
    }
    return false;
}

}  // namespace

int32_t check_general(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options,
                      bool mpeg2) {
    check_report r(printer, check_options);

    if (mpeg2 && outside(s.aspect_ratio, 1, 4) && r.fail<38>(0x20007, s.aspect_ratio))
        return r.result();
    if (!mpeg2 && outside(s.aspect_ratio, 1, 14) && r.fail<37>(0x20007, s.aspect_ratio))
        return r.result();
    if (outside(s.frame_rate_code, 1, 8) && r.fail<39>(0x20008, s.frame_rate_code))
        return r.result();
    if (check_rates(r, s, mpeg2)) return r.result();
    // The buffer size is tested before the starting level, whose limit in bits is worked out from
    // it.
    if (mpeg2 && outside(s.vbv_buffer_size, 0, 262143) && r.fail<48>(0x2000D, s.vbv_buffer_size))
        return r.result();
    if (!mpeg2 && outside(s.vbv_buffer_size, 0, 1023) && r.fail<47>(0x2000D, s.vbv_buffer_size))
        return r.result();
    if (check_initial_vbv_level(r, s)) return r.result();
    // 4:4:4 is not coded by the encoder, so the accepted range ends at 4:2:2.
    if (outside(s.chroma_format, 1, 2) && r.fail<49>(0x2000E, s.chroma_format, 1, 2))
        return r.result();
    if (check_display_extension(r, s)) return r.result();
    if (outside(s.intra_dc_precision, 0, 3) && r.fail<56>(0x20015, s.intra_dc_precision))
        return r.result();
    // The value 3 lies inside the range but is refused as well.
    if ((outside(s.pulldown, 0, 7) || s.pulldown == 3) && r.fail<57>(0x20016, s.pulldown, 0, 7))
        return r.result();
    check_f_codes(r, s, mpeg2);
    return r.result();
}

int32_t check_sizes(host_printf_fn printer, const mpeg_v_settings& s, uint32_t check_options,
                    bool mpeg2) {
    check_report r(printer, check_options);
    const int32_t h = s.horizontal_size;
    const int32_t v = s.vertical_size;

    if (!mpeg2) {
        if (outside(h, 16, 4095) && r.fail<27>(0x20000, h)) return r.result();
        if (outside(v, 16, 4095) && r.fail<28>(0x20001, v)) return r.result();
        return r.result();
    }

    const bool profile_422 = s.profile == MPEG2_PROFILE_422;
    if ((h < 16 || (h > 1920 && !profile_422)) && r.fail<29>(0x20002, h)) return r.result();
    if ((v < 16 || (v > 1152 && !profile_422)) && r.fail<30>(0x20003, v)) return r.result();
    // This level of the 4:2:2 profile has only the 14-bit limit, so it must return before the
    // level rules below.
    if (profile_422 && s.level == MPEG2_LEVEL_422_UNLIMITED) {
        if (outside(h, 16, largest_picture_size) && r.fail<301>(0x20002, h)) return r.result();
        if (outside(v, 16, largest_picture_size) && r.fail<302>(0x20003, v)) return r.result();
        return r.result();
    }
    // Level numbers fall as levels rise, so > selects the lower levels. A 1280x720 picture at Main
    // level passes the 1440 rule, breaks the 720 width rule and, if checking goes on, the 608
    // height rule; the 352 and 288 rules are for levels below Main.
    if (h > 1440 && s.level != MPEG2_LEVEL_HIGH && r.fail<31>(0x20004, h)) return r.result();
    if (h > 720 && s.level > MPEG2_LEVEL_HIGH_1440 && r.fail<32>(0x20004, h)) return r.result();
    if (v > 608 && s.level > MPEG2_LEVEL_HIGH_1440 && r.fail<33>(0x20005, v)) return r.result();
    if (h > 352 && s.level > MPEG2_LEVEL_MAIN && r.fail<34>(0x20004, h)) return r.result();
    if (v > 288 && s.level > MPEG2_LEVEL_MAIN && r.fail<35>(0x20005, v)) return r.result();
    return r.result();
}
