// The library's output stream written to a file or to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kolvane.h"

struct stream_output {
    buffstream stream{};
    std::FILE* file = nullptr;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(1 << 20);
    uint64_t bytes = 0;
    bool failed = false;
};

// Opens path ("-": standard output); refuse_existing keeps an existing file.
// False after an error message.
bool open_stream_output(stream_output& out, const std::string& path, bool refuse_existing);
// Flushes and closes; false when a write failed.
bool close_stream_output(stream_output& out);
