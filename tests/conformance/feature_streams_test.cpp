// The coding options across the generic MPEG-1 and MPEG-2 presets: picture
// structure and field order, chroma format, every pulldown mode, the rate
// modes, closed GOPs and a host frame list, slice groups and threads,
// processor modes and motion-search levels. Every stream goes through the
// whole set of checks of stream_checks.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "conformance/encode_run.h"
#include "conformance/stream_checks.h"
#include "kolvane.h"
#include "support/ffmpeg_oracle.h"

namespace {

using namespace conformance;

enum class scan { progressive, top_first, bottom_first };
// Decides both the thread setup and the slice count checked for MPEG-1: unpinned expects nothing,
// single_threaded sets the settings flag and expects one slice per picture, the other two pin the
// encoder and expect one slice per processor, up to the number of macroblock rows.
enum class threads { unpinned, single_threaded, one_processor, eight_processors };

// One row of feature_cases(). Rows use designated initialisers, which must follow declaration
// order, so moving a member here means reordering the rows that name it. The defaults describe a
// progressive 352x288 PAL MPEG-2 stream at a constant 3 Mbit/s.
struct feature_case {
    const char* name;
    int32_t type = MPEG_TYPE_MPEG2;  // the generic MPEG-1 or MPEG-2 preset
    bool pal = true;
    int width = 352, height = 288;
    int pictures = 16;
    scan structure = scan::progressive;
    int chroma_format = 1;
    int pulldown = 0;
    int rate_mode = BIT_RATE_MODE_CBR;
    double rate = 3000000;        // CBR: bit_rate; VBR: average (peak 1.5 times)
    // A plain code such as 6 leaves the upper bytes of constant_qscale at zero, so the checks
    // apply it to all three picture types. In MPEG-1 it means a quantiser_scale of 12, for which
    // check_rate_and_quality wants a mean luma PSNR of about 31 dB.
    uint32_t quantiser = 0;       // constant-quantiser modes: constant_qscale
    int n = 12, m = 3;            // GOP length and anchor distance
    int closed_gop_period = 0;
    std::vector<uint32_t> listed = {};  // host frame list
    threads run = threads::unpinned;
    int32_t cpu_mode = -1;
    int me_level = -1;             // -1: the preset's; else with half-pel refinement as below
    bool halfpel = true;
    std::vector<std::pair<int, uint32_t>> requests = {};  // {picture, request code} of the puts
};

// Printed by gtest for a failing case.
void PrintTo(const feature_case& c, std::ostream* os)
{
    *os << c.name;
}

// The static is built on the first call and lives to the end of the program, so the instantiation
// below can use it during static initialisation and ProcessorModes can keep an iterator into it.
const std::vector<feature_case>& feature_cases()
{
    static const std::vector<feature_case> cases = {
        // MPEG-1
        {.name = "Mpeg1Cbr", .type = MPEG_TYPE_MPEG1, .rate = 1150000, .n = 15, .run = threads::eight_processors, .cpu_mode = 5},
        {.name = "Mpeg1VbrOneSliceGroup", .type = MPEG_TYPE_MPEG1, .rate_mode = BIT_RATE_MODE_VBR, .rate = 1500000,
         .run = threads::one_processor, .cpu_mode = 0, .me_level = 2, .halfpel = false},
        {.name = "Mpeg1Cqt", .type = MPEG_TYPE_MPEG1, .rate_mode = BIT_RATE_MODE_CQT, .quantiser = 6,
         .run = threads::single_threaded, .me_level = 17},
        {.name = "Mpeg1NtscClosedGops", .type = MPEG_TYPE_MPEG1, .pal = false, .height = 240, .pictures = 20, .rate = 1150000,
         .n = 6, .closed_gop_period = 1, .run = threads::eight_processors, .me_level = 0, .halfpel = false},
        {.name = "Mpeg1HostFrameList", .type = MPEG_TYPE_MPEG1, .pictures = 24, .rate = 1500000, .listed = {8, 17},
         .run = threads::one_processor, .me_level = 11},
        // MPEG-2 picture structure, field order and chroma format
        {.name = "Mpeg2ProgressiveCbr", .run = threads::eight_processors, .cpu_mode = 5, .me_level = 11},
        {.name = "Mpeg2TopFieldFirstVbr", .structure = scan::top_first, .rate_mode = BIT_RATE_MODE_VBR, .rate = 4000000,
         .run = threads::eight_processors, .me_level = 16},
        {.name = "Mpeg2BottomFieldFirstCbr", .structure = scan::bottom_first, .rate = 4000000, .run = threads::one_processor,
         .cpu_mode = 0, .me_level = 7},
        {.name = "Mpeg2Chroma422TopFieldFirst", .structure = scan::top_first, .chroma_format = 2, .rate = 8000000,
         .run = threads::eight_processors, .me_level = 14},
        {.name = "Mpeg2Chroma422BottomFieldFirstCqt", .structure = scan::bottom_first, .chroma_format = 2,
         .rate_mode = BIT_RATE_MODE_CQT, .quantiser = 4, .run = threads::single_threaded, .me_level = 5},
        {.name = "Mpeg2Chroma422ProgressiveVbr", .chroma_format = 2, .rate_mode = BIT_RATE_MODE_VBR, .rate = 5000000,
         .run = threads::one_processor, .cpu_mode = 5, .me_level = 31},
        // Pulldown: 3:2 and 2:3 on an interlaced sequence, 3:2p and 2:3p on a
        // progressive one (both 23.976 pictures/s), 2:2 and 2:2p at 25.
        {.name = "Pulldown32", .pal = false, .height = 240, .pictures = 17, .pulldown = 1, .rate = 2500000,
         .run = threads::eight_processors},
        {.name = "Pulldown23", .pal = false, .height = 240, .pictures = 17, .pulldown = 2, .rate_mode = BIT_RATE_MODE_VBR,
         .rate = 2500000, .run = threads::single_threaded, .me_level = 4},
        {.name = "Pulldown32Progressive", .pal = false, .height = 240, .pictures = 17, .pulldown = 4, .rate = 2500000,
         .run = threads::one_processor, .cpu_mode = 0},
        {.name = "Pulldown23Progressive", .pal = false, .height = 240, .pictures = 17, .pulldown = 5,
         .rate_mode = BIT_RATE_MODE_CQT_STRICT, .quantiser = 5, .run = threads::eight_processors, .me_level = 17},
        {.name = "Pulldown22", .pulldown = 6, .rate = 3000000, .run = threads::eight_processors, .cpu_mode = 5},
        {.name = "Pulldown22Progressive", .pulldown = 7, .rate_mode = BIT_RATE_MODE_VBR, .rate = 3000000,
         .run = threads::one_processor},
        // Rate modes
        {.name = "Mpeg2CqtStrict", .structure = scan::top_first, .rate_mode = BIT_RATE_MODE_CQT_STRICT, .quantiser = 8,
         .run = threads::eight_processors},
        {.name = "Mpeg2CqtFine", .rate_mode = BIT_RATE_MODE_CQT, .quantiser = 2, .run = threads::one_processor, .me_level = 6},
        {.name = "Mpeg2CbrLowRate", .structure = scan::top_first, .rate = 1000000, .run = threads::eight_processors},
        {.name = "Mpeg2VbrHighRate", .rate_mode = BIT_RATE_MODE_VBR, .rate = 8000000, .run = threads::single_threaded,
         .me_level = 3, .halfpel = false},
        // GOPs
        {.name = "Mpeg2ClosedGops", .pictures = 20, .structure = scan::top_first, .n = 6, .closed_gop_period = 1,
         .run = threads::eight_processors, .me_level = 9},
        {.name = "Mpeg2HostFrameList", .pictures = 24, .listed = {8, 17}, .run = threads::eight_processors, .cpu_mode = 0},
        {.name = "Mpeg2HostFrameListInterlacedVbr", .pictures = 24, .structure = scan::bottom_first,
         .rate_mode = BIT_RATE_MODE_VBR, .rate = 3000000, .listed = {10}, .run = threads::single_threaded},
        {.name = "Mpeg2IntraAndPredicted", .structure = scan::top_first, .n = 8, .m = 1, .run = threads::one_processor,
         .me_level = 12},
        {.name = "Mpeg2IntraOnly", .pictures = 8, .rate = 12000000, .n = 1, .m = 1, .run = threads::eight_processors},
        {.name = "Mpeg2LongBRuns", .pictures = 18, .structure = scan::bottom_first, .rate = 4000000, .n = 16, .m = 4,
         .run = threads::eight_processors, .me_level = 8},
        // Interlaced copies: the request codes 1 to 4 at anchor pictures
        // (code 5 ends each); a copy's reconstruction is what a decoder shows.
        // Then a rate too low for the pictures: rate control codes them at its
        // largest quantisers, dropping high frequencies where those do not fit.
        {.name = "Mpeg2InterlacedCopiesRequested", .pictures = 24, .structure = scan::top_first,
         .rate_mode = BIT_RATE_MODE_VBR, .rate = 3000000, .run = threads::eight_processors,
         .requests = {{3, 1}, {4, 5}, {9, 3}, {10, 5}, {18, 2}, {19, 5}}},
        {.name = "Mpeg2InterlacedCopiesBottomFirst", .pictures = 24, .structure = scan::bottom_first, .rate = 3000000,
         .run = threads::single_threaded, .requests = {{6, 4}, {7, 5}, {15, 3}, {16, 5}}},
        {.name = "Mpeg2InterlacedStarvedRate", .pictures = 16, .structure = scan::top_first, .rate = 520000,
         .run = threads::one_processor},
        // A larger picture on eight slice groups
        {.name = "Mpeg2FullSizeInterlaced", .width = 720, .height = 576, .pictures = 8, .structure = scan::top_first,
         .rate = 6000000, .run = threads::eight_processors, .cpu_mode = 5, .me_level = 10},
    };
    return cases;
}

// Starts from the preset and replaces what the row governs, so the order matters: the defaults
// come first, and the motion-search level and thread flag go in after vantorVideoPerformance,
// which could otherwise overwrite them.
mpeg_v_settings settings_of(const feature_case& c)
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, uint32_t(c.type), c.pal ? 1 : 0);
    s.horizontal_size = c.width;
    s.vertical_size = c.height;
    s.display_horizontal_size = c.width;
    s.display_vertical_size = c.height;
    s.i_frame_distance = c.n;
    s.p_frame_distance = c.m;
    s.min_gop_distance = c.m + (c.closed_gop_period ? 1 : 0);
    s.closed_gop_period = c.closed_gop_period;
    s.bit_rate_mode = c.rate_mode;
    if (c.rate_mode == BIT_RATE_MODE_CBR) {
        s.bit_rate = s.avg_bit_rate = s.max_bit_rate = c.rate;
        // With 0 here check_headers wants a real vbv_delay in each picture header; the other rate
        // modes set 1 and must carry 0xFFFF.
        s.fixed_vbv_delay = 0;
    } else if (c.rate_mode == BIT_RATE_MODE_VBR) {
        s.bit_rate = s.avg_bit_rate = c.rate;
        // An average of 4000000 gives a peak of 6000000. An MPEG-2 sequence header then states the
        // peak, 15000 units of 400 bit/s, and the stream may not exceed it by more than one
        // buffer.
        s.max_bit_rate = 1.5 * c.rate;
        s.min_bit_rate = 0;
        s.fixed_vbv_delay = 1;
    } else {
        s.constant_qscale = c.quantiser;
        s.avg_bit_rate = s.min_bit_rate = 0;
        s.bit_rate = s.max_bit_rate = 15000000;
        s.fixed_vbv_delay = 1;
    }
    // Drops the preset's buffer size along with its rates. If it is still 0 when the stream is
    // checked, the header's buffer size is not compared and the rate check allows for 112 units of
    // 16384 bits.
    s.vbv_buffer_size = 0;
    if (s.mpeg_type == MPEG_TYPE_MPEG2) {
        const bool progressive = c.structure == scan::progressive;
        // Pulldown 1 and 2 repeat single fields, which needs an interlaced sequence although the
        // frames themselves are progressive. Pulldown32 thus gets progressive_sequence 0 and
        // progressive_frame 1, Pulldown32Progressive gets 1 and 1.
        s.progressive_sequence = progressive && c.pulldown != 1 && c.pulldown != 2 ? 1 : 0;
        s.progressive_frame = progressive ? 1 : 0;
        for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = s.progressive_frame;
        s.topfirst = c.structure == scan::top_first ? 1 : 0;
        s.chroma_format = c.chroma_format;
        if (c.chroma_format == 2) {
            s.profile = MPEG2_PROFILE_422;
            s.level = MPEG2_LEVEL_MAIN;
        }
        s.pulldown = c.pulldown;
        // The code gives the rate of the pictures put in, 24000/1001 per second. The header
        // carries the rate after pulldown: 30000/1001 for an interlaced sequence, 60000/1001 for a
        // progressive one.
        if (c.pulldown >= 1 && c.pulldown <= 5) s.frame_rate_code = 1;
        if (c.pulldown == 6 || c.pulldown == 7) s.frame_rate_code = 3;
    }
    // Outside the MPEG-2 block so that NTSC MPEG-1 rows get 30000/1001 as well. Rows with pulldown
    // keep the code chosen above.
    if (c.pal == false && c.pulldown == 0) s.frame_rate_code = 4;
    s.frame_rate = 0;
    vantorVideoPerformance(&s, 0, 16);
    // Level and half-pel refinement share one number, the lowest bit being the refinement: level
    // 17 with it is 35, level 2 without it is 4. A negative level keeps what
    // vantorVideoPerformance chose.
    if (c.me_level >= 0) s.performance = uint8_t(c.me_level * 2 + (c.halfpel ? 1 : 0));
    if (c.run == threads::single_threaded) s.flags |= SETTINGS_FLAG_SINGLE_THREADED;
    return s;
}

// Where a pinned test's processors start, so that tests run side by side
// by ctest -j do not all share the first ones.
int spread_offset(const std::string& name)
{
    return int(std::hash<std::string>{}(name) % 61);
}

std::string error_messages()
{
    std::string text;
    for (const std::string& line : test_host::messages().errors) text += line + "\n";
    return text;
}

class FeatureStream : public ::testing::TestWithParam<feature_case> {
protected:
    void SetUp() override
    {
        // The path replaces any value already in the environment, so that a profile on the test
        // machine cannot change the settings under test.
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

TEST_P(FeatureStream, DecodesAndMatchesItsSettings)
{
    const feature_case& c = GetParam();
    encode_request request;
    request.settings = settings_of(c);
    test_host::messages().clear();
    // Takes the settings by pointer, so whatever it leaves in them is what encode() uses and
    // check_stream() expects. A non-zero result ends the test before any encoding.
    ASSERT_EQ(vantorVideoChkSettings(test_host::get_resource, &request.settings, 0, nullptr), 0) << error_messages();
    request.pictures = c.pictures;
    request.cpu_mode = c.cpu_mode;
    for (uint32_t frame : c.listed) request.frame_list.push_back({frame, 0});
    for (const auto& [picture, code] : c.requests) {
        // Only the first request changes the size; rows without requests leave put_flags empty.
        // Picture numbers must stay below c.pictures, as they index this vector.
        request.put_flags.resize(size_t(c.pictures), 0);
        request.put_flags[size_t(picture)] = code;
    }
    request.source.interlaced = c.structure != scan::progressive;
    request.source.top_field_first = c.structure != scan::bottom_first;
    request.source.scene_cut = c.pictures * 2 / 3;
    // The thread counts follow the processors the encoder may use.
    const int processors = c.run == threads::one_processor ? 1 : c.run == threads::eight_processors ? 8 : 0;
    // Held by pointer so that the pin can end before the checks, while a skip or an early return
    // still releases it.
    std::unique_ptr<scoped_affinity> pin;
    if (processors) {
        pin = std::make_unique<scoped_affinity>(processors, spread_offset(c.name));
        if (!pin->pinned)
            GTEST_SKIP() << "needs " << processors << " usable processors, this machine lets the test use "
                         << usable_processors();
    }
    const encode_result run = encode(request);
    // Restores the affinity before check_stream, whose decoders would otherwise be held to the
    // same few processors.
    pin.reset();
    const int rows = c.height / 16;
    // A slice group needs at least one macroblock row: 288 lines give 18 rows, so eight processors
    // mean 8 slices per picture. 0 turns the check off, and check_stream applies it to MPEG-1
    // streams only.
    const int groups = processors ? std::min(processors, rows) : c.run == threads::single_threaded ? 1 : 0;
    check_stream(request.settings, run, request.frame_list, groups);
}

std::string case_name(const ::testing::TestParamInfo<feature_case>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Features, FeatureStream, ::testing::ValuesIn(feature_cases()), case_name);

// The portable kernels and the SSE2 set code the same stream, bit for bit,
// and build the same reconstruction, with the thread counts held fixed.
struct processor_case {
    // Looked up by text when the test runs; a name that matches no row fails there, not at compile
    // time.
    const char* feature;  // a row of feature_cases()
    int processors;
};

void PrintTo(const processor_case& c, std::ostream* os)
{
    *os << c.feature << " on " << c.processors << " processors";
}

// The pair makes up the test name, so a feature may appear more than once only with different
// processor counts.
constexpr processor_case processor_cases[] = {
    {"Mpeg1Cbr", 1},
    {"Mpeg1Cbr", 8},
    {"Mpeg1Cqt", 8},
    {"Mpeg2TopFieldFirstVbr", 1},
    {"Mpeg2TopFieldFirstVbr", 8},
    {"Mpeg2Chroma422TopFieldFirst", 8},
    {"Mpeg2Chroma422BottomFieldFirstCqt", 1},
    {"Mpeg2CbrLowRate", 8},
    {"Mpeg2ProgressiveCbr", 8},
    {"Pulldown32", 1},
    {"Pulldown23Progressive", 8},
    {"Mpeg2HostFrameList", 8},
    {"Mpeg2LongBRuns", 1},
    {"Mpeg2IntraOnly", 1},
    {"Mpeg2FullSizeInterlaced", 8},
};

// Needs no ffmpeg check, since the streams are compared with each other and never decoded.
class ProcessorModes : public ::testing::TestWithParam<processor_case> {
protected:
    void SetUp() override { setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1); }
};

TEST_P(ProcessorModes, PortableAndSse2StreamsAreIdentical)
{
    const processor_case& c = GetParam();
    const auto& cases = feature_cases();
    const auto row = std::find_if(cases.begin(), cases.end(), [&](const feature_case& f) { return c.feature == std::string(f.name); });
    ASSERT_NE(row, cases.end()) << c.feature;
    encode_request request;
    request.settings = settings_of(*row);
    // Rows such as Mpeg1Cqt ask for a single thread. Clearing the flag lets the pinned processor
    // count decide the threading instead.
    request.settings.flags &= ~uint32_t(SETTINGS_FLAG_SINGLE_THREADED);
    request.pictures = row->pictures;
    for (uint32_t frame : row->listed) request.frame_list.push_back({frame, 0});
    request.source.interlaced = row->structure != scan::progressive;
    request.source.top_field_first = row->structure != scan::bottom_first;
    request.source.scene_cut = row->pictures * 2 / 3;
    // Adding the count to the name lets the one- and eight-processor tests of a feature start at
    // different processors. The pin lasts to the end of the test and so covers all three runs.
    scoped_affinity pin(c.processors, spread_offset(std::string(c.feature) + std::to_string(c.processors)));
    if (!pin.pinned)
        GTEST_SKIP() << "needs " << c.processors << " usable processors, this machine lets the test use "
                     << usable_processors();
    std::vector<encode_result> runs;
    // 0 selects the portable kernels, 5 the SSE2 set and -1 leaves the choice to detection. The
    // results keep this order, which the indices below rely on.
    for (int32_t mode : {0, 5, -1}) {
        request.cpu_mode = mode;
        runs.push_back(encode(request));
        ASSERT_TRUE(runs.back().ok()) << "processor mode " << mode << ": " << runs.back().errors;
    }
    // Three empty streams would compare equal, so this must hold first.
    ASSERT_FALSE(runs[0].stream.empty());
    // EXPECT_TRUE on == keeps a mismatch from printing whole streams; the message gives the sizes.
    EXPECT_TRUE(runs[0].stream == runs[1].stream) << "portable " << runs[0].stream.size() << " bytes, SSE2 "
                                                 << runs[1].stream.size() << " bytes";
    EXPECT_TRUE(runs[1].stream == runs[2].stream) << "SSE2 against the detected processor mode";
    // Guards the indexing below. The detected mode is compared by stream only.
    ASSERT_EQ(runs[0].recon.size(), runs[1].recon.size());
    for (size_t i = 0; i < runs[0].recon.size(); ++i)
        EXPECT_TRUE(runs[0].recon[i] == runs[1].recon[i]) << "reconstruction of display picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Conformance, ProcessorModes, ::testing::ValuesIn(processor_cases),
                         [](const ::testing::TestParamInfo<processor_case>& info) {
                             return std::string(info.param.feature) + "On" + std::to_string(info.param.processors);
                         });

}  // namespace
