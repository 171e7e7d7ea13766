// The decoder's pieces and its fault decisions: the bit reader, the
// inverse quantisation and vector arithmetic, and the picture-level rules
// (fresh state per call, GOP flags from the pipeline, refused header values,
// fixed sizes, the reference roles of pictures that are not decoded).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bitstream/vlc_tables.h"
#include "decoder/decoder_driver.h"
#include "decoder/decoder_internal.h"
#include "decoder/field_picture_stream.h"
#include "kernels/idct.h"
#include "streams/stream_support.h"
#include "support/ffmpeg_oracle.h"

namespace {

// ---------------------------------------------------------------------------
// Bit reader

TEST(DecoderBitReader, ReadsRefillsAndFindsStartCodes)
{
    dec_bit_reader r;
    const uint8_t bytes[] = {0xA5, 0x0F, 0xFF, 0x00, 0x12};
    bits_init(&r, bytes, 5);
    bits_reload(&r);
    // Four of the five bytes fill the 32-bit cache with the first byte on top, which leaves one
    // unread. The top byte 0xA5 is 101 00101 in binary, so reads of 3 and then 5 bits both give 5.
    EXPECT_EQ(r.cache, 0xA50FFF00u);
    EXPECT_EQ(unread_bytes(&r), 1);
    EXPECT_EQ(bits_read(&r, 3), 5u);
    EXPECT_EQ(bits_read(&r, 5), 5u);
    EXPECT_EQ(bits_peek(&r, 8), 0x0Fu);
    // The eight bits consumed made room for one whole byte, so the fifth byte has moved into the
    // cache.
    EXPECT_EQ(unread_bytes(&r), 0);

    // The refill is all or nothing: 6 cached bits need 4 bytes.
    const uint8_t six[] = {0xFC, 1, 2, 3, 4, 5, 6, 7};
    bits_init(&r, six, 3);
    // Cache and bit count are set by hand so that the next skip has to refill from a nearly empty
    // cache. With three bytes available none is taken and exhausted is set; with four, three are
    // taken and one stays unread.
    r.cache = 0xFC000000u;
    r.cached_bits = 6;
    bits_skip(&r, 1);
    EXPECT_EQ(r.exhausted, 1u);
    EXPECT_EQ(unread_bytes(&r), 3);
    bits_init(&r, six, 4);
    r.cache = 0xFC000000u;
    r.cached_bits = 6;
    bits_skip(&r, 1);
    EXPECT_EQ(r.exhausted, 0u);
    EXPECT_EQ(unread_bytes(&r), 1);

    const uint8_t code[] = {0x00, 0x00, 0x00, 0x01, 0xB3, 0x77};
    bits_init(&r, code, 6);
    // The mask and value accept any code of the form 00 00 01 xx. The extra leading zero is passed
    // over, and next ends just behind the code, at the 0x77.
    EXPECT_EQ(bits_next_start_code(&r, 0xFFFFFF00u, 0x100u), 0x1B3u);
    EXPECT_EQ(r.next, code + 5);
    const uint8_t prefix_only[] = {0x00, 0x00, 0x01};
    bits_init(&r, prefix_only, 3);
    // The prefix has no fourth byte to complete a code, so the search returns 0 and marks the
    // reader exhausted rather than reporting a match.
    EXPECT_EQ(bits_next_start_code(&r, 0xFFFFFF00u, 0x100u), 0u);
    EXPECT_EQ(r.exhausted, 1u);
}

// ---------------------------------------------------------------------------
// Blocks: coded bits in, dequantised coefficients out

struct bit_string {
    std::vector<uint8_t> bytes;
    // Counts the bits taken in the last byte. Starting at 8 makes the first put append a byte, so
    // back() is never called on an empty vector.
    int used = 8;
    // Appends the low n bits of v, highest first, and ignores any bits above them. On an empty
    // string, put(5, 3) writes 101 into the top of a new byte and leaves 0xA0.
    bit_string& put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((v >> i) & 1) << (7 - used++));
        }
        return *this;
    }
    bit_string& put(vlc_code c) { return put(c.code, int(c.length)); }
};

// One coded block with the result it must give. The marker -32768 cannot clash with a real
// expectation, as dequantised coefficients are limited to -2048 to 2047.
struct block_case {
    const char* name;
    bool mpeg2, intra;
    int32_t weight, quantiser_scale;
    std::vector<std::pair<uint32_t, int>> bits;  // after the DC (intra) or from the first coefficient
    int32_t dc_predictor;                        // intra: the predictor before the block (DC differential 0)
    int position;                                // natural index checked
    int16_t expected;
    int16_t expected_63;                         // coefficient 63 (mismatch control), or -32768 to skip
    bool parse_error;
};

std::vector<block_case> block_cases()
{
    const vlc_code eob = dct_eob_table_zero_vlc;
    // Only pairs that have a code of their own in the table may be asked for here, since the
    // result is dereferenced at once; the other levels in the list are spelled out as escapes.
    const auto run_level = [](uint32_t run, int level) { return *dct_code_of(dct_codes_table_zero, run, level); };
    auto b = [](vlc_code c) { return std::pair<uint32_t, int>(c.code, int(c.length)); };
    // MPEG-1 results are made odd towards zero: level 200 with weight 16 and scale 1 gives 2 * 200
    // * 16 / 16 = 400, then 399. MPEG-2 adjusts coefficient 63 when the sum is even: for scale 3,
    // 3 * 16 * 3 / 32 gives 4, and -4 becomes -3. The lone code 10 is the short form for level 1
    // that only the first non-intra coefficient has; later the same bits mean end of block.
    return {
        {"mpeg1 intra W16 q1 level 1 -> 1", false, true, 16, 1, {b(run_level(0, 1)), b(eob)}, 0, 1, 1, -32768, false},
        {"mpeg1 intra W16 q1 level -1 -> -1", false, true, 16, 1, {b(run_level(0, -1)), b(eob)}, 0, 1, -1, -32768, false},
        {"mpeg1 non-intra W16 q2 level 1 -> 5", false, false, 16, 2, {{0b10, 2}, b(eob)}, 0, 0, 5, -32768, false},
        {"mpeg1 intra W1 q1 level 1 -> 0", false, true, 1, 1, {b(run_level(0, 1)), b(eob)}, 0, 1, 0, -32768, false},
        {"mpeg1 escape 0 then 200 -> level 200", false, true, 16, 1, {b(dct_escape_vlc), {0, 6}, {0, 8}, {200, 8}, b(eob)},
         0, 1, 399, -32768, false},
        {"mpeg1 escape 128 then 56 -> level -200", false, true, 16, 1,
         {b(dct_escape_vlc), {0, 6}, {128, 8}, {56, 8}, b(eob)}, 0, 1, -399, -32768, false},
        {"mpeg1 escape 255 -> level -1", false, true, 16, 1, {b(dct_escape_vlc), {0, 6}, {255, 8}, b(eob)}, 0, 1, -1,
         -32768, false},
        {"mpeg2 intra saturates before the mismatch sum", true, true, 255, 112,
         {b(dct_escape_vlc), {0, 6}, {2047, 12}, b(eob)}, 0, 1, 2047, 0, false},
        {"mpeg2 DC of 1024 alone: coefficient 63 becomes 1", true, true, 16, 2, {b(eob)}, 128, 0, 1024, 1, false},
        {"mpeg2 coefficient 63 of -4 with an even sum becomes -3", true, false, 16, 3,
         {b(dct_escape_vlc), {63, 6}, {0xFFF, 12}, b(eob)}, 0, 63, -3, -3, false},
        {"mpeg2 escape 0x800 is invalid", true, false, 16, 2, {b(dct_escape_vlc), {0, 6}, {0x800, 12}}, 0, 0, 0,
         -32768, true},
        {"mpeg2 escape 0xFFF is level -1: (2 + 1) * 16 * 2 / 32 = 3", true, false, 16, 2,
         {b(dct_escape_vlc), {0, 6}, {0xFFF, 12}, b(eob)}, 0, 0, -3, -32768, false},
        {"an escape with run 63 as the first AC coefficient is invalid", true, true, 16, 2,
         {b(dct_escape_vlc), {63, 6}, {1, 12}}, 0, 0, 0, -32768, true},
    };
}

// Each case gets a fresh decoder and goes straight to one of the four block readers, chosen by
// syntax and by intra or not, without any picture or macroblock layer around it.
TEST(DecoderBlocks, DequantiseAsBothStandardsSay)
{
    for (const block_case& c : block_cases()) {
        SCOPED_TRACE(c.name);
        video_decoder d{};
        decoder_parse_state s{};
        decoder_create(&d, &s);
        d.mpeg2_syntax = c.mpeg2;
        d.quantiser_scale = c.quantiser_scale;
        d.picture_coding_type = c.intra ? 1 : 2;
        // All four matrices get the same flat weight, so the expected value does not depend on
        // which matrix the reader picks or on the order of its entries.
        for (int i = 0; i < 64; ++i)
            d.intra_matrix[i] = d.non_intra_matrix[i] = d.chroma_intra_matrix[i] = d.chroma_non_intra_matrix[i] =
                c.weight;
        bit_string bits;
        // A size of 0 means no differential bits follow, so the DC comes from the predictor alone:
        // 128 in the MPEG-2 case gives 128 * 8 = 1024.
        if (c.intra) bits.put(dct_dc_size_luminance_vlc[0]);  // differential 0
        for (const auto& [v, n] : c.bits) bits.put(v, n);
        // The refill takes nothing when too few bytes remain, so zero bytes are added to keep
        // these very short strings from exhausting the reader before the block ends.
        bits.bytes.resize(bits.bytes.size() + 16, 0);
        bits_init(&d.bit_reader, bits.bytes.data(), int32_t(bits.bytes.size()));
        bits_reload(&d.bit_reader);
        // The reader is put back to the first byte with an empty cache, and the skip of zero bits
        // then fills it through the ordinary refill.
        d.bit_reader.cache = 0;
        d.bit_reader.cached_bits = 0;
        d.bit_reader.next = bits.bytes.data();
        bits_skip(&d.bit_reader, 0);
        alignas(16) int16_t block[64] = {};
        int32_t dc_pred[3] = {c.dc_predictor, 0, 0};
        if (c.intra && c.mpeg2) read_intra_block_mpeg2(&d, 0, dc_pred, block);
        if (c.intra && !c.mpeg2) read_intra_block_mpeg1(&d, 0, dc_pred, block);
        if (!c.intra && c.mpeg2) read_inter_block_mpeg2(&d, 0, block);
        if (!c.intra && !c.mpeg2) read_inter_block_mpeg1(&d, 0, block);
        EXPECT_EQ(d.parse_error != 0, c.parse_error);
        // Once a block is rejected only the error flag matters; its coefficients have no expected
        // value.
        if (c.parse_error) continue;
        EXPECT_EQ(block[c.position], c.expected);
        if (c.expected_63 != -32768) {
            EXPECT_EQ(block[63], c.expected_63);
        }
    }
}

TEST(DecoderVectors, WrapScaleAndDualPrime)
{
    int32_t p = 15;
    // With an r_size of 0 vectors range from -16 to 15, so 15 + 1 wraps to -16 and the next case
    // wraps the other way.
    decode_mv_component(&p, 0, 1, 0, 0);
    EXPECT_EQ(p, -16);
    p = -16;
    decode_mv_component(&p, 0, -1, 0, 0);
    EXPECT_EQ(p, 15);
    p = 0;
    // An r_size of 2 scales by 4: (2 - 1) * 4 + 3 + 1 = 8, where 3 is the residual.
    decode_mv_component(&p, 2, 2, 3, 0);
    EXPECT_EQ(p, 8);
    p = 6;  // MPEG-1 full pel: 3 pels, stored doubled
    decode_mv_component(&p, 0, 1, 0, 1);
    EXPECT_EQ(p, 8);

    video_decoder d{};
    d.picture_structure = PICTURE_FRAME;
    d.top_field_first = 1;
    int32_t dmv[2][2];
    const int32_t dmvector[2] = {0, 0};
    // For the vector (3, -3) the near field uses half of it: (3 + 1) >> 1 = 2, and -3 >> 1 = -2,
    // less 1 for the parity offset, gives -3. The far field uses three halves: (9 + 1) >> 1 = 5,
    // and -9 >> 1 = -5, plus 1, gives -4. The shifts round downwards, so a plain division would
    // give other values for the negative components.
    derive_dual_prime(&d, dmv, dmvector, 3, -3);
    EXPECT_EQ(dmv[0][0], 2);
    EXPECT_EQ(dmv[0][1], -3);
    EXPECT_EQ(dmv[1][0], 5);
    EXPECT_EQ(dmv[1][1], -4);
}

// ---------------------------------------------------------------------------
// Picture-level rules, with the pictures of real streams

struct session {
    video_decoder d{};
    decoder_parse_state s{};
    dec_test::stream_sequence q;
    // Owns the planes the decoder writes to and later predicts from, so stores are kept until the
    // session ends.
    std::vector<dec_test::picture_store> stores;

    explicit session(const std::vector<uint8_t>& stream) : q(dec_test::read_sequence(stream))
    {
        decoder_destroy(&d, &s);
        // The values point into q's matrices, which the initialiser list has already filled from
        // the stream's headers.
        const decoder_sequence_values v{idct_c, q.mpeg2, q.width, q.height, q.progressive_sequence, q.chroma_format, 0,
                                        q.intra_matrix, q.non_intra_matrix};
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // open is only recorded here.
        EXPECT_EQ(decoder_open(&d, &s, &v), 0);
        // new_store hands out references into this vector, and growing past the reserved capacity
        // would leave them dangling. A session may therefore create at most 64 stores.
        stores.reserve(64);
    }
    ~session() { decoder_destroy(&d, &s); }
    // The plane sizes come from the opened decoder, so they cover whole macroblocks including
    // padding. A nonzero fill lets a caller see whether anything was written.
    dec_test::picture_store& new_store(uint8_t fill = 0)
    {
        dec_test::picture_store st;
        const size_t luma = size_t(d.luma_width) * d.luma_height, chroma = size_t(d.chroma_width) * d.chroma_height;
        st.memory.assign(luma + 2 * chroma, fill);
        st.planes[0] = st.memory.data();
        st.planes[1] = st.planes[0] + luma;
        st.planes[2] = st.planes[1] + chroma;
        // Moving keeps the heap buffer, so the plane pointers set above stay valid; copying the
        // store would leave them pointing into the old one.
        stores.push_back(std::move(st));
        return stores.back();
    }
    // A new store holding what `from` holds, planes at the same offsets.
    dec_test::picture_store& copy_of(const dec_test::picture_store& from)
    {
        dec_test::picture_store& to = new_store();
        to.memory = from.memory;
        // The pointers are worked out again after the assignment, since they must refer to the new
        // buffer. The source may belong to another session if its picture layout is the same.
        for (int c = 0; c < 3; ++c) to.planes[c] = to.memory.data() + (from.planes[c] - from.planes[0]);
        return to;
    }
    // Decodes bytes as one picture of the given type; the result.
    int32_t decode(const uint8_t* bytes, size_t size, uint32_t flags, dec_test::picture_store& st, bool filler = true)
    {
        std::vector<uint8_t> data(bytes, bytes + size);
        if (filler) data.resize(data.size() + 1024, 0);
        // The order matters: planes are set first, then the picture is started, decoded and ended.
        // The low three bits of the flags are the picture type, and the null pointers leave the
        // decoder with the references it keeps itself.
        decoder_set_picture_planes(&d, flags & 7, st.planes, nullptr, nullptr);
        decoder_start_picture(&d, &s, flags);
        const uint8_t* p = data.data();
        uint32_t n = uint32_t(data.size());
        // The last argument tells the decoder how many of the n bytes are filler rather than
        // picture data.
        const int32_t r = decode_picture(&d, &s, &p, &n, filler ? 1024 : 0);
        decoder_end_picture(&d, flags & 7);
        return r;
    }
    int32_t decode(const std::vector<uint8_t>& stream, const dec_test::coded_picture& p, dec_test::picture_store& st)
    {
        return decode(stream.data() + p.offset, p.size, p.flags, st);
    }
    // A picture counts as whole only if both status bits are set and no error message is left.
    // Tests check this beside the return value.
    bool whole() const
    {
        return (s.status & DEC_STORE_ALL_DECODED) && (s.status & DEC_STORE_COMPLETE) && !d.error_message;
    }
};

// The file is read before the temporary directory goes out of scope. An empty vector means ffmpeg
// failed, so callers assert on it.
std::vector<uint8_t> ffmpeg_stream(const std::string& size, const std::string& options)
{
    oracle::temp_dir dir;
    const std::string out = dir.path + "/s.m2v";
    if (oracle::run("ffmpeg -y -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=size=" + size +
                    ":rate=25 -frames:v 13 " + options + " -f mpeg2video '" + out + "' 2>/dev/null") != 0)
        return {};
    return oracle::read_file(out);
}

// A field pair that cannot be decoded (a P frame without its reference),
// then an I frame: the I frame is decoded whole, as it is on its own. The
// pair's second field must not be left pending into the next call.
TEST(DecoderPictures, EachCallStartsAfresh)
{
    const std::vector<uint8_t> stream = dec_test::field_picture_stream(1);
    const std::vector<dec_test::coded_picture> pictures = dec_test::split_pictures(stream);
    ASSERT_EQ(pictures.size(), 3u);

    session alone(stream);
    dec_test::picture_store& reference = alone.new_store();
    EXPECT_EQ(alone.decode(stream, pictures[0], reference), DECODE_PICTURE_COMPLETE);

    session s(stream);
    dec_test::picture_store& lost = s.new_store();
    // The return value is left unchecked on purpose of the sequence: what counts is that the
    // picture is not whole and that the next call is unaffected.
    s.decode(stream, pictures[1], lost);  // P pair, nothing to predict from
    EXPECT_FALSE(s.whole());
    dec_test::picture_store& after = s.new_store();
    EXPECT_EQ(s.decode(stream, pictures[0], after), DECODE_PICTURE_COMPLETE);
    EXPECT_TRUE(s.whole());
    EXPECT_TRUE(after.memory == reference.memory);

    // A picture whose data ends in a start code prefix, without filler,
    // leaves nothing behind for the next picture either.
    session t(stream);
    // The picture is copied so that the prefix can be appended, and it is decoded with filler off,
    // so the data ends in the middle of a start code.
    std::vector<uint8_t> cut(stream.begin() + long(pictures[0].offset),
                             stream.begin() + long(pictures[0].offset + pictures[0].size));
    const uint8_t prefix[] = {0, 0, 1};
    cut.insert(cut.end(), prefix, prefix + 3);
    dec_test::picture_store& first = t.new_store();
    t.decode(cut.data(), cut.size(), pictures[0].flags, first, false);
    dec_test::picture_store& second = t.new_store();
    EXPECT_EQ(t.decode(stream, pictures[0], second), DECODE_PICTURE_COMPLETE);
    EXPECT_TRUE(t.whole());
    EXPECT_TRUE(second.memory == reference.memory);
}

// A stream joined at a closed GOP: its leading B pictures have no forward
// reference, and are decoded because the pipeline hands on closed_gop.
TEST(DecoderPictures, LeadingBPicturesOfAClosedGopAreDecoded)
{
    if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg missing";
    // The library's own closed GOPs lead with B pictures predicted backward.
    streams::encode_job job;
    job.settings = streams::generic_settings(true, 176, 144);
    job.settings.i_frame_distance = 6;
    job.settings.p_frame_distance = 3;
    job.settings.closed_gop_period = 1;
    job.pictures = 14;
    job.picture = [](int n) { return streams::moving_picture({176, 144}, n); };
    const streams::encode_result encoded = streams::encode(job);
    ASSERT_TRUE(encoded.ok) << encoded.failure;
    const streams::parsed_stream parsed = streams::parse_stream(encoded.stream);
    ASSERT_GE(parsed.gops.size(), 2u);
    ASSERT_TRUE(parsed.gops[1].closed);
    // Starting at the second GOP removes the pictures its leading B pictures would otherwise have
    // as forward reference.
    const std::vector<uint8_t> joined = streams::stream_from_gop(encoded.stream, parsed, 1);
    const std::vector<dec_test::coded_picture> pictures = dec_test::split_pictures(joined);
    ASSERT_GE(pictures.size(), 3u);
    ASSERT_EQ(pictures[0].type, 1u);
    ASSERT_TRUE(pictures[0].flags & PREENCODED_CLOSED_GOP);
    ASSERT_EQ(pictures[1].type, 3u) << "the GOP starts with leading B pictures";

    for (bool with_flags : {true, false}) {
        SCOPED_TRACE(with_flags ? "closed_gop handed on" : "no GOP flags");
        session s(joined);
        s.decode(joined, pictures[0], s.new_store());
        dec_test::coded_picture b = pictures[1];
        if (!with_flags) {
            dec_test::coded_picture i = pictures[0];
            i.flags &= 7;
            session t(joined);
            t.decode(joined, i, t.new_store());
            EXPECT_EQ(t.decode(joined, b, t.new_store()), DECODE_MORE_DATA);
            EXPECT_FALSE(t.whole()) << std::hex << t.s.status;
            continue;
        }
        EXPECT_EQ(s.decode(joined, b, s.new_store()), DECODE_PICTURE_COMPLETE);
        EXPECT_TRUE(s.whole());
    }
    // And they are the pictures ffmpeg shows for the joined stream.
    const dec_test::decode_run run = dec_test::decode_stream(joined);
    const oracle::decoded_video ff = oracle::ffmpeg_decode(joined, run.width, run.height, 1);
    ASSERT_TRUE(ff.ok) << ff.log;
    ASSERT_EQ(run.frames.size(), ff.frames.size());
    for (size_t i = 0; i < run.frames.size(); ++i)
        EXPECT_LE(oracle::max_difference(run.frames[i].data(), ff.frames[i].data(), run.frames[i].size()), 4)
            << "display picture " << i;
}

// Header values that would shift, index or size out of range are refused
// with a message; the picture is not decoded and nothing is written.
TEST(DecoderPictures, RefusesHeaderValuesOutOfRange)
{
    if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg missing";
    // The message is compared word for word, so a change to the decoder's text has to be repeated
    // here.
    struct header_case {
        const char* name;
        const char* size;
        const char* options;
        const char* message;
    };
    const header_case cases[] = {
        {"forward_f_code 0 (MPEG-1)", "64x48", "-c:v mpeg1video -g 6 -bf 0 -q:v 4", "picture header: forward_f_code 0"},
        {"f_code 0 (MPEG-2)", "64x48", "-c:v mpeg2video -g 6 -bf 0 -q:v 4", "picture coding extension: f_code out of range"},
        {"chroma_format changed inside the picture", "64x48", "-c:v mpeg2video -g 6 -bf 0 -q:v 4",
         "sequence extension: chroma_format or progressive_sequence differs from the sequence's"},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream = ffmpeg_stream(c.size, c.options);
        ASSERT_FALSE(stream.empty());
        const std::vector<dec_test::coded_picture> pictures = dec_test::split_pictures(stream);
        ASSERT_GE(pictures.size(), 2u);
        // With no B pictures in the stream the second coded picture is a P picture, so the forward
        // f_code being damaged is one it actually uses.
        const dec_test::coded_picture p = pictures[1];
        ASSERT_EQ(p.type, 2u);
        std::vector<uint8_t> data(stream.begin() + long(p.offset), stream.begin() + long(p.offset + p.size));
        size_t coding_extension = 0;
        // Finds the picture coding extension by its start code 0xB5 and the identifier 8 in the
        // next four bits. Zero means not found, which works because the search begins behind the
        // picture's own start code.
        for (size_t i = 4; i + 5 < data.size() && !coding_extension; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB5 && (data[i + 4] >> 4) == 8)
                coding_extension = i;
        // The edit is chosen by text in the case name. MPEG-1 has to be tested first, because its
        // name also contains "f_code 0" and would otherwise take the MPEG-2 branch.
        if (std::string(c.name).find("MPEG-1") != std::string::npos) {
            // forward_f_code: the 3 bits after temporal_reference, type,
            // vbv_delay and full_pel_forward_vector (bits 30 to 32 after the start code).
            data[7] &= 0xFC;
            data[8] &= 0x7F;
        } else if (std::string(c.name).find("f_code 0") != std::string::npos) {
            ASSERT_GT(coding_extension, 0u);
            data[coding_extension + 4] &= 0xF0;  // f_code[0][0] = 0
        } else {
            ASSERT_GT(coding_extension, 0u);
            // A sequence extension saying 4:2:2, right after the picture coding extension.
            const uint8_t extension[] = {0, 0, 1, 0xB5, 0x14, 0x84, 0x00, 0x01, 0x00, 0x00};
            // Walks to the start code that follows, so the inserted extension falls between two
            // units and does not split the existing one.
            size_t next = coding_extension + 4;
            while (next + 3 < data.size() && !(data[next] == 0 && data[next + 1] == 0 && data[next + 2] == 1)) ++next;
            data.insert(data.begin() + long(next), extension, extension + sizeof extension);
        }
        session s(stream);
        s.decode(stream, pictures[0], s.new_store());
        dec_test::picture_store& target = s.new_store(0x33);
        s.decode(data.data(), data.size(), 2, target);
        // This must stop the test on null, as the text comparison after it expects a message.
        ASSERT_NE(s.d.error_message, nullptr) << std::hex << s.s.status << " " << s.d.older_ref_store.state;
        EXPECT_STREQ(s.d.error_message, c.message);
        EXPECT_FALSE(s.whole());
        if (std::string(c.name).find("chroma") == std::string::npos) {
            EXPECT_TRUE(std::all_of(target.memory.begin(), target.memory.end(), [](uint8_t v) { return v == 0x33; }))
                << "a refused picture writes nothing";
        }
        // The sequence values fixed when the decoder was opened must survive the damaged picture,
        // above all the inserted 4:2:2 extension.
        EXPECT_EQ(s.d.chroma_format, 1u);
        EXPECT_EQ(s.d.luma_height, 48);
    }
}

// A P picture that is not decoded (pass-through without decoding) still
// becomes the reference of the pictures after it: the next P picture
// predicts from it, not from the picture before it.
TEST(DecoderPictures, APictureNotDecodedKeepsItsReferenceRole)
{
    if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg missing";
    const std::vector<uint8_t> stream = ffmpeg_stream("176x144", "-c:v mpeg2video -g 12 -bf 0 -q:v 4");
    ASSERT_FALSE(stream.empty());
    const std::vector<dec_test::coded_picture> pictures = dec_test::split_pictures(stream);
    ASSERT_GE(pictures.size(), 3u);
    ASSERT_EQ(pictures[1].type, 2u);
    ASSERT_EQ(pictures[2].type, 2u);

    // Decodes all three pictures normally to obtain the content for the skipped slot and the
    // expected result of the third picture.
    session full(stream);
    std::vector<dec_test::picture_store*> decoded;
    for (int i = 0; i < 3; ++i) {
        decoded.push_back(&full.new_store());
        ASSERT_EQ(full.decode(stream, pictures[size_t(i)], *decoded.back()), DECODE_PICTURE_COMPLETE);
    }

    session s(stream);
    s.decode(stream, pictures[0], s.new_store());
    // The host's slot for the skipped picture holds that picture already.
    dec_test::picture_store& skipped = s.copy_of(*decoded[1]);
    // A skipped picture gets the same set and end calls as a decoded one, with
    // decoder_skip_picture between them. Its planes must already hold the finished picture, since
    // the next P picture predicts from them.
    decoder_set_picture_planes(&s.d, 2, skipped.planes, nullptr, nullptr);
    decoder_skip_picture(&s.d, &s.s, 2);
    decoder_end_picture(&s.d, 2);
    dec_test::picture_store& next = s.new_store();
    EXPECT_EQ(s.decode(stream, pictures[2], next), DECODE_PICTURE_COMPLETE);
    EXPECT_TRUE(next.memory == decoded[2]->memory);
}

// References handed in by the pipeline (the pictures a decoder of the
// output stream holds) are the ones predicted from: copies of the decoder's
// own references give the same pictures, in either role.
TEST(DecoderPictures, PredictsFromTheReferencesHandedIn)
{
    if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg missing";
    const std::vector<uint8_t> stream = ffmpeg_stream("176x144", "-c:v mpeg2video -g 12 -bf 2 -q:v 4");
    ASSERT_FALSE(stream.empty());
    const std::vector<dec_test::coded_picture> pictures = dec_test::split_pictures(stream);
    ASSERT_GE(pictures.size(), 3u);
    ASSERT_EQ(pictures[1].type, 2u);
    ASSERT_EQ(pictures[2].type, 3u);

    // Coding order here is I, P, B, so the first two stores are the forward and backward
    // references of the third.
    session own(stream);
    std::vector<dec_test::picture_store*> decoded;
    for (int i = 0; i < 3; ++i) {
        decoded.push_back(&own.new_store());
        ASSERT_EQ(own.decode(stream, pictures[size_t(i)], *decoded.back()), DECODE_PICTURE_COMPLETE);
    }

    // A fresh decoder that never saw the I and P pictures.
    session given(stream);
    // The copies lie in other memory than the originals, and this decoder has decoded neither
    // picture, so a matching result can only come from the planes passed in.
    dec_test::picture_store& i_copy = given.copy_of(*decoded[0]);
    dec_test::picture_store& p_copy = given.copy_of(*decoded[1]);
    // Follows the same call order as session::decode, but passes explicit forward and backward
    // planes instead of null. A P picture needs only the forward set.
    auto run = [&given](const std::vector<uint8_t>& s, const dec_test::coded_picture& p, uint8_t* const fwd[3],
                        uint8_t* const bwd[3]) -> dec_test::picture_store& {
        dec_test::picture_store& target = given.new_store();
        std::vector<uint8_t> data(s.begin() + long(p.offset), s.begin() + long(p.offset + p.size));
        data.resize(data.size() + 1024, 0);
        decoder_set_picture_planes(&given.d, p.type, target.planes, fwd, bwd);
        decoder_start_picture(&given.d, &given.s, p.flags);
        const uint8_t* at = data.data();
        uint32_t n = uint32_t(data.size());
        EXPECT_EQ(decode_picture(&given.d, &given.s, &at, &n, 1024), DECODE_PICTURE_COMPLETE);
        decoder_end_picture(&given.d, p.type);
        return target;
    };
    EXPECT_TRUE(run(stream, pictures[1], i_copy.planes, nullptr).memory == decoded[1]->memory) << "P from the I copy";
    EXPECT_TRUE(run(stream, pictures[2], i_copy.planes, p_copy.planes).memory == decoded[2]->memory)
        << "B between the copies";
    // With the two references exchanged the result must differ; otherwise the matches above would
    // not show that each set was used in its own direction.
    EXPECT_FALSE(run(stream, pictures[2], p_copy.planes, i_copy.planes).memory == decoded[2]->memory)
        << "the roles matter";
}

}  // namespace
