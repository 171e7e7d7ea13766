/*
 * Connects the encoder to rate control's VBV model: vbv_start_sequence sets it up, then
 * vbv_before_picture and vbv_after_picture enclose each picture's coding. Both pass the writer's
 * bit count, so they must run at those exact points of the stream.
 */
#include "encoder/vbv_steps.h"

#include "bitstream/bit_writer.h"
#include "bitstream/stuffing.h"
#include "encoder/rc_inputs.h"
#include "encoder/video_encoder.h"
#include "ratecontrol/rate_control.h"

void vbv_start_sequence(video_encoder* e)
{
    rc_init_sequence(*e->rc, {e->settings, e->sequence, e->pipeline.mb_records, e->geometry.mb_count,
                              e->picture.frames_coded, {e->err_printf, e->wrn_printf, e->inf_printf}});
}

void vbv_before_picture(video_encoder* e)
{
    const coding_view view = coding_view_of(e);
    const rc_vbv_delay delay = calc_vbv_delay(*e->rc, {view, writer_bit_count(e), e->pipeline.abort_on_vbv_error != 0});
    e->picture.vbv_delay = delay.vbv_delay;
    // The flag is only ever raised here, so a later good picture cannot cancel an abort.
    if (delay.abort) e->abort_flag.store(1);
    vbv_target(*e->rc, view, writer_bit_count(e));
}

void vbv_after_picture(video_encoder* e)
{
    const rc_picture_end_input in{coding_view_of(e),       writer_bit_count(e),
                                  e->active_writer != nullptr, motion_sums_of(e),
                                  e->coding.imx_split_flag != 0, e->pipeline.abort_on_vbv_error != 0};
    const rc_picture_end end = vbv_end_picture(*e->rc, in);
    // Each picture counts twice, under its own type and in entry 3, the total.
    for (int k : {picture_type_index(e->picture.picture_coding_type), 3}) {
        type_report_entry& r = e->pipeline.type_report[k];
        r.size_count += 1;
        r.size_sum += end.picture_bits;
    }
    if (end.stuffed) put_stuffing(e->active_writer, end.stuffing.stuffing + end.stuffing.padding);
    if (end.abort) e->abort_flag.store(1);
    // Read again after the stuffing, so the statistics include it, unlike the count given to
    // vbv_end_picture.
    rc_bit_statistics(*e->rc, e->picture, writer_bit_count(e));
}
