// Facts about a record's video type and syntax shared by the presets, the
// motion-effort helpers and the checks.
#pragma once

#include <cstdint>

#include "kolvane.h"

// MPEG-2 syntax for every type from 2 on except the two MPEG-1 DVD types.
constexpr bool uses_mpeg2_syntax(int32_t mpeg_type) {
    return mpeg_type >= 2 && mpeg_type != MPEG_TYPE_DVD_MPEG1 &&
           mpeg_type != MPEG_TYPE_DVD_VR_MPEG1;
}

constexpr bool is_d10_type(int32_t mpeg_type) {
    return (mpeg_type >= MPEG_TYPE_D10_25 && mpeg_type <= MPEG_TYPE_D10_50) ||
           (mpeg_type >= MPEG_TYPE_D10_25_B && mpeg_type <= MPEG_TYPE_D10_50_B);
}

// fieldpic 0 and 1 both give frame pictures; any other value field pictures.
constexpr bool codes_field_pictures(int32_t fieldpic) { return fieldpic != 0 && fieldpic != 1; }
