// The built-in presets of vantorVideoDefaults and the default VBV size.
#pragma once

#include <cstdint>

#include "kolvane.h"

enum class motion_search_preset : uint8_t {
    effort,        // vantorVideoPerformance(record, 0, 16)
    fixed_ranges,  // set_motion_data(record, 7, 7)
};

// The values of one preset that are not common to every preset; [0] is the
// PAL form, [1] the NTSC form.
struct preset_row {
    int32_t horizontal_size;
    int32_t vertical_size[2];
    int32_t display_horizontal_size;
    int32_t display_vertical_size[2];
    int32_t i_frame_distance[2];
    int32_t p_frame_distance;
    int32_t aspect_ratio[2];
    int32_t bit_rate_mode;
    double bit_rate;
    double avg_bit_rate;
    double max_bit_rate;
    int32_t vbv_buffer_size[2];
    uint32_t constant_qscale;
    int32_t profile;
    int32_t level;
    motion_search_preset search;
    // The preset's own further values, or null.
    void (*own_values)(mpeg_v_settings& settings, bool pal);
};

// The row of a video type; types without a preset get the generic row.
const preset_row& preset_row_of_type(int32_t mpeg_type);

// The display name of a type's preset in its PAL or NTSC form, or null.
const char* preset_name_of_type(int32_t mpeg_type, bool pal);

// The video type of a preset code; any other value is the type itself.
int32_t mpeg_type_of_preset_code(uint32_t preset_code);

extern const char* const preset_names[41];
extern const uint8_t default_intra_quantiser_matrix[64];
extern const uint8_t default_non_intra_quantiser_matrix[64];

// The VBV size in units of 16384 bits that a record gets when its
// vbv_buffer_size is 0 or below; never 0.
int32_t default_vbv_buffer_size(const mpeg_v_settings* settings);
