// The choice between the portable and the SSE2 half-pel prediction kernels.
#pragma once

#include <cstdint>

#include "motion/prediction.h"

// The SSE2 members in halfpel_pred_tab's order; each gives the portable
// member's samples.
extern const halfpel_pred_fn halfpel_pred_tab_sse2[8];

// The half-pel predictor table for a processor feature word: the portable
// table, replaced by halfpel_pred_tab_sse2 under the SSE2 bit. The encoder
// holds the result beside its kernel table; nothing process-wide follows it.
const halfpel_pred_fn* halfpel_pred_select(uint32_t cpu_flags);
