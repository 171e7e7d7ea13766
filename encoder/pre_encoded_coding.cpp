// The coding side's road for a pre-encoded picture: its data is decoded into
// its slot with the embedded decoder, which predicts from the encoder's own
// references (what a decoder of the output stream holds, whether those
// pictures were coded here or passed through), and every macroblock's modes
// and vectors land in its record. The picture is then written through with a
// new picture header when it fits its target, or coded again from its
// decoded content.
#include <algorithm>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "bitstream/raw_picture_header.h"
#include "encoder/code_picture.h"
#include "encoder/pre_encoded.h"
#include "encoder/raw_fifo.h"
#include "encoder/motion_driver.h"
#include "encoder/video_encoder.h"
#include "records/mb_info.h"
#include "motion/me_strategy.h"
#include "motion/vector_range.h"
#include "ratecontrol/rate_control.h"
#include "encoder/rc_picture_steps.h"
#include "encoder/vbv_steps.h"

namespace {

// Yields 0 to 7, of which only 1 (I), 2 (P) and 3 (B) have a raw FIFO behind them.
uint32_t picture_type_of(const src_buffer* slot)
{
    return slot->pre_encoded_flags & PRE_ENCODED_TYPE_MASK;
}

// True only in pass-through-only mode and without the slot's decode bit. Such a picture does not
// get SLOT_CONVERTED here, which pre_encoded_code later takes to mean that there is no decoded
// content to use.
bool decoding_left_out(const video_encoder* e, const src_buffer* slot)
{
    return e->pass_through_only && !(slot->pre_encoded_flags & PRE_ENCODED_DECODE);
}

// The picture's entry in its FIFO, or null (reported with the given text).
uint8_t* find_entry(video_encoder* e, const src_buffer* slot)
{
    raw_fifo* fifo = raw_fifo_of(e, slot->pre_encoded_flags);
    // The read names a length but no position, so the FIFO's own state decides which entry comes
    // back: entries have to be consumed in the order they were stored. The pointer is the entry's
    // start; callers add start_code_offset to reach the picture.
    return fifo && slot->entry_length ? raw_fifo_read_window(fifo, slot->entry_length) : nullptr;
}

// The coefficient energy of one block; an intra block's DC does not count.
uint32_t energy_of(const video_encoder* e, const int16_t* block, bool intra)
{
    if (!intra) return e->kernels.block_energy(block);
    // The DC is cleared in a copy because the block belongs to the decoder and is only lent to the
    // callback.
    alignas(16) int16_t copy[64];
    std::memcpy(copy, block, sizeof copy);
    copy[0] = 0;
    return e->kernels.block_energy(copy);
}

// Fills the record's activity figures from coefficient energies. With luma energies 10, 20, 30 and
// 40, var_min is 40, var_max 160 and activity 100; the factor 4 puts the extremes on the scale of
// the four-block sum.
void store_energies(const video_encoder* e, mb_info* r, uint16_t cbp, const int16_t* blocks)
{
    const int32_t n = e->geometry.blocks_per_mb;
    const bool intra = r->macroblock_type & mb_type::intra;
    // Block 0 has the highest of the pattern's n bits. With n = 6, block 0 is bit 5 and block 5 is
    // bit 0, so a pattern of 0x20 means that only the first luma block is coded.
    auto coded = [&](int32_t k) { return (cbp >> (n - 1 - k)) & 1; };
    uint32_t luma = 0, lo = UINT32_MAX, hi = 0, chroma = 0;
    for (int32_t k = 0; k < 4; ++k) {
        // An uncoded block counts as energy 0, so a single one among the four is enough to bring
        // var_min down to 0.
        const uint32_t energy = coded(k) ? energy_of(e, blocks + 64 * k, intra) : 0;
        luma += energy;
        lo = std::min(lo, energy);
        hi = std::max(hi, energy);
    }
    if (!e->mpeg2_flag)
        for (int32_t k = 4; k < n; ++k)
            if (coded(k)) chroma += energy_of(e, blocks + 64 * k, intra);
    r->var_min = 4 * lo;
    r->var_max = 4 * hi;
    r->activity = luma;
    // Outside MPEG-2 this is about three quarters of luma plus chroma, rounded down at both
    // halvings: luma 100 and chroma 20 give 60, then 180, then 90.
    r->intra_error = e->mpeg2_flag ? luma : ((luma + chroma) / 2 + luma + chroma) / 2;
    // Takes the first coefficients of the two upper luma blocks, then of the two lower ones. The
    // offset keeps sums down to -2048 from going negative, and the result fits 16 bits up to a sum
    // of 6143; two zeros give 16384.
    r->upper_sum = uint16_t(8 * (blocks[0] + blocks[64] + 2048));
    r->lower_sum = uint16_t(8 * (blocks[128] + blocks[192] + 2048));
}

// Copies the decoded picture, its padding rows included, into the picture's
// reconstruction: later pictures predict from exactly what was written.
void copy_planes(const video_encoder* e, uint8_t* const from[3], uint8_t* const to[3])
{
    const encoder_geometry& g = e->geometry;
    const int32_t widths[3] = {g.coded_width, g.chroma_width, g.chroma_width};
    const int32_t heights[3] = {g.coded_height, g.chroma_height, g.chroma_height};
    // One memcpy per plane relies on rows lying without gaps, each as wide as the coded plane.
    // Identical pointers are skipped because memcpy must not be given overlapping areas.
    for (int c = 0; c < 3; ++c)
        if (from[c] != to[c]) std::memcpy(to[c], from[c], size_t(widths[c]) * size_t(heights[c]));
}

// Runs once, at the first picture that is really decoded, so these values are sampled at that
// moment. Only the matrices are refreshed afterwards, by set_decoder_matrices before each decode.
void open_decoder(video_encoder* e)
{
    const working_settings& s = e->settings;
    const decoder_sequence_values values{e->kernels.idct,
                                         e->mpeg2_flag ? 1u : 0u,
                                         s.horizontal_size,
                                         s.vertical_size,
                                         uint32_t(s.progressive_sequence),
                                         uint32_t(s.chroma_format),
                                         e->picture.picture_structure != PICTURE_FRAME ? 1u : 0u,
                                         e->sequence.intra_quantiser_matrix,
                                         e->sequence.non_intra_quantiser_matrix};
    // Without frame stores the decoder still decodes into the slots.
    decoder_open(&e->decoder, &e->decoder_state, &values);
    e->decoder.halfpel_preds = e->motion.halfpel_preds;
}

// The matrices travel with their picture: a pre-encoded sequence header may
// change them from one GOP to the next.
void set_decoder_matrices(video_encoder* e)
{
    video_decoder& d = e->decoder;
    for (int k = 0; k < 64; ++k) {
        // The chroma matrices take the luma values, as they do in MPEG-2 when a sequence header
        // sets the matrices.
        d.intra_matrix[k] = d.chroma_intra_matrix[k] = e->sequence.intra_quantiser_matrix[k];
        d.non_intra_matrix[k] = d.chroma_non_intra_matrix[k] = e->sequence.non_intra_quantiser_matrix[k];
    }
}

// Adapter for the decoder's C-style callback: context is the encoder that decode_into_slot
// registered along with it.
void store_mb_info_callback(void* context, int32_t address, uint16_t bits, uint8_t skipped, uint8_t macroblock_type,
                            uint8_t motion_type, uint8_t dct_type, uint16_t quantiser_scale,
                            uint16_t coded_block_pattern, const int32_t pmv[8], const int32_t field_select[4],
                            const int32_t dmvector[2], const int16_t* blocks)
{
    store_mb_info(static_cast<video_encoder*>(context), address, bits, skipped, macroblock_type, motion_type,
                  dct_type, quantiser_scale, coded_block_pattern, pmv, field_select, dmvector, blocks);
}

// Decodes straight into the slot's planes, while store_mb_info_callback fills the macroblock
// records. On failure both may be partly written, and the caller has to stop the coding.
bool decode_into_slot(video_encoder* e, src_buffer* slot, const uint8_t* data)
{
    const uint32_t type = picture_type_of(slot);
    video_decoder& d = e->decoder;
    if (!d.initialised) open_decoder(e);
    set_decoder_matrices(e);
    uint8_t* target[3] = {slot->picture.y.pointer, slot->picture.cb.pointer, slot->picture.cr.pointer};
    // The references as a decoder of the output stream holds them.
    uint8_t* const* forward = type == 1 ? nullptr : e->motion.fwd_ref.recon;
    uint8_t* const* backward = type == 3 ? e->motion.bwd_ref.recon : nullptr;
    decoder_set_picture_planes(&d, type, target, const_cast<uint8_t**>(forward), const_cast<uint8_t**>(backward));
    decoder_set_callback(&d, store_mb_info_callback, e);
    decoder_start_picture(&d, &e->decoder_state, slot->pre_encoded_flags);
    // The count covers the zero bytes behind the picture too, since the decoder may read ahead
    // into them. data and count are local copies, so the decoder can advance them without
    // disturbing the slot.
    uint32_t count = slot->coded_size + RAW_ENTRY_TRAILING_BYTES;
    const int32_t status = decode_picture(&d, &e->decoder_state, &data, &count, RAW_ENTRY_TRAILING_BYTES);
    // Ends the picture before the result is judged, so that a failed decode is closed as well.
    decoder_end_picture(&d, type);
    // Whole: every macroblock decoded, from references that were there.
    const uint32_t whole = DEC_STORE_ALL_DECODED | DEC_STORE_COMPLETE;
    // The return code alone is not enough: both status bits must be set and no error message left
    // behind.
    if (status == DECODE_PICTURE_COMPLETE && (e->decoder_state.status & whole) == whole && !d.error_message)
        return true;
    e->err_printf("pre-encoded picture %d could not be decoded: %s", int(slot->frame),
                  d.error_message ? d.error_message : "the data ended before the picture did");
    return false;
}

// The stream's own f_codes hold its vectors; a re-encoded picture needs them.
void cover_stream_vectors(video_encoder* e)
{
    const video_decoder& d = e->decoder;
    int32_t* f = e->picture.picture_f_codes;
    const int32_t type = e->picture.picture_coding_type;
    // Only stream values 1 to 9 count, and a valid code is never lowered. Code 2 with stream 4
    // becomes 4, code 5 with stream 3 stays 5, and an out-of-range code 15 with stream 3 becomes
    // 3.
    auto raise = [](int32_t& code, uint32_t stream) {
        if (stream >= 1 && stream <= 9 && (code < 1 || code > 9 || int32_t(stream) > code)) code = int32_t(stream);
    };
    if (type == PICTURE_I) return;
    if (e->mpeg2_flag) {
        raise(f[0], d.f_code[0][0]);
        raise(f[1], d.f_code[0][1]);
        if (type == PICTURE_B) {
            raise(f[2], d.f_code[1][0]);
            raise(f[3], d.f_code[1][1]);
        }
    } else {
        // MPEG-1 has one f_code per direction, so it serves both the horizontal and the vertical
        // entry.
        raise(f[0], d.forward_f_code);
        raise(f[1], d.forward_f_code);
        if (type == PICTURE_B) {
            raise(f[2], d.backward_f_code);
            raise(f[3], d.backward_f_code);
        }
    }
}

// Shared end of both roads. It must follow the writing of the picture, whose size the rate control
// accounts for.
void account_picture(video_encoder* e)
{
    vbv_after_picture(e);
    rc_update_complexity(e);
}

// Stores the sticky error and returns the same status, so callers can leave with a single return.
uint32_t fail(video_encoder* e)
{
    e->error_code.store(ENCODER_STATUS_FAILED);
    return ENCODER_STATUS_FAILED;
}

uint32_t pass_through(video_encoder* e, src_buffer* slot)
{
    uint8_t* entry = find_entry(e, slot);
    if (!entry) {
        e->inf_printf("(*)raw_data == NULL on %d", int(slot->frame));
        return fail(e);
    }
    if (slot->coded_size == 0) {
        e->inf_printf("rawdata's size is 0 !!!");
        return fail(e);
    }
    // Marks the bit position before the new header is written; marked later, the header's bits
    // would be missing from the picture's size.
    rc_mark_picture_start(e->rc, e->active_writer->bit_count);
    if (put_raw_hdr(e->active_writer, coding_view_of(e), e->units, entry + slot->start_code_offset,
                    int32_t(slot->coded_size)) != 0)
        return fail(e);
    mb_info* records = e->pipeline.mb_records;
    // Clears the marks store_mb_info left, MB_FLAG_GIVEN among them, since no macroblock of this
    // picture is coded from its record.
    for (int32_t k = 0; k < e->geometry.mb_count; ++k) records[k].mb_flags = 0;
    account_picture(e);
    return 0;
}

}  // namespace

void store_mb_info(video_encoder* e, int32_t address, uint16_t bits, uint8_t skipped, uint8_t macroblock_type,
                   uint8_t motion_type, uint8_t dct_type, uint16_t quantiser_scale, uint16_t coded_block_pattern,
                   const int32_t pmv[8], const int32_t field_select[4], const int32_t dmvector[2],
                   const int16_t* blocks)
{
    const encoder_geometry& g = e->geometry;
    // The address comes from the stream; one outside the picture is dropped before it can index
    // the record array.
    if (address < 0 || address >= g.mb_count) return;
    mb_info* r = &e->pipeline.mb_records[address];
    r->stream_bits = bits;
    // A plain assignment, which also wipes the previous picture's flags; MB_FLAG_GIVEN is added at
    // the end.
    r->mb_flags = skipped;
    r->macroblock_type = macroblock_type;
    r->motion_type = motion_type;
    r->dct_type = dct_type;
    r->quantiser_scale = quantiser_scale;
    r->coded_block_pattern = coded_block_pattern;
    // The flat index splits into three bits, one per dimension: i = 5 lands in PMV[1][0][1].
    for (int i = 0; i < 8; ++i) r->PMV[i >> 2][(i >> 1) & 1][i & 1] = int16_t(pmv[i]);
    for (int i = 0; i < 4; ++i) r->motion_vertical_field_select[i >> 1][i & 1] = uint8_t(field_select[i]);
    r->dmvector[0] = int16_t(dmvector[0]);
    r->dmvector[1] = int16_t(dmvector[1]);
    const picture_params& p = e->picture;
    // Needs the types and vectors already in the record. The position is in pixels: address 47 at
    // 45 macroblocks per row gives x = 32, y = 16.
    mv_range_check(r, 16 * (address % g.mb_width), 16 * (address / g.mb_width), g.coded_width, g.coded_height,
                   p.picture_coding_type, p.picture_structure, p.pic_top_field_first);
    // A macroblock with none of the three type bits gets zero figures even when it brings blocks.
    if (blocks && (macroblock_type & (mb_type::intra | mb_type::backward | mb_type::forward))) {
        store_energies(e, r, coded_block_pattern, blocks);
    } else {
        r->var_min = r->var_max = r->intra_error = r->activity = 0;
        r->upper_sum = r->lower_sum = 0;
    }
    r->mb_flags |= MB_FLAG_GIVEN;
}

// Three outcomes: false with the sticky error set, true without motion when decoding is left out,
// and true with motion_needed once the slot holds the decoded picture.
bool pre_encoded_decode(video_encoder* e, src_buffer* slot, bool* motion_needed)
{
    *motion_needed = false;
    e->numbering.copy_direction = 0;
    const uint32_t type = picture_type_of(slot);
    uint8_t* entry = type >= 1 && type <= 3 ? find_entry(e, slot) : nullptr;
    if (!entry) {
        e->inf_printf("raw_data == NULL on %d, size=%d", int(slot->frame),
                      int(slot->coded_size + RAW_ENTRY_TRAILING_BYTES));
        e->error_code.store(ENCODER_STATUS_FAILED);
        return false;
    }
    // What follows the picture in the host's data (a sequence end, the next
    // GOP) is not the picture's: the decoder sees zero bytes there.
    const uint32_t end = slot->start_code_offset + slot->coded_size;
    const uint32_t entry_data = slot->entry_length - RAW_ENTRY_TRAILING_BYTES;
    // With 5000 bytes from the host, a picture at offset 40 and 4800 bytes long ends at 4840, so
    // 160 bytes are cleared. The entry's trailing bytes were zeroed at intake.
    if (end < entry_data) std::memset(entry + end, 0, entry_data - end);

    if (decoding_left_out(e, slot)) {
        if (e->decoder.initialised) decoder_skip_picture(&e->decoder, &e->decoder_state, type);
        return true;
    }
    // Set before decoding because even a failed attempt may have written rows into the slot.
    slot->holds_decoded_rows = 1;
    if (!decode_into_slot(e, slot, entry + slot->start_code_offset)) {
        e->error_code.store(ENCODER_STATUS_FAILED);
        return false;
    }
    // Set only after a whole decode: pre_encoded_code relies on it when it chooses re-encoding or
    // copies the slot into the reconstruction.
    slot->state.fetch_or(SLOT_CONVERTED);
    // The search's view of a new reference was taken before its picture was
    // here: take it again from the decoded picture.
    me_strategy& strategy = e->motion.strategy;
    // B pictures are left out because nothing predicts from them, and the prefilter is optional.
    if (type != 3 && strategy.reference_prefilter) {
        uint8_t* const source[3] = {slot->picture.y.pointer, slot->picture.cb.pointer, slot->picture.cr.pointer};
        const me_context motion = motion_context_of(e);
        strategy.reference_prefilter(&motion, strategy.mean_planes[1], source);
    }
    *motion_needed = true;
    return true;
}

uint32_t pre_encoded_code(video_encoder* e, src_buffer* slot, uint32_t position)
{
    const working_settings& s = e->settings;
    picture_params& pic = e->picture;
    e->numbering.copy_direction = 0;
    const int32_t level = rc_target_level(e->rc, s.flags & SETTINGS_FLAG_IMX, s.picture_rate);
    const int32_t target_bits = rc_picture_target(e, slot->frame, level);
    rc_set_target_bits(e->rc, target_bits);
    // Rounds up to whole bytes, in 64 bits so that the multiplications below cannot overflow: 1001
    // bits become 126 bytes.
    const int64_t target_bytes = (int64_t(target_bits) + 7) >> 3;
    const int64_t size = slot->coded_size;
    // The stream's picture may exceed its target by a half for I, a quarter for P and an eighth
    // for B. A target of 10000 bytes allows 15000, 12500 or 11250; a size equal to the allowance
    // is already re-encoded.
    const int64_t allowance = pic.picture_coding_type == PICTURE_I   ? (12 * target_bytes) >> 3
                              : pic.picture_coding_type == PICTURE_P ? (10 * target_bytes) >> 3
                                                                     : (9 * target_bytes) >> 3;
    const bool decoded = slot->state.load() & SLOT_CONVERTED;
    if (!e->pass_through_only && decoded && size >= allowance) {
        // Has to come before put_picture, which codes the picture with these f_codes.
        cover_stream_vectors(e);
        // Here 0 means failure, the reverse of pass_through below.
        if (put_picture(e, position) == 0) return fail(e);
        account_picture(e);
        return e->abort_flag.load() != 0 ? uint32_t(ENCODER_STATUS_FAILED) : 0u;
    }

    if (pass_through(e, slot) != 0) return ENCODER_STATUS_FAILED;
    const bool reference = pic.picture_coding_type != PICTURE_B;
    // A reference needs its reconstruction whatever the flag says, as later pictures predict from
    // it; a B picture is copied only on request.
    if (decoded && (pic.reconstruction_needed || reference)) {
        uint8_t* source[3] = {slot->picture.y.pointer, slot->picture.cb.pointer, slot->picture.cr.pointer};
        copy_planes(e, source, e->motion.cur_pic.recon);
    } else if (!decoded && reference) {
        // Not decoded: the reference keeps the last picture that was.
        copy_planes(e, e->motion.fwd_ref.recon, e->motion.cur_pic.recon);
    }
    slot->state.fetch_or(SLOT_PASSED_THROUGH);
    return e->abort_flag.load() != 0 ? uint32_t(ENCODER_STATUS_FAILED) : 0u;
}

void pre_encoded_release(video_encoder* e, src_buffer* slot)
{
    // A coded_size of 0 marks a slot without an entry. It is reset to 0 below, so a second call
    // does not consume another picture's data.
    if (slot->coded_size == 0) return;
    raw_fifo* fifo = raw_fifo_of(e, slot->pre_encoded_flags);
    if (!find_entry(e, slot)) e->inf_printf("(#)raw_data == NULL on %d", int(slot->frame));
    // Consumes the entry even when its window could not be read, which keeps the FIFO in step with
    // the slots that follow.
    if (fifo) raw_fifo_consume(fifo, slot->entry_length);
    slot->coded_size = 0;
    slot->host_value = 0;
}

void pre_encoded_end(video_encoder* e)
{
    decoder_destroy(&e->decoder, &e->decoder_state);
}
