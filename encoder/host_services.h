// The encoder's ways to its host besides the output stream: the built-in
// message sinks, the profile keys of section KOLVANE, the settings dialog of
// the sibling library, and processor detection.
#pragma once

#include <cstdint>

#include "kolvane.h"

struct video_encoder;

inline constexpr const char* PROFILE_SECTION = "KOLVANE";

// Built-in sinks used when the host gives none.
void default_err_printf(const char* format, ...);
void default_wrn_printf(const char* format, ...);
void default_inf_printf(const char* format, ...);
void default_prg_printf(const char* format, ...);
void default_dbg_printf(video_encoder* encoder, uint32_t level, const char* format, ...);

// Integer key of section KOLVANE, 0 when absent.
int32_t profile_key(const char* key);

// Lets the sibling dialog library rewrite the host's record.
void settings_dialog(mpeg_v_settings* settings);

// The sibling dialog library's path for this library's path: the part before
// the first "kolvane.so" followed by "ormish.so". False when the name holds no
// "kolvane.so".
bool dialog_library_path(const char* own_path, char* out, uint32_t size);

// Processor feature word (cpu_feature_flags).
enum : uint32_t {
    CPU_ALWAYS = 0x1,
    CPU_STANDARD_LEAVES = 0x2,
    CPU_EXTENDED_LEAVES = 0x4,
    CPU_TSC = 0x10,
    CPU_MMX = 0x20,
    CPU_CMOV = 0x40,
    CPU_3DNOW = 0x80,
    CPU_3DNOW_EXT = 0x100,
    CPU_MMX_EXT = 0x200,
    CPU_SSE = 0x400,
    CPU_K6_MTRR = 0x800,
    CPU_P6_MTRR = 0x1000,
    CPU_SSE2 = 0x2000,
    CPU_HT = 0x4000,
    CPU_SSE3 = 0x8000,
};

uint32_t cpu_features();
int32_t cpu_features_from_profile();
// The feature word of a "CPUFeatures" value (-1 for detection).
int32_t cpu_features_from_list(const char* list);
// The feature word that vantorVideoNew takes for a cpu_mode argument.
uint32_t cpu_flags_for_mode(int32_t cpu_mode);
int32_t cpu_count(int32_t mode);
