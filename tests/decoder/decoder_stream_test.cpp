// The decoder on streams made by ffmpeg and mpeg2enc from lavfi sources,
// picture by picture against ffmpeg's and libmpeg2's decoded pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "decoder/decoder_driver.h"
#include "support/ffmpeg_oracle.h"

namespace {

struct stream_case {
    const char* name;
    const char* size;
    const char* source;   // lavfi source
    const char* encoder;  // ffmpeg output options, or "mpeg2enc ..." options
    bool use_mpeg2enc;
};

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

struct frame_difference {
    int max_intra = 0;
    int max_all = 0;
    double min_psnr = 99;
};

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

    const dec_test::decode_run run = dec_test::decode_stream(stream);
    ASSERT_TRUE(run.opened);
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
    EXPECT_GE(lm.frames.size() + 2, run.frames.size());

    const frame_difference to_ff = compare(run, ff), to_lm = compare(run, lm);
    std::printf("[ measured ] %-28s ffmpeg: intra max %d, all max %d, min PSNR %.1f dB; "
                "mpeg2dec: intra max %d, all max %d, min PSNR %.1f dB\n",
                c.name, to_ff.max_intra, to_ff.max_all, to_ff.min_psnr, to_lm.max_intra, to_lm.max_all,
                to_lm.min_psnr);
    EXPECT_LE(to_ff.max_intra, 1);
    EXPECT_LE(to_lm.max_intra, 1);
    EXPECT_LE(to_ff.max_all, 4);
    EXPECT_LE(to_lm.max_all, 4);
    EXPECT_GE(to_ff.min_psnr, 50.0);
    EXPECT_GE(to_lm.min_psnr, 50.0);
}

const stream_case stream_cases[] = {
    {"mpeg1", "352x288", "testsrc2", "-c:v mpeg1video -g 12 -bf 2 -q:v 4", false},
    {"mpeg2_progressive", "352x288", "testsrc2", "-c:v mpeg2video -g 12 -bf 2 -q:v 4", false},
    {"mpeg2_interlaced_352x240", "352x240", "testsrc2", "-c:v mpeg2video -g 12 -bf 2 -q:v 4 -flags +ildct+ilme -top 1",
     false},
    {"mpeg2_422", "352x288", "testsrc2", "-c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -q:v 4", false},
    {"mpeg2_vlc_altscan_nonlinear_dc10", "352x288", "testsrc2",
     "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -qmax 28 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1 -dc 10", false},
    {"mpeg2_skipped_macroblocks", "352x288", "testsrc", "-c:v mpeg2video -g 12 -bf 2 -q:v 6", false},
    {"mpeg2_custom_matrices", "352x288", "testsrc2",
     "-c:v mpeg2video -g 12 -bf 2 -q:v 4 -intra_matrix "
     "8,10,12,14,16,18,20,22,10,12,14,16,18,20,22,24,12,14,16,18,20,22,24,26,14,16,18,20,22,24,26,28,16,18,20,22,"
     "24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,34,36 -inter_matrix "
     "16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,25,26,20,21,22,23,"
     "24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,25,26,27,28,29,30",
     false},
    {"mpeg2enc_interlaced_dual_prime", "352x288", "testsrc2", "-f 3 -b 4000 -I 1 --dualprime-mpeg2 -R 0 -g 6 -G 12",
     true},
    {"mpeg2enc_mpeg1", "352x288", "testsrc2", "-f 0 -b 1150", true},
};

INSTANTIATE_TEST_SUITE_P(Streams, DecoderAgainstOracles, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
