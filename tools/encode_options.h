// The command line of kolvane_encode: what the user asked for, before any
// file is opened. Every value is checked here against the range that the
// tool accepts; what depends on the preset is left to the settings checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class rate_mode { preset, cbr, vbr, cq };
enum class field_order { source, top_first, bottom_first };
enum class overwrite_rule { allow, refuse };
enum class progress_rule { when_terminal, always, never };

struct preset_entry {
    const char* name;
    uint32_t code;
    const char* mpeg1_form; // the preset that codes the same format in MPEG-1 syntax, or null
};

// The presets by the names the tool accepts.
const preset_entry* find_preset(const std::string& name);

struct encode_options {
    const preset_entry* preset = nullptr;
    bool ntsc = false;
    bool mpeg1 = false;
    std::string input;  // empty: the built-in pattern; "-": standard input
    std::string output; // "-": standard output
    int raw_width = 0, raw_height = 0; // --size: raw I420 input
    int64_t frames = -1;               // -1: all pictures (the pattern: 50)
    int level = -1;                    // -1: the preset's search effort
    double bitrate = 0, maxrate = 0;   // 0: the preset's
    int64_t vbv_bits = 0;              // 0: the preset's
    rate_mode mode = rate_mode::preset;
    int cq = 0;
    int gop = 0;     // 0: the preset's
    int bframes = -1; // -1: the preset's
    bool closed_gop = false;
    field_order fields = field_order::source;
    int aspect_code = 0; // 0: from the source or the preset; else an MPEG-2 aspect code (1 to 4)
    int threads = 0;     // 0: every processor the process may use
    bool psnr = false;
    bool convert = false; // accept a source whose size or rate differs from the preset
    bool force = false;   // go on when the preset's own rules reject the settings
    overwrite_rule overwrite = overwrite_rule::allow;
    progress_rule progress = progress_rule::when_terminal;
};

enum class parse_result { run, exit_ok, usage_error };

// Fills options from argv; prints what is wrong (naming the option and the
// accepted values) or the help/version text it was asked for.
parse_result parse_options(int argc, char** argv, encode_options& options);

void print_help(std::FILE* to);
