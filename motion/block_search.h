// The full-pel block search members and their half-pel refinement wrappers,
// all of type block_search_fn (motion/me_strategy.h).
#pragma once

#include "motion/me_strategy.h"

// Members, by the levels that use them.
extern const block_search_fn block_search_lvl0_4;
extern const block_search_fn block_search_lvl5_6;
extern const block_search_fn block_search_lvl7;
extern const block_search_fn block_search_lvl8;
extern const block_search_fn block_search_lvl9;
extern const block_search_fn block_search_lvl10_11;
extern const block_search_fn block_search_lvl12_13;
extern const block_search_fn block_search_lvl14_15;
extern const block_search_fn block_search_full;

// Each member followed by a look at the eight half-pel positions around its
// result on the reconstructed plane.
extern const block_search_fn halfpel_refine_lvl0_4;
extern const block_search_fn halfpel_refine_lvl5_6;
extern const block_search_fn halfpel_refine_lvl7;
extern const block_search_fn halfpel_refine_lvl8;
extern const block_search_fn halfpel_refine_lvl9;
extern const block_search_fn halfpel_refine_lvl10_11;
extern const block_search_fn halfpel_refine_lvl12_13;
extern const block_search_fn halfpel_refine_lvl14_15;
extern const block_search_fn halfpel_refine_full;
