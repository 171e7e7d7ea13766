// The block, macroblock-header and motion-vector coders against the bit
// strings of the syntax.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/coding_state.h"
#include "bitstream/coefficients.h"
#include "bitstream/mb_header.h"
#include "kernels/kernel_table.h"
#include "records/coding_view.h"
#include "records/mb_info.h"
#include "records/picture_params.h"
#include "recording_stream.h"
#include "settings/working_settings.h"

using namespace bitstream_test;

namespace {

// The records the coders read: the kernel table, the picture's parameters
// and geometry.
struct coder_fixture {
    kernel_table kernels{};
    picture_params picture{};
    encoder_geometry geometry{};
    uint32_t mpeg2_flag = 1;
    recording_stream host{8192};
    bit_writer w{};
    int16_t block[64] = {};

    coder_fixture()
    {
        // The writer is attached to the host stream before any room is reserved, since the
        // reservation below works on that attached writer.
        bw_attach_units(&w, &host.stream);
        geometry.blocks_per_mb = 6;
        picture.picture_structure = 3;
        picture.picture_coding_type = 2;
        // In MPEG-2, 15 is the f_code of a direction that carries no vectors. Only the first two
        // entries then get a real code, 1, which suits the P picture set up here.
        for (int& f : picture.picture_f_codes) f = 15;
        picture.picture_f_codes[0] = picture.picture_f_codes[1] = 1;
        // Room is taken once, here. The tests call the coders directly and reserve nothing
        // themselves, so what one fixture writes has to fit in it.
        bw_reserve(&w, 2048);
    }
    coding_view view() const { return {nullptr, &geometry, nullptr, &picture, nullptr, mpeg2_flag, 0, 0, {}}; }
    // Must run before intra() or inter(): it fills in the kernel table's block coders, which start
    // out null. The picture fields are set first because the selection reads them.
    void syntax(int mpeg2, int intra_vlc_format = 0, int alternate = 0)
    {
        mpeg2_flag = static_cast<uint32_t>(mpeg2);
        picture.intra_vlc_format = intra_vlc_format;
        picture.alternate_scan = alternate;
        select_block_coders(kernels, mpeg2_flag, picture);
    }
    // The bits written so far, after the fields have been handed back.
    std::string written() const
    {
        std::vector<uint8_t> b(w.buffer, w.buffer + w.byte_pos);
        // The pending bits sit at the low end of the accumulator and are moved to the top of a
        // last byte. With 110 pending, free_bits is 5 and the byte becomes 11000000; bit_count
        // then tells where the padding begins. At 8 free bits nothing is pending.
        if (w.free_bits < 8) b.push_back(static_cast<uint8_t>(w.acc << w.free_bits));
        return bit_text(b, w.bit_count);
    }
    // The DC arrives as a ready difference, so the tests leave block[0] at zero and set AC levels
    // only. The result is everything written since construction, so a second call on the same
    // fixture would return both blocks.
    std::string intra(int32_t dc_difference, int32_t component)
    {
        kernels.code_intra_block(&kernels, block, &w, dc_difference, component);
        return written();
    }
    std::string inter()
    {
        kernels.code_inter_block(&kernels, block, &w);
        return written();
    }
};

struct mb_case {
    const char* name;
    uint32_t increment;
    int32_t picture_type;
    uint32_t type;
    int32_t frame_pred_frame_dct;
    int32_t blocks;
    uint32_t pattern;
    int16_t mv[2];  // forward frame vector
    int32_t f_code;
    // A quantiser scale, not its code: 10 on the linear scale is code 5, 00101. On the non-linear
    // scale 91 lies between 88 (code 28) and 96 (code 29), and code 29, 11101, is expected.
    uint32_t quant;
    int32_t q_scale_type;
    const char* bits;
};

}  // namespace

// A size code, from separate luma and chroma tables, is followed by that many bits. A negative
// difference d of size n is sent as d + 2^n - 1: -3 has size 2 and gives 00, -2047 has size 11 and
// gives eleven zeros. The closing 10 is the end of block.
TEST(BlockCoding, IntraDcSizesAndDifferentials)
{
    struct {
        int32_t difference, component;
        const char* bits;
    } cases[] = {
        {0, 0, "100 10"},          {0, 1, "00 10"},          {-1, 0, "00 0 10"},
        {-3, 2, "10 00 10"},       {1, 0, "00 1 10"},        {255, 1, "11111110 11111111 10"},
        {-2047, 0, "111111111 00000000000 10"}, {2047, 2, "1111111111 11111111111 10"},
    };
    for (const auto& c : cases) {
        coder_fixture f;
        f.syntax(1);
        EXPECT_EQ(f.intra(c.difference, c.component), bits(c.bits)) << c.difference << " " << c.component;
    }
}

TEST(BlockCoding, NonIntraFirstCoefficientAndEndOfBlock)
{
    coder_fixture f;
    f.syntax(1);
    // As the first coefficient of a non-intra block, run 0 with level 1 takes the short code 1
    // plus a sign, here 11. The end of block cannot come first, so this does not clash with its
    // 10.
    f.block[0] = -1;
    EXPECT_EQ(f.inter(), bits("11 10"));

    coder_fixture g;
    g.syntax(1);
    g.block[0] = 2;
    EXPECT_EQ(g.inter(), bits("0100 0 10")) << "level 2 takes the table code, not the 1s form";

    coder_fixture h;
    h.syntax(1);
    h.block[1] = 1;  // scan position 1: run 1 from the start
    EXPECT_EQ(h.inter(), bits("011 0 10"));
}

// MPEG-1 sends a level in 8 bits up to a magnitude of 127, and beyond that in 16: -200 is
// 10000000, then 256 - 200 = 56. MPEG-2 uses 12-bit two's complement throughout, so -200 is 4096 -
// 200 = 3896.
TEST(BlockCoding, EscapesOfBothSyntaxes)
{
    // Levels after the DC of an intra block (DC difference 0, luma: "100").
    struct {
        int mpeg2;
        int run;
        int16_t level;
        const char* escape;
    } cases[] = {
        {0, 3, 200, "000001 000011 00000000 11001000"},
        {0, 3, -200, "000001 000011 10000000 00111000"},
        {0, 0, 127, "000001 000000 01111111"},
        {0, 0, -128, "000001 000000 10000000 10000000"},
        {1, 0, -200, "000001 000000 111100111000"},
        {1, 0, 2047, "000001 000000 011111111111"},
        {1, 31, 2, "000001 011111 000000000010"},
    };
    for (const auto& c : cases) {
        coder_fixture f;
        f.syntax(c.mpeg2);
        // Position 0 belongs to the DC, so a run of n zeros ends at position n + 1.
        f.block[zigzag_scan[1 + c.run]] = c.level;
        EXPECT_EQ(f.intra(0, 0), bits(std::string("100 ") + c.escape + " 10")) << c.level;
    }
    // Run 32 always escapes, in the non-intra coder too.
    coder_fixture f;
    f.syntax(1);
    // The non-intra coder counts from position 0, so position 32 means a run of 32; in an intra
    // block the same position would be run 31.
    f.block[zigzag_scan[32]] = 1;
    EXPECT_EQ(f.inter(), bits("000001 100000 000000000001 10"));
}

TEST(BlockCoding, TableOneAndTheAlternateScan)
{
    coder_fixture f;
    f.syntax(1, 1, 0);
    f.block[zigzag_scan[1]] = 1;
    f.block[zigzag_scan[2]] = -15;
    EXPECT_EQ(f.intra(0, 0), bits("100 10 0 11111111 1 0110"));

    // Raster index 8 is scan position 2 in the zigzag, 1 in the alternate scan.
    coder_fixture z, a;
    z.syntax(1, 0, 0);
    a.syntax(1, 0, 1);
    z.block[8] = a.block[8] = 1;
    z.block[1] = a.block[1] = 1;  // zigzag position 1, alternate position 4
    EXPECT_EQ(z.intra(0, 0), bits("100 110 110 10"));
    // Positions 2 and 3 of the alternate scan are empty, so the second level has run 2: 0101 and
    // sign 0. In the zigzag both levels have run 0.
    EXPECT_EQ(a.intra(0, 0), bits("100 110 0101 0 10"));
}

// An increment above 33 is sent as escapes worth 33 each and a remainder of 1 to 33. So 66 is one
// escape and the code for 33, not two escapes, while 67 needs two escapes and the code for 1.
TEST(MacroblockHeader, CasesOfTheSyntax)
{
    const mb_case cases[] = {
        {"increment 34", 34, 2, MB_FORWARD, 1, 6, 0, {0, 0}, 1, 0, 0, "00000001000 1 001 1 1"},
        {"increment 66", 66, 2, MB_FORWARD, 1, 6, 0, {0, 0}, 1, 0, 0, "00000001000 00000011000 001 1 1"},
        {"increment 67", 67, 2, MB_FORWARD, 1, 6, 0, {0, 0}, 1, 0, 0, "00000001000 00000001000 1 001 1 1"},
        {"P forward not coded", 1, 2, MB_FORWARD, 0, 6, 0, {0, 0}, 1, 0, 0, "1 001 10 1 1"},
        {"f_code 1 wraps 16", 1, 2, MB_FORWARD, 1, 6, 0, {16, 0}, 1, 0, 0, "1 001 00000011001 1"},
        {"f_code 2 delta -3", 1, 2, MB_FORWARD, 1, 6, 0, {-3, 0}, 2, 0, 0, "1 001 0011 0 1"},
        {"f_code 2 delta 4", 1, 2, MB_FORWARD, 1, 6, 0, {4, 0}, 2, 0, 0, "1 001 0010 1 1"},
        {"4:2:2 pattern 0xFF", 1, 2, MB_PATTERN, 1, 8, 0xFF, {0, 0}, 1, 0, 0, "1 01 001100 11"},
        {"quant 91 non-linear", 1, 2, MB_PATTERN | MB_QUANT, 1, 6, 1, {0, 0}, 1, 91, 1, "1 00001 11101 01011"},
        {"quant 10 linear", 1, 1, MB_INTRA | MB_QUANT, 1, 6, 63, {0, 0}, 1, 10, 0, "1 01 00101"},
        {"dct_type with pattern", 1, 2, MB_PATTERN, 0, 6, 4, {0, 0}, 1, 0, 0, "1 01 0 1101"},
        {"B both not coded", 1, 3, MB_FORWARD | MB_BACKWARD, 0, 6, 0, {0, 0}, 1, 0, 0, "1 10 10 1 1 1 1"},
    };
    for (const auto& c : cases) {
        coder_fixture f;
        slice_thread_ctx g{};
        g.writer = &f.w;
        g.address_increment = c.increment;
        g.picture_coding_type = c.picture_type;
        g.picture_structure = 3;
        g.frame_pred_frame_dct = c.frame_pred_frame_dct;
        g.blocks_per_mb = c.blocks;
        g.q_scale_type = c.q_scale_type;
        g.f_code[0][0] = g.f_code[0][1] = g.f_code[1][0] = g.f_code[1][1] = c.f_code;
        mb_info record{};
        // Frame prediction; it shows up as the bits 10 only in the cases where
        // frame_pred_frame_dct is 0.
        record.motion_type = 2;
        record.PMV[0][0][0] = c.mv[0];
        record.PMV[0][0][1] = c.mv[1];
        g.current_mb = &record;
        // Zero predictors make each coded delta equal to the vector itself.
        mv_predictors predictors{};
        put_mb_header(&g, c.type, c.quant, c.pattern, predictors);
        EXPECT_EQ(f.written(), bits(c.bits)) << c.name;
        if (c.type & MB_FORWARD) {
            // The predictor keeps the real vector, not the wrapped delta: 16 at f_code 1 is sent
            // as -16, but 16 is stored. A frame vector updates both predictor rows.
            EXPECT_EQ(predictors[0][0][0], c.mv[0]) << c.name;
            EXPECT_EQ(predictors[1][0][0], c.mv[0]) << c.name;
        }
    }
}

TEST(MacroblockHeader, FieldAndDualPrimeVectorsUpdateThePredictors)
{
    coder_fixture f;
    mb_info record{};
    record.motion_type = 1;
    record.PMV[0][0][0] = 2;
    record.PMV[0][0][1] = 4;   // frame units: field delta 2
    record.PMV[1][0][0] = -1;
    record.PMV[1][0][1] = -2;  // field delta -1
    record.motion_vertical_field_select[1][0] = 1;
    mv_predictors P{};
    vlc_code list[16];
    vlc_code* end = put_motion_vectors_main(&record, P, 0, 1, 1, list);
    // Each of the two field vectors gives a field select, a horizontal and a vertical code.
    // Stopping on a wrong count keeps the checks below from reading unset entries.
    ASSERT_EQ(end - list, 6);
    EXPECT_EQ(list[0].length, 1u);
    EXPECT_EQ(list[0].code, 0u);
    EXPECT_EQ(list[1].code, 0b0010u);  // +2
    EXPECT_EQ(list[2].code, 0b0010u);  // +2 (4 >> 1)
    EXPECT_EQ(list[3].code, 1u);       // field select 1
    EXPECT_EQ(list[4].code, 0b011u);   // -1
    EXPECT_EQ(list[5].code, 0b011u);   // -1 (-2 >> 1)
    EXPECT_EQ(P[0][0][1], 4);
    EXPECT_EQ(P[1][0][1], -2);

    record.motion_type = 3;
    record.dmvector[0] = 1;
    record.dmvector[1] = -1;
    // Fresh predictors, because those in P already hold the first vector and would turn its deltas
    // into zero.
    mv_predictors Q{};
    end = put_motion_vectors_main(&record, Q, 0, 1, 1, list);
    // Dual prime sends one vector, each component followed by its dmvector code: 10 for 1, 11 for
    // -1. Both predictor rows receive the vector, its vertical part still in frame units.
    ASSERT_EQ(end - list, 4);
    EXPECT_EQ(list[1].code, 0b10u);
    EXPECT_EQ(list[3].code, 0b11u);
    EXPECT_EQ(Q[1][0][0], 2);
    EXPECT_EQ(Q[1][0][1], 4);
}

TEST(MacroblockHeader, MotionCodesCoverEveryDeltaOfTheRange)
{
    // Decode each code back with the rule of the syntax and compare.
    for (int32_t f_code = 1; f_code <= 9; ++f_code) {
        const int32_t r_size = f_code - 1;
        const int32_t f = 1 << r_size;
        const int32_t range = 32 * f;
        // Larger f_codes are sampled in steps of 7 to keep the loop short; the lowest delta, -16 *
        // f, is still included.
        for (int32_t delta = -16 * f; delta < 16 * f; delta += (f_code > 4 ? 7 : 1)) {
            vlc_code c[2];
            mv_component_vlc(delta, f_code, c);
            int32_t m = -1;
            for (int32_t i = 0; i < 33; ++i) {
                const vlc_code mc = motion_code_vlc[i];
                const uint32_t len = mc.length + (i ? r_size : 0);
                // The residual is appended to the motion code in one entry, so it is shifted off
                // before comparing. Motion code 0 has no residual. Length and value must both
                // match, as codes of different lengths can share a value.
                if (len == c[0].length && (c[0].code >> (i ? r_size : 0)) == mc.code) m = i;
            }
            ASSERT_GE(m, 0) << delta;
            // Table entries 17 to 32 hold the negative codes -16 to -1.
            const int32_t motion_code = m <= 16 ? m : m - 33;
            const int32_t residual = m ? static_cast<int32_t>(c[0].code & ((1u << r_size) - 1)) : 0;
            // For delta -3 at f_code 2, f is 2, the motion code -2 and the residual 0: (2 - 1) * 2
            // + 0 + 1 = 3, negated.
            int32_t decoded = motion_code == 0 || f == 1 ? motion_code
                                                         : ((std::abs(motion_code) - 1) * f + residual + 1) *
                                                               (motion_code < 0 ? -1 : 1);
            if (decoded < -16 * f) decoded += range;
            // 16 * f and -16 * f differ by exactly the range, so either sign is accepted for the
            // lowest delta.
            if (decoded >= 16 * f) decoded -= range;
            ASSERT_EQ(decoded, delta) << "f_code " << f_code;
        }
    }
}

TEST(MacroblockHeader, MainWriterTwinWritesTheSameBits)
{
    coder_fixture a, b;
    a.picture.frame_pred_frame_dct = 0;
    mb_info record{};
    record.motion_type = 2;
    record.PMV[0][0][0] = 3;
    record.PMV[0][0][1] = -5;
    // Each writer updates the predictors it is given; with a shared set the second would code zero
    // deltas.
    mv_predictors p1{}, p2{};
    put_mb_header_main(&a.w, a.view(), 40, MB_FORWARD, &record, 8, 0, p1);
    // This context repeats by hand what the other writer reads from the view. Its
    // frame_pred_frame_dct stays zero, matching a's picture, so both write the motion type.
    slice_thread_ctx g{};
    g.writer = &b.w;
    g.address_increment = 40;
    g.picture_coding_type = 2;
    g.picture_structure = 3;
    g.blocks_per_mb = 6;
    g.f_code[0][0] = g.f_code[0][1] = 1;
    g.current_mb = &record;
    put_mb_header(&g, MB_FORWARD, 8, 0, p2);
    EXPECT_EQ(a.written(), b.written());
}
