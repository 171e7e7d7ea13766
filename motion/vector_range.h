// Keeps the vectors of a decoded pre-encoded macroblock inside the padded
// reference picture, for the encoder's predictors, which do not clamp.
#pragma once

#include <cstdint>

struct mb_info;

// Bits of mv_range_check's mask: one per component set to zero.
enum : uint32_t {
    MV_FWD_FIRST_H = 0x1,
    MV_FWD_FIRST_V = 0x2,
    MV_DUAL_FIRST_H = 0x4,
    MV_DUAL_FIRST_V = 0x8,
    MV_FWD_SECOND_H = 0x10,
    MV_FWD_SECOND_V = 0x20,
    MV_DUAL_SECOND_H = 0x40,
    MV_DUAL_SECOND_V = 0x80,
    MV_BWD_FIRST_H = 0x100,
    MV_BWD_FIRST_V = 0x200,
    MV_BWD_SECOND_H = 0x1000,
    MV_BWD_SECOND_V = 0x2000,
    MV_INVALID_MOTION_TYPE = 0xFFFFFFFF,
};

// Sets to zero every vector component of mb that would make a 16x16
// prediction at luma position (x, y) read outside a width x height picture,
// and returns which; 0 for intra macroblocks, MV_INVALID_MOTION_TYPE for a
// forward prediction of an unknown motion type.
uint32_t mv_range_check(mb_info* mb, int32_t x, int32_t y, int32_t width, int32_t height, int32_t picture_coding_type,
                        int32_t picture_structure, int32_t top_field_first);
