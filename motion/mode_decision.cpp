/*
 * Measures the prediction errors of a macroblock through the kernel table and turns them into a
 * mode. The error functions split a half-pel position into a sample address and two half-pel
 * flags, and the rules only compare the errors they are handed. Only clear_vectors and
 * lower_activity write to a record; lower_activity reads the macroblock type, so the type must be
 * decided before it runs.
 */
#include "motion/mode_decision.h"

uint8_t direction_bit(int s) { return s == PMV_FORWARD ? mb_type::forward : mb_type::backward; }

bool is_intra(int64_t error, int64_t activity, int64_t intra_bound) { return error > activity && error >= intra_bound; }

bool motion_pays(int64_t error, int64_t zero_error)
{
    // Integer form of error < 0.8 * zero_error: with zero_error 3000, an error of 2399 pays and
    // 2400 does not.
    return 5 * error < 4 * zero_error && zero_error >= NO_MOTION_FLOOR;
}

direction_mode choose_direction(int64_t forward, int64_t backward, int64_t interpolated)
{
    if (backward < forward || interpolated < forward) {
        if (interpolated < backward) return {mb_type::forward | mb_type::backward, interpolated};
        return {mb_type::backward, backward};
    }
    return {mb_type::forward, forward};
}

int64_t frame_error(const kernel_table& k, const uint8_t* ref, const uint8_t* current, int32_t stride, int32_t X,
                    int32_t Y)
{
    // The shift floors, so negative positions work: Y = -3 gives line -2 plus a half, which is
    // -1.5.
    const uint8_t* at = ref + static_cast<int64_t>(Y >> 1) * stride + (X >> 1);
    return k.sse_halfpel(at, current, stride, X & 1, Y & 1, 16);
}

int64_t interpolated_frame_error(const kernel_table& k, const uint8_t* fwd, const uint8_t* bwd,
                                 const uint8_t* current, int32_t stride, int32_t fx, int32_t fy, int32_t bx, int32_t by)
{
    const uint8_t* f = fwd + static_cast<int64_t>(fy >> 1) * stride + (fx >> 1);
    const uint8_t* b = bwd + static_cast<int64_t>(by >> 1) * stride + (bx >> 1);
    return k.sse_bidir(f, b, current, stride, fx & 1, fy & 1, bx & 1, by & 1, 16);
}

int64_t field_error(const kernel_table& k, const uint8_t* ref, const uint8_t* current, int32_t stride,
                    int32_t select, int32_t X, int32_t Yf, bool bottom)
{
    // Lines of one field lie two strides apart; select adds a single stride to start on the bottom
    // field.
    const uint8_t* at =
        ref + static_cast<int64_t>(select) * stride + static_cast<int64_t>(Yf >> 1) * 2 * stride + (X >> 1);
    return k.sse_halfpel(at, current + (bottom ? stride : 0), 2 * stride, X & 1, Yf & 1, 8);
}

void clear_vectors(mb_info* record)
{
    for (int i = 0; i < 2; ++i)
        for (int s = 0; s < 2; ++s) {
            record->PMV[i][s][0] = record->PMV[i][s][1] = 0;
            record->motion_vertical_field_select[i][s] = 0;
        }
}

void lower_activity(mb_info* record, int64_t estimate, int64_t activity)
{
    if (!(record->macroblock_type & mb_type::intra) && estimate < activity)
        record->activity = static_cast<uint32_t>(estimate);
}
