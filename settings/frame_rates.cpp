#include "settings/working_settings.h"

// The fractional rates are exact quotients by 1001, so that 27 MHz divided by
// 30000/1001 gives exactly 900900 ticks.
extern const double frame_rate_table[9] = {
    0.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0, 60000.0 / 1001.0, 60.0,
};

double frame_rate_of_code(int32_t frame_rate_code) {
    if (frame_rate_code < 0 || frame_rate_code > 8) return 0.0;
    return frame_rate_table[frame_rate_code];
}
