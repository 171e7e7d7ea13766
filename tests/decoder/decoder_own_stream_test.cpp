// The library's own streams decoded by the pre-encoded picture decoder give
// back the encoder's reconstruction exactly: the decoder uses the encoder's
// inverse DCT and predictors.
#include <gtest/gtest.h>

#include "decoder/decoder_driver.h"
#include "kernels/idct.h"
#include "streams/stream_support.h"

namespace {

// Encodes a short moving scene with the library's own encoder, decodes the stream through the
// driver and requires every displayed frame to equal the encoder's reconstruction byte for byte.
// Each table row picks the syntax, size, scan type and cpu mode; the test turns it into an encode
// job that keeps its pictures, then gives the decoder the inverse DCT belonging to the same cpu
// mode. Exact equality depends on that pairing, because two inverse DCTs may round differently, so
// a new cpu mode needs its matching function chosen here as well.
struct own_case {
    const char* name;
    bool mpeg2;
    int width, height;
    int progressive;  // progressive_sequence and progressive_frame (MPEG-2)
    int32_t cpu_mode;  // 0 portable, 5 SSE2
};

class DecoderOnOwnStreams : public ::testing::TestWithParam<own_case> {};

TEST_P(DecoderOnOwnStreams, ReproducesTheReconstruction)
{
    const own_case& c = GetParam();
    streams::encode_job job;
    job.settings = streams::generic_settings(c.mpeg2, c.width, c.height);
    if (c.mpeg2) {
        job.settings.progressive_sequence = c.progressive;
        job.settings.progressive_frame = c.progressive;
        // MPEG-2 requires frame prediction and frame DCT in a progressive frame, so every entry is
        // forced to 1; the interlaced row keeps the generic settings.
        if (c.progressive)
            for (int32_t& v : job.settings.frame_pred_dct_tab) v = 1;
    }
    job.settings.i_frame_distance = 9;
    job.settings.p_frame_distance = 3;
    job.pictures = 11;
    job.cpu_mode = c.cpu_mode;
    job.keep_pictures = true;
    streams::moving_scene scene;
    scene.width = c.width;
    scene.height = c.height;
    scene.interlaced = c.progressive == 0;
    job.picture = [scene](int n) { return streams::moving_picture(scene, n); };
    const streams::encode_result encoded = streams::encode(job);
    ASSERT_TRUE(encoded.ok) << encoded.failure;

    dec_test::decode_options options;
    options.idct = c.cpu_mode == 5 ? idct_sse2 : idct_c;
    const dec_test::decode_run run = dec_test::decode_stream(encoded.stream, options);
    ASSERT_TRUE(run.opened);
    // This has to stop the test on a mismatch, because the last loop indexes encoded.recon with
    // positions taken from run.frames.
    ASSERT_EQ(run.frames.size(), encoded.recon.size());
    for (size_t i = 0; i < run.results.size(); ++i) {
        EXPECT_EQ(run.results[i], DECODE_PICTURE_COMPLETE) << "picture " << i;
        EXPECT_TRUE(run.statuses[i] & DEC_STORE_ALL_DECODED) << "picture " << i;
        EXPECT_EQ(run.error_flags[i], 0u) << "picture " << i << " " << run.messages[i];
    }
    for (size_t i = 0; i < run.frames.size(); ++i)
        EXPECT_TRUE(run.frames[i] == encoded.recon[i]) << "display picture " << i << " differs from the reconstruction";
}

const own_case own_cases[] = {
    {"mpeg1", false, 352, 288, 1, 0},
    {"mpeg2_progressive", true, 352, 288, 1, 0},
    {"mpeg2_progressive_sse2", true, 352, 288, 1, 5},
    {"mpeg2_interlaced_frames_352x240", true, 352, 240, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Streams, DecoderOnOwnStreams, ::testing::ValuesIn(own_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
