// decode_picture: walks the data from start code to start code, parses the
// headers, rotates the frame stores at every new picture, decides whether
// the picture's references are present and hands each slice of a decodable
// picture to decode_slice.
#include <climits>
#include <utility>

#include "decoder/decoder_internal.h"
#include "records/start_codes.h"

namespace {

// picture_start installs this as stop_mask; a start code of a class in it then closes the open
// picture in picture_loop.
constexpr uint32_t stop_after_picture_header = 0xFFFEADFF;  // all but extension, user data, slice
// With fewer unread bytes than this, picture_loop does not act on the start code and returns
// DECODE_MORE_DATA with DEC_UNIT_CODE_PENDING still set.
constexpr int32_t least_bytes_after_start_code = 262;
// Differs from the DECODE_ values, so a helper can return either a final status or the request to
// go on.
constexpr int32_t loop_continues = INT32_MIN;

uint32_t unit_class_of(uint32_t code)
{
    const uint32_t low = code & 0xFF;
    // The picture code has low byte 0 and would also pass the slice test below, so it must be
    // checked first.
    if (low == start_code_byte(PICTURE_START_CODE)) return DEC_UNIT_PICTURE_HEADER;
    if (low <= start_code_byte(SLICE_START_CODE_LAST)) return DEC_UNIT_SLICE;
    switch (low) {
    case start_code_byte(USER_DATA_START_CODE): return DEC_UNIT_USER_DATA;
    case start_code_byte(SEQUENCE_HEADER_CODE): return DEC_UNIT_SEQUENCE_HEADER;
    case start_code_byte(EXTENSION_START_CODE): return DEC_UNIT_EXTENSION;
    case start_code_byte(SEQUENCE_END_CODE): return DEC_UNIT_SEQUENCE_END;
    case start_code_byte(GROUP_START_CODE): return DEC_UNIT_GOP_HEADER;
    default: return DEC_UNIT_OTHER;
    }
}

bool planes_present(const decoder_frame_store& store) { return store.y && store.cb && store.cr; }

// B pictures are written to their own store, other types to the newest reference. A bottom field
// starts one line down. Missing planes stay null, so that callers can test for them.
void set_current_planes(video_decoder* d)
{
    decoder_frame_store* store = d->picture_coding_type == 3 ? &d->b_store : &d->newest_ref_store;
    const bool bottom = d->picture_structure == PICTURE_BOTTOM;
    d->cur_y = store->y ? store->y + (bottom ? d->luma_width : 0) : nullptr;
    d->cur_cb = store->cb ? store->cb + (bottom ? d->chroma_width : 0) : nullptr;
    d->cur_cr = store->cr ? store->cr + (bottom ? d->chroma_width : 0) : nullptr;
}

void rotate_stores(video_decoder* d)
{
    if (d->picture_coding_type == 3) {
        // A B picture inherits the error flags of both its references.
        d->b_store.error_flags = (d->newest_ref_store.error_flags | d->older_ref_store.error_flags) & 3;
        d->cur_store = &d->b_store;
        return;
    }
    decoder_frame_store& newest = d->newest_ref_store;
    decoder_frame_store& older = d->older_ref_store;
    std::swap(newest.y, older.y);
    std::swap(newest.cb, older.cb);
    std::swap(newest.cr, older.cr);
    older.state = newest.state;
    older.error_flags = newest.error_flags;
    newest.state = 0;
    newest.error_flags = d->picture_coding_type == 1 ? 0 : newest.error_flags & 3;
    d->cur_store = &newest;
}

// Whether the references the new picture predicts from are there.
uint32_t references_present(video_decoder* d)
{
    const decoder_frame_store& older = d->older_ref_store;
    const decoder_frame_store& newest = d->newest_ref_store;
    switch (d->picture_coding_type) {
    case 1:
    case 4:  // D pictures predict from nothing
        d->p_pictures_since_i = 0;
        return 1;
    case 2:
        ++d->p_pictures_since_i;
        return older.state != 0 && planes_present(older);
    default: {
        // After a P picture both references belong to the current group, so the older store only
        // has to be filled. Before it, B pictures may reach back into the previous group, which
        // matters unless the group is closed and is ruled out by broken_link.
        bool forward;
        if (d->forward_given)
            forward = true;  // the reference a decoder of the output stream holds
        else if (d->p_pictures_since_i != 0)
            forward = older.state != 0;
        else
            forward = d->closed_gop == 1 || (older.state != 0 && d->broken_link == 0);
        // A closed GOP's leading B pictures predict backward only, but the
        // forward store is still read for nothing: it must exist as memory.
        return forward && planes_present(older) && newest.state != 0 && planes_present(newest);
    }
    }
}

// Runs after parse_picture_header but before any picture coding extension, so picture_structure
// still has its earlier value here. unit_action repeats the size and plane setup once an extension
// has been read.
void picture_start(video_decoder* d, decoder_parse_state* s)
{
    s->skip_mask &= ~DEC_UNIT_SLICE;
    s->state_bits = PARSE_PICTURE;
    s->stop_mask = stop_after_picture_header;
    for (auto& p : s->dc_dct_pred) p = 0;
    for (auto& a : s->PMV)
        for (auto& b : a) b[0] = b[1] = 0;
    // The second field shares the stores and the decodable verdict of the first. Rotating again
    // would move the half-decoded frame into the older store.
    const bool first_field = d->second_field == 0;
    if (first_field) rotate_stores(d);
    d->cur_store->state = 0;
    s->mbs_per_picture = mbs_per_picture_of(d);
    if (first_field) s->decodable = references_present(d);
    set_current_planes(d);
    const bool usable = d->mb_predictor && d->idct && d->luma_width > 0 && d->cur_y && d->cur_cb && d->cur_cr;
    if (d->parse_error || !usable) {
        // A header value out of range (or a decoder without stores): the
        // picture's headers are still followed, its slices are not decoded.
        s->decodable = 0;
        // Has to come after rotate_stores, which selects cur_store and resets its flags.
        d->cur_store->error_flags |= DEC_STORE_ERROR_SLICE;
        d->parse_error = 0;
    }
}

// The end of a frame, or of one field of a pair; loop_continues when the
// second field follows in the same call.
int32_t field_and_picture_end(video_decoder* d, decoder_parse_state* s)
{
    s->state_bits = 0;
    if (d->picture_structure != PICTURE_FRAME) {
        d->second_field = 1 - d->second_field;
        if (d->second_field) {
            s->stop_mask = 0;
            // The second field's picture_start runs before its own extension is read, so it takes
            // its size and planes from this flipped parity.
            d->picture_structure = d->picture_structure == PICTURE_BOTTOM ? PICTURE_TOP : PICTURE_BOTTOM;
            d->cur_store->state &= ~DEC_STORE_ALL_DECODED;
            return loop_continues;
        }
    }
    if (s->decodable) d->cur_store->state |= DEC_STORE_COMPLETE | DEC_STORE_PRESENT;
    // Slices that arrive before the next picture header are then ignored.
    s->decodable = 0;
    // DEC_STORE_PRESENT is used up here, so a picture passes its decoded and complete bits to
    // status once. The other state bits stay, and references_present later tests them for
    // non-zero.
    if (d->cur_store->state & DEC_STORE_PRESENT) {
        d->cur_store->state &= ~DEC_STORE_PRESENT;
        s->status |= d->cur_store->state & (DEC_STORE_ALL_DECODED | DEC_STORE_COMPLETE);
    }
    s->status |= DEC_UNIT_PICTURE_COMPLETE;
    return DECODE_PICTURE_COMPLETE;
}

int32_t unit_action(video_decoder* d, decoder_parse_state* s, uint32_t unit, uint32_t code)
{
    switch (unit) {
    case DEC_UNIT_PICTURE_HEADER:
        parse_picture_header(d);
        picture_start(d, s);
        break;
    case DEC_UNIT_SLICE:
        // Drops the slice bits and keeps PARSE_PICTURE, so an unfinished earlier slice does not
        // continue into this one.
        s->state_bits &= 0xF;
        if (!s->decodable) break;
        // Vector and DC prediction do not cross slice borders, so both restart at zero.
        for (auto& a : s->PMV)
            for (auto& b : a) b[0] = b[1] = 0;
        for (auto& p : s->dc_dct_pred) p = 0;
        s->slice_start_code = code;
        s->slice_vertical_position_extension = parse_slice_header(d);
        // A bad slice header costs this slice only. Clearing parse_error lets the next slice of
        // the picture be decoded.
        if (d->parse_error) {
            d->cur_store->error_flags |= DEC_STORE_ERROR_SLICE;
            d->parse_error = 0;
            break;
        }
        s->state_bits |= PARSE_SLICE_HEADER;
        break;
    case DEC_UNIT_EXTENSION:
        parse_extension(d);
        if (d->parse_error) {
            // Unlike a slice fault, a bad extension affects the whole picture, so its slices are
            // all passed over.
            s->decodable = 0;
            d->cur_store->error_flags |= DEC_STORE_ERROR_SLICE;
            d->parse_error = 0;
        }
        // The extension may have changed picture_structure, so the macroblock count and the plane
        // offsets set by picture_start are worked out again.
        if (s->state_bits & PARSE_PICTURE) {
            s->mbs_per_picture = mbs_per_picture_of(d);
            set_current_planes(d);
            if (!d->cur_y) s->decodable = 0;
        }
        break;
    case DEC_UNIT_SEQUENCE_HEADER: parse_sequence_header(d); break;
    case DEC_UNIT_GOP_HEADER: parse_gop_header(d); break;
    case DEC_UNIT_SEQUENCE_END: return DECODE_SEQUENCE_END;
    default: break;
    }
    return loop_continues;
}

// A state machine driven by state_bits: inside a slice it decodes macroblocks, after a slice
// header it reads the first address, and otherwise it looks for a start code. The state is kept in
// s, so a return for more data can be resumed by the next call.
int32_t picture_loop(video_decoder* d, decoder_parse_state* s, uint32_t trailing)
{
    dec_bit_reader* r = &d->bit_reader;
    for (;;) {
        if (s->state_bits & PARSE_IN_SLICE) {
            const int32_t result = decode_slice(d, s);
            s->last_slice_result = result;
            if (result > 0) {
                // A positive result means the slice stopped early. With trailing 8 and 20 unread
                // bytes the call returns and keeps PARSE_IN_SLICE for resuming; with 5 unread
                // bytes the picture is closed instead.
                if (trailing == 0 || int64_t(trailing) < unread_bytes(r)) return DECODE_SLICE_STOPPED;
                s->state_bits &= 0xF;
                s->stop_mask = 0;
                const int32_t end = field_and_picture_end(d, s);
                if (end != loop_continues) return end;
                continue;
            }
            // A negative result marks the picture or field as fully decoded, so it is closed
            // without waiting for the next start code.
            if (result < 0) {
                d->cur_store->state |= DEC_STORE_ALL_DECODED;
                s->state_bits &= 0xF;
                const int32_t end = field_and_picture_end(d, s);
                if (end != loop_continues) return end;
                continue;
            }
            // With result 0 control falls through to the start code search, so a damaged slice is
            // flagged and decoding goes on at the next unit.
            if (d->parse_error) {
                d->cur_store->error_flags |= DEC_STORE_ERROR_SLICE;
                if (!d->error_message) d->error_message = "slice: invalid macroblock data";
                d->parse_error = 0;
            }
        } else if (s->state_bits & PARSE_SLICE_HEADER) {
            const int32_t increment = read_mb_address_increment(d, 8 * unread_bytes(r));
            // PARSE_SLICE_HEADER is still set at this point, so the next call tries the increment
            // again.
            if (increment == -2) return DECODE_MORE_DATA;
            s->state_bits &= 0xF;
            d->parse_error = 0;
            if (increment < 0) {
                d->cur_store->error_flags |= DEC_STORE_ERROR_SLICE;
                continue;
            }
            // Start code byte 3, extension 0, mb_width 45 and increment 1 give row 2 and address 2
            // * 45 + 1 - 1 = 90. Extension 1 would add 128 rows.
            const int64_t row = (int64_t(s->slice_vertical_position_extension) << 7) + (s->slice_start_code & 0xFF) - 1;
            const int64_t address = row * d->mb_width + increment - 1;
            if (address < s->mbs_per_picture) {
                s->mb_address = int32_t(address);
                s->state_bits |= PARSE_IN_SLICE;
            } else {
                d->cur_store->error_flags |= DEC_STORE_ERROR_SLICE;
                if (!d->error_message) d->error_message = "slice: first macroblock outside the picture";
            }
            continue;
        }

        s->state_bits &= 0xF;
        const uint32_t code = bits_next_start_code(r, 0xFFFFFF00, 0x00000100);
        if (code == 0) return DECODE_MORE_DATA;
        s->status |= DEC_UNIT_CODE_PENDING;
        if (unread_bytes(r) < least_bytes_after_start_code) return DECODE_MORE_DATA;
        const uint32_t unit = unit_class_of(code);
        if (s->stop_mask & unit) {
            // Cleared before leaving, so that the unit which ended this picture is not stopped a
            // second time.
            s->stop_mask = 0;
            if (s->state_bits & PARSE_PICTURE) {
                const int32_t end = field_and_picture_end(d, s);
                if (end != loop_continues) return end;
                continue;
            }
            return s->last_slice_result;
        }
        s->status |= unit;
        bits_reload(r);
        s->status &= ~DEC_UNIT_CODE_PENDING;
        // Skipped units are still recorded in status, but their contents are not parsed.
        if (s->skip_mask & unit) continue;
        const int32_t result = unit_action(d, s, unit, code);
        if (result != loop_continues) return result;
    }
}

}  // namespace

// With 45 by 36 macroblocks a frame has 1620 and a field 810; with 35 rows a field has 45 * 17 =
// 765.
int32_t mbs_per_picture_of(const video_decoder* d)
{
    // A field holds half the frame's rows; an odd row count leaves the last
    // frame row to no field, so no field line lands below the planes.
    return d->picture_structure == PICTURE_FRAME ? d->mb_width * d->mb_height : d->mb_width * (d->mb_height >> 1);
}

// Takes the input through data and count and hands back the unread rest in the same variables, so
// the caller can add data and call again with the same state.
int32_t decode_picture(video_decoder* d, decoder_parse_state* s, const uint8_t** data, uint32_t* count,
                       uint32_t trailing)
{
    dec_bit_reader* r = &d->bit_reader;
    // Returns with data and count untouched.
    if (!d->initialised || !d->cur_store) return DECODE_MORE_DATA;
    r->start = *data;
    r->next = *data;
    // The reader's size is signed, so the count is capped at INT32_MAX; null data counts as empty.
    r->size = *data ? int32_t(*count > uint32_t(INT32_MAX) ? INT32_MAX : *count) : 0;
    r->exhausted = 0;
    const int32_t result = picture_loop(d, s, trailing);
    if (s->status & s->completion_mask) s->status |= DEC_STATUS_COMPLETED;
    const uint32_t errors = d->cur_store ? d->cur_store->error_flags : 0;
    // Store error bits 0 and 1 become status bits 24 and 25, so flags of 3 add 0x03000000.
    s->status |= (errors & 1) << 24;
    s->status |= (errors & 2) << 24;
    *count = uint32_t(unread_bytes(r));
    *data = r->next;
    return result;
}
