// The settings record of a run: the preset's form, what the source's header
// says of its pictures (size, frame rate, interlacing, sample aspect) and the
// user's options. A source the preset cannot carry is refused with the
// mismatch and, where there is one, the form of the preset that fits.
#pragma once

#include "encode_options.h"
#include "kolvane.h"
#include "source_reader.h"

struct run_settings {
    mpeg_v_settings settings;
    const char* name = nullptr;        // the preset form's display name
    const preset_entry* preset = nullptr;
};

// source is null for the built-in pattern. False after an error message:
// the run stops with exit status 1.
bool build_settings(const encode_options& options, const source_format* source, run_settings& run);

// Pictures per second of a frame_rate_code, 0 outside 1 to 8.
double pictures_per_second(int frame_rate_code);
