// A host output stream for the bitstream tests: collects the confirmed bytes,
// records every call in order, and fails requests or confirms on demand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolvane.h"

namespace bitstream_test {

struct recording_stream {
    buffstream stream{};
    uint32_t chunk = 4096;
    std::vector<uint8_t> bytes;  // everything confirmed, in order
    std::vector<uint8_t> lent;   // the chunk lent last
    std::vector<std::string> calls;
    struct aux_record {
        uint32_t position;
        uint32_t code;
        uint32_t size;
        uint64_t stream_offset;  // bytes confirmed before the call + position
        std::vector<uint8_t> info;
    };
    std::vector<aux_record> aux;
    bool refuse_request = false;
    bool short_confirm = false;
    bool record_chunk_calls = true;

    recording_stream();
    explicit recording_stream(uint32_t chunk_bytes);
    recording_stream(const recording_stream&) = delete;
    recording_stream& operator=(const recording_stream&) = delete;

    // The aux records of one code.
    std::vector<aux_record> aux_of(uint32_t code) const;
};

}  // namespace bitstream_test
