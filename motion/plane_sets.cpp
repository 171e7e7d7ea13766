// Plane-set set-up and rotation.
#include <utility>

#include "motion/me_context.h"
#include "motion/plane_set.h"
#include "records/frame_store.h"

void set_recon_planes(plane_set* set, const frame_buffer& store)
{
    set->recon[0] = store.y.pointer;
    set->recon[1] = store.cb.pointer;
    set->recon[2] = store.cr.pointer;
}

void plane_sets_new_reference(motion_state& m, const me_context& context, uint8_t* const source[3])
{
    me_strategy& st = m.strategy;
    // The swap must precede the prefilter, which would otherwise overwrite the means of the
    // picture that is becoming the forward reference.
    std::swap(st.mean_planes[0], st.mean_planes[1]);
    if (st.reference_prefilter) st.reference_prefilter(&context, st.mean_planes[1], source);

    // Saved before the loop overwrites fwd_ref. Only pointers change places, so no samples are
    // copied.
    uint8_t* oldest[3] = {m.fwd_ref.recon[0], m.fwd_ref.recon[1], m.fwd_ref.recon[2]};
    for (int c = 0; c < 3; ++c) {
        m.fwd_ref.source[c] = m.bwd_ref.source[c];
        m.fwd_ref.recon[c] = m.bwd_ref.recon[c];
        m.bwd_ref.source[c] = source[c];
        m.bwd_ref.recon[c] = oldest[c];
        m.cur_pic.source[c] = source[c];
        // cur_pic shares these buffers with bwd_ref, so what is reconstructed through it is
        // already in the newest reference.
        m.cur_pic.recon[c] = oldest[c];
    }
    m.fwd_ref.mean = st.mean_planes[0];
    m.bwd_ref.mean = st.mean_planes[1];
    m.cur_pic.mean = st.mean_planes[1];
}

void plane_sets_b_picture(motion_state& motion, uint8_t* const source[3], uint8_t* const recon[3])
{
    plane_set& cur = motion.cur_pic;
    // Both references and the mean planes stay as they are, since a B picture does not become a
    // reference here.
    for (int c = 0; c < 3; ++c) {
        cur.source[c] = source[c];
        cur.recon[c] = recon[c];
    }
}
