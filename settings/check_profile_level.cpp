/*
 * Checks a record against the limits of its MPEG-2 profile and level and, through a separate entry
 * point, against the constrained parameters of MPEG-1. The first looks up one set of limits and
 * compares motion ranges, picture size, sample rate, bit rate and buffer size with it, after the
 * rules that depend on the profile or level number alone. The second has its limits written into
 * the code. Both stop as soon as fail returns true.
 */
#include <cmath>

#include "settings/check_report.h"
#include "settings/checks.h"
#include "settings/level_limits.h"
#include "settings/video_types.h"
#include "settings/working_settings.h"

namespace {

// Tests upper limits only. Coding field pictures changes the vertical limit but not the horizontal
// one.
bool check_f_code_limits(check_report& r, const mpeg_v_settings& s, const level_limit& limit) {
    const int32_t hor = limit.max_hor_f_code;
    const int32_t vert = codes_field_pictures(s.fieldpic) ? limit.max_vert_f_code_field
                                                          : limit.max_vert_f_code_frame;
    const int32_t entries = motion_entries_in_use(s);
    for (int32_t k = 0; k < entries; ++k) {
        const motion_data& m = s.motion_data[k];
        if (m.forw_hor_f_code > hor && r.fail<80>(0x20017, k, m.forw_hor_f_code, hor)) return true;
        if (m.forw_vert_f_code > vert && r.fail<81>(0x20018, k, m.forw_vert_f_code, vert))
            return true;
        if (k == 0) continue;
        if (m.back_hor_f_code > hor && r.fail<82>(0x2001B, k, m.back_hor_f_code, hor)) return true;
        if (m.back_vert_f_code > vert && r.fail<83>(0x2001C, k, m.back_vert_f_code, vert))
            return true;
    }
    return false;
}

// Luma samples per second as the level limits count them: whole macroblock
// rows, pairs of them for interlaced sequences.
double luma_sample_rate(const mpeg_v_settings& s, double fps) {
    // A progressive 1280x720 picture has 45 * 80 macroblocks, or 921600 samples. Interlaced, its
    // 45 rows round up to 23 pairs, which gives 23 * 80 * 512 = 942080.
    const int64_t h = s.horizontal_size;
    const int64_t v = s.vertical_size;
    const int64_t samples = s.progressive_sequence != 0 ? ((v + 15) / 16) * ((h + 15) / 16) * 256
                                                        : ((v + 31) / 32) * ((h + 15) / 16) * 512;
    // The limits are whole numbers, so dropping the fraction keeps a rate from breaking one by
    // less than a single sample.
    return std::trunc(static_cast<double>(samples) * fps);
}

}  // namespace

int32_t check_profile_level(host_printf_fn printer, const mpeg_v_settings& s,
                            uint32_t check_options) {
    check_report r(printer, check_options);
    const double fps = frame_rate_of_code(s.frame_rate_code);

    if (!is_one_of(s.profile, {1, 4, 5, 7}) && r.fail<70>(0x2001F, s.profile)) return r.result();
    if (!is_one_of(s.level, {4, 6, 8, 10, 15}) && r.fail<71>(0x20020, s.level)) return r.result();
    // This pair is exempt from all the rules below, so it leaves before the lookup.
    if (s.profile == MPEG2_PROFILE_422 && s.level == MPEG2_LEVEL_422_UNLIMITED) return r.result();

    const level_lookup lookup = look_up_level(s.profile, s.level);
    // The reference points into lookup, which has to live as long as limit is used.
    const level_limit& limit = lookup.limits;
    if (!lookup.allowed && r.fail<72>(0x20021)) return r.result();
    // A P distance of 1 leaves no room for B pictures, which the Simple profile does not have.
    if (s.profile == MPEG2_PROFILE_SIMPLE && s.p_frame_distance != 1 &&
        r.fail<73>(0x20022, s.p_frame_distance))
        return r.result();

    const bool high_or_422 = s.profile == MPEG2_PROFILE_HIGH || s.profile == MPEG2_PROFILE_422;
    if (!high_or_422 && s.chroma_format != 1 && r.fail<74>(0x20023)) return r.result();
    if (high_or_422 && !is_one_of(s.chroma_format, {1, 2}) && r.fail<75>(0x20024))
        return r.result();
    // These two rules are for records without pulldown. At code 4 repeatfirst passes in an
    // interlaced sequence and fails in a progressive one; at codes 1 and 2 it fails in both.
    if (is_one_of(s.profile, {4, 5, 7}) && s.pulldown == 0) {
        if (s.frame_rate_code <= 2 && s.repeatfirst != 0 && r.fail<76>(0x20025, fps, s.repeatfirst))
            return r.result();
        if (s.frame_rate_code <= 6 && s.progressive_sequence != 0 && s.repeatfirst != 0 &&
            r.fail<77>(0x20026, fps, s.progressive_sequence, s.repeatfirst))
            return r.result();
    }
    if (!high_or_422 && s.intra_dc_precision == 3 && r.fail<78>(0x20027)) return r.result();
    // Level numbers grow as levels get lower, so >= means Main and below. Frame rate codes above 5
    // need a higher level.
    if (s.frame_rate_code > 5 && s.level >= MPEG2_LEVEL_MAIN && r.fail<79>(0x20028, fps))
        return r.result();

    if (check_f_code_limits(r, s, limit)) return r.result();

    if (s.horizontal_size > limit.max_width &&
        r.fail<84>(0x20029, s.horizontal_size, limit.max_width))
        return r.result();
    const int32_t max_height = (s.frame_rate_code == 3 || s.frame_rate_code == 6)
                                   ? limit.max_height_25_50
                                   : limit.max_height_other;
    if (s.vertical_size > max_height && r.fail<85>(0x2002A, s.vertical_size, max_height))
        return r.result();

    const int32_t max_luma_rate = s.chroma_format == 2 ? limit.max_luma_rate_422
                                                       : limit.max_luma_rate_420;
    if (luma_sample_rate(s, fps) > max_luma_rate &&
        r.fail<86>(0x2002B, s.horizontal_size, s.vertical_size, fps))
        return r.result();

    const double rate = limited_rate(s);
    const int32_t max_rate = limit.max_mbit_per_s * 1000000;
    // The negated test makes a NaN rate fail, where rate > max_rate would let it pass.
    if (!(rate <= max_rate) && r.fail<87>(0x20009, print_int(rate), max_rate)) return r.result();
    if (s.vbv_buffer_size > limit.max_vbv_size &&
        r.fail<88>(0x2000D, s.vbv_buffer_size, limit.max_vbv_size))
        return r.result();
    return r.result();
}

int32_t check_constrained(host_printf_fn printer, const mpeg_v_settings& s,
                          uint32_t check_options) {
    check_report r(printer, check_options);
    const int32_t flag = s.constrained_parameters_flag;
    if (flag == 0) return 0;

    const int64_t macroblocks =
        ((int64_t{s.vertical_size} + 15) / 16) * ((int64_t{s.horizontal_size} + 15) / 16);
    const double fps = frame_rate_of_code(s.frame_rate_code);
    // All the limits must hold together. 352x288 has 22 * 18 = 396 macroblocks, and 25 frames per
    // second make 9900, so it meets both limits exactly; 30 frames would make 11880 and fail.
    // 768x576 keeps to the side limits but has 1728 macroblocks.
    const bool fits = s.horizontal_size <= 768 && s.vertical_size <= 576 && macroblocks <= 396 &&
                      static_cast<double>(macroblocks) * fps <= 9900.0 && s.frame_rate_code <= 5;
    if (!fits && r.fail<139>(0x20030, flag)) return r.result();

    const double rate = limited_rate(s);
    if (!(rate <= 1856000.0) && r.fail<140>(0x20009, print_int(rate), flag, 1856000))
        return r.result();
    if (s.vbv_buffer_size > 20 && r.fail<141>(0x2000D, s.vbv_buffer_size, flag)) return r.result();

    // Unlike the level limits, a single maximum of 4 serves both axes, with or without field
    // pictures.
    const int32_t entries = motion_entries_in_use(s);
    for (int32_t k = 0; k < entries; ++k) {
        const motion_data& m = s.motion_data[k];
        if (m.forw_hor_f_code > 4 && r.fail<142>(0x20017, k, m.forw_hor_f_code)) return r.result();
        if (m.forw_vert_f_code > 4 && r.fail<143>(0x20018, k, m.forw_vert_f_code))
            return r.result();
        if (k == 0) continue;
        if (m.back_hor_f_code > 4 && r.fail<144>(0x2001B, k, m.back_hor_f_code)) return r.result();
        if (m.back_vert_f_code > 4 && r.fail<145>(0x2001C, k, m.back_vert_f_code))
            return r.result();
    }
    return r.result();
}
