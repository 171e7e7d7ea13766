// The library's own multipass object: up to eight numbered binary files named
// "<base>.md<k>", driven by the multipass_command codes of auxinfo. It carries
// no picture data.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kolvane.h"

inline constexpr int32_t MULTIPASS_STREAMS = 8;
inline constexpr uint32_t MULTIPASS_BASE_CAPACITY = 2048;  // base names of 1 to 2047 characters
inline constexpr uint32_t MULTIPASS_FAILURE = 0xFFFFFFFFu;
inline constexpr const char* MULTIPASS_OWN_BASE = "vbrdata";

struct multipass_file_data {
    buffstream* forward;  // receives every other code; always null in this library
    std::FILE* files[MULTIPASS_STREAMS];
    char base[MULTIPASS_BASE_CAPACITY];
    uint32_t delete_flag;
    host_free_fn free_fn;  // releases the block below
};

// One block: the stream and the record it points at.
struct multipass_file_stream {
    buffstream stream;
    multipass_file_data data;
};

// Null when base is null, empty or longer than 2047 characters, or memory is
// short. The block comes from malloc_fn and goes back to free_fn (an
// encoder's host pair); without them, from the standard heap.
buffstream* mpfile_create(const char* base, host_malloc_fn malloc_fn = nullptr, host_free_fn free_fn = nullptr);
uint32_t mpfile_auxinfo(buffstream* stream, uint32_t k, uint32_t code, void* info, uint32_t size);
void mpfile_done(buffstream* stream, uint32_t abort);
void mpfile_free(buffstream* stream);
