/*
 * Holds the constant data behind the presets and the lookups that read it. A preset code is first
 * turned into an mpeg_type, which then indexes one table for a row of size, GOP, rate, VBV,
 * profile and level values and another for the display name. Settings that have no column are
 * written into a settings record by the row's own function, where it has one; its bool selects PAL
 * or NTSC. A type outside the tables gets generic_row and no name.
 */
#include <cstddef>

#include "settings/presets.h"

// The order is relied on: names_by_type stores the index of a PAL name and the NTSC name is taken
// from the next slot. The last entry, index 40, has no partner. A name inserted in the middle
// shifts every later index in names_by_type.
extern const char* const preset_names[41] = {
    "MPEG-1 PAL video",           "MPEG-1 NTSC video",
    "MPEG-1 VideoCD PAL video",   "MPEG-1 VideoCD NTSC video",
    "MPEG-2 PAL video",           "MPEG-2 NTSC video",
    "MPEG-2 SuperVCD PAL video",  "MPEG-2 SuperVCD NTSC video",
    "MPEG-2 DVD-Video PAL video", "MPEG-2 DVD-Video NTSC video",
    "MPEG-2 DVB PAL video",       "MPEG-2 DVB NTSC video",
    "MPEG-2 MicroMV PAL video",   "MPEG-2 MicroMV NTSC video",
    "MPEG-2 DVHS PAL video",      "MPEG-2 DVHS NTSC video",
    "MPEG-2 ATSC PAL video",      "MPEG-2 ATSC NTSC video",
    "MPEG-2 ATSC HDR PAL video",  "MPEG-2 ATSC HDR NTSC video",
    "MPEG-1 DVD PAL video",       "MPEG-1 DVD NTSC video",
    "MPEG-2 DVD-VR PAL video",    "MPEG-2 DVD-VR NTSC video",
    "MPEG-1 DVD-VR PAL video",    "MPEG-1 DVD-VR NTSC video",
    "MPEG-2 HDV HD1 PAL video",   "MPEG-2 HDV HD1 NTSC video",
    "MPEG-2 HDV HD2 PAL video",   "MPEG-2 HDV HD2 NTSC video",
    "MPEG-2 D10 PAL video",       "MPEG-2 D10 NTSC video",
    "MPEG-2 CableLabs PAL video", "MPEG-2 CableLabs NTSC video",
    "MPEG-2 DVD-HD PAL video",    "MPEG-2 DVD-HD NTSC video",
    "MPEG-2 Blu Ray PAL video",   "MPEG-2 Blu Ray NTSC video",
    "MPEG-2 Blu Ray HD PAL video", "MPEG-2 Blu Ray HD video",
    "MPEG-2 XDCAM video",
};

// Stored row by row in raster order, not in the zigzag order in which a matrix is sent in an MPEG
// stream.
extern const uint8_t default_intra_quantiser_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

// This is not the flat matrix of 16s that an MPEG decoder assumes for non-intra blocks when none
// is sent, so a stream quantised with it has to carry it.
extern const uint8_t default_non_intra_quantiser_matrix[64] = {
    16, 16, 17, 19, 20, 21, 22, 23,  //
    16, 16, 18, 20, 21, 22, 23, 24,  //
    17, 18, 19, 21, 22, 23, 24, 25,  //
    19, 20, 21, 22, 23, 24, 25, 27,  //
    20, 21, 22, 23, 24, 25, 27, 29,  //
    21, 22, 23, 24, 25, 27, 29, 31,  //
    22, 23, 24, 25, 27, 29, 31, 33,  //
    23, 24, 25, 27, 29, 31, 33, 35,  //
};

namespace {

constexpr int32_t cbr = BIT_RATE_MODE_CBR;
constexpr int32_t vbr = BIT_RATE_MODE_VBR;
constexpr auto effort = motion_search_preset::effort;
constexpr auto fixed = motion_search_preset::fixed_ranges;

// One code can serve all three fields because the values passed here, 1, 5 and 6, name matching
// entries in each of the three MPEG-2 tables.
void set_colour_values(mpeg_v_settings& s, int32_t value) {
    s.colour_primaries = value;
    s.transfer_characteristics = value;
    s.matrix_coefficients = value;
}

// MPEG-2 ties these together: a progressive sequence may contain only progressive frames, with
// frame prediction and frame DCT. Setting the first field without the others would describe an
// invalid stream.
void set_progressive(mpeg_v_settings& s) {
    s.progressive_sequence = 1;
    s.progressive_frame = 1;
    for (int k = 0; k < 3; ++k) s.frame_pred_dct_tab[k] = 1;
}

void videocd_values(mpeg_v_settings& s, bool) {
    // The f_code helpers read this flag too and go no higher than 4 while it is set.
    s.constrained_parameters_flag = 1;
    s.load_intra_quantiser_matrix = 1;
    s.load_non_intra_quantiser_matrix = 1;
}

void svcd_values(mpeg_v_settings& s, bool) {
    s.intra_dc_precision = 0;
    s.load_intra_quantiser_matrix = 1;
    s.load_non_intra_quantiser_matrix = 1;
    s.svcd_user_blocks = 1;
}

void ntsc_smpte_colour_values(mpeg_v_settings& s, bool pal) {
    // For PAL the colour fields keep whatever the record already holds.
    if (!pal) set_colour_values(s, 6);
}

void dvhs_values(mpeg_v_settings& s, bool pal) {
    // Codes 6 and 7 are 50 and 60000/1001 frames per second in frame_rate_table.
    s.frame_rate_code = pal ? 6 : 7;
    set_progressive(s);
    for (int k = 0; k < 3; ++k) s.altscan_tab[k] = 0;
    set_colour_values(s, 1);
}

void hd_colour_values(mpeg_v_settings& s, bool) { set_colour_values(s, 1); }

void hdv_hd1_values(mpeg_v_settings& s, bool) {
    s.closed_gop_period = 1;
    set_progressive(s);
    for (int k = 0; k < 3; ++k) s.altscan_tab[k] = 0;
    set_colour_values(s, 1);
}

void hdv_hd2_values(mpeg_v_settings& s, bool) {
    // The assignment replaces the whole flags word, so a bit set earlier is lost; further flags
    // have to be added after this function has run. The same holds for d10_values and
    // xdcam_values.
    s.flags = SETTINGS_FLAG_GOP_AT_ONCE_OFF_AT_START;
    s.write_seq_end_code = 0;
    s.write_display_extension = 1;
    s.video_format = 0;
    s.topfirst = 1;
    set_colour_values(s, 1);
}

void d10_values(mpeg_v_settings& s, bool) {
    s.flags = SETTINGS_FLAG_IMX | SETTINGS_FLAG_TIMECODE_USER_DATA;
    // Format 2 is 4:2:2 chroma, which the Main profile does not permit; d10_row therefore carries
    // profile 7.
    s.chroma_format = 2;
    s.intra_dc_precision = 2;
    s.topfirst = 1;
    for (int k = 0; k < 3; ++k) s.altscan_tab[k] = 0;
    s.write_display_extension = 1;
}

void blu_ray_values(mpeg_v_settings& s, bool pal) { set_colour_values(s, pal ? 5 : 6); }

void xdcam_values(mpeg_v_settings& s, bool) {
    s.flags = SETTINGS_FLAG_TIMECODE_USER_DATA;
    set_progressive(s);
    // In a progressive sequence topfirst and repeatfirst no longer describe fields but tell the
    // decoder to show a frame two or three times. Both have to be 0 for each frame to appear once,
    // and set_progressive leaves them alone.
    s.fieldpic = 0;
    s.topfirst = 0;
    s.repeatfirst = 0;
    s.chroma_format = 1;
    s.write_display_extension = 1;
    s.video_format = 0;
    set_colour_values(s, 1);
}

// width, {height PAL, NTSC}, display width, {display height}, {N}, M, {aspect},
// mode, bit_rate, avg, max, {VBV}, constant_qscale, profile, level, search, own values
constexpr preset_row mpeg1_row = {0, {0, 0}, 352, {288, 240}, {15, 15}, 3, {8, 12},
    cbr, 1700000, 1700000, 1856000, {0, 0}, 6, 4, 8, fixed, nullptr};
constexpr preset_row videocd_row = {352, {288, 240}, 352, {288, 240}, {15, 18}, 3, {8, 12},
    cbr, 1150000, 1140000, 1151929, {20, 20}, 8, 4, 8, effort, videocd_values};
// The aspect column follows the syntax of the stream. MPEG-2 rows use display aspect codes, 2 for
// 4:3 and 3 for 16:9, while the MPEG-1 rows use pel aspect codes, 8 for PAL and 12 for NTSC. A
// value copied between the two kinds of row would change its meaning.
constexpr preset_row mpeg2_row = {0, {0, 0}, 720, {576, 480}, {12, 15}, 3, {2, 2},
    vbr, 6000000, 4200000, 8000000, {0, 0}, 10, 4, 8, fixed, nullptr};
constexpr preset_row svcd_row = {480, {576, 480}, 720, {576, 480}, {15, 15}, 3, {2, 2},
    vbr, 2375000, 2376000, 2420000, {112, 112}, 12, 4, 8, effort, svcd_values};
// A VBV of 112 is the most that level_limits grants Main profile at Main level: 112 * 16384 =
// 1835008 bits.
constexpr preset_row dvd_row = {720, {576, 480}, 720, {576, 480}, {12, 15}, 3, {2, 2},
    vbr, 6000000, 6000000, 9500000, {112, 112}, 10, 4, 8, effort, nullptr};
constexpr preset_row mpeg1_dvd_row = {0, {0, 0}, 352, {288, 240}, {15, 15}, 3, {8, 12},
    vbr, 1856000, 1700000, 1856000, {20, 20}, 6, 4, 8, fixed, nullptr};
constexpr preset_row dvb_row = {720, {576, 480}, 720, {576, 480}, {12, 15}, 3, {2, 2},
    vbr, 6000000, 6000000, 8000000, {112, 112}, 10, 4, 8, effort, ntsc_smpte_colour_values};
constexpr preset_row micromv_row = {720, {576, 480}, 720, {576, 480}, {12, 15}, 3, {2, 2},
    cbr, 12000000, 8000000, 12000000, {82, 112}, 10, 4, 8, effort, ntsc_smpte_colour_values};
// The NTSC rate decides the level: 1280 * 720 * 60000/1001 is about 55.2 million luma samples per
// second, above the 47001600 of High-1440 but within the 62668800 of High, so the level is 4.
constexpr preset_row dvhs_row = {1280, {720, 720}, 1280, {720, 720}, {12, 15}, 3, {3, 3},
    vbr, 10400000, 10400000, 12000000, {224, 224}, 10, 4, 4, effort, dvhs_values};
constexpr preset_row atsc_row = {1920, {1080, 1080}, 1920, {1080, 1080}, {12, 15}, 3, {3, 3},
    vbr, 18000000, 18000000, 19400000, {488, 488}, 10, 4, 4, effort, hd_colour_values};
constexpr preset_row hdv_hd1_row = {1280, {720, 720}, 1280, {720, 720}, {6, 6}, 3, {3, 3},
    cbr, 18300000, 15300000, 18300000, {224, 224}, 10, 4, 4, effort, hdv_hd1_values};
// Level 6 is enough here: 1440 * 1080 at 30 frames per second is 46656000 luma samples, just under
// the 47001600 of High-1440, and the VBV of 448 is exactly that level's maximum.
constexpr preset_row hdv_hd2_row = {1440, {1080, 1080}, 1440, {1080, 1080}, {12, 15}, 3, {3, 3},
    cbr, 25000000, 22000000, 25000000, {448, 448}, 10, 4, 6, effort, hdv_hd2_values};
constexpr preset_row cablelabs_row = {0, {0, 0}, 528, {576, 480}, {12, 15}, 3, {2, 2},
    cbr, 3180000, 0, 0, {112, 112}, 10, 4, 8, effort, nullptr};

constexpr preset_row d10_row(double rate) {
    return {720, {608, 512}, 720, {608, 512}, {1, 1}, 1, {2, 2},
            cbr, rate, rate, rate, {0, 0}, 10, 7, 8, fixed, d10_values};
}
constexpr preset_row d10_25_row = d10_row(25000000);
constexpr preset_row d10_30_row = d10_row(30000000);
constexpr preset_row d10_40_row = d10_row(40000000);
constexpr preset_row d10_50_row = d10_row(50000000);

constexpr preset_row hd_dvd_row = {1920, {1080, 1080}, 1920, {1080, 1080}, {12, 15}, 3, {3, 3},
    vbr, 20000000, 20000000, 24000000, {112, 112}, 10, 4, 4, effort, nullptr};
constexpr preset_row blu_ray_row = {720, {576, 480}, 720, {576, 480}, {12, 15}, 2, {2, 2},
    cbr, 8000000, 8000000, 10000000, {112, 112}, 10, 4, 8, effort, blu_ray_values};
// A VBV of 597 is the limit of Main profile at High level, and the peak of 34 Mbit/s stays well
// below that level's 80.
constexpr preset_row blu_ray_hd_row = {1920, {1080, 1080}, 1920, {1080, 1080}, {12, 15}, 2, {3, 3},
    vbr, 30000000, 30000000, 34000000, {597, 597}, 10, 4, 4, effort, hd_colour_values};

// XDCAM: the CBR forms code their rate exactly; the VBR forms run at three
// quarters of their peak rate.
constexpr preset_row xdcam_cbr_row(int32_t height, double rate, int32_t vbv, int32_t level) {
    // One height fills both the PAL and the NTSC slot, so the two standards differ only in N, 12
    // against 15.
    return {1440, {height, height}, 1440, {height, height}, {12, 15}, 3, {3, 3},
            cbr, rate, rate, rate, {vbv, vbv}, 10, 4, level, fixed, xdcam_values};
}
// The peak goes into the maximum column and three quarters of it into both other rates: 17500000
// gives 13125000. The VBV of 597 needs level 4, since High-1440 stops at 448.
constexpr preset_row xdcam_vbr_row(int32_t height, double peak) {
    return {1440, {height, height}, 1440, {height, height}, {12, 15}, 3, {3, 3},
            vbr, 0.75 * peak, 0.75 * peak, peak, {597, 597}, 10, 4, 4, fixed, xdcam_values};
}
constexpr preset_row xdcam_hd_25_row = xdcam_cbr_row(1080, 25000000, 448, 6);
constexpr preset_row xdcam_hd_17_5_row = xdcam_vbr_row(1080, 17500000);
constexpr preset_row xdcam_hd_35_row = xdcam_vbr_row(1080, 35000000);
constexpr preset_row xdcam_540_12_5_row = xdcam_cbr_row(540, 12500000, 448, 6);
constexpr preset_row xdcam_540_8_75_row = xdcam_vbr_row(540, 8750000);
constexpr preset_row xdcam_540_17_5_row = xdcam_vbr_row(540, 17500000);

// Types 5, 6, 7, 16, 17 and every type without a preset.
constexpr preset_row generic_row = {720, {576, 480}, 720, {576, 480}, {12, 15}, 3, {2, 2},
    vbr, 6000000, 4200000, 6000000, {112, 112}, 10, 4, 8, fixed, nullptr};

// The position is the mpeg_type itself, so entries can't be reordered. Types that differ in name
// alone share a row, such as 4 and 14 or 20 and 28. The array length is fixed at 38, so an entry
// left out would leave a null pointer at the end, which preset_row_of_type would dereference.
constexpr const preset_row* rows_by_type[38] = {
    &mpeg1_row,          &videocd_row,        &mpeg2_row,          &svcd_row,
    &dvd_row,            &generic_row,        &generic_row,        &generic_row,
    &dvb_row,            &micromv_row,        &dvhs_row,           &atsc_row,
    &atsc_row,           &mpeg1_dvd_row,      &dvd_row,            &mpeg1_dvd_row,
    &generic_row,        &generic_row,        &hdv_hd1_row,        &hdv_hd2_row,
    &d10_25_row,         &d10_30_row,         &d10_40_row,         &d10_50_row,
    &cablelabs_row,      &hd_dvd_row,         &blu_ray_row,        &blu_ray_hd_row,
    &d10_25_row,         &d10_30_row,         &d10_40_row,         &d10_50_row,
    &xdcam_hd_25_row,    &xdcam_hd_17_5_row,  &xdcam_hd_35_row,    &xdcam_540_12_5_row,
    &xdcam_540_8_75_row, &xdcam_540_17_5_row,
};

// Index into preset_names of each type's PAL name (the NTSC name follows it);
// -1 for no preset. XDCAM has one name for both forms.
constexpr int8_t xdcam_name = 40;
// Type 4 holds 8, so its PAL name is preset_names[8] and its NTSC name preset_names[9]. The first
// 32 types need an even index or -1 to keep that pairing.
constexpr int8_t names_by_type[38] = {
    0,  2,  4,  6,  8,  -1, -1, -1,  // 0 .. 7
    10, 12, 14, 16, 18, 20, 22, 24,  // 8 .. 15
    -1, -1, 26, 28, 30, 30, 30, 30,  // 16 .. 23
    32, 34, 36, 38, 30, 30, 30, 30,  // 24 .. 31
    xdcam_name, xdcam_name, xdcam_name, xdcam_name, xdcam_name, xdcam_name,
};

struct preset_code_entry {
    uint32_t code;
    int32_t mpeg_type;
};

// Searched from the front, so the order is free as long as each code appears once; with a
// duplicate the first entry would win.
constexpr preset_code_entry preset_codes[] = {
    {KOLVANE_PRESET_VCD, MPEG_TYPE_VCD},
    {KOLVANE_PRESET_SVCD, MPEG_TYPE_SVCD},
    {KOLVANE_PRESET_DVD, MPEG_TYPE_DVD},
    {KOLVANE_PRESET_DVD_MPEG1, MPEG_TYPE_DVD_MPEG1},
    {KOLVANE_PRESET_DVD_VR, MPEG_TYPE_DVD_VR},
    {KOLVANE_PRESET_DVD_VR_MPEG1, MPEG_TYPE_DVD_VR_MPEG1},
    {KOLVANE_PRESET_MPEG2_16, MPEG_TYPE_MPEG2_16},
    {KOLVANE_PRESET_MPEG2_17, MPEG_TYPE_MPEG2_17},
    {KOLVANE_PRESET_DVB, MPEG_TYPE_DVB},
    {KOLVANE_PRESET_MMV, MPEG_TYPE_MMV},
    {KOLVANE_PRESET_DVHS, MPEG_TYPE_DVHS},
    {KOLVANE_PRESET_ATSC, MPEG_TYPE_ATSC},
    {KOLVANE_PRESET_ATSC_HDR, MPEG_TYPE_ATSC_HDR},
    {KOLVANE_PRESET_HDV_HD1, MPEG_TYPE_HDV_HD1},
    {KOLVANE_PRESET_HDV_HD2, MPEG_TYPE_HDV_HD2},
    {KOLVANE_PRESET_D10_25, MPEG_TYPE_D10_25},
    {KOLVANE_PRESET_D10_30, MPEG_TYPE_D10_30},
    {KOLVANE_PRESET_D10_40, MPEG_TYPE_D10_40},
    {KOLVANE_PRESET_D10_50, MPEG_TYPE_D10_50},
    {KOLVANE_PRESET_HD_DVD, MPEG_TYPE_HD_DVD},
    {KOLVANE_PRESET_BD, MPEG_TYPE_BD},
    {KOLVANE_PRESET_BD_HD, MPEG_TYPE_BD_HD},
    {KOLVANE_PRESET_D10_25_B, MPEG_TYPE_D10_25_B},
    {KOLVANE_PRESET_D10_30_B, MPEG_TYPE_D10_30_B},
    {KOLVANE_PRESET_D10_40_B, MPEG_TYPE_D10_40_B},
    {KOLVANE_PRESET_D10_50_B, MPEG_TYPE_D10_50_B},
    {KOLVANE_PRESET_XDCAM_HD_25, MPEG_TYPE_XDCAM_HD_25},
    {KOLVANE_PRESET_XDCAM_HD_17_5, MPEG_TYPE_XDCAM_HD_17_5},
    {KOLVANE_PRESET_XDCAM_HD_35, MPEG_TYPE_XDCAM_HD_35},
    {KOLVANE_PRESET_XDCAM_540_12_5, MPEG_TYPE_XDCAM_540_12_5},
    {KOLVANE_PRESET_XDCAM_540_8_75, MPEG_TYPE_XDCAM_540_8_75},
    {KOLVANE_PRESET_XDCAM_540_17_5, MPEG_TYPE_XDCAM_540_17_5},
};

// This one range test guards both rows_by_type and names_by_type, so the two arrays and the 38
// here have to grow together.
constexpr bool has_row(int32_t mpeg_type) { return mpeg_type >= 0 && mpeg_type < 38; }

}  // namespace

// Returns a reference to constant data that lives as long as the program, so it can be kept and
// never needs a null test. A negative or too large type gets generic_row.
const preset_row& preset_row_of_type(int32_t mpeg_type) {
    return has_row(mpeg_type) ? *rows_by_type[mpeg_type] : generic_row;
}

// Returns null for a type without a preset, unlike preset_row_of_type, so the caller has to test
// the result. Type 9 with pal false gives 12 + 1, the MicroMV NTSC name.
const char* preset_name_of_type(int32_t mpeg_type, bool pal) {
    // The range test has to come first, because the second operand already indexes the array.
    if (!has_row(mpeg_type) || names_by_type[mpeg_type] < 0) return nullptr;
    const int8_t pal_name = names_by_type[mpeg_type];
    // The XDCAM name is the last one, so adding 1 for NTSC would read past the end of
    // preset_names.
    if (pal_name == xdcam_name || pal) return preset_names[pal_name];
    return preset_names[pal_name + 1];
}

int32_t mpeg_type_of_preset_code(uint32_t preset_code) {
    for (const preset_code_entry& entry : preset_codes) {
        if (entry.code == preset_code) return entry.mpeg_type;
    }
    // A code without an entry is taken as an mpeg_type as it stands, so a plain type number works
    // too. Nothing is validated here; a value that is no known type is caught by has_row in the
    // lookups above.
    return static_cast<int32_t>(preset_code);
}
