// Search ranges and f_codes of the settings' motion_data table.
#pragma once

#include <cstdint>

#include "kolvane.h"

constexpr int32_t min_int(int32_t a, int32_t b) { return a < b ? a : b; }

// Fills motion_data from the ranges x and y (pels) for a frame distance of one
// picture: entry 0 for P pictures and entries 1 .. M-1 for the B pictures of a
// run, never more than the record's 8 entries.
void set_motion_data(mpeg_v_settings* settings, int32_t x, int32_t y);

// The smallest f_code whose vectors reach a search range of `range` pels.
int32_t f_code_for_hor_range(const mpeg_v_settings* settings, int32_t range);
int32_t f_code_for_vert_range(const mpeg_v_settings* settings, int32_t range);
