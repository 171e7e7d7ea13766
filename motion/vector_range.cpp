/*
 * Tests a macroblock's motion vectors against limits worked out once from its position and the
 * picture size, clearing offending components in place and gathering their bits in a mask. Forward
 * vectors go first, with the dual-prime ones derived from them, then backward vectors. Horizontal
 * and vertical components are judged separately, so one can be cleared while the other survives.
 */
#include "motion/vector_range.h"

#include "records/picture_params.h"
#include "records/mb_info.h"
#include "motion/prediction.h"

namespace {

struct bounds {
    int32_t origin;  // the block's position in half pels
    int32_t max;     // the largest vector that keeps the block inside

    bool out(int32_t v) const { return origin + v < 0 || v > max; }
};

// Zeroes component v when out of range and reports bit.
uint32_t check(int16_t& v, const bounds& b, uint32_t bit)
{
    if (!b.out(v)) return 0;
    v = 0;
    return bit;
}

}  // namespace

uint32_t mv_range_check(mb_info* mb, int32_t x, int32_t y, int32_t width, int32_t height, int32_t picture_coding_type,
                        int32_t picture_structure, int32_t top_field_first)
{
    const uint8_t type = mb->macroblock_type;
    if (type & mb_type::intra) return 0;
    // The 32 is the 16-pixel block in half pels. With x = 704 and width = 720, origin is 1408 and
    // max is 0, so components from -1408 to 0 pass.
    const bounds h{2 * x, 2 * (width - x) - 32};
    const bounds v{2 * y, 2 * (height - y) - 32};
    int16_t(*pmv)[2][2] = mb->PMV;
    uint32_t mask = 0;

    if ((type & mb_type::forward) || picture_coding_type == PICTURE_P) {
        // The derived dual-prime vectors come from the vector as received.
        int32_t derived[4] = {0, 0, 0, 0};
        // This must run before the checks below, which may zero the vector it reads.
        if ((type & mb_type::forward) && mb->motion_type == mb_motion::dual_prime)
            dmv_derive_range(picture_structure, top_field_first, derived, mb->dmvector, pmv[0][0][0],
                             pmv[0][0][1] >> 1);
        mask |= check(pmv[0][0][0], h, MV_FWD_FIRST_H);
        mask |= check(pmv[0][0][1], v, MV_FWD_FIRST_V);
        if ((type & mb_type::forward) && mb->motion_type != mb_motion::frame) {
            if (mb->motion_type == mb_motion::field) {
                mask |= check(pmv[1][0][0], h, MV_FWD_SECOND_H);
                mask |= check(pmv[1][0][1], v, MV_FWD_SECOND_V);
            } else if (mb->motion_type == mb_motion::dual_prime) {
                // Opposite-parity vectors move within a field.
                const bounds fv{y, v.max >> 1};
                const uint32_t h_bits[2] = {MV_DUAL_FIRST_H, MV_DUAL_SECOND_H};
                const uint32_t v_bits[2] = {MV_DUAL_FIRST_V, MV_DUAL_SECOND_V};
                for (int i = 0; i < 2; ++i) {
                    // A derived vector is not stored in mb, so its sources are cleared instead.
                    // derived is not recomputed, so both passes judge the received values.
                    if (h.out(derived[2 * i])) {
                        pmv[0][0][0] = 0;
                        mb->dmvector[0] = 0;
                        mask |= h_bits[i];
                    }
                    if (fv.out(derived[2 * i + 1])) {
                        pmv[0][0][1] = 0;
                        mb->dmvector[1] = 0;
                        mask |= v_bits[i];
                    }
                }
            } else {
                // This drops the bits gathered so far and skips the backward checks.
                return MV_INVALID_MOTION_TYPE;
            }
        }
    }

    if (type & mb_type::backward) {
        mask |= check(pmv[0][1][0], h, MV_BWD_FIRST_H);
        mask |= check(pmv[0][1][1], v, MV_BWD_FIRST_V);
        if (mb->motion_type != mb_motion::frame) {
            mask |= check(pmv[1][1][0], h, MV_BWD_SECOND_H);
            mask |= check(pmv[1][1][1], v, MV_BWD_SECOND_V);
        }
    }
    return mask;
}
