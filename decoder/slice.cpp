// The slice and macroblock layer: address increments and skipped
// macroblocks, macroblock modes, vectors, coded_block_pattern and blocks,
// the report to the pipeline and the reconstruction into the current picture.
#include <cstring>

#include "decoder/decoder_internal.h"
#include "decoder/vlc_lookup.h"

namespace {

// decode_slice begins a coded macroblock only with at least this many unread bytes, testing before
// the first one and again after each address increment.
constexpr int32_t least_bytes_for_macroblock = 769;
constexpr int32_t slice_stopped = 768;
// Negative so that the one test result <= 0 in decode_slice passes both this and the 0 of a fault
// up to the caller.
constexpr int32_t picture_done = -1;

struct macroblock_modes {
    uint32_t type = 0;
    uint32_t motion_type = 0;
    int32_t mv_count = 1;
    int32_t mv_format_frame = 1;
    bool dual_prime = false;
    bool field_scaling = false;
    uint32_t dct_type = 0;
};

// The working state of one decode_slice call.
struct slice_work {
    // Room for the 12 blocks of 4:4:4; only the first blocks_per_mb are cleared and used. A block
    // is 128 bytes, so each keeps the 16-byte alignment.
    alignas(16) int16_t blocks[12][64];
    // Lives as long as the slice because store_block leaves the finished samples here: a skipped
    // macroblock without a prediction direction outside P pictures repeats them.
    mb_prediction_buffer prediction;
    int32_t field_select[2][2] = {};
    int32_t dmvector[2] = {};
    uint32_t inherited_type = 0;  // type of the last coded macroblock, for skipped ones
    // bits_consumed at the last coded macroblock's report, or at the start of the call.
    int32_t bit_mark = 0;
};

// Returns the DEC_MB flags. Some invalid codes still return flags, so the caller has to test
// parse_error and not the value.
uint32_t read_mb_type(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    switch (d->picture_coding_type) {
    case 1:
        if (bits_read1(r)) return DEC_MB_INTRA;
        if (!bits_read1(r)) decoder_fault(d, "macroblock: invalid macroblock_type");
        return DEC_MB_INTRA | DEC_MB_QUANT;
    case 2:
    case 3: {
        // P pictures use table 0 and B pictures table 1. Six bits are peeked, but only the length
        // of the matched code is consumed.
        const dec_vlc_entry e = dec_mb_type_tables[d->picture_coding_type - 2][bits_peek(r, 6)];
        if (e.length == 0) {
            decoder_fault(d, "macroblock: invalid macroblock_type");
            return 0;
        }
        bits_skip(r, e.length);
        return uint32_t(e.value);
    }
    case 4:
        if (!bits_read1(r)) decoder_fault(d, "macroblock: invalid macroblock_type");
        return DEC_MB_INTRA;
    default: decoder_fault(d, "macroblock: picture_coding_type without macroblock types"); return 0;
    }
}

// Reads in bitstream order: type, then motion_type, then dct_type. After a fault only the type is
// filled in and the other members keep their defaults.
macroblock_modes read_macroblock_modes(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    macroblock_modes m;
    m.type = read_mb_type(d);
    if (d->parse_error) return m;
    const bool frame = d->picture_structure == PICTURE_FRAME;
    if (m.type & (DEC_MB_FORWARD | DEC_MB_BACKWARD)) {
        // With frame_pred_frame_dct no motion_type is coded in a frame picture; frame prediction
        // (2) is implied, and reading two bits here would lose sync.
        m.motion_type = (frame && d->frame_pred_frame_dct) ? 2 : bits_read(r, 2);
    } else if ((m.type & DEC_MB_INTRA) && d->concealment_motion_vectors) {
        // Concealment vectors come without a motion_type, so the single-vector form is set: a
        // frame vector in frame pictures, a field vector in field pictures.
        m.motion_type = frame ? 2 : 1;
    }
    if (frame) {
        // The same number means different things by structure: two vectors go with field
        // prediction (1) in a frame picture, but with 16x8 prediction (2) in a field picture.
        m.mv_count = m.motion_type == 1 ? 2 : 1;
        m.mv_format_frame = m.motion_type == 2 ? 1 : 0;
    } else {
        m.mv_count = m.motion_type == 2 ? 2 : 1;
        m.mv_format_frame = 0;
    }
    m.dual_prime = m.motion_type == 3;
    m.field_scaling = frame && !m.mv_format_frame;
    // The bit is present only if blocks can follow and frame DCT is not implied; otherwise
    // dct_type stays 0.
    if (frame && !d->frame_pred_frame_dct && (m.type & (DEC_MB_INTRA | DEC_MB_PATTERN))) m.dct_type = bits_read1(r);
    return m;
}

// The table gives the six 4:2:0 bits, and 4:2:2 and 4:4:4 append 2 or 6 more below them. For
// example 32 followed by the bits 01 in 4:2:2 gives 32 * 4 + 1 = 129, which selects blocks 0 and 7
// of 8.
uint32_t read_coded_block_pattern(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    const dec_vlc_entry e = dec_cbp_table[bits_peek(r, 9)];
    if (e.length == 0) {
        decoder_fault(d, "macroblock: invalid coded_block_pattern");
        return 0;
    }
    bits_skip(r, e.length);
    uint32_t cbp = uint32_t(e.value);
    if (d->chroma_format == 2) cbp = (cbp << 2) | bits_read(r, 2);
    if (d->chroma_format == 3) cbp = (cbp << 6) | bits_read(r, 6);
    return cbp;
}

// PMV is indexed [r][s][t]; s = 0 is forward, so both forward vectors are cleared and the backward
// ones stay.
void reset_forward_predictors(decoder_parse_state* s)
{
    s->PMV[0][0][0] = s->PMV[0][0][1] = s->PMV[1][0][0] = s->PMV[1][0][1] = 0;
}

void reset_all_predictors(decoder_parse_state* s)
{
    for (auto& a : s->PMV)
        for (auto& b : a) b[0] = b[1] = 0;
}

inline uint8_t clip_sample(int32_t v)
{
    // The table is indexed only from -384 to 639; values beyond, such as 700 or -400, are clamped
    // by hand to 255 or 0.
    if (v >= -384 && v < 640) return dec_clip_tab[v];
    return v < 0 ? 0 : 255;
}

// Writes block k of the macroblock at (x, y) into the current picture and
// back into the prediction buffer: the prediction plus the block (add), or
// the block plus 128 (intra).
void store_block(video_decoder* d, mb_prediction_buffer* pred, int32_t k, int32_t x, int32_t y, uint32_t dct_type,
                 bool add, const int16_t* block)
{
    // A field's lines are every second line of the frame, hence the doubled unit below. No parity
    // offset is added here, so the cur_ planes must already point at the field's first line.
    const bool field_picture = d->picture_structure != PICTURE_FRAME;
    uint8_t* picture;
    int32_t picture_step;
    uint8_t* prediction;
    int32_t prediction_step;
    if (k < 4) {
        const int32_t stride = d->luma_width;
        const int32_t unit = field_picture ? 2 * stride : stride;
        const int32_t column = 8 * (k & 1);
        int32_t row, prow;
        // Field DCT in a frame picture: blocks 0 and 1 hold the even lines, 2 and 3 the odd ones.
        // Block 2 starts at row y + 1 and steps two lines, in the picture and in the 16-wide
        // prediction alike.
        if (!field_picture && dct_type) {
            row = y + (k >> 1);
            picture_step = 2 * stride;
            prow = k >> 1;
            prediction_step = 32;
        } else {
            row = y + 8 * (k >> 1);
            picture_step = unit;
            prow = 8 * (k >> 1);
            prediction_step = 16;
        }
        picture = d->cur_y + ptrdiff_t(row) * unit + x + column;
        prediction = pred->y + prow * 16 + column;
    } else {
        const uint32_t cf = d->chroma_format;
        const int32_t stride = d->chroma_width;
        const int32_t unit = field_picture ? 2 * stride : stride;
        const int32_t pitch = cf == 3 ? 16 : 8;
        // Even k is Cb and odd k is Cr, bit 1 selects the lower block and bit 3 the right column.
        // Block 10 of 4:4:4 is therefore Cb, lower right.
        const int32_t column = (k & 8) ? 8 : 0;
        const int32_t cx = (cf == 3 ? x : x >> 1) + column;
        const int32_t cy = cf == 1 ? y >> 1 : y;
        const int32_t lower = cf == 1 ? 0 : (k >> 1) & 1;
        int32_t row, prow;
        // In 4:2:0 a macroblock has one block per chroma plane, so dct_type cannot split it into
        // fields.
        if (!field_picture && cf != 1 && dct_type) {
            row = cy + lower;
            picture_step = 2 * stride;
            prow = lower;
            prediction_step = 2 * pitch;
        } else {
            row = cy + 8 * lower;
            picture_step = unit;
            prow = 8 * lower;
            prediction_step = pitch;
        }
        uint8_t* plane = (k & 1) ? d->cur_cr : d->cur_cb;
        picture = plane + ptrdiff_t(row) * unit + cx;
        prediction = ((k & 1) ? pred->cr : pred->cb) + prow * pitch + column;
    }
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const int32_t v = add ? prediction[j] + block[8 * i + j] : block[8 * i + j] + 128;
            prediction[j] = picture[j] = clip_sample(v);
        }
        picture += picture_step;
        prediction += prediction_step;
    }
}

// Hands out pointers into the live state, so the callback sees the predictors as they stand after
// any reset, and must be called before the inverse DCT overwrites the coefficients.
void report(video_decoder* d, decoder_parse_state* s, slice_work* w, uint16_t bits, bool skipped, uint32_t type,
            uint32_t motion_type, uint32_t dct_type, uint32_t cbp, const int16_t* blocks)
{
    if (!d->mb_callback) return;
    d->mb_callback(d->mb_callback_ctx, s->mb_address, bits, skipped ? 1 : 0, uint8_t(type), uint8_t(motion_type),
                   uint8_t(dct_type), uint16_t(d->quantiser_scale), uint16_t(cbp), &s->PMV[0][0][0],
                   &w->field_select[0][0], w->dmvector, blocks);
}

// Moves the mark as well as measuring. Skipped macroblocks report 0 without calling this, so the
// bits of an address increment are counted with the coded macroblock that follows it.
uint16_t bits_since_mark(video_decoder* d, slice_work* w)
{
    const int32_t used = d->bit_reader.bits_consumed - w->bit_mark;
    w->bit_mark = d->bit_reader.bits_consumed;
    return uint16_t(used < 0 ? 0 : (used > 65535 ? 65535 : used));
}

// Addresses run in raster order: with mb_width 45, address 100 gives x = 160 and y = 32. In a
// field picture y counts lines of the field, which store_block scales.
void position_of(const video_decoder* d, const decoder_parse_state* s, int32_t* x, int32_t* y)
{
    *x = 16 * (s->mb_address % d->mb_width);
    *y = 16 * (s->mb_address / d->mb_width);
}

void predict(video_decoder* d, decoder_parse_state* s, slice_work* w, int32_t x, int32_t y, uint32_t type,
             uint32_t motion_type)
{
    predict_macroblock(d, &w->prediction, x, y, type, motion_type, s->PMV, w->field_select, w->dmvector);
    // A bad vector does not end the slice: it is recorded in the store and parse_error is cleared.
    // Callers must come here with parse_error 0, or an earlier fault would be taken for a vector
    // error and lost.
    if (d->parse_error) {
        d->cur_store->error_flags |= DEC_STORE_ERROR_VECTOR;
        d->parse_error = 0;
    }
}

void read_vectors(video_decoder* d, decoder_parse_state* s, slice_work* w, const macroblock_modes& m, int32_t dir)
{
    if (d->mpeg2_syntax) {
        // MPEG-2 has an f_code per direction and component. The dual prime flag is passed for the
        // forward direction only.
        read_motion_vectors_mpeg2(d, s->PMV, w->dmvector, w->field_select, dir, m.mv_count, m.mv_format_frame,
                                  int32_t(d->f_code[dir][0]) - 1, int32_t(d->f_code[dir][1]) - 1,
                                  dir == 0 && m.dual_prime, m.field_scaling);
        return;
    }
    // MPEG-1 has one f_code per direction for both components and a single vector, so only PMV[0]
    // is used.
    const int32_t r_size = int32_t(dir == 0 ? d->forward_f_code : d->backward_f_code) - 1;
    read_motion_vector(d, s->PMV[0][dir], w->dmvector, r_size, r_size, false, false,
                       dir == 0 ? d->full_pel_forward_vector : d->full_pel_backward_vector);
}

// Steps of one coded macroblock: 0 on invalid data, picture_done after the
// last macroblock, 1 to go on.
int32_t coded_macroblock(video_decoder* d, decoder_parse_state* s, slice_work* w)
{
    dec_bit_reader* r = &d->bit_reader;
    // Both arrays are reported for each macroblock, including those that read no vectors, so
    // values of the previous one must not remain.
    w->field_select[0][0] = w->field_select[0][1] = w->field_select[1][0] = w->field_select[1][1] = 0;
    w->dmvector[0] = w->dmvector[1] = 0;
    macroblock_modes m = read_macroblock_modes(d);
    if (d->parse_error) return 0;
    if (m.type & DEC_MB_QUANT) {
        const uint32_t code = bits_read(r, 5);
        if (code == 0) {
            decoder_fault(d, "macroblock: quantiser_scale_code 0");
            return 0;
        }
        // Stored in the decoder, so it holds for later macroblocks until another one carries a
        // quantiser code.
        d->quantiser_scale = quantiser_scale_of(d, code);
    }
    const bool intra = m.type & DEC_MB_INTRA;
    if ((m.type & DEC_MB_FORWARD) || (intra && d->concealment_motion_vectors && d->mpeg2_syntax)) {
        read_vectors(d, s, w, m, 0);
        if (d->parse_error) return 0;
    }
    if (m.type & DEC_MB_BACKWARD) {
        read_vectors(d, s, w, m, 1);
        if (d->parse_error) return 0;
    }
    // A marker bit follows the concealment vectors and has to be consumed before the pattern or
    // the blocks.
    if (intra && d->concealment_motion_vectors && d->mpeg2_syntax) bits_skip(r, 1);

    const int32_t n = d->blocks_per_mb;
    uint32_t cbp = 0;
    // Without a coded pattern an intra macroblock has all its blocks, for example 63 for n = 6,
    // and any other macroblock has none.
    if (m.type & DEC_MB_PATTERN) {
        cbp = read_coded_block_pattern(d);
        if (d->parse_error) return 0;
    } else if (intra) {
        cbp = (1u << n) - 1;
    }

    // Blocks that are not coded must be zero too, since store_block adds every one of them to the
    // prediction.
    std::memset(w->blocks, 0, sizeof(int16_t) * 64 * size_t(n));
    for (int32_t k = 0; k < n; ++k) {
        // Block 0 is the highest of the n bits: for n = 6 it is tested with 32 and block 5 with 1.
        if (!(cbp & (1u << (n - 1 - k)))) continue;
        if (intra) {
            if (d->mpeg2_syntax)
                read_intra_block_mpeg2(d, k, s->dc_dct_pred, w->blocks[k]);
            else
                read_intra_block_mpeg1(d, k, s->dc_dct_pred, w->blocks[k]);
        } else {
            if (d->mpeg2_syntax)
                read_inter_block_mpeg2(d, k, w->blocks[k]);
            else
                read_inter_block_mpeg1(d, k, w->blocks[k]);
        }
        // Leaving here means the macroblock is neither reported nor written, and mb_address still
        // names it.
        if (d->parse_error) return 0;
    }
    if (d->picture_coding_type == 4) bits_skip(r, 1);  // end_of_macroblock
    // DC prediction does not carry over a non-intra macroblock. The reset value is 0 because intra
    // blocks are relative to mid-grey.
    if (!intra) s->dc_dct_pred[0] = s->dc_dct_pred[1] = s->dc_dct_pred[2] = 0;
    if (intra && !d->concealment_motion_vectors) reset_all_predictors(s);
    const bool frame = d->picture_structure == PICTURE_FRAME;
    // A P macroblock with neither forward nor intra flag is predicted with a zero vector, from the
    // field of the same parity in field pictures. This has to be set before report and predict use
    // it.
    if (d->picture_coding_type == 2 && !(m.type & (DEC_MB_FORWARD | DEC_MB_INTRA))) {
        reset_forward_predictors(s);
        m.motion_type = frame ? 2 : 1;
        if (!frame) w->field_select[0][0] = d->picture_structure == PICTURE_BOTTOM ? 1 : 0;
    }
    w->inherited_type = m.type;

    // The report comes before the loop below because the inverse DCT works in place on the same
    // blocks.
    report(d, s, w, bits_since_mark(d, w), false, m.type, m.motion_type, m.dct_type, cbp, &w->blocks[0][0]);

    int32_t x, y;
    position_of(d, s, &x, &y);
    if (!intra) predict(d, s, w, x, y, m.type, m.motion_type);
    for (int32_t k = 0; k < n; ++k) {
        // Only coded blocks need the transform, but all are stored, as an uncoded one still has to
        // copy its prediction into the picture.
        if (cbp & (1u << (n - 1 - k))) d->idct(w->blocks[k]);
        store_block(d, &w->prediction, k, x, y, m.dct_type, !intra, w->blocks[k]);
    }
    if (++s->mb_address >= s->mbs_per_picture) return picture_done;
    return 1;
}

// Skipped macroblocks before the next coded one: picture_done when the last
// macroblock of the picture was among them.
int32_t skipped_macroblock(video_decoder* d, decoder_parse_state* s, slice_work* w)
{
    const bool frame = d->picture_structure == PICTURE_FRAME;
    const bool p_picture = d->picture_coding_type == 2;
    s->dc_dct_pred[0] = s->dc_dct_pred[1] = s->dc_dct_pred[2] = 0;
    // A skipped macroblock in a P picture has a zero vector. In a B picture the predictors are
    // kept, because it repeats the previous vectors.
    if (p_picture) reset_all_predictors(s);
    const uint32_t motion_type = frame ? 2 : 1;
    if (!frame) w->field_select[0][0] = w->field_select[0][1] = d->picture_structure == PICTURE_BOTTOM ? 1 : 0;
    report(d, s, w, 0, true, w->inherited_type, motion_type, 1, 0, nullptr);

    int32_t x, y;
    position_of(d, s, &x, &y);
    const uint32_t directions = w->inherited_type & (DEC_MB_FORWARD | DEC_MB_BACKWARD);
    // P pictures predict forward whatever came before; B pictures take the directions of the last
    // coded macroblock. With no direction the buffer is left alone and its last samples are stored
    // again.
    if (directions || p_picture) predict(d, s, w, x, y, p_picture ? DEC_MB_FORWARD : directions, motion_type);
    alignas(16) int16_t zero[64] = {};
    for (int32_t k = 0; k < d->blocks_per_mb; ++k) store_block(d, &w->prediction, k, x, y, 0, true, zero);
    if (++s->mb_address >= s->mbs_per_picture) return picture_done;
    return 1;
}

}  // namespace

// Returns the increment, -1 on bad data or data that ends after an escape, or -2 if it ends with
// only stuffing read. Each escape adds 33, so two escapes and the code for 1 give 67.
int32_t read_mb_address_increment(video_decoder* d, int32_t budget)
{
    dec_bit_reader* r = &d->bit_reader;
    int32_t escapes = 0;
    uint32_t v = bits_peek(r, 11);
    // As 11-bit values the increment codes start at 24, the code for 33. Below that only 8
    // (escape) and 15 (stuffing) are valid.
    while (v < 24) {
        if (v != 15 && v != 8) {
            decoder_fault(d, "macroblock: invalid macroblock_address_increment");
            return -1;
        }
        if (v == 8) ++escapes;
        budget -= 11;
        // Returns before skipping the current code, so after -2 the reader still stands on it and
        // a later call can read it again. After an escape this is not resumable, as the count is
        // local.
        if (budget < 1) return escapes ? -1 : -2;
        bits_skip(r, 11);
        v = bits_peek(r, 11);
    }
    // A leading 1 is the whole code for increment 1, so the table is needed only for 24 to 1023.
    if (v >= 1024) {
        bits_skip(r, 1);
        return 1 + 33 * escapes;
    }
    const dec_vlc_entry e = dec_mb_increment_table[v];
    if (e.length == 0) {
        decoder_fault(d, "macroblock: invalid macroblock_address_increment");
        return -1;
    }
    bits_skip(r, e.length);
    return e.value + 33 * escapes;
}

// Alternates coded macroblocks with the increments between them. The first macroblock is decoded
// at the mb_address the caller has set. Returns 0 at the slice's end or on a fault, slice_stopped
// when data runs short, or picture_done.
int32_t decode_slice(video_decoder* d, decoder_parse_state* s)
{
    dec_bit_reader* r = &d->bit_reader;
    d->parse_error = 0;
    if (unread_bytes(r) < least_bytes_for_macroblock) return slice_stopped;
    slice_work w;
    std::memset(&w.prediction, 128, sizeof w.prediction);
    w.bit_mark = r->bits_consumed;
    // The previous call ran out of data within stuffing, after its macroblock was finished, so
    // this call starts with the increment.
    bool resume = s->state_bits & PARSE_RESUME_INCREMENT;
    for (;;) {
        if (!resume) {
            const int32_t result = coded_macroblock(d, s, &w);
            if (result <= 0) return result;
        }
        resume = false;
        s->state_bits &= 0xFF;
        // 23 zero bits can only lead to the next start code, so the slice ends. The result is also
        // 0 after a fault; parse_error, which is 0 here, tells them apart.
        if (bits_peek(r, 23) == 0) return 0;
        const int32_t increment = read_mb_address_increment(d, 8 * unread_bytes(r));
        if (increment == -2) {
            s->state_bits |= PARSE_RESUME_INCREMENT;
            return slice_stopped;
        }
        if (increment < 0) return 0;
        // An increment of 4 means three skipped macroblocks and then a coded one; 1 means none.
        for (int32_t i = 1; i < increment; ++i)
            if (skipped_macroblock(d, s, &w) == picture_done) return picture_done;
        // Stops without the resume flag: the increment is already used up and mb_address is
        // advanced, so the next call goes straight to the coded macroblock.
        if (unread_bytes(r) < least_bytes_for_macroblock) return slice_stopped;
    }
}
