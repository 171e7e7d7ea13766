// Pre-encoded pictures through the public interface: streams of other
// encoders fed back picture by picture, passed through, spliced between
// pictures coded here and coded again; and hostile raw data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/video_encoder.h"
#include "pipeline/recon_copy.h"
#include "kolvane.h"
#include "motion/halfpel_pred.h"
#include "support/ffmpeg_oracle.h"
#include "support/test_host.h"
#include "vbv_checker.h"

namespace {

constexpr int W = 352;
constexpr int H = 288;
constexpr size_t FRAME_BYTES = size_t(W) * H * 3 / 2;

// One coded picture of a stream: the headers before it and the picture.
struct coded_picture {
    std::vector<uint8_t> data;
    size_t picture_start = 0;  // offset of its picture start code in data
    int type = 0;
    int temporal_reference = 0;
    int gop = -1;  // index of the GOP it belongs to
};

bool start_code_at(const std::vector<uint8_t>& s, size_t i)
{
    return i + 3 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1;
}

// Cuts a stream into its pictures in coding order; a sequence header or a
// GOP header goes with the picture after it, the sequence end code with none.
std::vector<coded_picture> split_pictures(const std::vector<uint8_t>& s)
{
    std::vector<coded_picture> pictures;
    size_t begin = 0, picture = 0;
    bool in_picture = false;
    int gops = -1;
    auto close = [&](size_t end) {
        coded_picture p;
        p.data.assign(s.begin() + long(begin), s.begin() + long(end));
        p.picture_start = picture - begin;
        p.temporal_reference = (s[picture + 4] << 2) | (s[picture + 5] >> 6);
        p.type = (s[picture + 5] >> 3) & 7;
        p.gop = gops;
        pictures.push_back(std::move(p));
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (!start_code_at(s, i)) continue;
        const uint8_t code = s[i + 3];
        const bool boundary = code == 0x00 || code == 0xB3 || code == 0xB8 || code == 0xB7;
        if (boundary && in_picture) {
            close(i);
            begin = i;
            in_picture = false;
        }
        if (code == 0xB8) ++gops;
        if (code == 0xB7) begin = i + 4;
        if (code == 0x00) {
            picture = i;
            in_picture = true;
        }
        i += 3;
    }
    if (in_picture) close(s.size());
    return pictures;
}

// Coding-order indices in display order.
std::vector<size_t> display_order(const std::vector<coded_picture>& pictures)
{
    std::vector<size_t> order(pictures.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const coded_picture &x = pictures[a], &y = pictures[b];
        return x.gop != y.gop ? x.gop < y.gop : x.temporal_reference < y.temporal_reference;
    });
    return order;
}

// The coded picture after its first 61 bits (temporal_reference, type and
// vbv_delay), without the stuffing that ends it.
std::vector<uint8_t> picture_body(const coded_picture& p)
{
    std::vector<uint8_t> body(p.data.begin() + long(p.picture_start) + 7, p.data.end());
    body[0] &= 7;
    while (!body.empty() && body.back() == 0) body.pop_back();
    return body;
}

std::vector<uint8_t> ffmpeg_stream(const std::string& codec_arguments, int frames, int w = W, int h = H,
                                   const std::string& rate = "25")
{
    oracle::temp_dir dir;
    const std::string path = dir.path + "/source.m2v";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) +
                                "x" + std::to_string(h) + ":rate=" + rate + " -frames:v " + std::to_string(frames) + " " +
                                codec_arguments + " -f mpeg2video " + path;
    if (oracle::run(command) != 0) return {};
    return oracle::read_file(path);
}

mpeg_v_settings settings_for(bool mpeg2, uint32_t rate, int w = W, int h = H)
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, mpeg2 ? MPEG_TYPE_MPEG2 : MPEG_TYPE_MPEG1, 1);
    s.horizontal_size = w;
    s.vertical_size = h;
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = 0;
    s.bit_rate = rate;
    s.max_bit_rate = rate;
    s.i_frame_distance = 12;
    s.p_frame_distance = 3;
    return s;
}

// One put: a pre-encoded picture, a host picture, or both.
struct put_request {
    const std::vector<uint8_t>* raw = nullptr;
    const uint8_t* buffer = nullptr;
    uint32_t raw_flags = 0;
};

struct encoding {
    std::vector<uint8_t> stream;
    std::vector<int> status;
    std::vector<std::unique_ptr<recon_copy>> recon;  // in put order
    std::vector<std::string> errors, warnings;
    // The half-pel predictors the encoder holds after its last put, and the
    // ones its processor mode selects.
    const halfpel_pred_fn* predictors = nullptr;
    const halfpel_pred_fn* selected = nullptr;
};

encoding encode(mpeg_v_settings s, uint32_t init_options, const std::vector<put_request>& puts, bool with_recon)
{
    encoding run;
    test_host::messages().clear();
    test_host::memory_output out;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
    EXPECT_NE(e, nullptr) << (test_host::messages().errors.empty() ? "" : test_host::messages().errors.back());
    if (!e) return run;
    EXPECT_EQ(vantorVideoInit(e, &out.stream, init_options, nullptr), 0);
    const int w = s.horizontal_size, h = s.vertical_size;
    for (const put_request& put : puts) {
        raw_picture raw{};
        void* pointers[2] = {};
        int n = 0;
        uint32_t flags = 0;
        if (with_recon) {
            run.recon.push_back(std::make_unique<recon_copy>(w, h));
            pointers[n++] = &run.recon.back()->picture;
            flags |= PUT_FRAME_RECON_COPY;
        }
        if (put.raw) {
            raw.flags = put.raw_flags;
            raw.data = put.raw->data();
            raw.size = uint32_t(put.raw->size());
            pointers[n++] = &raw;
            flags |= PUT_FRAME_RAW_PICTURE;
        }
        run.status.push_back(vantorVideoPutFrame(e, put.buffer, w, uint32_t(w), uint32_t(h), FOURCC_I420, flags,
                                                 n ? pointers : nullptr));
    }
    run.predictors = e->motion.halfpel_preds;
    run.selected = halfpel_pred_select(e->cpu_flags);
    vantorVideoDone(e, 0);
    vantorVideoFree(e);
    run.stream = out.bytes;
    test_host::captured_messages& m = test_host::messages();
    std::lock_guard<std::mutex> guard(m.lock);
    run.errors = m.errors;
    run.warnings = m.warnings;
    return run;
}

// The pictures of a stream, in display order, as puts of pre-encoded pictures.
std::vector<put_request> raw_puts(const std::vector<coded_picture>& pictures, uint32_t raw_flags)
{
    std::vector<put_request> puts;
    for (size_t i : display_order(pictures)) puts.push_back({&pictures[i].data, nullptr, raw_flags});
    return puts;
}

// Frames first..first+count-1 of the test source, planar I420.
std::vector<std::vector<uint8_t>> source_frames(int first, int count, int w = W, int h = H)
{
    oracle::temp_dir dir;
    const std::string path = dir.path + "/frames.yuv";
    const size_t frame_bytes = size_t(w) * h * 3 / 2;
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) +
                                "x" + std::to_string(h) + ":rate=25 -vf trim=start_frame=" + std::to_string(first) +
                                ":end_frame=" + std::to_string(first + count) +
                                " -pix_fmt yuv420p -f rawvideo " + path;
    std::vector<std::vector<uint8_t>> frames;
    if (oracle::run(command) != 0) return frames;
    const std::vector<uint8_t> bytes = oracle::read_file(path);
    for (size_t k = 0; k + frame_bytes <= bytes.size(); k += frame_bytes)
        frames.emplace_back(bytes.begin() + long(k), bytes.begin() + long(k + frame_bytes));
    return frames;
}

// Frames first..first+count-1 of the test source, coded by ffmpeg.
std::vector<uint8_t> ffmpeg_stretch(const std::string& codec_arguments, int first, int count, int w, int h)
{
    return ffmpeg_stream("-vf trim=start_frame=" + std::to_string(first) + ":end_frame=" +
                             std::to_string(first + count) + ",setpts=PTS-STARTPTS " + codec_arguments,
                         first + count, w, h);
}

// Pictures of out (coding order) whose coded data is one of source's.
size_t passed_through(const std::vector<coded_picture>& out, const std::vector<coded_picture>& source)
{
    size_t n = 0;
    for (const coded_picture& p : out) {
        const std::vector<uint8_t> body = picture_body(p);
        for (const coded_picture& q : source)
            if (picture_body(q) == body) {
                ++n;
                break;
            }
    }
    return n;
}

// The start code 00 00 01 code at i of a picture's data, and what follows it.
size_t count_start_codes(const std::vector<uint8_t>& data, uint8_t code, uint8_t next0, uint8_t next1)
{
    size_t n = 0;
    for (size_t i = 0; i + 5 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code && data[i + 4] == next0 &&
            data[i + 5] == next1)
            ++n;
    return n;
}

// top_field_first and repeat_first_field of a picture's coding extension.
std::pair<int, int> field_flags(const coded_picture& p)
{
    for (size_t i = p.picture_start + 4; i + 7 < p.data.size(); ++i)
        if (p.data[i] == 0 && p.data[i + 1] == 0 && p.data[i + 2] == 1 && p.data[i + 3] == 0xB5 &&
            (p.data[i + 4] >> 4) == 8)
            return {p.data[i + 7] >> 7, (p.data[i + 7] >> 1) & 1};
    return {-1, -1};
}

// Flips top_field_first in a picture's coding extension.
void flip_top_field_first(coded_picture& p)
{
    for (size_t i = p.picture_start + 4; i + 7 < p.data.size(); ++i)
        if (p.data[i] == 0 && p.data[i + 1] == 0 && p.data[i + 2] == 1 && p.data[i + 3] == 0xB5 &&
            (p.data[i + 4] >> 4) == 8) {
            p.data[i + 7] ^= 0x80;
            return;
        }
}

void expect_vbv_clean(const std::vector<uint8_t>& stream)
{
    vbv_check::stream_info info;
    std::string error;
    ASSERT_TRUE(vbv_check::parse_stream(stream, info, error)) << error;
    const vbv_check::report report = vbv_check::check_buffer(info);
    EXPECT_TRUE(report.ok()) << vbv_check::summary(info, report);
}

class PreEncoded : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        if (!oracle::ffmpeg_available() || !oracle::mpeg2dec_available())
            GTEST_SKIP() << "ffmpeg or mpeg2dec is not installed";
        allocations = test_host::live_allocations();
    }
    void TearDown() override { EXPECT_EQ(test_host::live_allocations(), allocations); }
    int64_t allocations = 0;
};

// A stream re-fed picture by picture in pass-through-only mode comes out with
// the same coded pictures: only temporal_reference and vbv_delay are the
// encoder's, and here they agree with the source's temporal_reference too.
TEST_F(PreEncoded, PassThroughOnlyKeepsEveryCodedPicture)
{
    struct source_case {
        const char* name;
        bool mpeg2;
        const char* arguments;
    };
    const source_case cases[] = {
        {"MPEG-2, open GOPs", true, "-c:v mpeg2video -g 12 -bf 2 -b:v 1500k -maxrate 1500k -bufsize 1835008"},
        {"MPEG-2 interlaced, closed GOPs", true,
         "-c:v mpeg2video -g 9 -bf 2 -flags +cgop+ildct+ilme -sc_threshold 1000000000 -top 1 -b:v 2000k -maxrate 2000k -bufsize 1835008"},
        {"MPEG-1", false, "-c:v mpeg1video -g 12 -bf 2 -b:v 1000k -maxrate 1000k -bufsize 327680"},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> source = ffmpeg_stream(c.arguments, 26);
        const std::vector<coded_picture> pictures = split_pictures(source);
        ASSERT_EQ(pictures.size(), 26u);
        mpeg_v_settings s = settings_for(c.mpeg2, 4000000);
        if (std::string(c.name).find("interlaced") != std::string::npos) {
            s.progressive_sequence = 0;
            s.progressive_frame = 0;
            s.topfirst = 1;
        }
        const encoding run = encode(s, INIT_OPTION_PASS_THROUGH_ONLY, raw_puts(pictures, 0), true);
        for (size_t i = 0; i < run.status.size(); ++i) EXPECT_EQ(run.status[i], 0) << "put " << i;
        // Not decoded: no reconstruction to hand back.
        for (size_t i = 0; i < run.recon.size(); ++i)
            EXPECT_EQ(run.recon[i]->picture.flags, uint32_t(HOST_PICTURE_HANDED_BACK)) << i;

        const std::vector<coded_picture> out = split_pictures(run.stream);
        ASSERT_EQ(out.size(), pictures.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].type, pictures[i].type) << i;
            EXPECT_EQ(out[i].temporal_reference, pictures[i].temporal_reference) << i;
            EXPECT_TRUE(picture_body(out[i]) == picture_body(pictures[i])) << "coded picture " << i;
        }
        const oracle::decoded_video ours = oracle::ffmpeg_decode(run.stream, W, H, 1);
        const oracle::decoded_video theirs = oracle::ffmpeg_decode(source, W, H, 1);
        EXPECT_TRUE(ours.ok) << ours.log;
        ASSERT_EQ(ours.frames.size(), theirs.frames.size());
        for (size_t i = 0; i < ours.frames.size(); ++i) EXPECT_TRUE(ours.frames[i] == theirs.frames[i]) << i;
        const oracle::mpeg2dec_result other = oracle::mpeg2dec_decode(run.stream);
        EXPECT_TRUE(other.ok) << other.log;
        expect_vbv_clean(run.stream);

        // Raw flag bit 31: decoded (and estimated) all the same, written through
        // unchanged, and each reconstruction is the decoders' picture.
        const encoding decoded = encode(s, INIT_OPTION_PASS_THROUGH_ONLY, raw_puts(pictures, 0x80000000u), true);
        EXPECT_TRUE(decoded.stream == run.stream);
        ASSERT_EQ(decoded.recon.size(), ours.frames.size());
        for (size_t i = 0; i < decoded.recon.size(); ++i) {
            const recon_copy& recon = *decoded.recon[i];
            ASSERT_EQ(recon.picture.flags, uint32_t(HOST_PICTURE_WRITTEN)) << i;
            EXPECT_LE(oracle::max_difference(ours.frames[i].data(), recon.planes.data(), FRAME_BYTES), 4) << i;
            EXPECT_GE(oracle::psnr(ours.frames[i].data(), recon.planes.data(), FRAME_BYTES), 48.0) << i;
        }
    }
}

// Written through, a picture changes only where the output stream needs it:
// under 2:3 pulldown its top_field_first is the encoder's (repeat_first_field
// stays as coded), and a SuperVCD I picture carries the SuperVCD user data
// block exactly once, whether or not its data brought one.
TEST_F(PreEncoded, PassThroughPatchesFieldOrderAndSuperVcdUserData)
{
    {
        SCOPED_TRACE("2:3 pulldown");
        mpeg_v_settings s;
        vantorVideoDefaults(&s, MPEG_TYPE_MPEG2, 0);
        s.horizontal_size = W;
        s.vertical_size = 240;
        s.progressive_sequence = 0;
        s.progressive_frame = 1;
        for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
        s.pulldown = 2;
        s.frame_rate_code = 1;
        s.frame_rate = 0;
        // A 2:3 stream coded here, turned into its bottom-field-first twin.
        const std::vector<std::vector<uint8_t>> frames = source_frames(0, 16, W, 240);
        std::vector<put_request> native;
        for (const std::vector<uint8_t>& f : frames) native.push_back({nullptr, f.data(), 0});
        const std::vector<coded_picture> coded = split_pictures(encode(s, 0, native, false).stream);
        ASSERT_EQ(coded.size(), 16u);
        std::vector<coded_picture> bottom_first = coded;
        for (coded_picture& p : bottom_first) flip_top_field_first(p);
        const encoding run = encode(s, INIT_OPTION_PASS_THROUGH_ONLY, raw_puts(bottom_first, 0), false);
        const std::vector<coded_picture> out = split_pictures(run.stream);
        ASSERT_EQ(out.size(), coded.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_NE(field_flags(bottom_first[i]), field_flags(coded[i])) << i;
            EXPECT_EQ(field_flags(out[i]), field_flags(coded[i])) << i;
            EXPECT_TRUE(picture_body(out[i]) == picture_body(coded[i])) << i;
        }
        const oracle::decoded_video decoded = oracle::ffmpeg_decode(run.stream, W, 240, 1);
        EXPECT_TRUE(decoded.ok) << decoded.log;
    }
    {
        SCOPED_TRACE("SuperVCD");
        mpeg_v_settings s;
        vantorVideoDefaults(&s, MPEG_TYPE_SVCD, 1);
        const int w = s.horizontal_size, h = s.vertical_size;
        // One source from ffmpeg (no user data), one coded here (with the block).
        const std::vector<std::vector<uint8_t>> frames = source_frames(0, 13, w, h);
        std::vector<put_request> native;
        for (const std::vector<uint8_t>& f : frames) native.push_back({nullptr, f.data(), 0});
        const std::vector<uint8_t> ours = encode(s, 0, native, false).stream;
        const std::vector<uint8_t> ffmpeg = ffmpeg_stream("-c:v mpeg2video -g 12 -bf 2 -q:v 5", 13, w, h);
        for (const std::vector<uint8_t>* source : {&ours, &ffmpeg}) {
            const std::vector<coded_picture> pictures = split_pictures(*source);
            ASSERT_EQ(pictures.size(), 13u);
            const encoding run = encode(s, INIT_OPTION_PASS_THROUGH_ONLY, raw_puts(pictures, 0), false);
            const std::vector<coded_picture> out = split_pictures(run.stream);
            ASSERT_EQ(out.size(), pictures.size());
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_EQ(count_start_codes(out[i].data, 0xB2, 0x10, 0x0E), out[i].type == 1 ? 1u : 0u) << i;
            EXPECT_TRUE(oracle::ffmpeg_decode(run.stream, w, h, 1).ok);
        }
    }
}

// Pictures coded here, then a pre-encoded GOP of another encoder, then
// pictures coded here again: the stream decodes without an error, and every
// reconstruction handed back is the picture the decoders show, across both
// seams (B pictures coded here predicted from a pre-encoded I picture, and
// pictures coded here predicted from a pre-encoded one).
TEST_F(PreEncoded, SpliceDecodesAndHandsBackTheDecodersPictures)
{
    struct splice_case {
        const char* name;
        int w, h;
        bool interlaced;
        const char* arguments;
    };
    // 352x240 interlaced has a macroblock row below the picture (2 * ceil(240 / 32) rows).
    const splice_case cases[] = {
        {"progressive", W, H, false, "-c:v mpeg2video -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -q:v 5"},
        {"interlaced 352x240", 352, 240, true,
         "-c:v mpeg2video -g 12 -bf 2 -flags +cgop+ildct+ilme -top 1 -sc_threshold 1000000000 -q:v 5"},
    };
    for (const splice_case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t frame_bytes = size_t(c.w) * c.h * 3 / 2;
        const std::vector<std::vector<uint8_t>> frames = source_frames(0, 24, c.w, c.h);
        ASSERT_EQ(frames.size(), 24u);
        const std::vector<coded_picture> pictures = split_pictures(ffmpeg_stretch(c.arguments, 7, 12, c.w, c.h));
        ASSERT_EQ(pictures.size(), 12u);
        std::vector<put_request> puts;
        for (int i = 0; i < 7; ++i) puts.push_back({nullptr, frames[size_t(i)].data(), 0});
        for (const put_request& raw : raw_puts(pictures, 0)) puts.push_back(raw);
        for (int i = 19; i < 24; ++i) puts.push_back({nullptr, frames[size_t(i)].data(), 0});

        mpeg_v_settings s = settings_for(true, 8000000, c.w, c.h);
        if (c.interlaced) {
            s.progressive_sequence = 0;
            s.progressive_frame = 0;
            s.topfirst = 1;
        }
        const encoding run = encode(s, 0, puts, true);
        for (size_t i = 0; i < run.status.size(); ++i) EXPECT_EQ(run.status[i], 0) << "put " << i;
        // Decoding the pre-encoded pictures leaves the encoder its own predictors.
        EXPECT_EQ(run.predictors, run.selected);
        const std::vector<coded_picture> out = split_pictures(run.stream);
        ASSERT_EQ(out.size(), 24u);
        // Nothing of what a reused slot held before reaches the coding.
        EXPECT_TRUE(encode(s, 0, puts, true).stream == run.stream) << "the same puts code the same stream";
        const size_t through = passed_through(out, pictures);
        EXPECT_GE(through, 10u) << "most of the GOP fits its targets at this rate";

        const oracle::decoded_video by_ffmpeg = oracle::ffmpeg_decode(run.stream, c.w, c.h, 1);
        const oracle::decoded_video by_libmpeg2 = oracle::mpeg2dec_decode_pictures(run.stream, c.w, c.h, 1);
        EXPECT_TRUE(by_ffmpeg.ok) << by_ffmpeg.log;
        EXPECT_TRUE(by_libmpeg2.ok) << by_libmpeg2.log;
        ASSERT_EQ(by_ffmpeg.frames.size(), 24u);
        ASSERT_GE(by_libmpeg2.frames.size(), 20u);
        int largest[2] = {0, 0};
        double lowest[2] = {99, 99};
        for (size_t i = 0; i < 24; ++i) {
            const recon_copy& recon = *run.recon[i];
            ASSERT_EQ(recon.picture.flags, uint32_t(HOST_PICTURE_WRITTEN)) << i;
            for (int k = 0; k < 2; ++k) {
                const oracle::decoded_video& decoded = k == 0 ? by_ffmpeg : by_libmpeg2;
                if (i >= decoded.frames.size()) continue;
                const uint8_t* picture = decoded.frames[i].data();
                const int difference = oracle::max_difference(picture, recon.planes.data(), frame_bytes);
                const double psnr = oracle::psnr(picture, recon.planes.data(), frame_bytes);
                EXPECT_LE(difference, 4) << i;
                EXPECT_GE(psnr, 48.0) << i;
                largest[k] = std::max(largest[k], difference);
                lowest[k] = std::min(lowest[k], psnr);
            }
            EXPECT_GE(oracle::psnr(by_ffmpeg.frames[i].data(), frames[i].data(), size_t(c.w) * c.h), 28.0) << i;
        }
        std::printf("splice, %s: %zu of 12 pre-encoded pictures passed through; reconstructions against ffmpeg "
                    "max %d, PSNR >= %.2f dB, against libmpeg2 max %d, PSNR >= %.2f dB\n",
                    c.name, through, largest[0], lowest[0], largest[1], lowest[1]);
        expect_vbv_clean(run.stream);
    }
}

// A pre-encoded stream far above the rate: its pictures are too large for
// their targets and are coded again from their decoded content, with the
// stream's own decisions and vectors.
TEST_F(PreEncoded, PicturesTooLargeForTheirTargetsAreCodedAgain)
{
    struct source_case {
        const char* name;
        bool mpeg2;
        const char* arguments;
    };
    const source_case cases[] = {
        {"MPEG-2", true, "-c:v mpeg2video -g 12 -bf 2 -q:v 2"},
        {"MPEG-1", false, "-c:v mpeg1video -g 12 -bf 2 -q:v 2"},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> source = ffmpeg_stream(c.arguments, 24);
        const std::vector<coded_picture> pictures = split_pictures(source);
        ASSERT_EQ(pictures.size(), 24u);
        const encoding run = encode(settings_for(c.mpeg2, 700000), 0, raw_puts(pictures, 0), false);
        for (size_t i = 0; i < run.status.size(); ++i) EXPECT_EQ(run.status[i], 0) << "put " << i;
        const std::vector<coded_picture> out = split_pictures(run.stream);
        ASSERT_EQ(out.size(), pictures.size());
        EXPECT_LE(passed_through(out, pictures), 2u);
        EXPECT_LT(run.stream.size(), source.size() / 2);

        const oracle::decoded_video ours = oracle::ffmpeg_decode(run.stream, W, H, 1);
        const oracle::decoded_video theirs = oracle::ffmpeg_decode(source, W, H, 1);
        EXPECT_TRUE(ours.ok) << ours.log;
        EXPECT_TRUE(oracle::mpeg2dec_decode(run.stream).ok);
        ASSERT_EQ(ours.frames.size(), theirs.frames.size());
        double mse = 0, worst = 99;
        for (size_t i = 0; i < ours.frames.size(); ++i) {
            const double p = oracle::psnr(ours.frames[i].data(), theirs.frames[i].data(), size_t(W) * H);
            worst = std::min(worst, p);
            mse += 65025.0 / std::pow(10.0, p / 10.0);
        }
        const double average = 10.0 * std::log10(65025.0 / (mse / double(ours.frames.size())));
        std::printf("%s re-encoded at 0.7 Mbit/s from %zu to %zu bytes: PSNR-Y against the original %.2f dB "
                    "(worst picture %.2f dB)\n",
                    c.name, source.size(), run.stream.size(), average, worst);
        EXPECT_GE(average, 30.0);
        EXPECT_GE(worst, 26.0);
        expect_vbv_clean(run.stream);
    }
}

// A put with nothing to code is refused, never coded from whatever its slot
// held; raw data without a usable picture is coded from the host's buffer.
TEST_F(PreEncoded, RawDataWithoutAPictureFallsBackToTheHostsBuffer)
{
    const std::vector<uint8_t> source = ffmpeg_stream("-c:v mpeg2video -g 12 -bf 0 -q:v 4", 2);
    const std::vector<coded_picture> pictures = split_pictures(source);
    ASSERT_EQ(pictures.size(), 2u);
    const std::vector<uint8_t>& good = pictures[0].data;
    const size_t start = pictures[0].picture_start;
    std::vector<uint8_t> d_picture(good.begin() + long(start), good.end());
    d_picture[5] = uint8_t((d_picture[5] & ~0x38) | (4 << 3));
    std::vector<uint8_t> too_large(good.begin() + long(start), good.end());
    too_large.resize(400000, 0x55);
    const std::vector<std::vector<uint8_t>> unusable = {
        {},                                                           // no data
        std::vector<uint8_t>(good.begin(), good.begin() + long(start)),  // headers, no picture
        std::vector<uint8_t>(good.begin(), good.begin() + long(start) + 6),  // a cut picture header
        d_picture,                                                    // a D picture
        {0x00, 0x00, 0x01, 0x00, 0x00},                               // a start code at the very end
        too_large,                                                    // more than the raw FIFO's window
    };

    // Without a host buffer: refused with a message, nothing coded.
    std::vector<put_request> refused;
    for (const std::vector<uint8_t>& raw : unusable) refused.push_back({&raw, nullptr, 0});
    refused.push_back({nullptr, nullptr, 0});
    const encoding nothing = encode(settings_for(true, 4000000), 0, refused, false);
    for (size_t i = 0; i < nothing.status.size(); ++i) EXPECT_EQ(nothing.status[i], ENCODER_STATUS_FAILED) << i;
    EXPECT_TRUE(split_pictures(nothing.stream).empty());
    EXPECT_FALSE(nothing.errors.empty());
    EXPECT_TRUE(std::any_of(nothing.errors.begin(), nothing.errors.end(), [](const std::string& m) {
        return m.find("no free space in raw_fifo_ref, requested 401024") != std::string::npos;
    }));

    // With one: every picture is the host's, in order.
    std::vector<std::vector<uint8_t>> frames;
    std::vector<put_request> puts;
    for (size_t i = 0; i < unusable.size(); ++i) {
        std::vector<uint8_t> frame(FRAME_BYTES);
        for (size_t k = 0; k < size_t(W) * H; ++k) frame[k] = uint8_t(40 + 35 * i + ((k % W) / 22) * 2);
        std::fill(frame.begin() + W * H, frame.end(), uint8_t(128));
        frames.push_back(std::move(frame));
    }
    for (size_t i = 0; i < unusable.size(); ++i) puts.push_back({&unusable[i], frames[i].data(), 0});
    const encoding run = encode(settings_for(true, 4000000), 0, puts, false);
    for (size_t i = 0; i < run.status.size(); ++i) EXPECT_EQ(run.status[i], 0) << i;
    const oracle::decoded_video decoded = oracle::ffmpeg_decode(run.stream, W, H, 1);
    EXPECT_TRUE(decoded.ok) << decoded.log;
    ASSERT_EQ(decoded.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_GE(oracle::psnr(decoded.frames[i].data(), frames[i].data(), size_t(W) * H), 35.0) << i;
}

// Pre-encoded B pictures wait in the source queue for the reference after
// them: a run longer than the queue holds is refused instead of blocking
// the host forever, and the stream still ends cleanly.
TEST_F(PreEncoded, ARunOfBPicturesLongerThanTheQueueIsRefused)
{
    const std::vector<uint8_t> source = ffmpeg_stream("-c:v mpeg2video -g 30 -bf 2 -q:v 5", 30);
    const std::vector<coded_picture> pictures = split_pictures(source);
    ASSERT_EQ(pictures.size(), 30u);
    std::vector<put_request> puts;
    const std::vector<size_t> order = display_order(pictures);
    puts.push_back({&pictures[order[0]].data, nullptr, 0});
    for (size_t i = 1; i < order.size() && puts.size() < 24; ++i)
        if (pictures[order[i]].type == 3) puts.push_back({&pictures[order[i]].data, nullptr, 0});
    for (const bool single_threaded : {false, true}) {
        SCOPED_TRACE(single_threaded ? "coded on the host's thread" : "coded by the encode worker");
        mpeg_v_settings s = settings_for(true, 4000000);
        if (single_threaded) s.flags |= SETTINGS_FLAG_SINGLE_THREADED;
        const encoding run = encode(s, INIT_OPTION_PASS_THROUGH_ONLY, puts, false);
        ASSERT_EQ(run.status.size(), puts.size());
        EXPECT_EQ(run.status[0], 0);
        EXPECT_EQ(run.status.back(), ENCODER_STATUS_FAILED);
        EXPECT_FALSE(run.errors.empty());
        // The B pictures taken wait for a reference that never comes: not coded, and said so.
        EXPECT_EQ(split_pictures(run.stream).size(), 1u);
        EXPECT_TRUE(std::any_of(run.warnings.begin(), run.warnings.end(), [](const std::string& w) {
            return w.find("no reference after them") != std::string::npos;
        }));
        const oracle::decoded_video decoded = oracle::ffmpeg_decode(run.stream, W, H, 1);
        EXPECT_TRUE(decoded.ok) << decoded.log;
    }
}

// Random, truncated and bit-flipped raw data never makes the put read outside
// it (run under AddressSanitizer in CI) and never fails the call.
TEST_F(PreEncoded, HostileRawDataIsParsedWithinItsSize)
{
    const std::vector<uint8_t> source = ffmpeg_stream("-c:v mpeg2video -g 4 -bf 1 -q:v 6", 4);
    const std::vector<coded_picture> pictures = split_pictures(source);
    ASSERT_FALSE(pictures.empty());
    std::mt19937 random(17);
    std::vector<std::vector<uint8_t>> samples;
    for (int i = 0; i < 120; ++i) {
        const std::vector<uint8_t>& base = pictures[size_t(i) % pictures.size()].data;
        std::vector<uint8_t> data;
        switch (i % 4) {
        case 0:  // cut anywhere, the start codes' own bytes included
            data.assign(base.begin(), base.begin() + long(random() % (base.size() + 1)));
            break;
        case 1:  // flipped bits
            data = base;
            for (int k = 0; k < 8; ++k) data[random() % data.size()] ^= uint8_t(1u << (random() % 8));
            break;
        case 2:  // random bytes with start codes sprinkled in
            data.resize(random() % 300);
            for (uint8_t& b : data) b = uint8_t(random() % 3 == 0 ? 0 : random());
            for (size_t k = 0; k + 4 <= data.size(); k += 4 + random() % 40) {
                static constexpr uint8_t codes[] = {0x00, 0xB3, 0xB8, 0xB5, 0x01, 0xB7, 0xB2};
                data[k] = data[k + 1] = 0;
                data[k + 2] = 1;
                data[k + 3] = codes[random() % sizeof codes];
            }
            break;
        default:  // the headers only, ending a few bytes into a start code
            data.assign(base.begin(), base.begin() + long(std::min(base.size(), pictures[0].picture_start + 3 + i % 6)));
            break;
        }
        samples.push_back(std::move(data));
    }
    std::vector<uint8_t> frame(FRAME_BYTES, 128);
    // Parsed and written through, one encoder for all.
    std::vector<put_request> puts;
    for (const std::vector<uint8_t>& data : samples) puts.push_back({&data, frame.data(), 0});
    const encoding run = encode(settings_for(true, 4000000), INIT_OPTION_PASS_THROUGH_ONLY, puts, false);
    for (size_t i = 0; i < run.status.size(); ++i) EXPECT_EQ(run.status[i], 0) << i;
    // Decoded: a picture that cannot be decoded stops the coding with status 2
    // and a message, so each sample gets its own encoder.
    for (size_t i = 0; i < samples.size(); i += 5) {
        const encoding one = encode(settings_for(true, 4000000), 0, {{&pictures[0].data, frame.data(), 0},
                                                                    {&samples[i], frame.data(), 0}}, false);
        ASSERT_EQ(one.status.size(), 2u);
        EXPECT_EQ(one.status[0], 0) << i;
    }
}

}  // namespace
