// The motion context and the adapters of its front hooks, which call the
// slice coder's front functions on the coding state of the encoder they are
// given.
#include "encoder/motion_driver.h"

#include "bitstream/macroblock.h"
#include "encoder/video_encoder.h"
#include "motion/me_strategy.h"

namespace {

video_encoder* encoder_of(void* user) { return static_cast<video_encoder*>(user); }

// Where a macroblock's coding front reads: the picture being searched.
front_source front_source_of(const video_encoder* e)
{
    const encoder_geometry& geo = e->geometry;
    return {&e->kernels,
            e->fdct_blocks,
            e->motion.cur_pic.source,
            e->pipeline.mb_records,
            e->pipeline.pred_planes,
            me_level_of(e->settings.performance),
            geo.picture_stride,
            geo.chroma_picture_stride,
            geo.blocks_per_mb,
            geo.mb_width};
}

bool begin_fronts(void* user)
{
    video_encoder* e = encoder_of(user);
    return begin_picture_fronts(e->coding, e->pipeline.crew.thread_count > 0, e->geometry.mb_count);
}

void prepare_front(void* user, int32_t column, int32_t row)
{
    video_encoder* e = encoder_of(user);
    prepare_mb_front(e->coding, front_source_of(e), column, row);
}

void end_fronts(void* user) { end_picture_fronts(encoder_of(user)->coding); }
void drop_fronts(void* user) { drop_picture_fronts(encoder_of(user)->coding); }

}  // namespace

me_context motion_context_of(video_encoder* e)
{
    me_context c{};
    c.view = coding_view_of(e);
    c.kernels = &e->kernels;
    c.motion = &e->motion;
    c.p_summaries = e->pipeline.mb_P_records;
    c.crew = &e->pipeline.crew;
    c.band_count = e->pipeline.me_threads;
    c.memory = {e->malloc_fn, e->free_fn};
    c.fronts = {begin_fronts, prepare_front, end_fronts, drop_fronts, e};
    return c;
}
