// The rotation of the plane sets through which motion estimation and
// prediction see the pictures, at every reference picture.
#pragma once

#include <cstdint>

#include "records/plane_set.h"

struct frame_buffer;
struct me_context;
struct motion_state;

// Points the reconstructed planes of set at the planes of store.
void set_recon_planes(plane_set* set, const frame_buffer& store);

// A reference picture (I or P) with these source planes is about to be
// coded: the current mean planes swap and the strategy's reference prefilter
// fills the newer one; fwd_ref takes over bwd_ref's planes; bwd_ref and
// cur_pic get the new source planes and, as reconstruction, the buffers that
// fwd_ref held (the oldest reconstruction). The prefilter reads the context.
void plane_sets_new_reference(motion_state& motion, const me_context& context, uint8_t* const source[3]);

// A B picture with these source planes is about to be coded; its
// reconstruction target is recon (the pipeline's B reconstruction planes).
void plane_sets_b_picture(motion_state& motion, uint8_t* const source[3], uint8_t* const recon[3]);
