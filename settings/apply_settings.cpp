#include <algorithm>
#include <cmath>

#include "settings/presets.h"
#include "settings/video_types.h"
#include "settings/working_settings.h"

// The copy checks nothing: a record that the settings dialog rewrote reaches
// it unchecked, so every value that could leave a table, divide by zero or
// overflow a conversion is bounded here. Fields of the packed record are read
// as values, never bound to references.

namespace {

constexpr int32_t largest_quantiser = 31;
constexpr int32_t largest_picture_size = 16383;
constexpr double fallback_picture_rate = 25.0;

// A rate in bit/s as an unsigned 32-bit value: truncated, with NaN and
// negative rates taken as 0 and rates beyond the range as its largest value.
uint32_t rate_to_u32(double rate) {
    if (!(rate > 0.0)) return 0;
    if (rate >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(rate);
}

int32_t clamp_i64(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A packed quantiser word: bytes 1, 2 and 3 for I, P and B pictures, or the
// whole value for all three when those bytes are 0.
void unpack_qscale(uint32_t packed, int32_t out[3]) {
    const int32_t i = static_cast<int32_t>((packed >> 8) & 0xFF);
    const int32_t p = static_cast<int32_t>((packed >> 16) & 0xFF);
    const int32_t b = static_cast<int32_t>((packed >> 24) & 0xFF);
    if (i == 0 && p == 0 && b == 0) {
        out[0] = out[1] = out[2] = static_cast<int32_t>(packed & 0xFF);
    } else {
        out[0] = i;
        out[1] = p;
        out[2] = b;
    }
}

void copy_plain_values(working_settings& w, const mpeg_v_settings& s) {
    w.mpeg_type = s.mpeg_type;
    w.pulldown = s.pulldown;
    w.constrained_parameters_flag = s.constrained_parameters_flag;
    w.i_frame_distance = s.i_frame_distance;
    w.p_frame_distance = s.p_frame_distance;
    w.drop_frame_timecode = s.drop_frame_timecode;
    w.timecode_offset = s.timecode_offset;
    w.closed_gop_period = s.closed_gop_period;
    w.one_field = s.one_field;
    w.frame_drop_period = s.frame_drop_period;
    w.flags = s.flags;
    w.fieldpic = s.fieldpic;
    w.aspect_ratio = s.aspect_ratio;
    w.frame_rate_code = s.frame_rate_code;
    w.write_seq_header = s.write_seq_header;
    w.write_seq_end_code = s.write_seq_end_code;
    w.profile = s.profile;
    w.level = s.level;
    w.progressive_sequence = s.progressive_sequence;
    w.chroma_format = s.chroma_format;
    w.load_intra_quantiser_matrix = s.load_intra_quantiser_matrix;
    w.load_non_intra_quantiser_matrix = s.load_non_intra_quantiser_matrix;
    for (int k = 0; k < 64; ++k) {
        w.intra_quantiser_matrix[k] = s.intra_quantiser_matrix[k];
        w.non_intra_quantiser_matrix[k] = s.non_intra_quantiser_matrix[k];
    }
    w.video_format = s.video_format;
    w.colour_primaries = s.colour_primaries;
    w.transfer_characteristics = s.transfer_characteristics;
    w.matrix_coefficients = s.matrix_coefficients;
    w.display_horizontal_size = s.display_horizontal_size;
    w.display_vertical_size = s.display_vertical_size;
    w.write_display_extension = s.write_display_extension;
    w.horizontal_size = s.horizontal_size;
    w.vertical_size = s.vertical_size;
    w.performance = s.performance;
    w.topfirst = s.topfirst;
    w.repeatfirst = s.repeatfirst;
    w.progressive_frame = s.progressive_frame;
    w.reaction_parameter = s.reaction_parameter;
    w.initial_vbv_level = s.initial_vbv_level;
    w.min_picture_fill = s.min_picture_fill;
    w.frame_centre_offsets = s.frame_centre_offsets;
    w.display_quality = s.display_quality;
    w.vbv_margin = s.vbv_margin;
    w.smoothing_strength = s.smoothing_strength;

    const int64_t n = s.i_frame_distance;
    const int64_t m = s.p_frame_distance;
    w.refs_per_gop = m == 0 ? 1 : clamp_i64((n + m - 1) / m);
    if (s.min_gop_distance > 0) {
        w.min_gop_distance = std::min(int32_t{s.min_gop_distance}, int32_t{s.i_frame_distance});
    } else {
        w.min_gop_distance = clamp_i64(m + (s.closed_gop_period != 0 ? 1 : 0));
    }
    // An unknown frame rate code is timed as 25 pictures per second.
    const double rate = frame_rate_of_code(s.frame_rate_code);
    w.picture_rate = rate > 0.0 ? rate : fallback_picture_rate;
}

void set_rate_control(working_settings& w, const mpeg_v_settings& s) {
    switch (s.bit_rate_mode) {
        case BIT_RATE_MODE_CBR: w.rc_mode = RC_MODE_CBR; break;
        case BIT_RATE_MODE_CQT: w.rc_mode = RC_MODE_CQT; break;
        case BIT_RATE_MODE_CQT_STRICT: w.rc_mode = RC_MODE_CQT_STRICT; break;
        default:
            // Variable rate needs an average rate of at least 1 bit/s; without
            // one the quantiser stays constant, limited by the peak rate.
            w.rc_mode = rate_to_u32(s.avg_bit_rate) != 0 ? RC_MODE_VBR : RC_MODE_CQT;
            break;
    }
    w.bit_rate_in_use = rate_to_u32(w.rc_mode == RC_MODE_CBR ? s.bit_rate : s.avg_bit_rate);
    w.max_rate = s.max_bit_rate > static_cast<double>(w.bit_rate_in_use)
                     ? rate_to_u32(s.max_bit_rate)
                     : w.bit_rate_in_use;
    w.min_rate = rate_to_u32(s.min_bit_rate);
    const uint32_t alignment_log2 = static_cast<uint32_t>(s.stuffing_alignment_log2);
    w.stuffing_alignment = (alignment_log2 >= 1 && alignment_log2 <= 10) ? 1 << alignment_log2 : 1;
}

// Quantiser limits, always legal quantiser_scale_codes 1 to 31. A 0 for the
// largest quantiser means no limit (31), as a whole value of 0 does; a constant
// quantiser of 0 becomes the nearest legal code, 1.
void set_quantiser_limits(working_settings& w, const mpeg_v_settings& s) {
    const bool constant_mode = w.rc_mode == RC_MODE_CQT || w.rc_mode == RC_MODE_CQT_STRICT;
    for (int t = 0; t < 3; ++t) {
        w.max_qscale[t] = largest_quantiser;
        w.constant_qscale[t] = 0;
    }
    if (constant_mode) {
        unpack_qscale(s.constant_qscale, w.constant_qscale);
        for (int t = 0; t < 3; ++t) {
            w.constant_qscale[t] = std::clamp(w.constant_qscale[t], 1, largest_quantiser);
        }
        return;
    }
    if (static_cast<int32_t>(s.max_qscale) <= 0) return;
    unpack_qscale(s.max_qscale, w.max_qscale);
    for (int t = 0; t < 3; ++t) {
        const int32_t q = w.max_qscale[t];
        w.max_qscale[t] = (q == 0 || q > largest_quantiser) ? largest_quantiser : q;
    }
}

void copy_remaining_values(working_settings& w, const mpeg_v_settings& s) {
    w.motion_search_on = s.motion_search_on != 0 ? s.motion_search_on : 1;
    for (int t = 0; t < 3; ++t) {
        w.search_thresholds[t] = s.search_threshold;
        w.frame_pred_dct_tab[t] = s.frame_pred_dct_tab[t];
        w.qscale_tab[t] = s.qscale_tab[t];
        w.intravlc_tab[t] = s.intravlc_tab[t];
        w.altscan_tab[t] = s.altscan_tab[t];
        w.frame_centre_offset_tab[t].horizontal =
            static_cast<uint16_t>(s.frame_centre_horizontal_offset & 0xFFFF);
        w.frame_centre_offset_tab[t].vertical =
            static_cast<uint16_t>(s.frame_centre_vertical_offset & 0xFFFF);
    }
    w.denoise_strength = 0;
    w.d0_factor[0] = s.d0i / 100.0;
    w.d0_factor[1] = s.d0p / 100.0;
    w.d0_factor[2] = s.d0b / 100.0;
    for (int k = 0; k < 8; ++k) w.motion[k] = s.motion_data[k];
    if ((w.flags & SETTINGS_FLAG_IMX) != 0) w.rc_mode = RC_MODE_CBR;
    w.base_activity_factor = 0.7;
    w.base_type_factor = 1.8;
}

int32_t frame_period_of(const working_settings& w) {
    if (w.pulldown == 0) return static_cast<int32_t>(27000000.0 / w.picture_rate);
    if (w.pulldown == 6 || w.pulldown == 7) return 1080000;
    const bool rate_24 = w.frame_rate_code == 2;
    if (w.progressive_sequence != 0) return rate_24 ? 450000 : 450450;
    return rate_24 ? 900000 : 900900;
}

void set_geometry(encoder_geometry& g, const working_settings& w) {
    // Sizes beyond what the stream can carry are bounded before the arithmetic.
    const int32_t h = std::clamp(w.horizontal_size, 0, largest_picture_size);
    const int32_t v = std::clamp(w.vertical_size, 0, largest_picture_size);
    g.mb_width = (h + 15) / 16;
    g.mb_height = w.progressive_sequence != 0 ? (v + 15) / 16 : 2 * ((v + 31) / 32);
    g.coded_width = 16 * g.mb_width;
    g.coded_height = 16 * g.mb_height;

    // An unknown chroma format is laid out as 4:2:0.
    const int32_t chroma = (w.chroma_format >= 1 && w.chroma_format <= 3) ? w.chroma_format : 1;
    g.chroma_width = chroma == 3 ? g.coded_width : g.coded_width / 2;
    g.chroma_height = chroma == 1 ? g.coded_height / 2 : g.coded_height;

    const bool field = codes_field_pictures(w.fieldpic);
    g.picture_mb_rows = field ? g.mb_height >> 1 : g.mb_height;
    g.picture_height = field ? g.coded_height >> 1 : g.coded_height;
    g.picture_stride = field ? 2 * g.coded_width : g.coded_width;
    g.chroma_picture_stride = field ? 2 * g.chroma_width : g.chroma_width;
    g.mb_count = g.picture_mb_rows * g.mb_width;
    g.last_mb_row_line = 16 * g.picture_mb_rows - 16;
    constexpr int32_t blocks_by_chroma_format[4] = {0, 6, 8, 12};
    g.blocks_per_mb = blocks_by_chroma_format[chroma];
}

}  // namespace

void apply_settings(working_settings* working, encoder_geometry* geometry, const mpeg_v_settings* settings) {
    working_settings& w = *working;
    const mpeg_v_settings& s = *settings;

    copy_plain_values(w, s);
    w.vbv_size = s.vbv_buffer_size > 0 ? s.vbv_buffer_size : default_vbv_buffer_size(settings);
    w.fixed_vbv_delay = s.fixed_vbv_delay;
    set_rate_control(w, s);
    set_quantiser_limits(w, s);
    copy_remaining_values(w, s);
    w.frame_period = frame_period_of(w);
    w.intra_dc_precision = std::clamp(int32_t{s.intra_dc_precision}, 0, 3);
    set_geometry(*geometry, w);
}
