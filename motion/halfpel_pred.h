// The choice between the portable and the SSE2 half-pel prediction kernels.
#pragma once

#include <cstdint>

#include "motion/prediction.h"

// The SSE2 members in halfpel_pred_tab's order; each gives the portable
// member's samples.
extern const halfpel_pred_fn halfpel_pred_tab_sse2[8];

// Points the process-wide kernel pointer at halfpel_pred_tab_sse2 when the
// processor feature word has the SSE2 bit, else at halfpel_pred_tab. Encoder
// set-up runs it after select_mb_predictor (which points it at the portable
// table).
void halfpel_pred_select(uint32_t cpu_flags);
