// What of the sequence changes while it is coded: the rates in force (the
// host may change them at an I picture), the quantiser matrices in force
// (restored for every put, replaced by a pre-encoded sequence header), the
// GOP's N and M (M grows when a longer run of B pictures is handed in) and
// the picture structure. Set from the working settings once set-up has
// adjusted them; from then on the settings stay as set-up left them and the
// coding side reads these.
#pragma once

#include <cstdint>

struct sequence_state {
    uint32_t bit_rate_in_use;
    uint32_t max_rate;
    uint32_t min_rate;
    int32_t i_frame_distance;  // N
    int32_t p_frame_distance;  // M
    int32_t fieldpic;
    int32_t load_intra_quantiser_matrix;
    int32_t load_non_intra_quantiser_matrix;
    uint16_t intra_quantiser_matrix[64];      // raster order
    uint16_t non_intra_quantiser_matrix[64];  // raster order
};
