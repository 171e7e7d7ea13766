/*
 * Gathers rate control's rates and the sequence user data into a header_context, and writes
 * sequence and GOP headers to the active writer.
 */
#include "encoder/stream_headers.h"

#include "encoder/video_encoder.h"
#include "ratecontrol/rate_control.h"

header_context header_context_of(const video_encoder* e)
{
    const uint32_t model_rate = rc_current_rate(e->rc);
    const uint32_t announced = rc_announced_rate(e->rc, e->sequence, e->settings.rc_mode == RC_MODE_CBR);
    const user_data_buffer& ud = e->sequence_user_data;
    return {coding_view_of(e), model_rate, announced, ud.data, ud.size};
}

void put_sequence_header(video_encoder* e)
{
    // Marks are added with OR, so a GOP header keeps those of the sequence header before it.
    e->units.headers_flags |= put_seq_hdr(e->active_writer, header_context_of(e));
    user_data_buffer& ud = e->sequence_user_data;
    // Only the size is cleared; the buffer and its capacity remain.
    if (ud.size != 0 && ud.mode == INIT_OPTION_SEQ_USER_DATA_FIRST) ud.size = 0;
}

void put_gop_header(video_encoder* e, int32_t frame, uint32_t closed_gop)
{
    e->units.headers_flags |= put_gop_hdr(e->active_writer, e->settings, frame, closed_gop);
}
