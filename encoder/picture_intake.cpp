// put_frame: the body of the put calls, on the host's thread. It reads the
// put flags and their records, fills a free source slot and hands it over.
#include <algorithm>
#include <cstring>

#include "convert_in/convert_input.h"
#include "convert_out/output_conversion.h"
#include "encoder/picture_requests.h"
#include "encoder/pipeline.h"
#include "encoder/pre_encoded.h"
#include "encoder/put_helpers.h"
#include "encoder/scene_cut.h"
#include "encoder/video_encoder.h"

namespace {

// Returns the shift for shift_plane: 0 for none, 1 for up a line, 2 for down a line. The order
// comes from bits 4 and 5 of the put flags, then bits 20 and 21 of the settings, then the coded
// order. With topfirst 1 the coded order is 1, so put flags 0x20 give order 2 and a shift of 2,
// while order 3 or a match gives 0.
uint32_t field_order_shift(const video_encoder* e, uint32_t flags)
{
    const working_settings& s = e->settings;
    if (s.progressive_frame != 0) return 0;
    const uint32_t coded = s.topfirst == 1 ? 1 : 2;
    uint32_t order = (flags >> 4) & 3;
    if (order == 0) order = (s.flags >> 20) & 3;
    if (order == 0) order = coded;
    if (order == coded || order == 3) return 0;
    return order;
}

// Acts only when the alternative input codes are switched on, and codes outside the list pass
// unchanged. put_frame uses the result for the refusal check, its message and the conversion
// alike.
uint32_t remap_fourcc(const video_encoder* e, uint32_t fourcc)
{
    if (!(e->settings.flags & SETTINGS_FLAG_ALT_INPUT_CODES)) return fourcc;
    switch (fourcc) {
    case FOURCC_BGRA:
    case FOURCC_BGR4: return FOURCC_R32C;
    case FOURCC_BGR3: return FOURCC_R24C;
    case FOURCC_YUYV:
    case FOURCC_YUY2: return FOURCC_YuYv;
    case FOURCC_UYVY: return FOURCC_UyVy;
    case FOURCC_ARGB: return FOURCC_argb;
    default: return fourcc;
    }
}

// Moves the picture by one line through the plane's pointer instead of copying all rows, which
// swaps the field each row belongs to. Shift 1 repeats the last row in the spare line below and
// starts at the second row; shift 2 repeats the first row in the spare line above and starts
// there. Without the spare lines of frame_buffer_alloc the copies would leave the plane.
void shift_plane(plane_desc& plane, uint32_t shift)
{
    if (plane.height == 0) return;
    if (shift == 1) {
        uint8_t* last = plane.pointer + uint64_t(plane.height - 1) * plane.stride;
        std::memcpy(last + plane.stride, last, plane.width);
        plane.pointer += plane.stride;
    } else if (shift == 2) {
        std::memcpy(plane.pointer - plane.stride, plane.pointer, plane.width);
        plane.pointer -= plane.stride;
    }
}

// Hands the objects taken into a slot back before the slot goes back unused.
void hand_back_slot_objects(video_encoder* e, src_buffer* slot)
{
    if (slot->source_picture) mark_picture_object_used(slot->source_picture);
    if (slot->reconstructed_picture) mark_picture_object_used(slot->reconstructed_picture);
    if (slot->user_data) release_picture_object(slot->user_data, e->free_fn);
    slot->source_picture = slot->reconstructed_picture = nullptr;
    slot->user_data = nullptr;
}

// Conversion only: the host's picture goes straight into host picture objects.
int32_t convert_only(video_encoder* e, const uint8_t* buffer, int32_t stride, uint32_t width, uint32_t height,
                     uint32_t fourcc, uint32_t flags, option_cursor& cursor)
{
    src_buffer temporary{};
    // Rounds the width up to a multiple of 16, as 1000 to 1008. The result is both the width of
    // the temporary planes and their stride.
    const uint32_t padded = (width + 15) & ~15u;
    const int32_t chroma_format = e->settings.chroma_format;
    host_picture* targets[2] = {nullptr, nullptr};
    // Nothing is coded on this path, so a source copy and a reconstruction copy both receive the
    // same converted picture.
    if (flags & PUT_FRAME_SOURCE_COPY) targets[0] = cursor.take<host_picture>();
    if (flags & PUT_FRAME_RECON_COPY) targets[1] = cursor.take<host_picture>();
    if (!src_buffer_alloc(&temporary, e->malloc_fn, int32_t(padded), int32_t(height), chroma_format)) {
        // Objects already taken must go back to the host even on failure, marked as not written.
        for (host_picture* target : targets)
            if (target) host_picture_hand_back(target, false);
        return ENCODER_STATUS_FAILED;
    }
    uint8_t* planes[3] = {temporary.picture.y.pointer, temporary.picture.cb.pointer, temporary.picture.cr.pointer};
    const uint32_t progressive = uint32_t(e->picture.pic_progressive_frame);
    // A picture that cannot be read leaves the host's objects untouched.
    const bool converted = convert_input_picture(planes, padded, width, height, buffer, stride, width, height, fourcc,
                                                 flags, chroma_target_for(chroma_format), progressive,
                                                 uint32_t(e->settings.one_field)) == 0;
    for (host_picture* target : targets) {
        if (!target) continue;
        const bool written = converted &&
            dispatch_output_conversion(target, planes, uint32_t(chroma_format), progressive == 0 ? 1 : 0,
                                       int32_t(padded), e->cpu_flags, int32_t(width), int32_t(height));
        // The second argument tells whether the picture was written. It is the only sign of a
        // failed conversion, since the function still returns OK.
        host_picture_hand_back(target, written);
    }
    src_buffer_free(&temporary, e->free_fn);
    return ENCODER_STATUS_OK;
}

}  // namespace

// Option records are taken from one cursor, so the order of the take calls here is the order in
// which the host must list them; moving one changes which record the later ones get. The early
// returns come before any slot is taken, and the later ones give the slot back.
int32_t put_frame(video_encoder* e, const uint8_t* buffer, int32_t stride, uint32_t width, uint32_t height,
                  uint32_t fourcc, uint32_t flags, void** option_ptrs)
{
    const working_settings& s = e->settings;
    source_queue* queue = &e->queue;
    const uint32_t shift = field_order_shift(e, flags);
    const uint32_t target = chroma_target_for(s.chroma_format);
    const uint32_t code = remap_fourcc(e, fourcc);
    // Without option records, flag bits 12 and up are dropped: 0x12345 becomes 0x345.
    if (!option_ptrs) flags &= 0xFFF;
    option_cursor cursor{option_ptrs};

    // This route ends before the drop counter, the running requests and the queue are touched.
    // Without a copy flag or without option records, the put goes on as an ordinary one.
    if ((flags & PUT_FRAME_CONVERT_ONLY) && (flags & (PUT_FRAME_SOURCE_COPY | PUT_FRAME_RECON_COPY)) && option_ptrs)
        return convert_only(e, buffer, stride, width, height, code, flags, cursor);

    // The requests travel with the picture and take effect when it is coded.
    picture_requests requests = e->pipeline.host_requests;
    // A VBV request belongs to a single put, so the marks start cleared, while the other requests
    // carry over. The work is done on a local copy that is stored back near the end, so a put that
    // returns early leaves the running values as they were.
    requests.vbv[0].given = requests.vbv[1].given = 0;
    if (flags & PUT_FRAME_VBV_TARGET_A) {
        const auto* request = cursor.take<vbv_target_request>();
        if (request) requests.vbv[0] = {request->count, request->value, 1};
    }
    if (flags & PUT_FRAME_VBV_TARGET_B) {
        const auto* request = cursor.take<vbv_target_request>();
        if (request) requests.vbv[1] = {request->count, request->value, 1};
    }

    int32_t& drop = e->picture.frame_drop_counter;
    // A negative period drops nothing, as 0 does; reloaded as 0 it cannot overflow the count.
    if (drop <= 0) drop = std::max(s.frame_drop_period, 0);
    // With a period of 3 the counter goes 3, 2, 1, 0: two puts go on and the third is dropped with
    // an OK status. With a period of 0 it goes to -1 and is reloaded on the next put, so it never
    // hits 0 here.
    if (--drop == 0) return ENCODER_STATUS_OK;

    // The low four flag bits hold the request code, and the skip level in force goes in with it,
    // so the level can last beyond one put.
    const request_effect effect = apply_request_code(requests.local_skipped, flags & 0xF, true);
    requests.local_skipped = effect.local_skipped;
    requests.abort_on_vbv_error = effect.abort_on_vbv_error;

    if (e->error_code.load() != 0) return int32_t(e->error_code.load());
    // A picture that cannot be converted is refused before it takes a slot;
    // a repeat reads no buffer, and without a buffer the unused record ends
    // the call and a pre-encoded picture is taken as it stands.
    const bool reads_buffer = !(flags & PUT_FRAME_REPEAT) &&
                              (buffer || !(flags & (PUT_FRAME_UNUSED_RECORD | PUT_FRAME_RAW_PICTURE)));
    if (reads_buffer) {
        if (const char* refusal = input_picture_refusal(buffer, stride, width, height, code)) {
            e->err_printf("Cannot convert the input picture: %s (FOURCC 0x%08X, %ux%u, stride %d)", refusal, code,
                          width, height, stride);
            return ENCODER_STATUS_FAILED;
        }
    }
    src_buffer* slot = get_free_src_buffer(queue);
    if (!slot) {
        // No slot can mean that the encoder has failed meanwhile; its own error code is then the
        // more useful answer.
        const uint32_t sticky = e->error_code.load();
        return sticky ? int32_t(sticky) : ENCODER_STATUS_FAILED;
    }
    src_buffer_reset(slot);
    // Catches an error raised since the first check. No host object has been taken into the slot
    // yet, so giving the slot back is enough.
    if (e->error_code.load() != 0) {
        give_back_src_buffer(queue, slot);
        return int32_t(e->error_code.load());
    }

    // From here on the slot holds host objects, so each exit that gives the slot back must call
    // hand_back_slot_objects first.
    if (flags & PUT_FRAME_SOURCE_COPY) slot->source_picture = cursor.take<host_picture>();
    if (flags & PUT_FRAME_RECON_COPY) slot->reconstructed_picture = cursor.take<host_picture>();
    slot->user_data = (flags & PUT_FRAME_USER_DATA) ? cursor.take<user_data_object>() : nullptr;
    if (flags & PUT_FRAME_UNUSED_RECORD) {
        // The record is taken although nothing reads it, to keep the cursor in step for the
        // records that follow.
        cursor.take<void>();
        if (!buffer) {
            hand_back_slot_objects(e, slot);
            give_back_src_buffer(queue, slot);
            return ENCODER_STATUS_OK;
        }
    }
    uint32_t state = 0;
    // A pre-encoded picture goes into a raw FIFO; one without a usable
    // picture is coded from the host's buffer like any other.
    if ((flags & PUT_FRAME_RAW_PICTURE) && take_raw_picture(e, cursor.take<raw_picture>(), slot, &requests)) {
        state |= SLOT_PRE_ENCODED;
    } else {
        restore_configured_matrices(e, &requests);
    }
    if (!(state & SLOT_PRE_ENCODED) && !buffer && !(flags & PUT_FRAME_REPEAT)) {
        // Nothing to code: the slot would show whatever it held before.
        e->err_printf("put_frame: no picture buffer and no usable pre-encoded picture");
        hand_back_slot_objects(e, slot);
        give_back_src_buffer(queue, slot);
        return ENCODER_STATUS_FAILED;
    }
    if (!(state & SLOT_PRE_ENCODED)) e->pipeline.raw_b_run = 0;
    // Taken even if no analysis below uses it, because the following records depend on the
    // cursor's position.
    host_analysis* analysis = (flags & PUT_FRAME_HOST_ANALYSIS) ? cursor.take<host_analysis>() : nullptr;
    if (flags & PUT_FRAME_STATS_CALLBACK) {
        if (const auto* stats = cursor.take<stats_callback>()) {
            slot->stats_context = stats->host_context;
            slot->stats_value = stats->host_value;
            slot->stats_callback = stats->callback;
        }
    }
    // Cleared here so that the marker comes only from a tag given with this put.
    slot->repeat_marker = 0;
    if (flags & PUT_FRAME_PICTURE_TAG) {
        if (const auto* tag = cursor.take<picture_tag>()) {
            slot->tag_values[0] = tag->value0;
            slot->tag_values[1] = tag->value1;
            slot->repeat_marker = tag->repeat_marker;
        }
    }
    if (flags & PUT_FRAME_BIT_RATE_CHANGE) {
        if (const auto* change = cursor.take<bit_rate_change>()) {
            // Unlike the VBV requests, these rates are not cleared at the start of a put, so later
            // slots carry them as well.
            requests.pending_bit_rates[0] = change->coded_rate;
            requests.pending_bit_rates[1] = change->peak_rate;
            requests.pending_bit_rates[2] = change->floor_rate;
        }
    }

    if (flags & PUT_FRAME_REPEAT) {
        // A repeat writes no samples into the slot; the state bit alone tells the coding side.
        state |= SLOT_FIELD_INSERTION;
    } else if (!(state & SLOT_PRE_ENCODED)) {
        frame_buffer& p = slot->picture;
        // Rows the conversion does not write hold what they held before any
        // pre-encoded picture, so the coding never depends on the slot's past.
        if (slot->holds_decoded_rows) {
            frame_buffer_refill(&p);
            slot->holds_decoded_rows = 0;
        }
        uint8_t* planes[3] = {p.y.pointer, p.cb.pointer, p.cr.pointer};
        convert_input_picture(planes, p.y.stride, uint32_t(e->geometry.coded_width),
                              uint32_t(e->geometry.coded_height), buffer, stride, width, height, code, flags,
                              target, uint32_t(e->picture.pic_progressive_frame), uint32_t(s.one_field));
        // Shifting follows the conversion because it duplicates an edge row that the conversion
        // has just written, and because the plane pointers handed to the conversion are those from
        // before the move.
        shift_plane(p.y, shift);
        shift_plane(p.cb, shift);
        shift_plane(p.cr, shift);
        state |= SLOT_CONVERTED;
    }

    // Scene analysis is left out when the pass mode is 2. With a queue delay the chosen analysis
    // runs on the slot, and mode 2 also receives the host's data; without a delay the host's data,
    // if given, is used alone.
    if (e->pass_mode != 2) {
        if (queue->delay != 0) {
            const uint32_t w = slot->picture.y.width;
            const uint32_t h = slot->picture.y.height;
            if (queue->scene_cut_mode == 2) scene_cut_diff(queue->diff_context, analysis, slot, w, h, state & SLOT_CONVERTED);
            if (queue->scene_cut_mode == 3) scene_cut_hist(queue->hist_context, slot, w, h, state & SLOT_CONVERTED);
        } else if (analysis) {
            scene_cut_host(analysis, slot);
        }
    }

    // Both copies must be made before the commit and the hand-over, after which the slot belongs
    // to the coding side.
    e->pipeline.host_requests = requests;
    slot->requests = requests;
    source_queue_commit(queue, slot, flags, state);
    return source_queue_hand_over(queue);
}
