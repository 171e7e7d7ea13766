// Support for the two-pass tests: a host multipass object in memory, one
// pass of an encoding with given init options, and small VBR fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolvane.h"

namespace two_pass {

// A host multipass object: eight streams in memory answering the
// multipass commands.
struct memory_multipass {
    buffstream stream{};
    std::vector<uint8_t> data[8];
    size_t position[8] = {};
    int mode[8] = {};  // 0 closed, 1 writing, 2 reading

    memory_multipass()
    {
        stream.auxinfo = auxinfo;
        stream.priv = this;
    }
    memory_multipass(const memory_multipass&) = delete;
    memory_multipass& operator=(const memory_multipass&) = delete;

    static uint32_t auxinfo(buffstream* s, uint32_t k, uint32_t code, void* info, uint32_t size);
};

using picture_list = std::vector<std::vector<uint8_t>>;

struct pass_run {
    int init_status = -1;
    bool ok = false;
    std::vector<uint8_t> stream;
    std::vector<std::string> errors;
};

// One pass over the pictures with the given init options; `object` is the
// host's multipass object (option 0x100) or null.
pass_run encode_pass(mpeg_v_settings settings, const picture_list& pictures, uint32_t options,
                     memory_multipass* object, bool capture = true);

constexpr uint32_t FIRST_PASS = INIT_OPTION_MULTIPASS | 0x100;  // 0x900: statistics first, then the plan
constexpr uint32_t SECOND_PASS = INIT_OPTION_MULTIPASS | 0x700;  // 0xF00: the plan only

// MPEG-2 VBR at 352x288, 1.2 Mbit/s average.
mpeg_v_settings small_vbr();
// n moving pictures with a scene change half way.
picture_list small_pictures(int n);

}  // namespace two_pass
