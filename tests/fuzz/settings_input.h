// The input of the settings fuzz target: a settings record followed by the
// bytes that choose what the host does with it.
#pragma once

#include <cstdint>

#include "kolvane.h"

namespace settings_fuzz {

// What follows the record; every byte is used modulo its range.
struct host_choices {
    uint8_t pictures;        // puts after Init: 0 to 5
    uint8_t fourcc;          // index into the codes the target tries, valid and not
    uint8_t put_flags;       // request code (low 4 bits), field order (2 bits), repeat (bit 6)
    int8_t stride_change;    // added to the natural stride of the puts
    int8_t width_change;     // added to the record's width for the puts
    uint8_t init_options;    // bit 0 the prefilter, bit 1 sequence user data
    uint8_t performance;     // bit 0 runs Performance with mode bit 1 and level (byte >> 2)
    uint8_t done_abort;      // Done's abort argument (bit 0)
};

constexpr uint32_t input_size = uint32_t(sizeof(mpeg_v_settings) + sizeof(host_choices));

// The presets whose defaults make the seed corpus, each in both forms.
constexpr uint32_t seed_presets[] = {
    MPEG_TYPE_MPEG1, MPEG_TYPE_MPEG2, KOLVANE_PRESET_VCD, KOLVANE_PRESET_SVCD, KOLVANE_PRESET_DVD,
    KOLVANE_PRESET_DVD_MPEG1, KOLVANE_PRESET_DVD_VR, KOLVANE_PRESET_DVD_VR_MPEG1, KOLVANE_PRESET_MPEG2_16,
    KOLVANE_PRESET_MPEG2_17, KOLVANE_PRESET_DVB, KOLVANE_PRESET_MMV, KOLVANE_PRESET_DVHS, KOLVANE_PRESET_ATSC,
    KOLVANE_PRESET_ATSC_HDR, KOLVANE_PRESET_HDV_HD1, KOLVANE_PRESET_HDV_HD2, KOLVANE_PRESET_D10_25,
    KOLVANE_PRESET_D10_30, KOLVANE_PRESET_D10_40, KOLVANE_PRESET_D10_50, KOLVANE_PRESET_HD_DVD, KOLVANE_PRESET_BD,
    KOLVANE_PRESET_BD_HD, KOLVANE_PRESET_D10_25_B, KOLVANE_PRESET_D10_30_B, KOLVANE_PRESET_D10_40_B,
    KOLVANE_PRESET_D10_50_B, KOLVANE_PRESET_XDCAM_HD_25, KOLVANE_PRESET_XDCAM_HD_17_5, KOLVANE_PRESET_XDCAM_HD_35,
    KOLVANE_PRESET_XDCAM_540_12_5, KOLVANE_PRESET_XDCAM_540_8_75, KOLVANE_PRESET_XDCAM_540_17_5,
};

}  // namespace settings_fuzz
