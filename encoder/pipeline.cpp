// The pipeline as vantorVideoInit and vantorVideoDone drive it: the main
// writer's attachment, the source queue with its worker, encoder set-up, the
// segment start picture, and at the end the drain and the close.
#include "encoder/pipeline.h"

#include "bitstream/bit_writer.h"
#include "convert_in/convert_input.h"
#include "encoder/encoder_setup.h"
#include "encoder/put_helpers.h"
#include "encoder/motion_driver.h"
#include "encoder/video_encoder.h"
#include "motion/me_strategy.h"
#include "ratecontrol/rate_control.h"
#include "encoder/rc_run_steps.h"

namespace {

// Field pictures are not coded: every fieldpic request is coded as frames,
// with the frame geometry, and the host is told so once.
void use_frame_pictures(video_encoder* e)
{
    // Must run before the source queue and the set-up, which take their sizes from this geometry.
    // The setting is cleared only after the warning has printed its value.
    working_settings& s = e->settings;
    encoder_geometry& g = e->geometry;
    if (s.fieldpic == 0) return;
    e->wrn_printf("fieldpic %d: field pictures are not supported, every picture is coded as a frame picture",
                  s.fieldpic);
    s.fieldpic = 0;
    g.picture_mb_rows = g.mb_height;
    g.picture_height = g.coded_height;
    g.picture_stride = g.coded_width;
    g.chroma_picture_stride = g.chroma_width;
    g.mb_count = g.mb_height * g.mb_width;
}

// Prepares the encoder to begin in the middle of a sequence, with the given picture as a reference
// that is already coded. It needs the slots and motion planes made by source_queue_create and
// encoder_init.
int32_t enter_segment_start(video_encoder* e, const segment_start* segment)
{
    picture_params& pic = e->picture;
    pic.coded_index = 0;
    pic.display_number = -1;
    pic.gop_first_number = -int32_t(segment->first_frame);
    pic.last_i_number = int32_t(segment->last_i_frame - segment->first_frame);
    if (segment->vbv_bits_below != 0)
        rc_set_vbv_fullness(e->rc, int64_t(e->settings.vbv_size) * 16384 - segment->vbv_bits_below);
    if (rc_reset(e, segment->first_frame) != ENCODER_STATUS_OK) return ENCODER_STATUS_FAILED;
    // Checked before a slot is taken, so a refusal has no slot to return.
    if (const char* refusal = input_picture_refusal(segment->buffer, segment->stride, segment->width,
                                                    segment->height, segment->fourcc)) {
        e->err_printf("Cannot convert the segment start picture: %s (FOURCC 0x%08X, %ux%u, stride %d)", refusal,
                      segment->fourcc, segment->width, segment->height, segment->stride);
        return ENCODER_STATUS_FAILED;
    }
    src_buffer* slot = get_free_src_buffer(&e->queue);
    if (!slot) return ENCODER_STATUS_FAILED;
    src_buffer_reset(slot);
    const encoder_geometry& g = e->geometry;
    const uint32_t target = chroma_target_for(e->settings.chroma_format);
    frame_buffer& p = slot->picture;
    uint8_t* planes[3] = {p.y.pointer, p.cb.pointer, p.cr.pointer};
    convert_input_picture(planes, uint32_t(g.coded_width), uint32_t(g.coded_width), uint32_t(g.coded_height),
                          segment->buffer, segment->stride, segment->width, segment->height, segment->fourcc, 0,
                          target, uint32_t(pic.pic_progressive_frame), uint32_t(e->settings.one_field));
    // The picture becomes the backward reference.
    plane_set& bwd = e->motion.bwd_ref;
    // The reference points straight into the slot's picture instead of copying it, so the slot
    // must keep its samples for as long as the reference is in use.
    bwd.source[0] = p.y.pointer;
    bwd.source[1] = p.cb.pointer;
    bwd.source[2] = p.cr.pointer;
    me_strategy& strategy = e->motion.strategy;
    bwd.mean = strategy.mean_planes[1];
    const me_context motion = motion_context_of(e);
    // Takes the source planes just set, so it must follow both the conversion and the pointer
    // assignments.
    strategy.reference_prefilter(&motion, strategy.mean_planes[1], bwd.source);
    // The picture is not coded here and has no reconstruction of its own, so the same input is
    // converted again into the reconstruction planes.
    uint8_t* recon[3] = {e->motion.bwd_ref.recon[0], e->motion.bwd_ref.recon[1], e->motion.bwd_ref.recon[2]};
    convert_input_picture(recon, uint32_t(g.coded_width), uint32_t(g.coded_width), uint32_t(g.coded_height),
                          segment->buffer, segment->stride, segment->width, segment->height, segment->fourcc, 0,
                          target, uint32_t(pic.pic_progressive_frame), uint32_t(e->settings.one_field));
    slot->requests = e->pipeline.host_requests;
    // Read before the insertion below, so it is the queue's position without this picture.
    e->pipeline.last_ref_position = e->queue.handed_index.load();
    source_queue_insert_first(&e->queue, slot, 0, SLOT_CONVERTED | SLOT_CODED);
    return ENCODER_STATUS_OK;
}

}  // namespace

// The order matters: frame geometry first, then the writer, then the queue whose slots the set-up
// fills, and the segment start last. A failure of the set-up or the segment start is stored in
// error_code and stops the queue.
int32_t pipeline_start(video_encoder* e, buffstream* output)
{
    working_settings& s = e->settings;
    use_frame_pictures(e);
    bit_writer* main_writer = &e->coding.main_writer;
    bw_init(main_writer);
    bw_attach_units(main_writer, output);
    e->active_writer = main_writer;

    const bool single = s.flags & SETTINGS_FLAG_SINGLE_THREADED;
    // Slots asked for: with a P distance of 3, single-threaded running takes 4 and threaded
    // running 7.
    const uint32_t frames = uint32_t(single ? s.p_frame_distance + 1 : 2 * s.p_frame_distance + 1);
    uint32_t delay = 0;
    e->queue.scene_cut_mode = 0;
    // The set-up fills the slots' pictures on its crew (encoder_init).
    e->queue.slot_fill = store_fill::later;
    if (e->pass_mode != 2) {
        if (s.flags & SETTINGS_FLAG_SCENE_ANALYSIS_DIFF) {
            // If both analysis flags are set, the difference method wins. Either one brings a
            // delay of 2, and put_frame tests that delay to decide whether to analyse the picture
            // itself.
            e->queue.scene_cut_mode = 2;
            delay = 2;
        } else if (s.flags & SETTINGS_FLAG_SCENE_ANALYSIS_HIST) {
            e->queue.scene_cut_mode = 3;
            delay = 2;
        }
    }
    if (source_queue_create(&e->queue, e, single ? 0 : 1, delay, 0, frames, uint32_t(e->geometry.coded_width),
                            uint32_t(e->geometry.coded_height), s.chroma_format, &e->error_code, e->malloc_fn,
                            e->free_fn) == 0) {
        e->err_printf("Cannot allocate memory for source queue");
        return ENCODER_STATUS_FAILED;
    }
    int32_t status = encoder_init(e, main_writer);
    if (status == ENCODER_STATUS_OK && e->segment) status = enter_segment_start(e, e->segment);
    if (status != ENCODER_STATUS_OK) {
        // Nothing keeps running after a failed start; every later put returns the failure.
        e->error_code.store(uint32_t(status));
        source_queue_stop(&e->queue);
    }
    return status;
}

void pipeline_finish(video_encoder* e)
{
    // A slot count of 0 means there is no queue to drain, but end_encoding still runs to free the
    // rest. The flush has to come first, because end_encoding closes the writer and frees the
    // buffers that the queued pictures need.
    if (e->queue.slot_count > 0) source_queue_flush(&e->queue);
    end_encoding(e);
}

uint32_t pipeline_max_bitrate(const video_encoder* e)
{
    return rc_max_bitrate(e->rc);
}
