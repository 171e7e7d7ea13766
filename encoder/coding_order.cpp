// The coding-order loop: display-order pictures from the source queue become
// coding order. Each handed-over picture enters rate control's planning ring;
// when rate control names a reference picture, it is coded, then the B
// pictures held before it.
#include <algorithm>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "encoder/coding_order.h"
#include "encoder/encode_frame.h"
#include "encoder/picture_requests.h"
#include "encoder/put_helpers.h"
#include "encoder/motion_driver.h"
#include "encoder/video_encoder.h"
#include "motion/motion_state.h"
#include "records/start_codes.h"
#include "ratecontrol/rate_control.h"

namespace {

void write_sequence_end(video_encoder* e)
{
    if (!e->settings.write_seq_end_code) return;
    bit_writer* w = e->active_writer;
    w->start_code(w, SEQUENCE_END_CODE, nullptr);
}

uint32_t ring_minus(uint32_t position, uint32_t k)
{
    // The subtraction may wrap below zero as unsigned, so the result is right when
    // SOURCE_RING_SIZE is a power of two: 0 - 1 then lands on the last slot.
    return (position - k) % SOURCE_RING_SIZE;
}

bool marked(const src_buffer* slot)
{
    return slot && slot->repeat_marker != 0;
}

// What the planning ring reads of the pictures queued from position on, up
// to the first empty position.
size_t queued_for_planning(source_queue* queue, uint32_t position, plan_slot (&out)[SOURCE_RING_SIZE])
{
    // A gap ends the list, so pictures queued behind an empty position stay unseen by planning in
    // this call.
    size_t n = 0;
    for (; n < SOURCE_RING_SIZE; ++n) {
        const src_buffer* s = queue_slot_at(queue, int32_t(position) + int32_t(n));
        if (!s) break;
        const uint32_t pre_encoded = (s->state.load() & SLOT_PRE_ENCODED) ? 1 : 0;
        out[n] = {s->frame,  pre_encoded, s->scene_cut_decision.load(), s->scene_cut_value.load(), s->scene_cut_extra.load(),
                  s->pre_encoded_flags};
    }
    return n;
}

}  // namespace

void apply_picture_requests(video_encoder* e, const src_buffer* slot)
{
    const picture_requests& r = slot->requests;
    pipeline_state& p = e->pipeline;
    p.abort_on_vbv_error = r.abort_on_vbv_error;
    for (int k = 0; k < 2; ++k)
        if (r.vbv[k].given) p.vbv_requests[k] = {r.vbv[k].count, r.vbv[k].value};
    for (int i = 0; i < 3; ++i) p.pending_bit_rates[i] = r.pending_bit_rates[i];
    e->sequence.load_intra_quantiser_matrix = r.load_intra;
    e->sequence.load_non_intra_quantiser_matrix = r.load_non_intra;
    std::memcpy(e->sequence.intra_quantiser_matrix, r.intra, sizeof e->sequence.intra_quantiser_matrix);
    std::memcpy(e->sequence.non_intra_quantiser_matrix, r.non_intra, sizeof e->sequence.non_intra_quantiser_matrix);
}

// Counts the positions strictly between the last reference and pos: with the last reference at 5
// and pos at 8 the distance is 3 and the result 2. Equal positions give 0 instead of -1.
int32_t refs_between(video_encoder* e, uint32_t pos)
{
    const uint32_t last = e->pipeline.last_ref_position;
    if (pos == last) return 0;
    return int32_t(ring_distance(pos, last)) - 1;
}

// Counts filled slots from the last reference, itself included while it is still held, up to but
// not including encoded_index. Empty slots in between are passed over.
int32_t filled_since_ref(video_encoder* e)
{
    source_queue* q = &e->queue;
    const uint32_t next_to_code = q->encoded_index.load();
    uint32_t position = e->pipeline.last_ref_position;
    if (position == next_to_code) return 0;
    int32_t count = 0;
    for (; position != next_to_code; position = ring_next(position))
        if (queue_slot_at(q, int32_t(position))) ++count;
    return count;
}

// Codes the reference at q first, then the pictures between the old reference and q as B pictures,
// and finally releases the old reference and that run. The caller must have set b_run_length, and
// last_ref_position must still name the old reference on entry. A failing picture returns at once,
// with the run length and the remaining slots left as they are.
int32_t encode_ref_and_b(video_encoder* e, uint32_t q, uint32_t type)
{
    source_queue* queue = &e->queue;
    pipeline_state& ps = e->pipeline;
    picture_params& pic = e->picture;
    const uint32_t p = ps.last_ref_position;
    src_buffer* s = queue_slot_at(queue, int32_t(q));

    // The host's skip level as it stood when the reference picture was put.
    e->numbering.local_skipped = s->requests.local_skipped;
    const src_buffer* first_after = queue_slot_at(queue, int32_t(ring_next(p)));
    // Must come before c is read below, so that the added bit takes part in the request code.
    if (s->repeat_marker > 0 && marked(first_after)) s->flags |= 4;

    e->numbering.copy_direction = 0;
    // Moved before any coding, because encode_picture looks up the backward reference of a copy
    // here; p keeps the old position.
    ps.last_ref_position = q;
    const uint32_t c = s->flags & 0xF;
    const request_effect effect = apply_request_code(e->numbering.local_skipped, c, false);
    e->numbering.local_skipped = effect.local_skipped;
    e->pipeline.abort_on_vbv_error = effect.abort_on_vbv_error;

    // A reference coded earlier is not coded again, but its B pictures still follow.
    if (!(s->state.load() & SLOT_CODED)) {
        apply_picture_requests(e, s);
        uint8_t* const source[3] = {s->picture.y.pointer, s->picture.cb.pointer, s->picture.cr.pointer};
        plane_sets_new_reference(e->motion, motion_context_of(e), source);
        pic.picture_coding_type = int32_t(type);
        if (e->numbering.local_skipped == 4 && type != PICTURE_I) e->numbering.copy_direction = 1;
        const int32_t r = encode_frame(e, q, p);
        if (r != 0) return r;
        send_unit_info(e);
        s->state.fetch_or(SLOT_CODED);
        e->numbering.copy_direction = 0;
    }
    // Taken after the reference is coded, since put_picture may have changed local_skipped
    // meanwhile.
    int32_t t = std::max<int32_t>(int32_t(c), e->numbering.local_skipped);

    // A picture in front of a field-insertion picture is kept after its own coding, until the
    // release at the end. With p = 5 and q = 8 the loop looks at 8 and 7 and may keep 7 and 6.
    for (uint32_t d = ring_distance(q, p); d >= 2; --d) {
        const uint32_t j = (p + d) % SOURCE_RING_SIZE;
        src_buffer* slot = queue_slot_at(queue, int32_t(j));
        src_buffer* before = queue_slot_at(queue, int32_t(ring_minus(j, 1)));
        if (slot && before && (slot->state.load() & SLOT_FIELD_INSERTION)) before->state.fetch_or(SLOT_KEEP);
    }

    pic.b_run_index = 0;
    const int32_t run = pic.b_run_length;
    const bool closed_gop_leader = type == PICTURE_I && pic.gop_is_closed;
    const src_buffer* previous_ref = queue_slot_at(queue, int32_t(p));
    for (int32_t b = 1; b <= run; ++b) {
        const uint32_t position = (p + uint32_t(b)) % SOURCE_RING_SIZE;
        src_buffer* bs = queue_slot_at(queue, int32_t(position));
        if (!bs) continue;
        const bool insertion = bs->state.load() & SLOT_FIELD_INSERTION;
        // Direction 0 codes the picture normally, 1 copies the earlier reference, 2 the later one.
        // With a run of 4, t = 3 gives 1, 1, 2, 2; t = 2 gives 1, 0, 0, 2; t = 1 gives 1, 0, 0, 0,
        // as long as no insertion or repeat marker interferes.
        int32_t direction = 0;
        if (b == 1 && ((t >= 1 && t <= 4) || insertion))
            direction = 1;
        else if (b == run && (t == 2 || insertion))
            direction = 2;
        else if (t == 3 || t == 4)
            direction = b <= run / 2 ? 1 : 2;
        if (bs->repeat_marker > 0 && marked(previous_ref)) {
            direction = 1;
            // This outlasts the current picture: later ones in the run fall back to normal coding
            // unless they are insertions or carry a marker themselves.
            t = 1;
        }
        // The leading B pictures of a closed GOP must not reach into the
        // previous GOP: their copies are copies of the GOP's I picture.
        if (direction == 1 && closed_gop_leader) direction = 2;
        e->numbering.copy_direction = direction;
        apply_picture_requests(e, bs);
        uint8_t* const source[3] = {bs->picture.y.pointer, bs->picture.cb.pointer, bs->picture.cr.pointer};
        plane_sets_b_picture(e->motion, source, ps.b_recon_planes);
        pic.picture_coding_type = PICTURE_B;
        const int32_t r = encode_frame(e, position, p);
        if (r != 0) return r;
        bs->state.fetch_or(SLOT_CODED);
        if (!(bs->state.load() & SLOT_KEEP)) mark_src_buffer_as_empty(queue, int32_t(position));
        send_unit_info(e);
        // Advances for coded pictures, not for empty slots; set_picture_params picks the motion
        // settings from it.
        pic.b_run_index += 1;
    }
    e->numbering.copy_direction = 0;
    pic.b_run_index = 0;
    // Starts at 0 to include the old reference. With p = 5 and a run of 2, slots 5, 6 and 7 are
    // emptied, while the new reference at 8 stays for the next run.
    for (int32_t b = 0; b <= run; ++b) mark_src_buffer_as_empty(queue, int32_t((p + uint32_t(b)) % SOURCE_RING_SIZE));
    pic.b_run_length = 0;
    return 0;
}

// Hands the picture at pos to planning, or with final set flushes what is held, then codes
// references for as long as planning names one. The abort flag is looked at on entry.
int32_t encode_reordering_buffer(video_encoder* e, uint32_t pos, uint32_t final)
{
    picture_params& pic = e->picture;
    source_queue* queue = &e->queue;
    if (e->abort_flag.load() != 0) return ENCODER_STATUS_ABORTED;
    if (final) {
        if (pic.b_run_length == 0) {
            write_sequence_end(e);
            return 0;
        }
        if (!queue_slot_at(queue, int32_t(pos))) {
            e->inf_printf("ERR:last_frame_buffer = NULL");
            return ENCODER_STATUS_ABORTED;
        }
    } else {
        // The list starts with the picture being handed over; those queued behind it let planning
        // look ahead.
        plan_slot queued[SOURCE_RING_SIZE];
        const size_t n = queued_for_planning(queue, pos, queued);
        const plan_added added = rc_methods_of(e->rc).add_frame(*e->rc, {coding_view_of(e), e->multipass_object},
                                                                std::span<const plan_slot>(queued, n));
        if (added.new_display_offset) e->numbering.display_offset = added.display_offset;
    }
    for (;;) {
        plan_output out{};
        // Counted anew each round, because encode_ref_and_b has moved the last reference.
        const int32_t count = filled_since_ref(e);
        const int32_t k = rc_methods_of(e->rc).next_picture(*e->rc, {coding_view_of(e), e->spread_gop_length}, &out,
                                                            count, final);
        e->spread_gop_length = out.spread_gop_length;
        if (out.new_display_offset) e->numbering.display_offset = out.display_offset;
        if (k < 0) {
            // No reference can be named yet, so the newest picture joins the held run.
            pic.b_run_length += 1;
            // Only pre-encoded B pictures are still held at the end: their
            // backward reference never came, and they cannot be coded.
            if (final)
                e->wrn_printf("%d pre-encoded B pictures at the end have no reference after them and are not coded",
                              pic.b_run_length - 1);
            break;
        }
        // k counts back from pos: with pos = 9 and k = 2 the reference is at 7. At k = 0 the
        // newest picture itself was the reference and the loop ends.
        const uint32_t q = ring_minus(pos, uint32_t(k));
        if (!queue_slot_at(queue, int32_t(e->pipeline.last_ref_position)) && rc_plan_anchor_count(e->rc) != 0) {
            e->inf_printf("ERR: last_ref_frame_pointer for P frame = NULL\n");
            rc_plan_forget_anchors(e->rc);
        }
        pic.b_run_length = refs_between(e, q);
        // The distances grow to fit a longer run: a run of 3 with p_frame_distance 3 raises it to
        // 4, and an i_frame_distance of 3 then becomes 8.
        if (pic.b_run_length + 1 > e->sequence.p_frame_distance) {
            e->sequence.p_frame_distance = pic.b_run_length + 1;
            if (e->sequence.p_frame_distance > e->sequence.i_frame_distance) e->sequence.i_frame_distance = 2 * (pic.b_run_length + 1);
        }
        int32_t r = encode_ref_and_b(e, q, uint32_t(out.type));
        // A picture stopped by rate control's abort reports the abort, which stays.
        if (r != 0 && e->abort_flag.load() != 0) r = ENCODER_STATUS_ABORTED;
        if (r != 0) {
            if (queue_slot_at(queue, int32_t(pos))) {
                e->inf_printf("encode_reordering_buffer::mark_src_buffer_as_empty");
                mark_src_buffer_as_empty(queue, int32_t(pos));
            }
            return r;
        }
        rc_methods_of(e->rc).release_old(rc_plan_of(e->rc), out.index);
        if (k == 0) break;
    }
    if (final) {
        if (queue_slot_at(queue, int32_t(pos))) mark_src_buffer_as_empty(queue, int32_t(pos));
        write_sequence_end(e);
    }
    return 0;
}

int32_t encode_next(source_queue* queue, uint32_t final)
{
    // encoded_index lies one past the newest picture handed over, so index 0 means the last slot
    // of the ring.
    const uint32_t newest = ring_minus(queue->encoded_index.load(), 1);
    return encode_reordering_buffer(queue->encoder, newest, final);
}
