/*
 * Fills a settings record with a complete preset, and works out a VBV size for a record that has
 * none. The record is zeroed, the preset code becomes a video type, and values then go in from
 * general to specific: common, PAL or NTSC, syntax, and the preset row with its own function.
 * Later layers overwrite earlier ones, so their order is part of the result. Motion search and the
 * values derived from the filled record come last.
 */
#include "settings/presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "settings/level_limits.h"
#include "settings/motion_effort.h"
#include "settings/video_types.h"
#include "settings/working_settings.h"

namespace {

void set_common_values(mpeg_v_settings& s) {
    s.initial_vbv_level = 25;
    s.i_frame_distance = 15;
    s.p_frame_distance = 3;
    s.write_seq_header = 1;
    s.write_seq_end_code = 1;
    s.profile = MPEG2_PROFILE_MAIN;
    s.level = MPEG2_LEVEL_MAIN;
    s.chroma_format = 1;
    s.matrix_coefficients = 5;
    std::memcpy(s.intra_quantiser_matrix, default_intra_quantiser_matrix, 64);
    std::memcpy(s.non_intra_quantiser_matrix, default_non_intra_quantiser_matrix, 64);
}

void set_standard_values(mpeg_v_settings& s, bool pal) {
    s.frame_rate_code = pal ? 3 : 4;
    s.colour_primaries = pal ? 5 : 4;
    s.transfer_characteristics = pal ? 5 : 4;
    s.video_format = pal ? 1 : 2;
}

// MPEG-1 has no field pictures, alternate scan, second intra VLC table or non-linear quantiser
// scale, so its values describe what that syntax implies: 8-bit intra DC, progressive frames and
// frame prediction with frame DCT. For MPEG-2 the DC precision code 1 means 9 bits.
void set_syntax_values(mpeg_v_settings& s, bool mpeg2) {
    s.intra_dc_precision = mpeg2 ? 1 : 0;
    s.progressive_sequence = mpeg2 ? 0 : 1;
    s.progressive_frame = mpeg2 ? 0 : 1;
    for (int k = 0; k < 3; ++k) {
        s.frame_pred_dct_tab[k] = mpeg2 ? 0 : 1;
        s.conceal_tab[k] = 0;
        s.qscale_tab[k] = mpeg2 ? 1 : 0;
        s.intravlc_tab[k] = mpeg2 ? 1 : 0;
        s.altscan_tab[k] = mpeg2 ? 1 : 0;
    }
}

void set_row_values(mpeg_v_settings& s, const preset_row& row, bool pal) {
    const int form = pal ? 0 : 1;
    s.horizontal_size = row.horizontal_size;
    s.vertical_size = row.vertical_size[form];
    s.display_horizontal_size = row.display_horizontal_size;
    s.display_vertical_size = row.display_vertical_size[form];
    s.i_frame_distance = row.i_frame_distance[form];
    s.p_frame_distance = row.p_frame_distance;
    s.aspect_ratio = row.aspect_ratio[form];
    s.bit_rate_mode = row.bit_rate_mode;
    s.bit_rate = row.bit_rate;
    s.avg_bit_rate = row.avg_bit_rate;
    s.max_bit_rate = row.max_bit_rate;
    s.vbv_buffer_size = row.vbv_buffer_size[form];
    s.constant_qscale = row.constant_qscale;
    s.profile = row.profile;
    s.level = row.level;
    // Runs after the row's columns so that a preset can replace values set by them or by the
    // earlier layers.
    if (row.own_values != nullptr) row.own_values(s, pal);
    // After the preset's own values, which may change the frame rate code.
    s.frame_rate = frame_rate_of_code(s.frame_rate_code);
}

void set_closing_values(mpeg_v_settings& s) {
    const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = cbr ? 0 : 1;
    // A floor below the average rate: an average of 6000000 and a peak of 8000000 give 6000000 *
    // 0.85 * 0.75 = 3825000.
    if (!cbr) s.min_bit_rate = s.avg_bit_rate * 0.85 * s.avg_bit_rate / s.max_bit_rate;
    s.display_quality = 0;
    s.vbv_margin = 0;
    s.smoothing_strength = 0;
    s.min_gop_distance = s.p_frame_distance + (s.closed_gop_period != 0 ? 1 : 0);
}

// The VBV limit of a profile and level for the default size; levels from 12
// on use the High-level column, and anything the table has no limit for 597.
int32_t default_vbv_cap(int32_t profile, int32_t level) {
    constexpr int32_t no_limit = 597;
    if (profile != 1 && profile != 4 && profile != 5 && profile != 7) return no_limit;
    int column;
    // Levels step by two per column: 4 gives column 0, 6 gives 1, 8 gives 2, and 10 or 11 gives 3.
    if (level >= 12) column = 0;
    else if (level >= 4) column = (level - 4) / 2;
    else return no_limit;
    const int32_t limit = level_limits[profile - 1][column].max_vbv_size;
    return limit != 0 ? limit : no_limit;
}

}  // namespace

const char* vantorVideoDefaults(mpeg_v_settings* settings, uint32_t preset_code, int32_t pal) {
    if (settings == nullptr) return nullptr;
    mpeg_v_settings& s = *settings;
    const bool pal_form = pal != 0;

    std::memset(settings, 0, sizeof *settings);
    s.performance = 23;
    s.motion_search_on = 1;

    // Has to come before the layers below, since syntax, row and name are chosen by the type and
    // not by the preset code.
    s.mpeg_type = mpeg_type_of_preset_code(preset_code);
    const bool mpeg2 = uses_mpeg2_syntax(s.mpeg_type);

    set_common_values(s);
    set_standard_values(s, pal_form);
    set_syntax_values(s, mpeg2);

    const preset_row& row = preset_row_of_type(s.mpeg_type);
    set_row_values(s, row, pal_form);
    if (row.search == motion_search_preset::effort) {
        vantorVideoPerformance(settings, 0, 16);
    } else {
        set_motion_data(settings, 7, 7);
    }

    // Reads the rate mode, the rates, the P distance and the closed GOP period, so it must follow
    // the row.
    set_closing_values(s);
    return preset_name_of_type(s.mpeg_type, pal_form);
}

int32_t default_vbv_buffer_size(const mpeg_v_settings* settings) {
    const mpeg_v_settings& s = *settings;
    if (s.vbv_buffer_size > 0) return s.vbv_buffer_size;
    switch (s.mpeg_type) {
        case MPEG_TYPE_VCD:
        case MPEG_TYPE_DVD_MPEG1:
        case MPEG_TYPE_DVD_VR_MPEG1: return 20;
        case MPEG_TYPE_SVCD:
        case MPEG_TYPE_DVD: return 112;
        default: break;
    }

    int32_t cap = s.mpeg_type == MPEG_TYPE_MPEG1 ? 1023 : default_vbv_cap(s.profile, s.level);
    if (s.mpeg_type == MPEG_TYPE_ATSC || s.mpeg_type == MPEG_TYPE_ATSC_HDR) cap = std::min(cap, 488);

    // 0.376832 s of the rate that the mode is limited by: the coded rate in
    // CBR, the peak rate in every other mode. A record without a usable rate
    // gets the cap, and a tiny rate still gets one unit.
    const double rate = s.bit_rate_mode == BIT_RATE_MODE_CBR ? s.bit_rate : s.max_bit_rate;
    // Written as a negation so that a NaN rate ends here too.
    if (!(rate > 0.0)) return cap;
    // 9800000 bit/s gives 225.4, cut to 225; 40000 gives 0.92, cut to 0 and raised to 1 below.
    const double size = std::trunc(rate * 0.376832 * (1.0 / 16384.0));
    // Compared as a double, so a size too large for int32_t never reaches the cast.
    if (size >= cap) return cap;
    return size < 1.0 ? 1 : static_cast<int32_t>(size);
}
