// Whole pictures coded into a stream and decoded by ffmpeg with errors fatal:
// the decoded pictures must match the encoder's reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/macroblock.h"
#include "bitstream/picture_coding.h"
#include "bitstream/vlc_tables.h"
#include "motion/mb_analysis.h"
#include "ffmpeg_oracle.h"
#include "support/ffmpeg_oracle.h"
#include "fixture_messages.h"
#include "records/mb_info.h"
#include "records/row_split.h"
#include "picture_fixture.h"

using namespace bitstream_test;

namespace {

struct named_config {
    const char* name;
    coding_config config;
};

coding_config make(bool mpeg2, int32_t chroma, int32_t fpfd, int32_t q_scale_type, int32_t intra_vlc, int32_t alt,
                    int32_t groups, int32_t dct_mode = 0, int32_t quant = 4)
{
    coding_config c;
    c.mpeg2 = mpeg2;
    c.chroma_format = chroma;
    c.frame_pred_frame_dct = fpfd;
    c.q_scale_type = q_scale_type;
    c.intra_vlc_format = intra_vlc;
    c.alternate_scan = alt;
    c.slice_groups = groups;
    c.dct_mode = dct_mode;
    c.quant_code = quant;
    if (!mpeg2) c.mpeg_type = MPEG_TYPE_MPEG1;
    return c;
}

coding_config with_dc_precision(coding_config c, int32_t precision)
{
    c.intra_dc_precision = precision;
    return c;
}

const named_config syntaxes[] = {
    {"mpeg1", make(false, 1, 1, 0, 0, 0, 1)},
    {"mpeg1 two groups", make(false, 1, 1, 0, 0, 0, 2)},
    {"mpeg2 420 progressive", make(true, 1, 1, 0, 0, 0, 1)},
    {"mpeg2 420 dc precision 2", with_dc_precision(make(true, 1, 1, 0, 1, 0, 1, 0, 2), 2)},
    {"mpeg2 420 field dct table one", make(true, 1, 0, 0, 1, 0, 1, 2)},
    {"mpeg2 420 alternate scan non-linear", make(true, 1, 0, 1, 0, 1, 8, 1, 6)},
    {"mpeg2 422 field dct", make(true, 2, 0, 0, 0, 0, 1, 2)},
    {"mpeg2 422 all options 8 groups", make(true, 2, 0, 1, 1, 1, 8, 1, 3)},
    {"mpeg2 420 coarse", make(true, 1, 0, 0, 0, 0, 1, 0, 31)},
    {"mpeg1 coarse", make(false, 1, 1, 0, 0, 0, 1, 0, 31)},
};

#define REQUIRE_FFMPEG()                                             \
    do {                                                             \
        if (!ffmpeg_available()) GTEST_SKIP() << "no /usr/bin/ffmpeg"; \
    } while (0)

void expect_decodes_to_reconstruction(coding_fixture& f, const std::vector<uint8_t>& stream, int32_t pictures,
                                      const std::string& types, const char* name)
{
    decoded_stream d = ffmpeg_decode(stream, f.config.width, f.config.height, f.config.chroma_format == 2);
    ASSERT_TRUE(d.ok) << name << ": " << d.errors;
    ASSERT_EQ(static_cast<int32_t>(d.frames.size()), pictures) << name;
    EXPECT_EQ(ffprobe_picture_types(stream), types) << name;
    for (int32_t n = 0; n < pictures; ++n) {
        if (types[static_cast<size_t>(n)] == 'I')
            EXPECT_LE(max_difference(f.recon(n), d.frames[static_cast<size_t>(n)]), 2) << name << " picture " << n;
        else
            EXPECT_GE(psnr(f.recon(n), d.frames[static_cast<size_t>(n)]), 48.0) << name << " picture " << n;
    }
}

// The same through libmpeg2, where mpeg2dec is installed.
void expect_mpeg2dec_decodes_to_reconstruction(coding_fixture& f, const std::vector<uint8_t>& stream,
                                               int32_t pictures, const char* name)
{
    if (!oracle::mpeg2dec_available()) return;
    const oracle::decoded_video d =
        oracle::mpeg2dec_decode_pictures(stream, f.config.width, f.config.height, f.config.chroma_format);
    ASSERT_TRUE(d.ok) << name << ": " << d.log;
    ASSERT_EQ(static_cast<int32_t>(d.frames.size()), pictures) << name;
    for (int32_t n = 0; n < pictures; ++n)
        EXPECT_GE(psnr(f.recon(n), d.frames[static_cast<size_t>(n)]), 48.0) << name << " picture " << n;
}

}  // namespace

TEST(PictureCoding, IntraPicturesOfEverySyntaxDecodeToTheReconstruction)
{
    REQUIRE_FFMPEG();
    for (const auto& s : syntaxes) {
        coding_fixture f(s.config);
        f.begin_sequence();
        const planes a = make_source(s.config, 0, 0, 0, 0, 1);
        const planes b = make_source(s.config, 5, 3, 1, 6, 2);
        ASSERT_EQ(f.code(1, a, 0), 1) << s.name;
        ASSERT_EQ(f.code(1, b, 1), 1) << s.name;
        const auto stream = f.finish();
        expect_decodes_to_reconstruction(f, stream, 2, "II", s.name);
        EXPECT_GT(psnr(f.recon(1), b.data), s.config.quant_code > 8 ? 15.0 : 30.0)
            << s.name << ": the stream holds the source picture";
    }
}

TEST(PictureCoding, PredictedPicturesWithZeroAndGivenVectors)
{
    REQUIRE_FFMPEG();
    struct {
        picture_motion p, b1, b2;
    } motions[] = {
        {{0, {}, {}}, {12, {}, {}}, {4, {}, {}}},                   // no motion, skips
        {{8, {4, 2}, {}}, {12, {2, 1}, {-2, -1}}, {8, {3, -1}, {}}},  // full and half pels
        {{8, {5, -3}, {}, true}, {12, {-3, 2}, {1, 3}, true}, {4, {0, 0}, {-5, 1}, true}},
        {{8, {12, 6}, {}, true}, {8, {4, 2}, {}, true}, {4, {}, {-4, -2}, true}},  // near the true motion
    };
    // Every syntax with two of the motion sets, every motion set with several syntaxes.
    int32_t i = 0;
    for (const auto& s : syntaxes) {
        for (int32_t j : {i % 4, (i + 2) % 4}) {
            const auto& m = motions[j];
            coding_fixture f(s.config);
            f.begin_sequence();
            const planes p0 = make_source(s.config, 0, 2, 1, 0, 1);
            const planes p1 = make_source(s.config, 1, 2, 1, 3, 2);
            const planes p2 = make_source(s.config, 2, 2, 1, 3, 3);
            const planes p3 = make_source(s.config, 3, 2, 1, 3, 4);
            ASSERT_EQ(f.code(1, p0, 0), 1);
            ASSERT_EQ(f.code(2, p3, 3, m.p), 1);
            ASSERT_EQ(f.code(3, p1, 1, m.b1), 1);
            ASSERT_EQ(f.code(3, p2, 2, m.b2), 1);
            const auto stream = f.finish();
            expect_decodes_to_reconstruction(f, stream, 4, "IBBP", s.name);
        }
        ++i;
    }
}

TEST(PictureCoding, SkippedMacroblocksFollowTheDecodersPredictors)
{
    REQUIRE_FFMPEG();
    // Coarse quantisers on smooth content: many macroblocks without
    // coefficients, whose vectors decide whether they may be skipped.
    const named_config coarse[] = {
        {"mpeg2", make(true, 1, 0, 0, 0, 0, 1, 0, 31)},
        {"mpeg1", make(false, 1, 1, 0, 0, 0, 1, 0, 31)},
        {"mpeg2 422 groups", make(true, 2, 1, 1, 0, 0, 3, 0, 31)},
    };
    for (const auto& s : coarse) {
        coding_fixture f(s.config);
        f.begin_sequence();
        const planes p0 = make_source(s.config, 0, 2, 1, 0, 1, true);
        const planes p1 = make_source(s.config, 1, 2, 1, 0, 2, true);
        const planes p2 = make_source(s.config, 2, 2, 1, 0, 3, true);
        const planes p3 = make_source(s.config, 3, 2, 1, 0, 4, true);
        ASSERT_EQ(f.code(1, p0, 0), 1);
        ASSERT_EQ(f.code(2, p3, 3, {8, {12, 6}, {}, true}), 1);
        int32_t skipped = 0;
        auto count_skips = [&] {
            for (int32_t i = 0; i < f.e->geometry.mb_count; ++i) skipped += f.e->pipeline.mb_records[i].mb_flags & 1;
        };
        ASSERT_EQ(f.code(3, p1, 1, {8, {4, 2}, {}, true}), 1);
        count_skips();
        ASSERT_EQ(f.code(3, p2, 2, {4, {}, {-4, -2}, true}), 1);
        count_skips();
        EXPECT_GT(skipped, 0) << s.name;
        expect_decodes_to_reconstruction(f, f.finish(), 4, "IBBP", s.name);
    }
}

TEST(PictureCoding, HeaderFieldsAsSetSeenByTheDecoder)
{
    REQUIRE_FFMPEG();
    coding_config c = make(true, 2, 0, 1, 1, 1, 2, 2, 5);
    c.f_code = 3;
    coding_fixture f(c);
    f.e->settings.rc_mode = RC_MODE_CBR;
    f.e->rc->vbv.current_rate = 8000000;
    f.e->settings.vbv_size = 1835;
    f.begin_sequence();
    ASSERT_EQ(f.code(1, make_source(c, 0, 1, 1, 0, 1), 0), 1);
    ASSERT_EQ(f.code(2, make_source(c, 3, 1, 1, 0, 4), 3, {8, {2, 2}, {}}), 1);
    ASSERT_EQ(f.code(3, make_source(c, 1, 1, 1, 0, 2), 1, {12, {1, 0}, {-1, 0}}), 1);
    ASSERT_EQ(f.code(3, make_source(c, 2, 1, 1, 0, 3), 2, {4, {}, {0, -1}}), 1);
    const auto stream = f.finish();
    expect_decodes_to_reconstruction(f, stream, 4, "IBBP", "4:2:2");
    const std::string trace = ffmpeg_trace_headers(stream);
    auto last = [&](const char* field) {
        auto v = traced_values(trace, field);
        return v.empty() ? -1L : v.back();
    };
    EXPECT_EQ(last("bit_rate_value"), 20000);
    EXPECT_EQ(last("vbv_buffer_size_value"), 811);
    EXPECT_EQ(last("vbv_buffer_size_extension"), 1);
    EXPECT_EQ(last("profile_and_level_indication"), 0x85);
    EXPECT_EQ(last("chroma_format"), 2);
    EXPECT_EQ(last("closed_gop"), 1);
    EXPECT_EQ(traced_values(trace, "temporal_reference"), (std::vector<long>{0, 3, 1, 2}));
    EXPECT_EQ(traced_values(trace, "picture_coding_type"), (std::vector<long>{1, 2, 3, 3}));
    EXPECT_EQ(traced_values(trace, "f_code[0][0]"), (std::vector<long>{15, 3, 3, 3}));
    EXPECT_EQ(traced_values(trace, "f_code[1][1]"), (std::vector<long>{15, 15, 3, 3}));
    for (const char* field : {"q_scale_type", "intra_vlc_format", "alternate_scan"})
        EXPECT_EQ(traced_values(trace, field), (std::vector<long>{1, 1, 1, 1})) << field;
    EXPECT_EQ(traced_values(trace, "frame_pred_frame_dct"), (std::vector<long>{0, 0, 0, 0}));
    // Two slice groups, a slice per row: every row's slice header.
    EXPECT_EQ(traced_values(trace, "slice_vertical_position").size(), 4u * 4u);
}

TEST(PictureCoding, WorstCaseMacroblocksStayInsideTheirRoom)
{
    REQUIRE_FFMPEG();
    // Random samples at the smallest quantiser: levels escape nearly everywhere.
    const named_config worst[] = {
        {"mpeg2 422 linear", make(true, 2, 0, 0, 0, 0, 2, 2, 1)},
        {"mpeg2 422 non-linear", make(true, 2, 0, 1, 1, 1, 1, 0, 1)},
        {"mpeg1", make(false, 1, 1, 0, 0, 0, 1, 0, 1)},
    };
    for (const auto& s : worst) {
        coding_fixture f(s.config, 4096);
        f.begin_sequence();
        const planes noise = make_noise(s.config, 9);
        ASSERT_EQ(f.code(1, noise, 0), 1) << s.name;
        ASSERT_EQ(f.code(2, make_noise(s.config, 10), 1, {8, {3, 1}, {}}), 1) << s.name;
        const double bytes_per_mb = f.rate.slice_bits / 8.0 / f.e->geometry.mb_count;
        if (s.config.chroma_format == 2) {
            EXPECT_GT(bytes_per_mb, 1024.0) << s.name << ": a room of 1024 bytes would not hold them";
        }
        EXPECT_LT(bytes_per_mb, static_cast<double>(MB_RESERVE_BYTES)) << s.name;
        expect_decodes_to_reconstruction(f, f.finish(), 2, "IP", s.name);
    }
}

namespace {

// Slice bits of one I picture coded at a constant quantiser code, and all
// its bits since the previous picture (the headers with them).
struct picture_size {
    int32_t slice_bits, bits;
};
picture_size picture_size_at(coding_config c, int32_t code, const planes& source)
{
    c.quant_code = code;
    coding_fixture f(c);
    f.begin_sequence();
    f.code(1, source, 0);
    return {f.rate.slice_bits, static_cast<int32_t>(f.e->active_writer->bit_count - f.rate.bits_at_last_end)};
}

}  // namespace

TEST(PictureCoding, ReencodeStepsThroughLegalQuantisers)
{
    REQUIRE_FFMPEG();
    struct {
        const char* name;
        int32_t q_scale_type, first, after_two;  // quantiser_scale_codes
        uint32_t final_scale;
    } cases[] = {
        {"linear 4 to 8", 0, 2, 4, 8},
        {"non-linear 8 to 16", 1, 8, 12, 16},
        {"non-linear 56 to 72, never 60 or 68", 1, 24, 26, 72},
    };
    for (const auto& k : cases) {
        coding_config c = make(true, 1, 0, k.q_scale_type, 0, 0, 2, 2, k.first);
        const planes source = make_source(c, 0, 0, 0, 4, 3);
        const picture_size fits = picture_size_at(c, k.after_two, source);
        coding_fixture f(c);
        f.begin_sequence();
        // The buffer holds exactly the picture of the third pass.
        f.rate.vbv_fullness = fits.bits;
        ASSERT_EQ(f.code(1, source, 0), 1) << k.name;
        EXPECT_EQ(f.rate.slice_bits, fits.slice_bits) << k.name;
        for (int32_t i = 0; i < f.e->geometry.mb_count; ++i)
            ASSERT_EQ(f.e->pipeline.mb_records[i].quantiser_scale, k.final_scale) << k.name << " macroblock " << i;
        expect_decodes_to_reconstruction(f, f.finish(), 1, "I", k.name);
    }
}

TEST(PictureCoding, PictureThatCannotFitAtTheLargestQuantiserDropsItsHighestFrequencies)
{
    // Rather than overflow the VBV (an I picture) or become a copy (P, B),
    // a picture too large at the largest quantiser loses its highest
    // frequencies until it fits, and still decodes to its reconstruction.
    // The last step is taken in as few macroblocks as the missing bits need,
    // so the picture fills most of what the buffer holds.
    REQUIRE_FFMPEG();
    struct {
        const char* name;
        int32_t q_scale_type, alternate_scan;
        double filled;  // the share of the buffer's bits the picture uses at least
    } cases[] = {{"linear, zigzag", 0, 0, 0.95}, {"non-linear, alternate scan", 1, 1, 0.75}};
    for (const auto& k : cases) {
        coding_config c = make(true, 1, 0, k.q_scale_type, 0, k.alternate_scan, 2, 0, 31);
        const planes source = make_noise(c, 7);
        const picture_size largest = picture_size_at(c, 31, source);
        coding_fixture f(c);
        f.begin_sequence();
        f.rate.vbv_fullness = largest.bits * 2 / 3;
        ASSERT_EQ(f.code(1, source, 0), 1) << k.name;
        EXPECT_LE(static_cast<int64_t>(f.e->active_writer->bit_count - f.rate.bits_at_last_end),
                  largest.bits * 2 / 3) << k.name;
        EXPECT_GT(f.rate.slice_bits, largest.slice_bits / 3) << k.name << ": only what does not fit goes";
        EXPECT_GT(double(f.e->active_writer->bit_count - f.rate.bits_at_last_end),
                  k.filled * double(largest.bits * 2 / 3))
            << k.name << ": the last drop step takes only the bits the buffer lacks";
        expect_decodes_to_reconstruction(f, f.finish(), 1, "I", k.name);
    }
}

TEST(PictureCoding, PictureThatCannotFitBecomesACopyOfItsReference)
{
    REQUIRE_FFMPEG();
    for (bool mpeg2 : {true, false}) {
        coding_config c = make(mpeg2, 1, 1, 0, 0, 0, 2, 0, 4);
        coding_fixture f(c);
        f.begin_sequence();
        ASSERT_EQ(f.code(1, make_source(c, 0, 1, 0, 0, 1), 0), 1);
        f.rate.vbv_fullness = 8;  // nothing fits
        ASSERT_EQ(f.code(2, make_source(c, 3, 1, 0, 9, 2), 3, {8, {2, 0}, {}}), 1);
        EXPECT_EQ(f.e->numbering.local_skipped.load(), 4);
        EXPECT_EQ(f.rate.copy_calls, 1u) << "rate control learns of the copy";
        EXPECT_EQ(f.recon(3).data, f.recon(0).data) << "the reconstruction is the forward reference";
        int32_t coded = 0;
        for (int32_t i = 0; i < f.e->geometry.mb_count; ++i) {
            const mb_info& mb = f.e->pipeline.mb_records[i];
            EXPECT_EQ(mb.macroblock_type, 8);
            EXPECT_EQ(mb.PMV[0][0][0], 0);
            coded += !(mb.mb_flags & 1);
        }
        EXPECT_EQ(coded, 2 * f.e->geometry.mb_height) << "first and last of every row";
        // B pictures of M = 3 copy the forward reference at display position 1,
        // the backward one at position 2.
        ASSERT_EQ(f.code(3, make_source(c, 1, 1, 0, 9, 3), 1, {12, {1, 0}, {-1, 0}}), 1);
        EXPECT_EQ(f.e->pipeline.mb_records[0].macroblock_type, 8);
        ASSERT_EQ(f.code(3, make_source(c, 2, 1, 0, 9, 3), 2, {12, {1, 0}, {-1, 0}}), 1);
        EXPECT_EQ(f.e->pipeline.mb_records[0].macroblock_type, 4);
        // An I picture is written as coded, at the largest quantiser.
        ASSERT_EQ(f.code(1, make_source(c, 4, 1, 0, 9, 4), 4), 1);
        EXPECT_EQ(f.e->pipeline.mb_records[0].quantiser_scale, 62);
        std::vector<uint8_t> stream = f.finish();
        decoded_stream d = ffmpeg_decode(stream, c.width, c.height, false);
        ASSERT_TRUE(d.ok) << d.errors;
        ASSERT_EQ(d.frames.size(), 5u);
        EXPECT_EQ(ffprobe_picture_types(stream), "IBBPI");
        for (size_t n = 1; n <= 3; ++n) EXPECT_GE(psnr(f.recon(0), d.frames[n]), 48.0) << "picture " << n;
        EXPECT_LE(max_difference(f.recon(4), d.frames[4]), 2);
    }
}

TEST(PictureCoding, PictureWhoseDcLevelsDoNotFitCopiesOnlyItsLowestRows)
{
    // A P or B picture of noise whose DC levels alone do not fit keeps its
    // upper rows coded and copies its lowest rows from the reference a copy
    // takes (a P picture's forward one; B pictures of M = 3 the forward one
    // at display position 1, the backward one at position 2), in MPEG-2 and
    // in MPEG-1, where the copied rows open a slice in the middle of a
    // group's: it fits the
    // buffer, its copied rows are the reference's, and ffmpeg and libmpeg2
    // decode it to its reconstruction. Across the buffer sizes tried, some
    // pictures copy some of their rows and the smallest buffers still make
    // whole copies. A B picture before a closed GOP's I picture copies that
    // I picture, its only reference in the GOP, at position 1 too.
    REQUIRE_FFMPEG();
    struct {
        const char* name;
        bool mpeg2;
        int32_t type, display;
        bool backward, backward_only;
    } cases[] = {{"P", true, 2, 1, false, false},
                 {"B at position 1", true, 3, 1, false, false},
                 {"B at position 2", true, 3, 2, true, false},
                 {"B before a closed GOP's I picture, at position 1", true, 3, 1, true, true},
                 {"MPEG-1 P, one slice a group", false, 2, 1, false, false},
                 {"MPEG-1 B at position 2", false, 3, 2, true, false}};
    for (const auto& k : cases) {
        coding_config c = make(k.mpeg2, 1, 1, 0, 0, 0, 2, 0, 31);
        c.height = 128;
        const planes first = make_source(c, 0, 1, 0, 0, 1), anchor = make_source(c, 3, 1, 0, 0, 2);
        const planes noise = make_noise(c, 5);
        const int32_t rows = c.height / 16;
        int32_t partial = 0, whole = 0;
        for (int32_t room = 64; room < 40000; room += room / 3) {
            coding_fixture f(c);
            f.begin_sequence();
            ASSERT_EQ(f.code(1, first, 0), 1);
            f.backward_only_b = k.backward_only;
            if (k.type == 3) {
                ASSERT_EQ(f.code(k.backward_only ? 1 : 2, anchor, 3), 1);
                // The B picture before it, coded as it fits.
                if (k.display == 2) {
                    ASSERT_EQ(f.code(3, anchor, 1), 1);
                }
            }
            const uint64_t before = f.e->active_writer->bit_count;
            f.rate.vbv_fullness = room;
            f.rate.bits_at_last_end = before;
            // Vectors that the copies must not inherit from the coded rows.
            const picture_motion motion = k.type == 2         ? picture_motion{8, {2, 0}, {}}
                                          : k.backward_only ? picture_motion{4, {}, {-2, 0}}
                                                            : picture_motion{12, {2, 0}, {-2, 0}};
            ASSERT_EQ(f.code(k.type, noise, k.display, motion), 1) << k.name << " room " << room;
            if (f.last.turned_into_copy) {
                ++whole;
                continue;
            }
            const int32_t copied = f.last.copied_rows;
            if (copied == 0) continue;
            ++partial;
            ASSERT_LT(copied, rows) << k.name;
            EXPECT_LE(static_cast<int64_t>(f.e->active_writer->bit_count - before), room) << k.name << " room " << room;
            // The copied rows are the reference's; the coded ones are not.
            const planes& reference = f.recon(k.backward ? 3 : 0);
            const planes& picture = f.recon(k.display);
            const size_t luma_row = static_cast<size_t>(16 * c.width);
            const auto at = [](const planes& p, size_t offset) { return p.data.begin() + static_cast<std::ptrdiff_t>(offset); };
            const size_t copied_from = static_cast<size_t>(rows - copied) * luma_row;
            EXPECT_TRUE(std::equal(at(picture, copied_from), at(picture, rows * luma_row), at(reference, copied_from)))
                << k.name << " room " << room;
            EXPECT_FALSE(std::equal(at(picture, 0), at(picture, luma_row), at(reference, 0))) << k.name << " room " << room;
            if (k.type == 3 && k.display == 1) {
                f.rate.vbv_fullness = 1 << 30;
                ASSERT_EQ(f.code(3, anchor, 2), 1);
            }
            const std::vector<uint8_t> stream = f.finish();
            const int32_t pictures = k.type == 2 ? 2 : 4;
            const char* types = k.type == 2 ? "IP" : k.backward_only ? "IBBI" : "IBBP";
            expect_decodes_to_reconstruction(f, stream, pictures, types, k.name);
            expect_mpeg2dec_decodes_to_reconstruction(f, stream, pictures, k.name);
        }
        EXPECT_GT(partial, 0) << k.name << ": some buffer sizes leave rows coded";
        EXPECT_GT(whole, 0) << k.name << ": the smallest still make whole copies";
    }
}

TEST(PictureCoding, CopiedPicturesOfBothSyntaxes)
{
    REQUIRE_FFMPEG();
    for (bool mpeg2 : {true, false}) {
        coding_config c = make(mpeg2, 1, 1, 0, 0, 0, 1, 0, 3);
        coding_fixture f(c);
        f.begin_sequence();
        const planes source = make_source(c, 0, 1, 0, 0, 1);
        ASSERT_EQ(f.code(1, source, 0), 1);
        const uint64_t before = f.e->active_writer->bit_count / 8;
        ASSERT_EQ(f.code_copy(2, 3, 1, source), 1);
        ASSERT_EQ(f.code_copy(3, 1, 1, source), 1);
        ASSERT_EQ(f.code_copy(3, 2, 2, source), 1);
        EXPECT_EQ(f.rate.copy_calls, 3u);
        // The B copies code the first and last macroblock of every row and skip the rest.
        for (int32_t row = 0; row < f.e->geometry.mb_height; ++row)
            for (int32_t col = 0; col < f.e->geometry.mb_width; ++col) {
                const bool edge = col == 0 || col == f.e->geometry.mb_width - 1;
                EXPECT_EQ(f.e->pipeline.mb_records[row * f.e->geometry.mb_width + col].mb_flags & 1, edge ? 0 : 1);
            }
        EXPECT_LT(f.e->active_writer->bit_count / 8 - before, 200u) << "copies take few bytes";
        const auto stream = f.finish();
        auto slices = 0u;
        for (size_t i = 0; i + 3 < stream.size(); ++i)
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] >= 1 && stream[i + 3] <= 0xAF)
                ++slices;
        const uint32_t per_picture = mpeg2 ? static_cast<uint32_t>(f.e->geometry.mb_height) : 1u;
        EXPECT_EQ(slices, 4 * per_picture);
        expect_decodes_to_reconstruction(f, stream, 4, "IBBP", mpeg2 ? "mpeg2" : "mpeg1");
    }
}

TEST(PictureCoding, LostSliceGroupDataFailsThePictureAndEveryLaterOne)
{
    coding_config c = make(true, 1, 1, 0, 0, 0, 1, 0, 1);
    coding_fixture f(c);
    f.begin_sequence();
    clear_fixture_errors();
    ASSERT_TRUE(slice_group_open(f.e->coding, 0, 3000, f.e->malloc_fn, f.e->free_fn));  // far too small for the picture
    EXPECT_EQ(f.code(1, make_noise(c, 1), 0), 0);
    auto errors = fixture_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "V007:Unable to write picture data to the output file");
    const size_t bytes = f.host.bytes.size();
    EXPECT_EQ(f.code(1, make_source(c, 0, 0, 0, 0, 1), 1), 0);
    EXPECT_EQ(fixture_errors().size(), errors.size() + 1);
    EXPECT_EQ(f.host.bytes.size(), bytes);
}

TEST(PictureCoding, SliceGroupsAreCodedOnThreadsDeterministically)
{
    // On one thread, then shared out on a crew of seven (which codes MPEG-2
    // rows apart): the same stream. With quantisers varied per macroblock a
    // row's first one smooths against the second of the row above in its
    // group; at search level 2 the P pictures also weigh intra alternatives,
    // partly over content unrelated to the reference.
    struct run {
        int32_t me_level, groups, code_spread;
    };
    for (const run r : {run{0, 8, 0}, run{0, 3, 9}, run{2, 5, 9}}) {
        coding_config c = make(true, 1, 0, 0, 0, 0, r.groups, 2, 6);
        c.height = 160;
        c.me_level = r.me_level;
        std::vector<uint8_t> streams[2];
        for (int32_t threads : {0, 7}) {
            coding_fixture f(c);
            f.e->malloc_fn = [](uint64_t size) { return std::malloc(size); };
            f.e->free_fn = [](void* p) { std::free(p); };
            f.rate.code_spread = r.code_spread;
            ASSERT_EQ(crew_start(&f.e->pipeline.crew, threads), threads);
            f.begin_sequence();
            for (int32_t n = 0; n < 4; ++n) {
                const bool unrelated = r.me_level != 0 && n == 2;
                const planes source = unrelated ? make_source(c, 40, 7, 5, 3, 2, true) : make_source(c, n, 1, 1, 5, 7);
                ASSERT_EQ(f.code(n ? 2 : 1, source, n, {8, {2, 2}, {}, true}), 1);
            }
            streams[threads ? 1 : 0] = f.finish();
            EXPECT_EQ(f.e->coding.imx_split_flag, 1u);
            crew_stop(&f.e->pipeline.crew);
        }
        EXPECT_EQ(streams[0], streams[1]) << "level " << r.me_level << ", " << r.groups << " groups";
    }
    // MPEG-1: one slice per group.
    coding_config m = make(false, 1, 1, 0, 0, 0, 2, 0, 3);
    coding_fixture f(m);
    f.begin_sequence();
    ASSERT_EQ(f.code(1, make_source(m, 0, 0, 0, 0, 1), 0), 1);
    const auto stream = f.finish();
    EXPECT_EQ(find_start_codes(stream, 0x01).size(), 1u);
    EXPECT_EQ(find_start_codes(stream, static_cast<uint8_t>(0x01 + f.e->geometry.mb_height / 2)).size(), 1u);
}

TEST(PictureCoding, ARowsFirstMacroblockChoosesWithThePredictorTheRowAboveLeft)
{
    // Flat grey, but for the last column, noise unrelated to the reference
    // (those macroblocks turn intra) with the grey kept in the lower right
    // block, and for a slight lift of every first macroblock's lower right
    // block: a few inter levels, against an intra alternative whose cost is
    // its DC differences alone. The row above leaves the grey's DC as the
    // predictor, which that choice reads before the slice header resets it:
    // the alternative then costs nothing and wins, while at a group's first
    // row (predictor 0) it loses. So on a crew, which codes the rows apart,
    // the rows must be entered with what the row above left.
    REQUIRE_FFMPEG();
    coding_config c = make(true, 1, 1, 0, 0, 0, 2, 0, 4);
    c.height = 160;
    c.me_level = 2;
    const int32_t W = c.width, H = c.height;
    planes grey = make_noise(c, 1);
    std::fill(grey.data.begin(), grey.data.end(), uint8_t{128});
    std::fill(grey.y(), grey.y() + W * H, uint8_t{160});
    planes lifted = grey;
    const planes noise = make_noise(c, 3);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t& v = lifted.y()[y * W + x];
            if (x >= W - 16 && !(x >= W - 8 && y % 16 >= 8)) v = noise.data[size_t(y * W + x)];
            if (x >= 8 && x < 16 && y % 16 >= 8) v = 163;
        }
    std::vector<uint8_t> streams[2];
    for (int32_t threads : {0, 7}) {
        coding_fixture f(c);
        f.e->malloc_fn = [](uint64_t size) { return std::malloc(size); };
        f.e->free_fn = [](void* p) { std::free(p); };
        ASSERT_EQ(crew_start(&f.e->pipeline.crew, threads), threads);
        f.begin_sequence();
        ASSERT_EQ(f.code(1, grey, 0), 1);
        ASSERT_EQ(f.code(2, lifted, 1, {8, {}, {}}), 1);
        const int32_t mb_width = f.e->geometry.mb_width, rows = f.e->geometry.mb_height;
        for (int32_t k = 0; k < 2; ++k) {
            int32_t first = 0, end = 0;
            split_rows(rows, 2, k, &first, &end);
            for (int32_t row = first; row < end; ++row) {
                const mb_info& last = f.e->pipeline.mb_records[row * mb_width + mb_width - 1];
                const mb_info& lead = f.e->pipeline.mb_records[row * mb_width];
                EXPECT_EQ(last.macroblock_type & MB_INTRA, uint32_t(MB_INTRA)) << "row " << row;
                EXPECT_EQ(lead.macroblock_type & MB_INTRA, row == first ? 0u : uint32_t(MB_INTRA))
                    << "row " << row << " on " << threads << " crew threads";
            }
        }
        streams[threads ? 1 : 0] = f.finish();
        crew_stop(&f.e->pipeline.crew);
        expect_decodes_to_reconstruction(f, streams[threads ? 1 : 0], 2, "IP", "rows apart");
    }
    EXPECT_EQ(streams[0], streams[1]);
}

TEST(PictureCoding, IntraOnlyFixedAndPictureUserData)
{
    REQUIRE_FFMPEG();
    coding_config c = make(true, 2, 0, 0, 0, 0, 1, 0, 4);
    c.mpeg_type = MPEG_TYPE_SVCD;
    coding_fixture f(c);
    f.e->intra_only_flag = 1;
    f.begin_sequence();
    // The picture's own user data comes with the request, after the fixed block.
    static const uint8_t own[] = {'k', 'v', 7};
    user_data_object picture_data{};
    picture_data.size = sizeof own;
    picture_data.data = own;
    f.user_data = &picture_data;
    ASSERT_EQ(f.code(1, make_source(c, 0, 1, 1, 2, 1), 0), 1);
    EXPECT_EQ(f.e->units.headers_flags & UNIT_FIXED_USER_DATA, static_cast<uint32_t>(UNIT_FIXED_USER_DATA));
    EXPECT_EQ(f.e->units.headers_flags & UNIT_PICTURE_USER_DATA, static_cast<uint32_t>(UNIT_PICTURE_USER_DATA));
    for (int32_t i = 0; i < f.e->geometry.mb_count; ++i)
        EXPECT_EQ(f.e->pipeline.mb_records[i].macroblock_type, 1) << "a slice per macroblock carries the quantiser";
    const auto stream = f.finish();
    auto user = find_start_codes(stream, 0xB2);
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(stream[user[0] + 4], 0x10);
    EXPECT_EQ(stream[user[0] + 5], 0x0E);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + long(user[1]) + 4, stream.begin() + long(user[1]) + 7),
              std::vector<uint8_t>(own, own + 3));
    EXPECT_EQ(stream[user[1] + 7], 0) << "the first slice follows";
    size_t slices = 0;
    for (int32_t row = 0; row < f.e->geometry.mb_height; ++row)
        slices += find_start_codes(stream, static_cast<uint8_t>(row + 1)).size();
    EXPECT_EQ(slices, static_cast<size_t>(f.e->geometry.mb_count));
    expect_decodes_to_reconstruction(f, stream, 1, "I", "intra only");
}

TEST(PictureCoding, InterMacroblocksTurnIntraWhenCheaperAtHigherSearchLevels)
{
    REQUIRE_FFMPEG();
    for (int32_t level : {0, 2}) {
        coding_config c = make(true, 1, 1, 0, 0, 0, 1, 0, 4);
        c.me_level = level;
        coding_fixture f(c);
        f.begin_sequence();
        ASSERT_EQ(f.code(1, make_source(c, 0, 0, 0, 0, 1), 0), 1);
        // A P picture unrelated to its reference: the prediction is useless.
        ASSERT_EQ(f.code(2, make_source(c, 40, 7, 5, 0, 2, true), 1, {8, {}, {}}), 1);
        int32_t intra = 0;
        for (int32_t i = 0; i < f.e->geometry.mb_count; ++i) intra += f.e->pipeline.mb_records[i].macroblock_type & 1;
        if (level == 0)
            EXPECT_EQ(intra, 0);
        else
            EXPECT_GT(intra, 0);
        expect_decodes_to_reconstruction(f, f.finish(), 2, "IP", level ? "level 2" : "level 0");
    }
}

TEST(PictureCoding, TallPicturesCarryTheSliceVerticalPositionExtension)
{
    REQUIRE_FFMPEG();
    coding_config c = make(true, 1, 1, 0, 0, 0, 1, 0, 8);
    c.width = 32;
    c.height = 2816;
    coding_fixture f(c);
    f.e->settings.level = MPEG2_LEVEL_HIGH;
    f.begin_sequence();
    ASSERT_EQ(f.code(1, make_source(c, 0, 0, 0, 0, 1, true), 0), 1);
    const auto stream = f.finish();
    EXPECT_EQ(find_start_codes(stream, 0x01).size(), 2u) << "rows 0 and 128";
    expect_decodes_to_reconstruction(f, stream, 1, "I", "2816 lines");
}

TEST(PictureCoding, OutputStreamThatRefusesRoomFailsWithItsMessage)
{
    coding_config c = make(true, 1, 1, 0, 0, 0, 1, 0, 4);
    for (int32_t copy = 0; copy <= 1; ++copy) {
        coding_fixture f(c);
        f.begin_sequence();
        ASSERT_EQ(f.code(1, make_source(c, 0, 0, 0, 0, 1), 0), 1);
        f.host.refuse_request = true;
        bw_reserve(f.e->active_writer, f.e->active_writer->capacity - 8);  // the next chunk is refused
        clear_fixture_errors();
        const planes source = make_source(c, 1, 0, 0, 0, 2);
        EXPECT_EQ(copy ? f.code_copy(2, 1, 1, source) : f.code(2, source, 1), 0);
        ASSERT_EQ(fixture_errors().size(), 1u);
        EXPECT_EQ(fixture_errors()[0], copy ? "V008:Unable to write a skipped picture header to the output file"
                                            : "V006:Unable to write a picture header to the output file");
    }
}

TEST(SliceGroups, StreamSizesOfLargePicturesDoNotOverflow)
{
    coding_config c = make(true, 1, 1, 0, 0, 0, 1, 0, 4);
    coding_fixture f(c);
    encoder_geometry& g = f.e->geometry;
    g.mb_width = 120;
    g.mb_count = 120 * 68;  // 1920 x 1088
    f.e->settings.vbv_size = 0;
    EXPECT_EQ(slice_group_stream_size(coding_view_of(f.e), 0), 5281716u) << "8160 * 2^20 / 1620";
    f.e->settings.vbv_size = 4000;
    EXPECT_EQ(slice_group_stream_size(coding_view_of(f.e), 0), 4000u * 2048u);
    EXPECT_EQ(slice_group_stream_size(coding_view_of(f.e), 68), (68u * 120u + 1u) * MB_RESERVE_BYTES) << "room for every macroblock";
}

TEST(MacroblockAnalysis, FlatAndFieldPatterns)
{
    coding_config c = make(true, 1, 0, 0, 0, 0, 1, 0, 4);
    c.width = 32;
    c.height = 32;
    coding_fixture f(c);
    f.e->picture.picture_structure = 3;
    planes p = make_source(c, 0, 0, 0, 0, 1);
    auto analyse = [&](int32_t fpfd, int32_t a, int32_t b) {
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) p.y()[y * 32 + x] = static_cast<uint8_t>(y & 1 ? b : a);
        f.e->picture.frame_pred_frame_dct = fpfd;
        mb_info mb{};
        const uint32_t activity =
            analyse_mb(coding_view_of(f.e), f.e->kernels, &mb, p.y(), p.cb(), p.cr(), 0, 0, nullptr);
        EXPECT_EQ(activity, mb.activity);
        return mb;
    };
    mb_info flat = analyse(0, 100, 100);
    EXPECT_EQ(flat.activity, 0u);
    EXPECT_EQ(flat.var_min + flat.var_max + flat.dct_type, 0u);
    EXPECT_EQ(flat.upper_sum, 8 * 8 * 2 * 100);
    EXPECT_EQ(flat.lower_sum, 8 * 8 * 2 * 100);
    // Lines alternating between two values: fields are flat. Frame variance of
    // one block: 64 * sum p^2 - (sum p)^2 = 64 * 64 * ((a - b) / 2)^2.
    mb_info fields = analyse(0, 100, 148);  // 4 blocks of 64^2 * 576 = 0x900000 >= 0x24000
    EXPECT_EQ(fields.dct_type, 1);
    EXPECT_EQ(fields.activity, 0u);
    EXPECT_EQ(fields.upper_sum, 8 * 8 * 2 * 100) << "the top field";
    EXPECT_EQ(fields.lower_sum, 8 * 8 * 2 * 148);
    mb_info quiet = analyse(0, 100, 102);  // S = 4 * 4096 = 0x4000, below the test
    EXPECT_EQ(quiet.dct_type, 0);
    EXPECT_EQ(quiet.upper_sum, 8 * 8 * 2 * 100) << "field sums wherever field prediction may be searched";
    mb_info frame_only = analyse(1, 100, 148);
    EXPECT_EQ(frame_only.dct_type, 0);
    EXPECT_EQ(frame_only.upper_sum, 8 * 8 * (100 + 148));
    EXPECT_EQ(frame_only.intra_error, frame_only.activity) << "MPEG-2 stores the activity";
}

TEST(PictureCoding, PortableAndSse2KernelsGiveTheSameStream)
{
    std::vector<uint8_t> streams[2];
    for (int32_t k = 0; k < 2; ++k) {
        coding_config c = make(true, 2, 0, 1, 1, 0, 2, 1, 5);
        c.cpu_flags = k ? 0x2000u : 0u;
        coding_fixture f(c);
        f.begin_sequence();
        ASSERT_EQ(f.code(1, make_source(c, 0, 1, 1, 4, 1), 0), 1);
        ASSERT_EQ(f.code(2, make_source(c, 2, 1, 1, 4, 2), 2, {8, {3, 1}, {}, true}), 1);
        ASSERT_EQ(f.code(3, make_source(c, 1, 1, 1, 4, 3), 1, {12, {1, 1}, {-1, 0}, true}), 1);
        streams[k] = f.finish();
    }
    EXPECT_EQ(streams[0], streams[1]);
}
