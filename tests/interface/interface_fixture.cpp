/*
 * Builds the small records and synthetic pictures the interface tests code, and supplies the
 * malloc and free a host hands to the encoder. Both memory functions share one set of live blocks
 * under a mutex, while the counters are atomics the tests read directly. A test arms a refusal
 * with reset and passes one of the get_resource variants to New.
 */
#include "interface/interface_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "support/test_host.h"

namespace interface_test {

mpeg_v_settings small_settings(bool single_threaded, int32_t type)
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, uint32_t(type), 1);
    s.horizontal_size = W;
    s.vertical_size = H;
    s.bit_rate_mode = BIT_RATE_MODE_CBR;
    s.fixed_vbv_delay = 0;
    s.bit_rate = 1000000;
    s.max_bit_rate = 1000000;
    s.i_frame_distance = 6;
    s.p_frame_distance = 3;
    if (single_threaded) s.flags |= SETTINGS_FLAG_SINGLE_THREADED;
    return s;
}

// The luma stays within 38 to 218, so the cast needs no clamp. The 6144 luma bytes are followed by
// 3072 chroma bytes, which hold 100 + n.
std::vector<uint8_t> moving_i420(int n)
{
    std::vector<uint8_t> p(size_t(W) * H * 3 / 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p[size_t(y) * W + x] = uint8_t(128 + 90 * std::sin((x + 2 * n) * 0.2) * std::cos((y - n) * 0.15));
    std::memset(p.data() + size_t(W) * H, 100 + n, size_t(W) * H / 2);
    return p;
}

namespace {

std::mutex blocks_lock;
std::unordered_set<void*>& blocks()
{
    static std::unordered_set<void*> set;
    return set;
}

void* failing_malloc(uint64_t size)
{
    failing_allocator& a = allocator();
    // The atomic increment gives concurrent callers distinct numbers. Numbering starts at 1, so a
    // fail_at of 0 matches nothing.
    const int64_t call = ++a.calls;
    if (call == a.fail_at.load()) {
        ++a.failed;
        return nullptr;
    }
    // A size of zero asks for one byte, because malloc(0) may return null without having failed.
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> hold(blocks_lock);
    blocks().insert(p);
    ++a.live;
    return p;
}

void counting_free(void* p)
{
    if (!p) return;
    failing_allocator& a = allocator();
    {
        // The entry goes before the block is freed; otherwise another thread could be given the
        // same address while it is still listed.
        std::lock_guard<std::mutex> hold(blocks_lock);
        if (blocks().erase(p) == 0) {
            // Not one of ours: leave it alone, so that the run goes on and the count shows it.
            ++a.foreign_frees;
            return;
        }
        --a.live;
    }
    std::free(p);
}

}  // namespace

// The live count is kept, since blocks handed out earlier may still be in use.
void failing_allocator::reset(int64_t fail_call)
{
    calls = 0;
    fail_at = fail_call;
    failed = 0;
    foreign_frees = 0;
}

failing_allocator& allocator()
{
    static failing_allocator a;
    return a;
}

void* get_resource(const char* name)
{
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&failing_malloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&counting_free);
    return test_host::get_resource(name);
}

void* get_resource_malloc_only(const char* name)
{
    if (std::strcmp(name, "free") == 0) return nullptr;
    return get_resource(name);
}

void* get_resource_free_only(const char* name)
{
    if (std::strcmp(name, "malloc") == 0) return nullptr;
    return get_resource(name);
}

}  // namespace interface_test
