// Motion vectors (ISO/IEC 13818-2 7.6.3, ISO/IEC 11172-2 full-pel vectors),
// dual-prime derivation and the motion-compensated prediction of one
// macroblock through the clamped predictor.
#include "decoder/decoder_internal.h"
#include "decoder/vlc_lookup.h"
#include "motion/prediction.h"

// Largest r_size (f_code 9) a vector can be coded with.
static constexpr int32_t largest_r_size = 8;

// Peeks ten bits and consumes only the length of the code found. On an invalid code it raises
// parse_error, consumes nothing and returns 0, so callers must look at parse_error and not at the
// value.
int32_t read_motion_code(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    const uint32_t v = bits_peek(r, 10);
    // A leading 1 is the whole code for zero. Handling it first keeps the table index below 512.
    if (v >= 512) {
        bits_skip(r, 1);
        return 0;
    }
    const dec_vlc_entry e = dec_motion_code_table[v];
    if (e.length == 0) {
        decoder_fault(d, "macroblock: invalid motion_code");
        return 0;
    }
    bits_skip(r, e.length);
    // The table length leaves out the sign bit, which follows the code: 010 reads as +1 and 011 as
    // -1.
    return bits_read1(r) ? -e.value : e.value;
}

// The codes are 0 for 0, 10 for +1 and 11 for -1.
int32_t read_dmvector(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    if (!bits_read1(r)) return 0;
    return bits_read1(r) ? -1 : 1;
}

// Adds the coded difference to the predictor and wraps the sum into -lim..lim-1. The result goes
// back into *predictor, so it is both the vector to use and the prediction for the next one.
void decode_mv_component(int32_t* predictor, int32_t r_size, int32_t motion_code, int32_t motion_residual,
                         uint32_t full_pel)
{
    const int32_t lim = 16 << r_size;
    // Full-pel vectors are coded in whole samples but stored in half samples, so the predictor is
    // halved before the sum and doubled after it.
    int32_t vec = full_pel ? *predictor >> 1 : *predictor;
    if (motion_code > 0) {
        // With r_size 1, lim is 32. Predictor 30, motion_code 3 and residual 1 give a difference
        // of (2 << 1) + 1 + 1 = 6; the sum 36 is past the range and wraps to 36 - 64 = -28. The
        // difference is at most lim, so one wrap is enough for a predictor already in range.
        vec += ((motion_code - 1) << r_size) + motion_residual + 1;
        if (vec >= lim) vec -= 2 * lim;
    } else if (motion_code < 0) {
        vec -= ((-motion_code - 1) << r_size) + motion_residual + 1;
        if (vec < -lim) vec += 2 * lim;
    }
    *predictor = full_pel ? vec * 2 : vec;
}

namespace {

void read_component(video_decoder* d, int32_t* predictor, int32_t r_size, bool field_scaling, uint32_t full_pel)
{
    const int32_t code = read_motion_code(d);
    // The residual is present in the stream only when both r_size and the code are non-zero;
    // reading it in other cases would shift all later bits.
    const int32_t residual = (r_size != 0 && code != 0) ? int32_t(bits_read(&d->bit_reader, r_size)) : 0;
    if (!field_scaling) {
        decode_mv_component(predictor, r_size, code, residual, full_pel);
        return;
    }
    // A field vector of a frame picture is predicted in field units.
    int32_t field = *predictor >> 1;
    decode_mv_component(&field, r_size, code, residual, full_pel);
    *predictor = field * 2;
}

}  // namespace

void read_motion_vector(video_decoder* d, int32_t pmv[2], int32_t dmvector[2], int32_t h_r_size, int32_t v_r_size,
                        bool dual_prime, bool field_scaling, uint32_t full_pel)
{
    // Checked before any bit is read, because r_size is used both as a shift and as a bit count.
    // An unused direction coded as f_code 15 ends here, with pmv left unchanged.
    if (h_r_size < 0 || h_r_size > largest_r_size || v_r_size < 0 || v_r_size > largest_r_size) {
        decoder_fault(d, "macroblock: vector of a direction whose f_code is out of range");
        return;
    }
    // The bit order is fixed: horizontal vector, horizontal dmvector, vertical vector, vertical
    // dmvector. Field scaling applies to the vertical part alone, since a field has half the lines
    // but the full width.
    read_component(d, &pmv[0], h_r_size, false, full_pel);
    if (dual_prime) dmvector[0] = read_dmvector(d);
    read_component(d, &pmv[1], v_r_size, field_scaling, full_pel);
    if (dual_prime) dmvector[1] = read_dmvector(d);
}

// Reads the vectors of direction s, 0 for forward and 1 for backward. With two vectors, each has
// its own field select bit in front of it.
void read_motion_vectors_mpeg2(video_decoder* d, int32_t pmv[2][2][2], int32_t dmvector[2],
                               int32_t field_select[2][2], int32_t s, int32_t mv_count, int32_t mv_format_frame,
                               int32_t h_r_size, int32_t v_r_size, bool dual_prime, bool field_scaling)
{
    dec_bit_reader* r = &d->bit_reader;
    if (mv_count == 1) {
        // Frame vectors have no field select, and dual prime fixes its fields by parity, so
        // neither sends this bit.
        if (!mv_format_frame && !dual_prime) field_select[1][s] = field_select[0][s] = int32_t(bits_read1(r));
        read_motion_vector(d, pmv[0][s], dmvector, h_r_size, v_r_size, dual_prime, field_scaling, 0);
        // A single vector also updates the second predictor, so that a later macroblock with two
        // vectors predicts both from current values.
        pmv[1][s][0] = pmv[0][s][0];
        pmv[1][s][1] = pmv[0][s][1];
        return;
    }
    field_select[0][s] = int32_t(bits_read1(r));
    read_motion_vector(d, pmv[0][s], dmvector, h_r_size, v_r_size, false, field_scaling, 0);
    field_select[1][s] = int32_t(bits_read1(r));
    read_motion_vector(d, pmv[1][s], dmvector, h_r_size, v_r_size, false, field_scaling, 0);
}

// dmv[0] receives the vector predict_macroblock uses for the top field rows and dmv[1] the one for
// the bottom rows. In field pictures only dmv[0] is used there.
void derive_dual_prime(const video_decoder* d, int32_t dmv[2][2], const int32_t dmvector[2], int32_t mvx, int32_t mvy)
{
    const int16_t dm[2] = {int16_t(dmvector[0]), int16_t(dmvector[1])};
    int32_t out[4];
    dmv_derive_range(int32_t(d->picture_structure), int32_t(d->top_field_first), out, dm, mvx, mvy);
    dmv[0][0] = out[0];
    dmv[0][1] = out[1];
    dmv[1][0] = out[2];
    dmv[1][1] = out[3];
}

namespace {

// One predictor call: the destination planes with their luma offset and
// stride, a reference store with the field offset and stride, the rows,
// the position and the vector.
struct prediction_call {
    video_decoder* d;
    int32_t x;

    void operator()(uint8_t* const dst[3], int32_t dst_offset, int32_t dst_stride, const decoder_frame_store& ref,
                    int32_t base, int32_t ref_stride, int32_t rows, int32_t y, int32_t dx, int32_t dy,
                    int32_t average) const
    {
        // A store without planes becomes a parse error instead of a read through null. Below, the
        // predictor's result is ORed in, so a later good call cannot hide an earlier failure.
        if (!ref.y || !ref.cb || !ref.cr) {
            d->parse_error = 1;
            return;
        }
        const uint8_t* const planes[3] = {ref.y, ref.cb, ref.cr};
        d->parse_error |= d->mb_predictor(d->halfpel_preds, dst, dst_offset, dst_stride, planes, base, ref_stride, rows,
                                          x, y, dx, dy, average);
    }
};

}  // namespace

// Forms the forward prediction first, then the backward one, which is averaged in when a forward
// prediction is already in the buffer. Failures are reported through parse_error only.
void predict_macroblock(video_decoder* d, mb_prediction_buffer* buffer, int32_t x, int32_t y, uint32_t mb_type,
                        uint32_t motion_type, const int32_t pmv[2][2][2], const int32_t sel[2][2],
                        const int32_t dmvector[2])
{
    const prediction_call P{d, x};
    uint8_t* const dst[3] = {buffer->y, buffer->cb, buffer->cr};
    const int32_t line = d->luma_width;
    const decoder_frame_store& F = d->older_ref_store;
    const decoder_frame_store& B = d->newest_ref_store;
    // Fields are interleaved in the frame store: the bottom field starts one line down, and both
    // are walked with a stride of two lines.
    const auto field_base = [line](int32_t select) { return select ? line : 0; };
    // Frame pictures keep vertical field vectors in frame units, as read_component stores them, so
    // field predictions halve them again.
    const auto half = [](int32_t v) { return v >> 1; };

    // The lower half of a 16x8 prediction: luma row 8 and the middle chroma row.
    const int32_t chroma_pitch = d->chroma_format == 3 ? 16 : 8;
    // The middle offset is 4 * 8 = 32 for 4:2:0, 8 * 8 = 64 for 4:2:2 and 8 * 16 = 128 for 4:4:4.
    const int32_t chroma_rows = d->chroma_format == 1 ? 8 : 16;
    const int32_t chroma_middle = (chroma_rows / 2) * chroma_pitch;
    uint8_t* const lower[3] = {buffer->y + 8 * 16, buffer->cb + chroma_middle, buffer->cr + chroma_middle};

    const bool frame = d->picture_structure == PICTURE_FRAME;
    const bool p_picture = d->picture_coding_type == 2;
    const uint32_t parity = d->picture_structure == PICTURE_BOTTOM ? 1 : 0;
    bool forward_formed = false;

    if ((mb_type & DEC_MB_FORWARD) || p_picture) {
        if (frame) {
            // A P macroblock without the forward flag still needs a prediction. It takes this
            // branch whatever motion_type says and uses pmv[0][0] as it stands.
            if (motion_type == 2 || !(mb_type & DEC_MB_FORWARD)) {
                P(dst, 0, 16, F, 0, line, 16, y, pmv[0][0][0], pmv[0][0][1], 0);
                forward_formed = true;
            } else if (motion_type == 1) {
                // Each field fills 8 luma rows at stride 32, so offset 0 writes the even rows and
                // offset 16 the odd ones. The position is in field lines: y 48 becomes 24.
                P(dst, 0, 32, F, field_base(sel[0][0]), 2 * line, 8, y / 2, pmv[0][0][0], half(pmv[0][0][1]), 0);
                P(dst, 16, 32, F, field_base(sel[1][0]), 2 * line, 8, y / 2, pmv[1][0][0], half(pmv[1][0][1]), 0);
                forward_formed = true;
            } else if (motion_type == 3) {
                int32_t dmv[2][2];
                derive_dual_prime(d, dmv, dmvector, pmv[0][0][0], half(pmv[0][0][1]));
                P(dst, 0, 32, F, 0, 2 * line, 8, y / 2, pmv[0][0][0], half(pmv[0][0][1]), 0);
                // Dual prime averages two predictions per field: the transmitted vector on the
                // field of the same parity, and the derived vector on the opposite field.
                P(dst, 0, 32, F, line, 2 * line, 8, y / 2, dmv[0][0], dmv[0][1], 1);
                P(dst, 16, 32, F, line, 2 * line, 8, y / 2, pmv[0][0][0], half(pmv[0][0][1]), 0);
                P(dst, 16, 32, F, 0, 2 * line, 8, y / 2, dmv[1][0], dmv[1][1], 1);
                forward_formed = true;
            }
        } else {
            // The second field of a P frame finds the first field of its own
            // frame, of the other parity, in the newest store.
            const auto same_frame_or_forward = [&](int32_t select) -> const decoder_frame_store& {
                return (p_picture && d->second_field && uint32_t(select) != parity) ? B : F;
            };
            if (motion_type == 1 || !(mb_type & DEC_MB_FORWARD)) {
                P(dst, 0, 16, same_frame_or_forward(sel[0][0]), field_base(sel[0][0]), 2 * line, 16, y, pmv[0][0][0],
                  pmv[0][0][1], 0);
                forward_formed = true;
            } else if (motion_type == 2) {
                P(dst, 0, 16, same_frame_or_forward(sel[0][0]), field_base(sel[0][0]), 2 * line, 8, y, pmv[0][0][0],
                  pmv[0][0][1], 0);
                P(lower, 0, 16, same_frame_or_forward(sel[1][0]), field_base(sel[1][0]), 2 * line, 8, y + 8,
                  pmv[1][0][0], pmv[1][0][1], 0);
                forward_formed = true;
            } else if (motion_type == 3) {
                int32_t dmv[2][2];
                derive_dual_prime(d, dmv, dmvector, pmv[0][0][0], pmv[0][0][1]);
                // The opposite field is the one decoded last: the first field of this frame when
                // decoding the second, otherwise a field of the older store.
                const decoder_frame_store& opposite = d->second_field ? B : F;
                P(dst, 0, 16, F, field_base(int32_t(parity)), 2 * line, 16, y, pmv[0][0][0], pmv[0][0][1], 0);
                P(dst, 0, 16, opposite, field_base(int32_t(1 - parity)), 2 * line, 16, y, dmv[0][0], dmv[0][1], 1);
                forward_formed = true;
            }
        }
    }

    if (!(mb_type & DEC_MB_BACKWARD)) return;
    // Averaging without a forward prediction would mix in whatever the buffer held before.
    const int32_t a = forward_formed ? 1 : 0;
    if (frame) {
        if (motion_type == 2) {
            P(dst, 0, 16, B, 0, line, 16, y, pmv[0][1][0], pmv[0][1][1], a);
        } else {
            P(dst, 0, 32, B, field_base(sel[0][1]), 2 * line, 8, y / 2, pmv[0][1][0], half(pmv[0][1][1]), a);
            P(dst, 16, 32, B, field_base(sel[1][1]), 2 * line, 8, y / 2, pmv[1][1][0], half(pmv[1][1][1]), a);
        }
        return;
    }
    // Backward references come from the newest store whichever field is being decoded, so no
    // same-frame choice is needed here.
    if (motion_type == 1) {
        P(dst, 0, 16, B, field_base(sel[0][1]), 2 * line, 16, y, pmv[0][1][0], pmv[0][1][1], a);
    } else if (motion_type == 2) {
        P(dst, 0, 16, B, field_base(sel[0][1]), 2 * line, 8, y, pmv[0][1][0], pmv[0][1][1], a);
        P(lower, 0, 16, B, field_base(sel[1][1]), 2 * line, 8, y + 8, pmv[1][1][0], pmv[1][1][1], a);
    } else {
        // The remaining motion types have no backward form in a field picture, so the macroblock
        // is refused.
        d->parse_error = 1;
    }
}
