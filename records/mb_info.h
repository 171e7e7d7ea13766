// Per-macroblock records shared by analysis, motion estimation, prediction,
// rate control and picture coding.
#pragma once

#include <cstddef>
#include <cstdint>

// macroblock_type bits
namespace mb_type {
inline constexpr uint8_t intra = 1;
inline constexpr uint8_t pattern = 2;
inline constexpr uint8_t backward = 4;
inline constexpr uint8_t forward = 8;
inline constexpr uint8_t quant = 16;
}  // namespace mb_type

// motion_type values: the frame_motion_type codes of a frame picture
namespace mb_motion {
inline constexpr uint8_t field = 1;
inline constexpr uint8_t frame = 2;
inline constexpr uint8_t dual_prime = 3;
}  // namespace mb_motion

// PMV indices [r][s][t]
enum : int {
    PMV_FIRST = 0,   // frame vector, or the top field's vector
    PMV_SECOND = 1,  // the bottom field's vector
    PMV_FORWARD = 0,
    PMV_BACKWARD = 1,
};

// One macroblock of the picture being coded, in raster order.
struct mb_info {
    uint16_t stream_bits;       // bits in a pre-encoded picture's stream
    uint8_t mb_flags;           // bit 0 skipped, bit 1 decisions given
    uint8_t macroblock_type;    // 1 intra, 2 pattern, 4 backward, 8 forward, 16 quant
    uint8_t motion_type;        // 1 field, 2 frame, 3 dual prime
    uint8_t dct_type;           // 0 frame, 1 field
    uint16_t quantiser_scale;   // copy_mb_quant marks a copy macroblock
    uint16_t coded_block_pattern;
    int16_t PMV[2][2][2];       // [r][s][t], half pels; field vertical in frame units
    uint8_t motion_vertical_field_select[2][2];  // [r][s]
    int16_t dmvector[2];
    uint32_t var_min;
    uint32_t var_max;
    uint32_t intra_error;
    uint32_t activity;
    uint16_t upper_sum;
    uint16_t lower_sum;
};

static_assert(sizeof(mb_info) == 56, "mb_info is a 56-byte record");
static_assert(offsetof(mb_info, PMV) == 10 && offsetof(mb_info, dmvector) == 30 &&
                  offsetof(mb_info, var_min) == 36 && offsetof(mb_info, upper_sum) == 52,
              "mb_info field layout");

// mb_flags bits
enum : uint8_t {
    MB_FLAG_SKIPPED = 1,
    MB_FLAG_GIVEN = 2,
};

// The last P picture's decisions per macroblock: the temporal candidate.
struct mb_P_info {
    uint8_t macroblock_type;
    uint8_t motion_type;
    int16_t first_vector[2];
    int16_t second_vector[2];
    int16_t field_selects[2];
};

static_assert(sizeof(mb_P_info) == 14, "mb_P_info is a 14-byte record");

// The two 16x8 halves of a macroblock whose pixel sums go into upper_sum and
// lower_sum, the sums that the block searches take for the block they match:
// the top and bottom fields whenever field prediction may be searched (a
// frame picture with frame_pred_frame_dct clear), else the upper and lower
// halves. Analysis and the searches both follow this one rule.
inline bool mb_half_sums_are_fields(int32_t frame_pred_frame_dct, int32_t picture_structure)
{
    return frame_pred_frame_dct == 0 && picture_structure == 3;
}

// Pixel sums of the two halves of the 16x16 luma block at luma (stride
// bytes between lines): fields, or upper and lower halves.
void mb_half_sums(const uint8_t* luma, int32_t stride, bool fields, uint16_t* upper, uint16_t* lower);
