/*
 * Tests the records that vantorVideoDefaults builds from a preset code and a PAL or NTSC choice.
 * One sweep runs the codes in a list through the settings checks in both forms; the other tests
 * pin the returned type and name, the generic record behind an unknown type, values that depend on
 * the rate mode, and settings of single presets. The last table edits finished records and asks
 * default_vbv_buffer_size for a size, so it covers rates and levels that the presets do not use.
 */
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "capture_printer.h"
#include "settings/presets.h"
#include "settings/working_settings.h"

// Record fields are compared as values (unary +): the record is packed, so a
// reference to one of its fields may be misaligned.

namespace {

// Every preset code and the generic types.
constexpr uint32_t all_preset_codes[] = {
    0, 2, 24,
    KOLVANE_PRESET_VCD, KOLVANE_PRESET_SVCD, KOLVANE_PRESET_DVD, KOLVANE_PRESET_DVD_MPEG1,
    KOLVANE_PRESET_DVD_VR, KOLVANE_PRESET_DVD_VR_MPEG1, KOLVANE_PRESET_MPEG2_16,
    KOLVANE_PRESET_MPEG2_17, KOLVANE_PRESET_DVB, KOLVANE_PRESET_MMV, KOLVANE_PRESET_DVHS,
    KOLVANE_PRESET_ATSC, KOLVANE_PRESET_ATSC_HDR, KOLVANE_PRESET_HDV_HD1, KOLVANE_PRESET_HDV_HD2,
    KOLVANE_PRESET_D10_25, KOLVANE_PRESET_D10_30, KOLVANE_PRESET_D10_40, KOLVANE_PRESET_D10_50,
    KOLVANE_PRESET_HD_DVD, KOLVANE_PRESET_BD, KOLVANE_PRESET_BD_HD, KOLVANE_PRESET_D10_25_B,
    KOLVANE_PRESET_D10_30_B, KOLVANE_PRESET_D10_40_B, KOLVANE_PRESET_D10_50_B,
    KOLVANE_PRESET_XDCAM_HD_25, KOLVANE_PRESET_XDCAM_HD_17_5, KOLVANE_PRESET_XDCAM_HD_35,
    KOLVANE_PRESET_XDCAM_540_12_5, KOLVANE_PRESET_XDCAM_540_8_75, KOLVANE_PRESET_XDCAM_540_17_5,
};

TEST(Presets, EveryPresetPassesItsOwnChecksInBothForms) {
    for (uint32_t code : all_preset_codes) {
        for (bool pal : {true, false}) {
            SCOPED_TRACE(testing::Message() << "preset 0x" << std::hex << code << (pal ? " PAL" : " NTSC"));
            const mpeg_v_settings s = preset_record(code, pal);
            const check_outcome outcome = run_check(s, 0);
            EXPECT_EQ(outcome.code, 0);
            // Each message becomes a failure of its own, so the log shows which rule refused the
            // preset and not just a nonzero code.
            for (const std::string& m : outcome.messages) ADD_FAILURE() << m;
            EXPECT_EQ(vantorVideoCheckSettings(&s), 0);
            // The frame rate always belongs to the final frame rate code.
            EXPECT_EQ(+s.frame_rate, frame_rate_of_code(s.frame_rate_code));
        }
    }
}

struct name_case {
    uint32_t code;
    int32_t pal;
    int32_t mpeg_type;
    const char* name;  // null: no preset
};

TEST(Presets, CodesGiveTheirTypeAndName) {
    // The type is stored even when no preset exists and the name is null: 0x1014 gives 16, and
    // 0xFFFFFFFF reads back as -1 in the signed field. Some names do not follow the form: XDCAM
    // has the same name in both, and 0x3001 mentions PAL but not NTSC.
    const name_case cases[] = {
        {0, 1, 0, "MPEG-1 PAL video"},
        {0x1000, 0, 1, "MPEG-1 VideoCD NTSC video"},
        {0x1012, 1, 14, "MPEG-2 DVD-VR PAL video"},
        {0x1013, 0, 15, "MPEG-1 DVD-VR NTSC video"},
        {0x1024, 1, 12, "MPEG-2 ATSC HDR PAL video"},
        {0x1040, 1, 20, "MPEG-2 D10 PAL video"},
        {0x10003, 0, 31, "MPEG-2 D10 NTSC video"},
        {24, 0, 24, "MPEG-2 CableLabs NTSC video"},
        {0x2000, 1, 25, "MPEG-2 DVD-HD PAL video"},
        {0x3001, 0, 27, "MPEG-2 Blu Ray HD video"},
        {0x3001, 1, 27, "MPEG-2 Blu Ray HD PAL video"},
        {0x10103, 1, 35, "MPEG-2 XDCAM video"},
        {0x10103, 0, 35, "MPEG-2 XDCAM video"},
        {5, 1, 5, nullptr},
        {0x1014, 1, 16, nullptr},
        {0x1015, 0, 17, nullptr},
        {38, 1, 38, nullptr},
        {0xFFFFFFFF, 1, -1, nullptr},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset 0x" << std::hex << c.code);
        // Left uninitialised on purpose of the call: vantorVideoDefaults has to fill the record
        // without reading it.
        mpeg_v_settings s;
        const char* name = vantorVideoDefaults(&s, c.code, c.pal);
        EXPECT_EQ(+s.mpeg_type, c.mpeg_type);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST(Presets, TypeWithoutPresetStillGetsTheGenericRecord) {
    mpeg_v_settings s;
    // Filled with a nonzero pattern so that a field the defaults skip cannot pass as zero by luck.
    std::memset(&s, 0xA5, sizeof s);
    EXPECT_EQ(vantorVideoDefaults(&s, 5, 1), nullptr);
    EXPECT_EQ(+s.mpeg_type, 5);
    EXPECT_EQ(+s.horizontal_size, 720);
    EXPECT_EQ(+s.vertical_size, 576);
    EXPECT_EQ(+s.i_frame_distance, 12);
    EXPECT_EQ(+s.bit_rate_mode, BIT_RATE_MODE_VBR);
    EXPECT_EQ(+s.avg_bit_rate, 4200000.0);
    EXPECT_EQ(+s.max_bit_rate, 6000000.0);
    EXPECT_EQ(+s.vbv_buffer_size, 112);
    EXPECT_EQ(+s.reserved4[17], 0);  // everything not named is cleared
    EXPECT_EQ(+s.performance, 23);   // fixed ranges leave the effort alone
    EXPECT_EQ(+s.search_threshold, 0);
}

TEST(Presets, ClosingValuesFollowTheRateMode) {
    mpeg_v_settings dvd;
    vantorVideoDefaults(&dvd, KOLVANE_PRESET_DVD, 1);
    // About 3221052.6 bit/s. The product is written out, not rounded, because the comparison is
    // exact and a different order of operations could change the last bit.
    EXPECT_EQ(+dvd.min_bit_rate, 6000000.0 * 0.85 * 6000000.0 / 9500000.0);
    EXPECT_EQ(+dvd.fixed_vbv_delay, 1);
    EXPECT_EQ(+dvd.min_gop_distance, 3);
    // Performance 17 with threshold 5 is the pair that effort mode 0 gives at level 16, unlike the
    // 23 and 0 of the generic record above.
    EXPECT_EQ(+dvd.performance, 17);
    EXPECT_EQ(+dvd.search_threshold, 5);

    mpeg_v_settings vcd;
    vantorVideoDefaults(&vcd, KOLVANE_PRESET_VCD, 1);
    EXPECT_EQ(+vcd.min_bit_rate, 0.0);
    EXPECT_EQ(+vcd.fixed_vbv_delay, 0);

    mpeg_v_settings hd1;
    vantorVideoDefaults(&hd1, KOLVANE_PRESET_HDV_HD1, 0);
    EXPECT_EQ(+hd1.min_gop_distance, 4);  // closed GOPs add one
}

TEST(Presets, OwnValuesOfSelectedPresets) {
    mpeg_v_settings dvhs;
    vantorVideoDefaults(&dvhs, KOLVANE_PRESET_DVHS, 0);
    EXPECT_EQ(+dvhs.frame_rate_code, 7);
    // 59.94 Hz as the exact fraction; a rounded decimal would not compare equal.
    EXPECT_EQ(+dvhs.frame_rate, 60000.0 / 1001.0);
    EXPECT_EQ(+dvhs.progressive_sequence, 1);
    EXPECT_EQ(+dvhs.altscan_tab[2], 0);
    EXPECT_EQ(+dvhs.colour_primaries, 1);

    mpeg_v_settings d10;
    vantorVideoDefaults(&d10, KOLVANE_PRESET_D10_30_B, 1);
    EXPECT_EQ(+d10.flags, uint32_t{SETTINGS_FLAG_IMX | SETTINGS_FLAG_TIMECODE_USER_DATA});
    // Average and peak are the same here: D10 runs at a constant rate.
    EXPECT_EQ(+d10.bit_rate, 30000000.0);
    EXPECT_EQ(+d10.max_bit_rate, 30000000.0);
    EXPECT_EQ(+d10.chroma_format, 2);
    EXPECT_EQ(+d10.vertical_size, 608);
    // 7 pels is the longest range that f_code 1 can carry.
    EXPECT_EQ(+d10.motion_data[0].sxf, 7);

    mpeg_v_settings xdcam;
    vantorVideoDefaults(&xdcam, KOLVANE_PRESET_XDCAM_HD_35, 1);
    // Three quarters of 35 Mbit/s: 0.75 * 35000000 = 26250000.
    EXPECT_EQ(+xdcam.bit_rate, 26250000.0);
    EXPECT_EQ(+xdcam.avg_bit_rate, 26250000.0);
    EXPECT_EQ(+xdcam.level, 4);
    EXPECT_EQ(+xdcam.vbv_buffer_size, 597);

    mpeg_v_settings vcd;
    vantorVideoDefaults(&vcd, KOLVANE_PRESET_VCD, 1);
    EXPECT_EQ(+vcd.constrained_parameters_flag, 1);
    // Without this flag a decoder falls back to a flat matrix of 16, and the values checked below,
    // such as 23 and 35, would have no effect.
    EXPECT_EQ(+vcd.load_non_intra_quantiser_matrix, 1);
    EXPECT_EQ(+vcd.intra_quantiser_matrix[0], 8);
    EXPECT_EQ(+vcd.intra_quantiser_matrix[63], 83);
    EXPECT_EQ(+vcd.non_intra_quantiser_matrix[7], 23);
    EXPECT_EQ(+vcd.non_intra_quantiser_matrix[63], 35);
    EXPECT_EQ(+vcd.qscale_tab[0], 0);  // MPEG-1 syntax
}

struct vbv_case {
    const char* name;
    uint32_t preset_code;
    void (*change)(mpeg_v_settings&);
    int32_t size;
};

TEST(Presets, DefaultVbvBufferSize) {
    // Rows that set vbv_buffer_size to 0 ask for the default, while a size such as 50 is returned
    // unchanged. Rates of 1e9 are far too high for a buffer and so expose the cap: 1023 for
    // MPEG-1, the largest value its 10-bit header field can hold, and otherwise a limit that
    // depends on preset, profile and level. With no usable rate, such as 0 or NaN, the result is
    // 112. NaN needs care because every ordered comparison with it is false, so it can slip
    // through a clamp.
    const vbv_case cases[] = {
        {"D10 at 25 Mbit/s", KOLVANE_PRESET_D10_25, nullptr, 575},
        {"D10 at 50 Mbit/s", KOLVANE_PRESET_D10_50, nullptr, 576},
        {"MPEG-2 VBR at Main level", 2, nullptr, 112},
        {"own size", 2, [](mpeg_v_settings& s) { s.vbv_buffer_size = 50; }, 50},
        {"VideoCD", KOLVANE_PRESET_VCD, [](mpeg_v_settings& s) { s.vbv_buffer_size = 0; }, 20},
        {"SuperVCD", KOLVANE_PRESET_SVCD, [](mpeg_v_settings& s) { s.vbv_buffer_size = 0; }, 112},
        {"DVD-VR is computed", KOLVANE_PRESET_DVD_VR,
         [](mpeg_v_settings& s) { s.vbv_buffer_size = 0; s.max_bit_rate = 2500000; }, 57},
        {"MPEG-1 caps at 1023", 0, [](mpeg_v_settings& s) { s.bit_rate = 1e9; }, 1023},
        {"ATSC caps at 488", KOLVANE_PRESET_ATSC,
         [](mpeg_v_settings& s) { s.vbv_buffer_size = 0; s.profile = 7; s.max_bit_rate = 1e9; }, 488},
        {"High level column from level 12", 2,
         [](mpeg_v_settings& s) { s.level = 12; s.profile = 1; s.max_bit_rate = 1e9; }, 746},
        {"a level below the table", 2,
         [](mpeg_v_settings& s) { s.level = 2; s.max_bit_rate = 1e9; }, 597},
        {"4:2:2 without level limits", 2,
         [](mpeg_v_settings& s) { s.profile = 7; s.level = 15; s.max_bit_rate = 1e9; }, 2880},
        {"constant quantiser uses the peak rate", 2,
         [](mpeg_v_settings& s) { s.bit_rate_mode = 2; s.bit_rate = 0; }, 112},
        {"strict constant quantiser without a rate", 2,
         [](mpeg_v_settings& s) { s.bit_rate_mode = 3; s.bit_rate = 0; s.max_bit_rate = 0; }, 112},
        {"a tiny rate still gets one unit", 2,
         [](mpeg_v_settings& s) { s.max_bit_rate = 40000; }, 1},
        {"NaN rate", 2, [](mpeg_v_settings& s) { s.max_bit_rate = std::nan(""); }, 112},
    };
    for (const vbv_case& c : cases) {
        SCOPED_TRACE(c.name);
        mpeg_v_settings s;
        vantorVideoDefaults(&s, c.preset_code, 1);
        // The edit has to come after the defaults, which would overwrite it. A null edit tests the
        // preset as it stands.
        if (c.change != nullptr) c.change(s);
        EXPECT_EQ(default_vbv_buffer_size(&s), c.size);
    }
}

}  // namespace
