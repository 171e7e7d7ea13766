// A test host: a growable memory output stream, sinks that capture every
// message, and counting allocators, all reachable through get_resource.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kolvane.h"

namespace test_host {

struct captured_messages {
    std::mutex lock;
    std::vector<std::string> errors, warnings, infos, debugs;
    void clear();
    bool contains(const std::vector<std::string>& list, const std::string& text);
};

// The messages of every encoder created through get_resource().
captured_messages& messages();

// Allocations made through the host's malloc minus those freed.
int64_t live_allocations();

// A get_resource that answers every name.
void* get_resource(const char* name);
// A get_resource that knows only "err_printf".
void* get_resource_errors_only(const char* name);

// A memory output stream collecting the elementary stream and the aux records.
struct memory_output {
    buffstream stream{};
    std::vector<uint8_t> bytes;      // confirmed bytes
    std::vector<uint8_t> chunk;      // the chunk lent last
    uint32_t chunk_bytes = 64 * 1024;
    bool refuse = false;             // request returns null, confirm returns 0
    struct aux_record {
        uint32_t position;
        uint32_t code;
        std::vector<uint8_t> info;
        uint64_t stream_offset;
    };
    std::vector<aux_record> aux;

    memory_output();
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;
};

// Writes an INI profile to a temporary file and points KOLVANE_PROFILE at it
// for the life of the object.
struct scoped_profile {
    explicit scoped_profile(const std::string& lines);
    ~scoped_profile();
    std::string path;
};

}  // namespace test_host
