// The decoder on streams made by ffmpeg and mpeg2enc from lavfi sources,
// picture by picture against ffmpeg's and libmpeg2's decoded pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "decoder/decoder_driver.h"
#include "decoder/field_picture_stream.h"
#include "support/ffmpeg_oracle.h"

namespace {

// Builds streams with ffmpeg or mpeg2enc, or takes a handwritten field-picture stream, decodes
// them through the driver and compares the frames with those of ffmpeg and libmpeg2. A census
// object hooked in as the macroblock callback records addresses and coding modes during the
// decode, so a test can show that all macroblocks were reported in order and that the stream
// really used the features it is meant to cover. Per-picture results follow coding order while
// frames follow display order, so the two must not be indexed against each other. The limits are
// small differences rather than equality, since the decoders need not share an inverse DCT.
struct stream_case {
    const char* name;
    const char* size;
    const char* source;   // lavfi source
    const char* encoder;  // ffmpeg output options, or "mpeg2enc ..." options
    bool use_mpeg2enc;
    const char* features;  // what the stream must be seen to use (macroblock census)
};

// What the callback saw: the addresses of every picture and the modes used.
struct mb_census {
    // The before_picture hook must append an entry before the first macroblock arrives, because
    // record writes to back(). Both fields of a frame share one entry.
    std::vector<std::vector<int32_t>> addresses;  // per picture
    int skipped = 0, dual_prime = 0, field_motion = 0, field_dct = 0, bidirectional = 0, quant = 0;
    // These two must stay at zero: the block pointer is expected to be null exactly when the
    // macroblock is skipped.
    int blocks_null_when_coded = 0, blocks_given_when_skipped = 0;

    // It is static to fit the plain function pointer of the callback, and the census arrives
    // through context. Skipped macroblocks return early, so the mode counters describe coded
    // macroblocks only.
    static void record(void* context, int32_t address, uint16_t, uint8_t skipped, uint8_t type, uint8_t motion,
                       uint8_t dct_type, uint16_t, uint16_t, const int32_t*, const int32_t*, const int32_t*,
                       const int16_t* blocks)
    {
        auto* c = static_cast<mb_census*>(context);
        c->addresses.back().push_back(address);
        if (skipped) {
            ++c->skipped;
            c->blocks_given_when_skipped += blocks != nullptr;
            return;
        }
        c->blocks_null_when_coded += blocks == nullptr;
        c->dual_prime += motion == 3;
        // The two bits of 0xC are the prediction directions. Testing for either keeps a macroblock
        // without motion prediction from counting as field motion; a type of 0x4 counts here but
        // not as bidirectional, which needs both bits.
        c->field_motion += motion == 1 && (type & 0xC);
        c->field_dct += dct_type == 1;
        c->bidirectional += (type & 0xC) == 0xC;
        c->quant += (type & 0x10) != 0;
    }
    // Decodes the stream, recording every macroblock the decoder reports.
    dec_test::decode_run decode(const std::vector<uint8_t>& stream)
    {
        // The options hold pointers to this object, so it must stay in place for the whole decode.
        // Counters are not reset, so a second call would add to the first.
        dec_test::decode_options options;
        options.callback = record;
        options.callback_context = this;
        options.before_picture = [this] { addresses.emplace_back(); };
        return dec_test::decode_stream(stream, options);
    }
    int count_of(const std::string& feature) const
    {
        if (feature == "skipped") return skipped;
        if (feature == "dual_prime") return dual_prime;
        if (feature == "field_motion") return field_motion;
        if (feature == "field_dct") return field_dct;
        if (feature == "bidirectional") return bidirectional;
        if (feature == "quant") return quant;
        // An unknown name gives -1, so a misspelt feature in the table fails the greater-than-zero
        // check instead of passing unnoticed.
        return -1;
    }
};

// An empty result stands for failure, whether the command returned nonzero or the file had no
// content. In the mpeg2enc branch ffmpeg only supplies raw 4:2:0 frames through a pipe, and a
// shell reports the status of the last command in it.
std::vector<uint8_t> make_stream(const stream_case& c, const oracle::temp_dir& dir)
{
    const std::string out = dir.path + "/stream.m2v";
    std::string command;
    const std::string input = std::string("ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i ") + c.source +
                              "=size=" + c.size + ":rate=25 -frames:v 13 ";
    if (c.use_mpeg2enc)
        command = input + "-pix_fmt yuv420p -f yuv4mpegpipe - 2>/dev/null | mpeg2enc -v 0 " + c.encoder + " -o '" +
                  out + "' >/dev/null 2>&1";
    else
        command = input + c.encoder + " -f mpeg2video '" + out + "' 2>/dev/null";
    if (oracle::run(command) != 0) return {};
    return oracle::read_file(out);
}

// The starting values mean no difference found, so they also remain when no frame was compared;
// frame counts have to be checked separately.
struct frame_difference {
    int max_intra = 0;
    int max_all = 0;
    double min_psnr = 99;
};

// Frames are paired by display position up to the shorter list, and surplus frames are ignored. A
// size mismatch is recorded as 255, far above the limit of 4, and the pair is skipped because
// comparing a.size() bytes could run past the end of b.
frame_difference compare(const dec_test::decode_run& run, const oracle::decoded_video& other)
{
    frame_difference f;
    const size_t n = std::min(run.frames.size(), other.frames.size());
    // Display order of the types: the driver outputs references one late.
    for (size_t i = 0; i < n; ++i) {
        const auto& a = run.frames[i];
        const auto& b = other.frames[i];
        if (a.size() != b.size()) {
            f.max_all = 255;
            continue;
        }
        const int m = oracle::max_difference(a.data(), b.data(), a.size());
        f.max_all = std::max(f.max_all, m);
        f.min_psnr = std::min(f.min_psnr, oracle::psnr(a.data(), b.data(), a.size()));
        // Only the first displayed picture feeds max_intra, as it has no earlier frame whose
        // rounding differences it could inherit.
        if (i == 0) f.max_intra = m;
    }
    return f;
}

class DecoderAgainstOracles : public ::testing::TestWithParam<stream_case> {};

TEST_P(DecoderAgainstOracles, PicturesMatchBothDecoders)
{
    if (!oracle::ffmpeg_available() || !oracle::mpeg2dec_available()) GTEST_SKIP() << "ffmpeg or mpeg2dec missing";
    const stream_case& c = GetParam();
    oracle::temp_dir dir;
    const std::vector<uint8_t> stream = make_stream(c, dir);
    ASSERT_FALSE(stream.empty()) << "the encoder made no stream";

    mb_census census;
    const dec_test::decode_run run = census.decode(stream);
    ASSERT_TRUE(run.opened);

    // Every macroblock of every picture is reported once, in order: all
    // 2 * ceil(v / 32) rows of an interlaced picture included.
    const int32_t mb_width = (run.width + 15) / 16;
    // Interlacing is recognised from the option text of either encoder, so a new interlaced case
    // must contain one of these two strings.
    const bool interlaced = std::string(c.encoder).find("ilme") != std::string::npos ||
                            std::string(c.encoder).find("-I 1") != std::string::npos;
    // For 240 lines this gives 2 * (271 / 32) = 16 rows when interlaced and 255 / 16 = 15
    // otherwise. With 22 macroblocks per row, the interlaced 352x240 case must report 352
    // addresses.
    const int32_t mb_height = interlaced ? 2 * ((run.height + 31) / 32) : (run.height + 15) / 16;
    for (size_t i = 0; i < census.addresses.size(); ++i) {
        const auto& a = census.addresses[i];
        ASSERT_EQ(int32_t(a.size()), mb_width * mb_height) << "picture " << i;
        for (int32_t k = 0; k < int32_t(a.size()); ++k) ASSERT_EQ(a[size_t(k)], k) << "picture " << i;
    }
    EXPECT_EQ(census.blocks_null_when_coded, 0);
    EXPECT_EQ(census.blocks_given_when_skipped, 0);
    // Takes one space-separated name per pass. "dual_prime field_dct" yields dual_prime, then
    // field_dct, where find returns npos and the rest becomes empty; an empty list skips the loop.
    for (std::string rest = c.features; !rest.empty();) {
        const size_t space = rest.find(' ');
        const std::string feature = rest.substr(0, space);
        rest = space == std::string::npos ? "" : rest.substr(space + 1);
        EXPECT_GT(census.count_of(feature), 0) << "the stream was expected to use " << feature;
    }
    for (size_t i = 0; i < run.results.size(); ++i) {
        EXPECT_EQ(run.results[i], DECODE_PICTURE_COMPLETE) << "picture " << i << " " << run.types[i];
        EXPECT_EQ(run.error_flags[i], 0u) << "picture " << i << " " << run.messages[i];
        EXPECT_TRUE(run.statuses[i] & DEC_STORE_COMPLETE) << "picture " << i;
    }

    const oracle::decoded_video ff = oracle::ffmpeg_decode(stream, run.width, run.height, run.chroma_format);
    ASSERT_TRUE(ff.ok) << ff.log;
    const oracle::decoded_video lm = oracle::mpeg2dec_decode_pictures(stream, run.width, run.height, run.chroma_format);
    ASSERT_TRUE(lm.ok) << lm.log;
    EXPECT_EQ(run.frames.size(), ff.frames.size());
    // The libmpeg2 output may lack up to two frames, so 13 decoded frames need at least 11 there.
    // The ffmpeg count must match exactly.
    EXPECT_GE(lm.frames.size() + 2, run.frames.size());

    const frame_difference to_ff = compare(run, ff), to_lm = compare(run, lm);
    std::printf("[ measured ] %-28s ffmpeg: intra max %d, all max %d, min PSNR %.1f dB; "
                "mpeg2dec: intra max %d, all max %d, min PSNR %.1f dB\n",
                c.name, to_ff.max_intra, to_ff.max_all, to_ff.min_psnr, to_lm.max_intra, to_lm.max_all,
                to_lm.min_psnr);
    // Inverse DCTs may round a sample differently by one, and prediction carries such differences
    // onward, hence 1 for the first picture and 4 over all of them.
    EXPECT_LE(to_ff.max_intra, 1);
    EXPECT_LE(to_lm.max_intra, 1);
    EXPECT_LE(to_ff.max_all, 4);
    EXPECT_LE(to_lm.max_all, 4);
    // A PSNR of 58 dB is a mean squared error of about 0.1, roughly one sample in ten off by one,
    // so widespread small errors fail even within the limit of 4.
    EXPECT_GE(to_ff.min_psnr, 58.0);
    EXPECT_GE(to_lm.min_psnr, 58.0);
}

const stream_case stream_cases[] = {
    {"mpeg1", "352x288", "testsrc2", "-c:v mpeg1video -g 12 -bf 2 -q:v 4", false, "bidirectional"},
    {"mpeg2_progressive", "352x288", "testsrc2", "-c:v mpeg2video -g 12 -bf 2 -q:v 4", false, "bidirectional"},
    {"mpeg2_interlaced_352x240", "352x240", "testsrc2", "-c:v mpeg2video -g 12 -bf 2 -q:v 4 -flags +ildct+ilme -top 1",
     false, "field_motion field_dct bidirectional"},
    {"mpeg2_422", "352x288", "testsrc2", "-c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -q:v 4", false, ""},
    {"mpeg2_vlc_altscan_nonlinear_dc10", "352x288", "testsrc2",
     "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -qmax 28 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1 -dc 10", false,
     ""},
    {"mpeg2_skipped_macroblocks", "352x288", "testsrc", "-c:v mpeg2video -g 12 -bf 2 -q:v 6", false, "skipped"},
    {"mpeg2_custom_matrices", "352x288", "testsrc2",
     "-c:v mpeg2video -g 12 -bf 2 -q:v 4 -intra_matrix "
     "8,10,12,14,16,18,20,22,10,12,14,16,18,20,22,24,12,14,16,18,20,22,24,26,14,16,18,20,22,24,26,28,16,18,20,22,"
     "24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,34,36 -inter_matrix "
     "16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,25,26,20,21,22,23,"
     "24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,25,26,27,28,29,30",
     false, ""},
    {"mpeg2enc_interlaced_dual_prime", "352x288", "testsrc2", "-f 3 -b 4000 -I 1 --dualprime-mpeg2 -R 0 -g 6 -G 12",
     true, "dual_prime field_dct"},
    {"mpeg2enc_mpeg1", "352x288", "testsrc2", "-f 0 -b 1150", true, "quant"},
};

// The case name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Streams, DecoderAgainstOracles, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Field pictures (no Debian encoder makes them): a stream written by the
// test, with field, 16x8 and dual-prime prediction from both parities, the
// second field of a P frame predicting from its first field, and skipped
// macroblocks in P and B fields.
class DecoderOnFieldPictures : public ::testing::TestWithParam<int> {};

// ffmpeg -xerror, but without -err_detect explode: ffmpeg 5.1 hands the first
// field's last slice the rest of the frame's packet (the second field too)
// and, with explode, reports those bits as an "end mismatch" in every
// field-picture stream.
oracle::decoded_video ffmpeg_decode_fields(const std::vector<uint8_t>& stream, int chroma_format)
{
    oracle::decoded_video result;
    result.width = result.height = 64;
    result.chroma_format = chroma_format;
    oracle::temp_dir dir;
    const std::string in = dir.path + "/in.m2v", out = dir.path + "/out.yuv", log = dir.path + "/log.txt";
    if (!oracle::write_file(in, stream)) return result;
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -xerror -f mpegvideo -i '" + in +
                                "' -fps_mode passthrough -f rawvideo -pix_fmt " +
                                (chroma_format == 2 ? "yuv422p" : "yuv420p") + " -y '" + out + "' 2>'" + log + "'";
    const int status = oracle::run(command);
    result.log = oracle::read_text(log);
    const std::vector<uint8_t> bytes = oracle::read_file(out);
    const size_t size = result.frame_bytes();
    // The size test keeps a zero frame size from looping forever, and a partial frame at the end
    // is dropped. A 64x64 frame takes 6144 bytes in 4:2:0 and 8192 in 4:2:2.
    for (size_t at = 0; size && at + size <= bytes.size(); at += size)
        result.frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
    // With the log level at error, any text in the log counts as a failure even if the exit status
    // is 0.
    result.ok = status == 0 && result.log.empty();
    return result;
}

TEST_P(DecoderOnFieldPictures, PicturesMatchBothDecoders)
{
    if (!oracle::ffmpeg_available() || !oracle::mpeg2dec_available()) GTEST_SKIP() << "ffmpeg or mpeg2dec missing";
    const int chroma_format = GetParam();
    const std::vector<uint8_t> stream = dec_test::field_picture_stream(chroma_format);
    mb_census census;
    const dec_test::decode_run run = census.decode(stream);
    ASSERT_TRUE(run.opened);
    ASSERT_EQ(run.results.size(), 3u);
    for (size_t i = 0; i < run.results.size(); ++i) {
        EXPECT_EQ(run.results[i], DECODE_PICTURE_COMPLETE) << "picture " << i;
        EXPECT_TRUE(run.statuses[i] & DEC_STORE_ALL_DECODED) << "picture " << i;
        EXPECT_EQ(run.error_flags[i], 0u) << "picture " << i << " " << run.messages[i];
        // Both fields: each field's 8 macroblocks, in order.
        ASSERT_EQ(census.addresses[i].size(), 16u) << "picture " << i;
        // Addresses restart in the second field: a 64x32 field has 4 by 2 macroblocks, so entries
        // 8 to 15 must again read 0 to 7.
        for (size_t k = 0; k < 16; ++k) EXPECT_EQ(census.addresses[i][k], int32_t(k % 8)) << "picture " << i;
    }
    EXPECT_GT(census.skipped, 0);
    EXPECT_GT(census.dual_prime, 0);

    const oracle::decoded_video ff = ffmpeg_decode_fields(stream, chroma_format);
    ASSERT_TRUE(ff.ok) << ff.log;
    const oracle::decoded_video lm = oracle::mpeg2dec_decode_pictures(stream, 64, 64, chroma_format);
    ASSERT_TRUE(lm.ok) << lm.log;
    ASSERT_EQ(ff.frames.size(), 3u);
    const frame_difference to_ff = compare(run, ff), to_lm = compare(run, lm);
    std::printf("[ measured ] field pictures 4:2:%d     ffmpeg: intra max %d, all max %d, min PSNR %.1f dB; "
                "mpeg2dec: intra max %d, all max %d, min PSNR %.1f dB\n",
                chroma_format == 2 ? 2 : 0, to_ff.max_intra, to_ff.max_all, to_ff.min_psnr, to_lm.max_intra,
                to_lm.max_all, to_lm.min_psnr);
    EXPECT_LE(to_ff.max_intra, 1);
    EXPECT_LE(to_lm.max_intra, 1);
    EXPECT_LE(to_ff.max_all, 4);
    EXPECT_LE(to_lm.max_all, 4);
}

// The parameters are chroma_format codes, 1 for 4:2:0 and 2 for 4:2:2.
INSTANTIATE_TEST_SUITE_P(ChromaFormats, DecoderOnFieldPictures, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? std::string("c420") : std::string("c422"); });

}  // namespace
