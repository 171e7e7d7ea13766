// The macroblock functions of the strategy (mode decision and vectors of one
// macroblock) and the frame and field search they use.
#pragma once

#include "motion/me_strategy.h"

// Levels 0 to 3: frame prediction only, errors estimated from SADs.
void mb_estimate_fast(const me_context* context, const uint8_t* fwd_source, const uint8_t* bwd_source,
                      const uint8_t* fwd_recon, const uint8_t* bwd_recon, const uint8_t* current, int32_t x, int32_t y,
                      const mb_info* upper, int32_t rfx, int32_t rfy, int32_t rbx, int32_t rby, mb_info* record);
// Levels 4 and 5: field prediction, squared errors, choices on raw SADs.
void mb_estimate_mid(const me_context* context, const uint8_t* fwd_source, const uint8_t* bwd_source,
                     const uint8_t* fwd_recon, const uint8_t* bwd_recon, const uint8_t* current, int32_t x, int32_t y,
                     const mb_info* upper, int32_t rfx, int32_t rfy, int32_t rbx, int32_t rby, mb_info* record);
// Levels 6 to 16 and 18 to 31: more start candidates and displacement costs.
void mb_estimate_full(const me_context* context, const uint8_t* fwd_source, const uint8_t* bwd_source,
                      const uint8_t* fwd_recon, const uint8_t* bwd_recon, const uint8_t* current, int32_t x, int32_t y,
                      const mb_info* upper, int32_t rfx, int32_t rfy, int32_t rbx, int32_t rby, mb_info* record);
// Level 17: predictive search from the neighbours' vectors.
void mb_estimate_level17(const me_context* context, const uint8_t* fwd_source, const uint8_t* bwd_source,
                         const uint8_t* fwd_recon, const uint8_t* bwd_recon, const uint8_t* current, int32_t x,
                         int32_t y, const mb_info* upper, int32_t rfx, int32_t rfy, int32_t rbx, int32_t rby,
                         mb_info* record);

// The field-pair search of every level but 17.
void frame_field_search(const me_context* context, const plane_set* reference, const uint8_t* current, int32_t x,
                        int32_t y, int32_t rx, int32_t ry, int32_t wx, int32_t wy, int32_t sx, int32_t sy,
                        const mb_info* record, field_pair_result* out);
