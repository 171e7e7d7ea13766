// Every preset of vantorVideoDefaults, PAL and NTSC, as the preset leaves
// it: the stream decodes with two independent decoders, carries the headers
// the preset asks for, matches the encoder's reconstruction, keeps the VBV
// buffer and reaches a quality that fits its rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "conformance/encode_run.h"
#include "conformance/stream_checks.h"
#include "kolvane.h"
#include "support/ffmpeg_oracle.h"

namespace {

using namespace conformance;

struct preset_case {
    const char* name;
    uint32_t code;
};

// The names become part of the gtest names, which allow only letters, digits and underscores;
// hence 17_5 for 17.5.
constexpr preset_case presets[] = {
    {"Mpeg1", MPEG_TYPE_MPEG1},
    {"Mpeg2", MPEG_TYPE_MPEG2},
    {"VideoCd", KOLVANE_PRESET_VCD},
    {"SuperVcd", KOLVANE_PRESET_SVCD},
    {"Dvd", KOLVANE_PRESET_DVD},
    {"DvdMpeg1", KOLVANE_PRESET_DVD_MPEG1},
    {"DvdVr", KOLVANE_PRESET_DVD_VR},
    {"DvdVrMpeg1", KOLVANE_PRESET_DVD_VR_MPEG1},
    {"Mpeg2Type16", KOLVANE_PRESET_MPEG2_16},
    {"Mpeg2Type17", KOLVANE_PRESET_MPEG2_17},
    {"Dvb", KOLVANE_PRESET_DVB},
    {"MicroMv", KOLVANE_PRESET_MMV},
    {"Dvhs", KOLVANE_PRESET_DVHS},
    {"Atsc", KOLVANE_PRESET_ATSC},
    {"AtscHdr", KOLVANE_PRESET_ATSC_HDR},
    {"HdvHd1", KOLVANE_PRESET_HDV_HD1},
    {"HdvHd2", KOLVANE_PRESET_HDV_HD2},
    {"D10At25", KOLVANE_PRESET_D10_25},
    {"D10At30", KOLVANE_PRESET_D10_30},
    {"D10At40", KOLVANE_PRESET_D10_40},
    {"D10At50", KOLVANE_PRESET_D10_50},
    {"HdDvd", KOLVANE_PRESET_HD_DVD},
    {"BluRay", KOLVANE_PRESET_BD},
    {"BluRayHd", KOLVANE_PRESET_BD_HD},
    {"D10At25B", KOLVANE_PRESET_D10_25_B},
    {"D10At30B", KOLVANE_PRESET_D10_30_B},
    {"D10At40B", KOLVANE_PRESET_D10_40_B},
    {"D10At50B", KOLVANE_PRESET_D10_50_B},
    {"XdcamHd25", KOLVANE_PRESET_XDCAM_HD_25},
    {"XdcamHd17_5", KOLVANE_PRESET_XDCAM_HD_17_5},
    {"XdcamHd35", KOLVANE_PRESET_XDCAM_HD_35},
    {"Xdcam540At12_5", KOLVANE_PRESET_XDCAM_540_12_5},
    {"Xdcam540At8_75", KOLVANE_PRESET_XDCAM_540_8_75},
    {"Xdcam540At17_5", KOLVANE_PRESET_XDCAM_540_17_5},
};

struct preset_form {
    preset_case preset;
    bool pal;
};

void PrintTo(const preset_form& form, std::ostream* os)
{
    *os << form.preset.name << (form.pal ? " PAL" : " NTSC");
}

// Presets that leave the picture size at 0 get their display size, or the
// SIF size for the MPEG-1 ones.
void give_size(mpeg_v_settings& s)
{
    // A size with either side at 0 is replaced as a whole.
    if (s.horizontal_size != 0 && s.vertical_size != 0) return;
    s.horizontal_size = s.display_horizontal_size;
    s.vertical_size = s.display_vertical_size;
}

// Enough pictures for a second GOP at standard definition; few at high
// definition, where every picture is large.
int pictures_for(const mpeg_v_settings& s)
{
    const long pixels = long(s.horizontal_size) * s.vertical_size;
    // 1440x1080 is 1555200 pixels and gets 6 pictures; 720x576 is 414720 and falls through to the
    // cases for standard definition.
    if (pixels > 1000000) return 6;
    // Each picture is a GOP of its own, so eight are enough to reach several.
    if (s.i_frame_distance <= 1) return 8;
    // 1280x720 is 921600 pixels and lands here; a GOP length of 12 gives 16 pictures, and longer
    // GOPs are cut off at 16 too.
    if (pixels > 500000) return std::min(s.i_frame_distance + 4, 16);
    return s.i_frame_distance + 4;
}

// Collects what the host has gathered since the last clear(), so the caller must clear before the
// call whose errors it wants to show.
std::string error_messages()
{
    std::string text;
    for (const std::string& line : test_host::messages().errors) text += line + "\n";
    return text;
}

class PresetStream : public ::testing::TestWithParam<preset_form> {
protected:
    void SetUp() override
    {
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        // Skipping in SetUp keeps the test body from running. A missing mpeg2dec is treated
        // differently: check_decoders reports it as a failure.
        if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

TEST_P(PresetStream, DecodesAndMatchesItsSettings)
{
    const preset_form form = GetParam();
    encode_request request;
    // An alias into the request, so the settings checked, encoded and expected are one object.
    mpeg_v_settings& s = request.settings;
    vantorVideoDefaults(&s, form.preset.code, form.pal ? 1 : 0);
    // Comes before the settings check and pictures_for: at size 0 the latter would count no pixels
    // and ignore how large the picture is.
    give_size(s);
    test_host::messages().clear();
    ASSERT_EQ(vantorVideoChkSettings(test_host::get_resource, &s, 0, nullptr), 0) << error_messages();
    request.pictures = pictures_for(s);
    // Either flag is enough for progressive source pictures: a progressive frame in an interlaced
    // sequence counts as progressive.
    request.source.interlaced = s.progressive_sequence == 0 && s.progressive_frame == 0;
    request.source.top_field_first = s.topfirst != 0;
    request.source.scene_cut = request.pictures * 2 / 3;
    const auto start = std::chrono::steady_clock::now();
    const encode_result run = encode(request);
    const auto encoded = std::chrono::steady_clock::now();
    check_stream(s, run, request.frame_list);
    if (std::getenv("KOLVANE_CONFORMANCE_VERBOSE"))
        std::printf("encode %.2f s, checks %.2f s\n", std::chrono::duration<double>(encoded - start).count(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - encoded).count());
    // An ASSERT inside check_stream returns from that function only, so this line is still reached
    // and the warnings accompany the failure.
    if (HasFailure()) std::printf("warnings:\n%s", run.warnings.c_str());
}

std::string form_name(const ::testing::TestParamInfo<preset_form>& info)
{
    return std::string(info.param.preset.name) + (info.param.pal ? "Pal" : "Ntsc");
}

// Each preset gives a PAL and an NTSC form, 34 presets making 68 tests. ValuesIn copies the
// vector, so a temporary is enough.
std::vector<preset_form> all_forms()
{
    std::vector<preset_form> forms;
    for (const preset_case& p : presets)
        for (bool pal : {true, false}) forms.push_back({p, pal});
    return forms;
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetStream, ::testing::ValuesIn(all_forms()), form_name);

}  // namespace
