// A small encoder run through the exported functions, and a host allocator
// that counts its live blocks and can refuse its n-th call.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kolvane.h"

namespace interface_test {

constexpr int W = 96;
constexpr int H = 64;

// A generic MPEG-2 (or MPEG-1) CBR record of W x H, single- or multithreaded.
mpeg_v_settings small_settings(bool single_threaded, int32_t type = MPEG_TYPE_MPEG2);
// An I420 picture of W x H that moves with n.
std::vector<uint8_t> moving_i420(int n);

// The host allocator: a count of calls, the n-th of which fails (0: none),
// and the blocks it handed out that are not freed yet.
struct failing_allocator {
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> fail_at{0};
    std::atomic<int64_t> live{0};
    std::atomic<int64_t> failed{0};
    std::atomic<int64_t> foreign_frees{0};  // frees of blocks it never handed out
    void reset(int64_t fail_call);
};
failing_allocator& allocator();

// get_resource with the failing allocator and the test host's message sinks.
void* get_resource(const char* name);
// Only "malloc" (the failing allocator's) besides the sinks; only "free".
void* get_resource_malloc_only(const char* name);
void* get_resource_free_only(const char* name);

}  // namespace interface_test
