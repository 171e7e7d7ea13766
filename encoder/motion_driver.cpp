// The motion context and the adapters of its front hooks, which call the
// slice coder's front functions on the encoder they are given.
#include "encoder/motion_driver.h"

#include "bitstream/macroblock.h"
#include "encoder/video_encoder.h"

namespace {

video_encoder* encoder_of(void* user) { return static_cast<video_encoder*>(user); }

bool begin_fronts(void* user) { return begin_picture_fronts(encoder_of(user)); }
void prepare_front(void* user, int32_t column, int32_t row) { prepare_mb_front(encoder_of(user), column, row); }
void end_fronts(void* user) { end_picture_fronts(encoder_of(user)); }
void drop_fronts(void* user) { drop_picture_fronts(encoder_of(user)); }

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
