// A printer and get_resource for the settings tests: every message a check
// prints is formatted and kept, in order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kolvane.h"

std::vector<std::string>& captured_messages();
void capture_printf(const char* format, ...);
void* capture_get_resource(const char* name);

// A preset record ready to check: the presets that leave the picture size to
// the host get their display size.
mpeg_v_settings preset_record(uint32_t preset_code, bool pal);

using checker_fn = int32_t (*)(host_printf_fn, const mpeg_v_settings&, uint32_t);

// One row of a rule table: a preset record, a change to it, and the code and
// the one message that the check must give.
struct check_case {
    const char* name;
    uint32_t preset_code;
    bool pal;
    void (*change)(mpeg_v_settings&);
    int32_t code;
    const char* message;  // null: the record passes
    checker_fn checker = nullptr;  // null: vantorVideoChkSettings with options 0
};

// Runs every row: one message exactly (or none), and the row's code.
void expect_check_cases(std::span<const check_case> cases);

// The messages and result of a check with the given options.
struct check_outcome {
    int32_t code;
    std::vector<std::string> messages;
};
check_outcome run_check(const mpeg_v_settings& settings, uint32_t options,
                        checker_fn checker = nullptr);
