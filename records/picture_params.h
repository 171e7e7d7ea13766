// The coding side's per-picture state: numbering, the current picture's
// coding parameters, the unit marks of the output and the time stamps. Set by
// the coding-order loop and the per-frame driver; read by motion estimation,
// picture coding, the header writers and rate control.
#pragma once

#include <atomic>
#include <cstdint>

// picture_coding_type
enum : int32_t {
    PICTURE_I = 1,
    PICTURE_P = 2,
    PICTURE_B = 3,
    PICTURE_B_BACKWARD_ONLY = 5,  // me_coding_type of a B picture before a closed GOP's I picture
};

// Index of a picture type in tables kept per type: I (and anything else) 0,
// P 1, B 2.
inline constexpr int picture_type_index(int32_t type) { return type == PICTURE_P ? 1 : type == PICTURE_B ? 2 : 0; }

// picture_structure
enum : int32_t {
    PICTURE_TOP_FIELD = 1,
    PICTURE_BOTTOM_FIELD = 2,
    PICTURE_FRAME = 3,
};

// headers_flags of a unit
enum : uint32_t {
    UNIT_SEQUENCE_HEADER = 1,
    UNIT_GOP_HEADER = 2,
    UNIT_FIXED_USER_DATA = 4,
    UNIT_SEQUENCE_USER_DATA = 8,
    UNIT_PICTURE_USER_DATA = 16,
};

struct picture_numbering {
    int32_t display_offset;
    int32_t start_offset;
    int32_t b_distance;
    int32_t copy_direction;            // 0 code, 1 copy of the forward, 2 of the backward reference
    std::atomic<int32_t> local_skipped;  // -2 .. 4, written by the host's requests too
};

struct picture_params {
    int32_t frames_coded;
    int32_t pic_repeat_first_field;
    int32_t pic_top_field_first;
    std::atomic<int32_t> pic_progressive_frame;  // read by the host's thread for the input conversion
    int32_t picture_structure;
    int32_t reconstruction_needed;
    int32_t picture_f_codes[4];  // forward h, forward v, backward h, backward v
    int32_t search_window[4];    // (4 << f_code) - 1 full pels
    int32_t temporal_reference;
    int32_t picture_coding_type;
    int32_t me_coding_type;
    double vbv_delay;  // 90 kHz ticks
    int32_t frame_pred_frame_dct;
    int32_t q_scale_type;
    int32_t intra_vlc_format;
    int32_t alternate_scan;
    int32_t intra_dc_precision;
    int32_t display_number;
    int32_t last_i_number;
    int32_t coded_index;
    int32_t gop_first_number;
    int32_t timecode_number;
    int32_t frame_drop_counter;
    int32_t gop_is_closed;
    int32_t b_run_length;
    int32_t b_run_index;
};

// Byte positions in the main writer's output that the unit record reports.
struct unit_marks {
    uint32_t picture_data_mark;
    uint32_t picture_header_mark;
    uint32_t unit_start_mark;
    uint32_t headers_flags;
};

struct picture_time_stamps {
    int64_t picture_dts;  // 27 MHz ticks
    int64_t picture_pts;
    uint32_t gop_i_offset;
};
