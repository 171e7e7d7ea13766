/*
 * Builds a small MPEG-2 elementary stream in memory from tables of macroblock plans. Headers go
 * straight into a shared bit_sink; a field_writer then turns eight plans into two slices, tracking
 * the motion and DC predictors a decoder would hold, because both are coded as differences. Block
 * contents come from seeds, so a chroma format gives the same bytes on each run. Each picture
 * header must precede its field, and frames are written in coding order: I, P, then B.
 */
#include "decoder/field_picture_stream.h"

#include <cstdlib>

#include "bitstream/vlc_tables.h"

namespace dec_test {

namespace {

// Bits go in most significant first. A used of 8 means the last byte is full, so an empty sink
// starts there too and the first bit opens a byte.
struct bit_sink {
    std::vector<uint8_t> bytes;
    int used = 8;  // bits used in the last byte
    void put(uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << (7 - used));
            ++used;
        }
    }
    void put(vlc_code c) { put(c.code, int(c.length)); }
    // Marking the byte full leaves its remaining bits zero, the stuffing MPEG-2 expects before a
    // start code.
    void align() { used = 8; }
    void start_code(uint32_t code)
    {
        align();
        put(0x000001, 24);
        put(code, 8);
    }
};

constexpr int mb_width = 4, field_rows = 2;

// Keeps a vector's block inside the reference field (64 x 32): a stream must
// not point outside its references.
int legal(int v, int position, int room)
{
    // Positions are whole samples and vectors half samples, hence the factor 2. Zero stays in
    // range, so clamping only pulls a vector towards it: at column 3, position 48 and room 0 allow
    // -96..0, and 3 becomes 0.
    const int low = -2 * position, high = 2 * room;
    v = v < low ? low : (v > high ? high : v);
    if (v == high && (v & 1)) --v;
    return v;
}

enum mb_kind { INTRA, FIELD, SIXTEEN_BY_EIGHT, DUAL_PRIME, NO_MC, SKIP };

struct mb_plan {
    mb_kind kind;
    // The value is ORed straight into the macroblock_type flags, so 8 and 4 have to match
    // MB_FORWARD and MB_BACKWARD.
    uint32_t directions = 8;  // 8 forward, 4 backward, 12 both
    // r is the upper or lower half in 16x8 prediction, s is 0 forward or 1 backward. Field and
    // dual-prime prediction use r = 0 only.
    int select[2][2] = {};    // [r][s]
    int vector[2][2][2] = {}; // [r][s][t], half pels
    int dmv[2] = {};
    uint32_t cbp = 0;         // 6-bit pattern (4:2:2: the two extra bits are 0)
    int quant = 0;            // new quantiser_scale_code, 0 keeps it
};

struct field_writer {
    bit_sink& w;
    int chroma_format;
    int type;  // 1 I, 2 P, 3 B
    bool concealment = false;  // intra macroblocks carry concealment vectors
    int pmv[2][2][2] = {};
    int dc_pred[3] = {};

    int blocks() const { return chroma_format == 2 ? 8 : 6; }

    void motion_component(int value, int& predictor)
    {
        int delta = value - predictor;  // f_code 1: motion_code is the difference
        // The decoder wraps its sum into -16..15, so differences are sent modulo 32: from
        // predictor 10 to value -10, -20 goes out as 12, and 10 + 12 = 22 wraps to -10. Negative
        // codes follow the positive ones in the table, -16 at index 17 and -1 at 32.
        if (delta < -16) delta += 32;
        if (delta > 15) delta -= 32;
        w.put(motion_code_vlc[delta >= 0 ? delta : 33 + delta]);
        predictor = value;
    }
    void vector(int r, int s, const mb_plan& m, bool dual)
    {
        motion_component(m.vector[r][s][0], pmv[r][s][0]);
        if (dual) w.put(dmvector_vlc[m.dmv[0] + 1]);
        motion_component(m.vector[r][s][1], pmv[r][s][1]);
        if (dual) w.put(dmvector_vlc[m.dmv[1] + 1]);
    }
    void intra_block(int k, int seed)
    {
        const int component = k < 4 ? 0 : 1 + (k & 1);
        const int dc = (seed * 37 + k * 11) % 50 - 25;
        const int diff = dc - dc_pred[component];
        dc_pred[component] = dc;
        const int magnitude = std::abs(diff);
        // size is the bit length of the magnitude, 0 for no change. A negative difference is sent
        // as diff + 2^size - 1: 5 gives size 3 and bits 101, -5 gives size 3 and bits 010.
        int size = 0;
        while ((1 << size) <= magnitude) ++size;
        w.put(component == 0 ? dct_dc_size_luminance_vlc[size] : dct_dc_size_chrominance_vlc[size]);
        if (size) w.put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
        const int level = 1 + (seed + k) % 3;
        w.put(*dct_code_of(dct_codes_table_zero, uint32_t((seed + k) % 3), (seed & 1) ? level : -level));
        w.put(dct_eob_table_zero_vlc);
    }
    void inter_block(int k, int seed)
    {
        // The level starts at 2 because a first coefficient with run 0 and level 1 has its own
        // short code in non-intra blocks.
        const int level = 2 + (seed + k) % 3;
        w.put(*dct_code_of(dct_codes_table_zero, 0, ((seed + k) & 1) ? level : -level));
        w.put(*dct_code_of(dct_codes_table_zero, 1, 1));
        w.put(dct_eob_table_zero_vlc);
    }
    void reset_predictors()
    {
        for (auto& a : pmv)
            for (auto& b : a) b[0] = b[1] = 0;
    }
    void macroblock(const mb_plan& m, int seed)
    {
        uint32_t bits = 0;
        // Intra ignores directions, which defaults to 8. NO_MC claims a pattern unconditionally,
        // so its cbp must not be zero.
        if (m.kind == INTRA) bits = MB_INTRA;
        else if (m.kind == NO_MC) bits = MB_PATTERN;
        else bits = m.directions | (m.cbp ? uint32_t(MB_PATTERN) : 0u);
        if (m.quant) bits |= MB_QUANT;
        w.put(macroblock_type_vlc[type * 32 + bits]);
        // field_motion_type is 1 for field, 2 for 16x8 and 3 for dual prime. Intra macroblocks
        // write none, even with concealment vectors.
        if (bits & (MB_FORWARD | MB_BACKWARD)) w.put(m.kind == FIELD ? 1 : m.kind == SIXTEEN_BY_EIGHT ? 2 : 3, 2);
        if (m.quant) w.put(uint32_t(m.quant), 5);
        if ((bits & MB_INTRA) && concealment) {
            // A field vector of the field itself, then the marker bit.
            mb_plan v{FIELD};
            v.select[0][0] = type == 1 ? 0 : 1;
            v.vector[0][0][0] = (seed % 7) - 3;
            v.vector[0][0][1] = (seed % 5) - 2;
            w.put(uint32_t(v.select[0][0]), 1);
            vector(0, 0, v, false);
            pmv[1][0][0] = pmv[0][0][0];
            pmv[1][0][1] = pmv[0][0][1];
            w.put(1, 1);
        }
        for (int s = 0; s < 2; ++s) {
            if (!(bits & (s == 0 ? MB_FORWARD : MB_BACKWARD))) continue;
            if (m.kind == SIXTEEN_BY_EIGHT) {
                w.put(uint32_t(m.select[0][s]), 1);
                vector(0, s, m, false);
                w.put(uint32_t(m.select[1][s]), 1);
                vector(1, s, m, false);
            } else {
                if (m.kind == FIELD) w.put(uint32_t(m.select[0][s]), 1);
                vector(0, s, m, m.kind == DUAL_PRIME);
                // One vector serves the whole macroblock, so both predictor rows take it; the
                // lower half of a later 16x8 macroblock predicts from row 1.
                pmv[1][s][0] = pmv[0][s][0];
                pmv[1][s][1] = pmv[0][s][1];
            }
        }
        const int n = blocks();
        uint32_t pattern = 0;
        if (bits & MB_PATTERN) {
            w.put(coded_block_pattern_vlc[m.cbp]);
            // Block 0 is the top bit, so with eight blocks the pattern moves up by two: 0x21
            // becomes 0x84, which still selects blocks 0 and 5 and leaves 6 and 7 uncoded.
            pattern = m.cbp << (n - 6);
            if (n == 8) w.put(0, 2);
        } else if (bits & MB_INTRA) {
            pattern = (1u << n) - 1;
        }
        for (int k = 0; k < n; ++k) {
            if (!(pattern & (1u << (n - 1 - k)))) continue;
            if (bits & MB_INTRA)
                intra_block(k, seed);
            else
                inter_block(k, seed);
        }
        // The resets from here on mirror the decoder's; missing one would shift every later
        // difference in the slice.
        if (!(bits & MB_INTRA)) dc_pred[0] = dc_pred[1] = dc_pred[2] = 0;
        if ((bits & MB_INTRA) && !concealment) reset_predictors();
        // A P macroblock without a forward vector means zero motion, so the forward predictors
        // restart at zero.
        if (type == 2 && !(bits & (MB_FORWARD | MB_INTRA))) pmv[0][0][0] = pmv[0][0][1] = pmv[1][0][0] = pmv[1][0][1] = 0;
    }
    // Each row is one slice, where all predictors restart. A row must begin and end with a coded
    // macroblock: skips are signalled only by the next address increment, so trailing ones would
    // never be written.
    void field(int structure, const mb_plan (&plan)[mb_width * field_rows], int seed)
    {
        for (int row = 0; row < field_rows; ++row) {
            w.start_code(uint32_t(1 + row));
            w.put(8, 5);  // quantiser_scale_code
            w.put(0, 1);  // extra_bit_slice
            reset_predictors();
            dc_pred[0] = dc_pred[1] = dc_pred[2] = 0;
            int skipped = 0;
            for (int col = 0; col < mb_width; ++col) {
                const mb_plan& m = plan[row * mb_width + col];
                if (m.kind == SKIP) {
                    ++skipped;
                    dc_pred[0] = dc_pred[1] = dc_pred[2] = 0;
                    // A skip in a P field means zero motion. In a B field it reuses the previous
                    // prediction, so the predictors stay, and the reused vector has to be legal at
                    // the skipped position too.
                    if (type == 2) reset_predictors();
                    continue;
                }
                w.put(macroblock_address_increment_vlc[col == 0 ? 1 : 1 + skipped]);
                skipped = 0;
                mb_plan legal_plan = m;
                // Dual-prime vectors are written as planned, so a plan must choose ones that fit
                // its position.
                if (m.kind == FIELD || m.kind == SIXTEEN_BY_EIGHT)
                    for (int r = 0; r < 2; ++r)
                        for (int s = 0; s < 2; ++s) {
                            // The lower 16x8 half starts 8 lines down: in row 1 its y is 24 and
                            // its room 0, so a downward vector becomes 0.
                            const int y = 16 * row + (m.kind == SIXTEEN_BY_EIGHT ? 8 * r : 0);
                            const int rows = m.kind == SIXTEEN_BY_EIGHT ? 8 : 16;
                            legal_plan.vector[r][s][0] = legal(m.vector[r][s][0], 16 * col, 64 - 16 - 16 * col);
                            legal_plan.vector[r][s][1] = legal(m.vector[r][s][1], y, 32 - rows - y);
                        }
                macroblock(legal_plan, seed + structure * 7 + row * 4 + col);
            }
        }
        (void)structure;
    }
};

void sequence(bit_sink& w, int chroma_format)
{
    w.start_code(0xB3);
    w.put(64, 12);
    w.put(64, 12);
    w.put(1, 4);     // aspect_ratio_information
    w.put(3, 4);     // frame_rate_code 25
    w.put(5000, 18); // bit_rate_value
    w.put(1, 1);
    w.put(112, 10);  // vbv_buffer_size_value
    w.put(0, 1);
    w.put(0, 2);     // default matrices
    w.start_code(0xB5);
    w.put(1, 4);
    w.put(chroma_format == 2 ? 0x85 : 0x48, 8);
    // Field pictures are allowed only when the sequence is not progressive.
    w.put(0, 1);  // progressive_sequence
    w.put(uint32_t(chroma_format), 2);
    w.put(0, 4);
    w.put(0, 12);
    w.put(1, 1);
    w.put(0, 8);
    w.put(0, 1);  // low_delay
    w.put(0, 7);
    w.start_code(0xB8);
    w.put(0x1000, 25);  // time_code 0 with its marker bit
    w.put(0, 1);     // closed_gop
    w.put(0, 1);     // broken_link
}

void picture_header(bit_sink& w, int type, int temporal_reference, int structure, bool concealment = false)
{
    w.start_code(0x00);
    w.put(uint32_t(temporal_reference), 10);
    w.put(uint32_t(type), 3);
    w.put(0xFFFF, 16);
    if (type >= 2) w.put(0x7, 4);  // full_pel_forward_vector 0, forward_f_code 7
    if (type == 3) w.put(0x7, 4);
    w.put(0, 1);
    w.start_code(0xB5);
    w.put(8, 4);
    const uint32_t forward = (type >= 2 || concealment) ? 1 : 15, backward = type == 3 ? 1 : 15;
    w.put(forward, 4);
    w.put(forward, 4);
    w.put(backward, 4);
    w.put(backward, 4);
    w.put(0, 2);  // intra_dc_precision 8 bits
    w.put(uint32_t(structure), 2);
    w.put(0, 1);  // top_field_first
    w.put(0, 1);  // frame_pred_frame_dct
    w.put(concealment ? 1 : 0, 1);  // concealment_motion_vectors
    w.put(0, 1);  // q_scale_type
    w.put(0, 1);  // intra_vlc_format
    w.put(0, 1);  // alternate_scan
    w.put(0, 1);  // repeat_first_field
    w.put(1, 1);  // chroma_420_type
    w.put(0, 1);  // progressive_frame
    w.put(0, 1);  // composite_display_flag
}

mb_plan intra() { return {INTRA}; }
mb_plan skip() { return {SKIP}; }
mb_plan field_mc(uint32_t dirs, int sf, int fx, int fy, int sb = 0, int bx = 0, int by = 0, uint32_t cbp = 0)
{
    mb_plan m{FIELD, dirs};
    m.select[0][0] = sf;
    m.vector[0][0][0] = fx;
    m.vector[0][0][1] = fy;
    m.select[0][1] = sb;
    m.vector[0][1][0] = bx;
    m.vector[0][1][1] = by;
    m.cbp = cbp;
    return m;
}
// The arguments describe direction s, which must be one that dirs contains. With dirs 12, s = 0
// and vectors (2, -2) and (-1, -3), the backward ones become (-2, -3) and (-1, 2) before clamping,
// with opposite field selects.
mb_plan sixteen_by_eight(uint32_t dirs, int s, int s0, int x0, int y0, int s1, int x1, int y1, uint32_t cbp = 0)
{
    mb_plan m{SIXTEEN_BY_EIGHT, dirs};
    m.select[0][s] = s0;
    m.vector[0][s][0] = x0;
    m.vector[0][s][1] = y0;
    m.select[1][s] = s1;
    m.vector[1][s][0] = x1;
    m.vector[1][s][1] = y1;
    if (dirs == 12) {  // both directions: the other direction mirrors it
        const int o = 1 - s;
        m.select[0][o] = 1 - s0;
        m.vector[0][o][0] = -x0;
        m.vector[0][o][1] = y1;
        m.select[1][o] = 1 - s1;
        m.vector[1][o][0] = x1;
        m.vector[1][o][1] = -y0;
    }
    m.cbp = cbp;
    return m;
}
mb_plan dual_prime(int x, int y, int dx, int dy)
{
    mb_plan m{DUAL_PRIME, 8};
    m.vector[0][0][0] = x;
    m.vector[0][0][1] = y;
    m.dmv[0] = dx;
    m.dmv[1] = dy;
    return m;
}
mb_plan no_mc(uint32_t cbp, int quant = 0)
{
    mb_plan m{NO_MC};
    m.cbp = cbp;
    m.quant = quant;
    return m;
}
// A new quantiser needs an intra macroblock or a nonzero cbp, as no macroblock_type carries it
// alone.
mb_plan with_quant(mb_plan m, int quant)
{
    m.quant = quant;
    return m;
}

}  // namespace

std::vector<uint8_t> field_picture_stream(int chroma_format)
{
    bit_sink w;
    sequence(w, chroma_format);

    const mb_plan intra_field[8] = {intra(), intra(), intra(), intra(), intra(), intra(), intra(), intra()};
    // The I frame's macroblocks carry concealment vectors (parsed, not used).
    for (int structure = 1; structure <= 2; ++structure) {
        picture_header(w, 1, 0, structure, true);
        field_writer writer{w, chroma_format, 1};
        writer.concealment = true;
        writer.field(structure, intra_field, 3);
    }

    // P frame: the first (top) field predicts from the I frame's fields, the
    // second (bottom) field also from the top field of its own frame.
    const mb_plan p_top[8] = {
        field_mc(8, 1, 3, -2),           sixteen_by_eight(8, 0, 0, 1, 1, 1, -2, 3, 0x21),
        skip(),                          dual_prime(-2, 2, 1, 1),
        intra(),                         no_mc(0x30),
        with_quant(field_mc(8, 0, -4, 2, 0, 0, 0, 0x01), 12), field_mc(8, 1, -5, 4),
    };
    const mb_plan p_bottom[8] = {
        field_mc(8, 0, 2, 1),  sixteen_by_eight(8, 0, 0, -3, 2, 1, 4, -1, 0x10),
        dual_prime(-2, 2, -1, 1), field_mc(8, 0, 4, -3),
        field_mc(8, 1, 1, 1),  skip(),
        skip(),                field_mc(8, 0, -1, -2, 0, 0, 0, 0x08),
    };
    picture_header(w, 2, 2, 1);
    field_writer{w, chroma_format, 2}.field(1, p_top, 5);
    picture_header(w, 2, 2, 2);
    field_writer{w, chroma_format, 2}.field(2, p_bottom, 6);

    // B frame between them.
    const mb_plan b_top[8] = {
        field_mc(12, 0, 1, -1, 1, -2, 1),     sixteen_by_eight(4, 1, 1, 2, 0, 0, -1, 2),
        skip(),                               field_mc(8, 1, 3, 3, 0, 0, 0, 0x02),
        intra(),                              sixteen_by_eight(12, 0, 0, 2, -2, 1, -1, -3),
        skip(),                               field_mc(4, 0, 0, 0, 1, 2, -3),
    };
    const mb_plan b_bottom[8] = {
        field_mc(4, 0, 0, 0, 0, 1, 2),        field_mc(12, 1, -2, 0, 0, 3, -1, 0x04),
        skip(),                               sixteen_by_eight(8, 0, 1, -1, 1, 0, 2, -2),
        field_mc(8, 0, 2, 2),                 skip(),
        skip(),                               sixteen_by_eight(12, 1, 0, 1, 1, 1, 0, -1),
    };
    // Temporal reference 1 displays this frame between I (0) and P (2), though it is coded after
    // both because it predicts from them.
    picture_header(w, 3, 1, 1);
    field_writer{w, chroma_format, 3}.field(1, b_top, 7);
    picture_header(w, 3, 1, 2);
    field_writer{w, chroma_format, 3}.field(2, b_bottom, 8);

    // start_code aligns first, so the last slice is padded to a whole byte.
    w.start_code(0xB7);
    return w.bytes;
}

}  // namespace dec_test
