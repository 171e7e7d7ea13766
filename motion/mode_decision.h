// The mode-decision rules both search families share: when a macroblock
// goes intra, when motion compensation beats the zero vector, which of
// forward, backward and interpolated prediction wins, the prediction errors
// those rules weigh, and what the decision writes into the record. Each
// family searches its own way and feeds these the errors it found.
#pragma once

#include <cstdint>

#include "kernels/kernel_table.h"
#include "records/mb_info.h"

// Below this zero-vector error a macroblock is not worth a motion search
// nor a coded vector.
inline constexpr int64_t NO_MOTION_FLOOR = 2304;

// The macroblock_type bit of direction s (PMV_FORWARD or PMV_BACKWARD).
uint8_t direction_bit(int s);

// Intra when the best inter error exceeds the activity the family weighs
// and reaches the intra bound.
bool is_intra(int64_t error, int64_t activity, int64_t intra_bound);

// Motion compensation is kept only where it beats the zero-vector error
// zero_error clearly and that error is large enough to matter.
bool motion_pays(int64_t error, int64_t zero_error);

struct direction_mode {
    uint8_t macroblock_type;
    int64_t error;
};

// Among forward, backward and interpolated prediction with these errors;
// ties favour forward, then backward.
direction_mode choose_direction(int64_t forward, int64_t backward, int64_t interpolated);

// Squared error of the 16-line frame prediction at half-pel position (X, Y)
// of the reference luma ref; current is the macroblock's first sample.
int64_t frame_error(const kernel_table& k, const uint8_t* ref, const uint8_t* current, int32_t stride, int32_t X,
                    int32_t Y);
// Squared error of interpolating the forward and backward frame predictions
// at half-pel positions (fx, fy) and (bx, by).
int64_t interpolated_frame_error(const kernel_table& k, const uint8_t* fwd, const uint8_t* bwd,
                                 const uint8_t* current, int32_t stride, int32_t fx, int32_t fy, int32_t bx,
                                 int32_t by);
// Squared error of one 8-line field of the macroblock (bottom: its bottom
// field) from reference field select at half pel X and field half pel Yf.
int64_t field_error(const kernel_table& k, const uint8_t* ref, const uint8_t* current, int32_t stride,
                    int32_t select, int32_t X, int32_t Yf, bool bottom);

// Zeroes every vector and field select of the record.
void clear_vectors(mb_info* record);

// A non-intra macroblock's activity drops to its inter error estimate where
// that is smaller than the activity it was decided with.
void lower_activity(mb_info* record, int64_t estimate, int64_t activity);
