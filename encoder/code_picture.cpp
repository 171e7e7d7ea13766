/*
 * Drives the coding of one picture: the instance's state is gathered into a context and a request,
 * picture coding runs on them, and its outcome is written back. A picture with a copy direction
 * leaves this path early and goes out as a skipped picture made from its predictions. While coding
 * runs, rate control is reached through hooks that carry the instance as an untyped pointer.
 */
#include "encoder/code_picture.h"

#include "bitstream/picture_coding.h"
#include "encoder/source_queue.h"
#include "encoder/video_encoder.h"
#include "motion/motion_estimation.h"
#include "encoder/rc_picture_steps.h"
#include "ratecontrol/rate_control.h"

namespace {

// The rate hooks of picture coding, calling rate control's picture steps
// with the instance.
void init_picture_hook(void* user)
{
    rc_init_picture(static_cast<video_encoder*>(user));
}

void mb_quants_hook(void* user, mb_info* records)
{
    rc_mb_quants(static_cast<video_encoder*>(user), records);
}

void copy_picture_hook(void* user)
{
    rc_copy_picture(static_cast<video_encoder*>(user));
}

// A picture copied before coding: rate control counts it from here, its
// reconstruction is the prediction of its recorded vectors.
int32_t put_copied_picture(video_encoder* e)
{
    rc_count_skipped_picture(e->rc);
    e->picture.reconstruction_needed = 0;
    rc_copy_picture(e);
    // With the predictions copied into the current picture, its reconstruction planes are filled
    // even though the flag above is 0.
    me_copy_predictions(e->geometry, e->pipeline.pred_planes, e->motion.cur_pic.recon);
    return put_skipped_picture(e->active_writer, coding_view_of(e), e->kernels, e->pipeline.mb_records, e->units);
}

}  // namespace

picture_coding_context picture_coding_context_of(video_encoder* e)
{
    pipeline_state& p = e->pipeline;
    // The values are positional, so their order must follow picture_coding_context. Many are
    // pointers into the instance, which must outlive the context.
    return {coding_view_of(e),
            e->active_writer,
            &e->kernels,
            e->fdct_blocks,
            &e->quantiser_tables,
            p.mb_records,
            p.sav_mb,
            p.mb_P_records,
            p.sav_mb_P,
            p.pred_planes,
            &e->motion.cur_pic,
            &e->motion.fwd_ref,
            &e->motion.bwd_ref,
            &p.crew,
            p.slice_threads,
            me_level_of(e->settings.performance),
            e->malloc_fn,
            e->free_fn};
}

int32_t put_picture(video_encoder* e, uint32_t position)
{
    if (e->numbering.copy_direction != 0) return put_copied_picture(e);
    const src_buffer* slot = queue_slot_at(&e->queue, static_cast<int32_t>(position));
    // The VBV figures are read here, before coding changes them.
    const picture_coding_request request{slot ? slot->user_data : nullptr,
                                         {e, init_picture_hook, mb_quants_hook, copy_picture_hook},
                                         rc_vbv_fullness(e->rc),
                                         rc_vbv_limit(e->rc),
                                         rc_bits_at_last_end(e->rc)};
    picture_coding_result result{};
    const int32_t coded = code_picture(e->coding, picture_coding_context_of(e), request, e->units, &result);
    // A picture the re-encode rule turned into a copy is not reconstructed.
    if (result.turned_into_copy) e->picture.reconstruction_needed = 0;
    // Stored before the success check, so a failed picture also leaves its level behind; 0 keeps
    // the level already set.
    if (result.skip_level != 0) e->numbering.local_skipped = result.skip_level;
    if (!coded) return 0;
    rc_set_slice_bits(e->rc, result.slice_bits);
    return 1;
}
