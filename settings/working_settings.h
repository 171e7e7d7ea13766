// The encoder's working copy of the host's settings record, and the picture
// geometry derived from it. apply_settings() fills both once, when the encoder
// is created; every later stage reads these values, never the host's record.
#pragma once

#include <cstdint>

#include "kolvane.h"

// Rate-control modes (rc_mode).
enum rc_mode_code : int32_t {
    RC_MODE_CBR = 0,
    RC_MODE_CQT = 1,
    RC_MODE_VBR = 2,
    RC_MODE_CQT_STRICT = 3,
};

struct frame_centre_offset {
    uint16_t horizontal;
    uint16_t vertical;
};

struct working_settings {
    // Plain copies of the settings record.
    int32_t mpeg_type;
    int32_t pulldown;
    int32_t constrained_parameters_flag;
    int32_t i_frame_distance;
    int32_t p_frame_distance;
    int32_t drop_frame_timecode;
    int32_t timecode_offset;
    int32_t closed_gop_period;
    int32_t one_field;
    int32_t frame_drop_period;
    uint32_t flags;  // settings_flags
    int32_t fieldpic;
    int32_t aspect_ratio;
    int32_t frame_rate_code;
    int32_t fixed_vbv_delay;
    int32_t write_seq_header;
    int32_t write_seq_end_code;
    int32_t profile;
    int32_t level;
    int32_t progressive_sequence;
    int32_t chroma_format;
    motion_data motion[8];
    int32_t load_intra_quantiser_matrix;
    int32_t load_non_intra_quantiser_matrix;
    uint16_t intra_quantiser_matrix[64];      // raster order
    uint16_t non_intra_quantiser_matrix[64];  // raster order
    int32_t video_format;
    int32_t colour_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coefficients;
    int32_t display_horizontal_size;
    int32_t display_vertical_size;
    int32_t write_display_extension;
    int32_t horizontal_size;
    int32_t vertical_size;
    int32_t performance;
    int32_t frame_pred_dct_tab[3];
    int32_t qscale_tab[3];
    int32_t intravlc_tab[3];
    int32_t altscan_tab[3];
    int32_t topfirst;
    int32_t repeatfirst;
    int32_t progressive_frame;
    int32_t reaction_parameter;
    int32_t initial_vbv_level;
    int32_t min_picture_fill;
    int32_t frame_centre_offsets;
    int32_t display_quality;
    int32_t vbv_margin;
    int32_t smoothing_strength;

    // Derived values.
    int32_t refs_per_gop;
    int32_t min_gop_distance;
    double picture_rate;
    int32_t frame_period;  // 27 MHz ticks
    int32_t vbv_size;      // units of 16384 bits
    int32_t rc_mode;       // rc_mode_code
    uint32_t bit_rate_in_use;
    uint32_t max_rate;
    uint32_t min_rate;
    int32_t constant_qscale[3];  // I, P, B
    int32_t max_qscale[3];       // I, P, B
    int32_t stuffing_alignment;  // bytes
    double d0_factor[3];
    int32_t search_thresholds[3];
    int32_t denoise_strength;
    int32_t motion_search_on;
    int32_t intra_dc_precision;
    frame_centre_offset frame_centre_offset_tab[3];
    double base_activity_factor;
    double base_type_factor;

    // Set by vantorVideoNew and vantorVideoInit.
    uint32_t start_offset;
    const host_frame_list *frame_list;
};

// Macroblock and plane geometry of the coded pictures (all i32).
struct encoder_geometry {
    int32_t blocks_per_mb;
    int32_t coded_width;
    int32_t coded_height;
    int32_t chroma_width;
    int32_t chroma_height;
    int32_t mb_width;
    int32_t mb_height;
    int32_t picture_stride;
    int32_t picture_height;
    int32_t picture_mb_rows;
    int32_t chroma_picture_stride;
    int32_t last_mb_row_line;  // 16 * picture_mb_rows - 16
    int32_t mb_count;
};

// Nine doubles indexed by frame_rate_code: 0, then the MPEG-2 frame_rate_value table.
extern const double frame_rate_table[9];

// frame_rate_table[code], 0 for a code outside the table.
double frame_rate_of_code(int32_t frame_rate_code);

// Fills an encoder's working_settings and encoder_geometry from a record.
void apply_settings(working_settings* working, encoder_geometry* geometry, const mpeg_v_settings* settings);
