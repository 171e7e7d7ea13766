// Fuzz target: a settings record through Performance, the checks, New,
// Init, a few puts and Done, as a host would drive them. The record may say
// anything; the pictures are kept small so that a run stays short, and the
// buffers the puts hand in are exactly as large as their geometry says, so
// that a read past them is caught.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kolvane.h"
#include "settings_input.h"

namespace {

using settings_fuzz::host_choices;

void quiet(const char*, ...) {}
void quiet_debug(video_encoder*, uint32_t, const char*, ...) {}

void* get_resource(const char* name)
{
    if (std::strcmp(name, "dbg_printf") == 0) return reinterpret_cast<void*>(&quiet_debug);
    if (std::strstr(name, "printf")) return reinterpret_cast<void*>(&quiet);
    return nullptr;
}

// An output stream that keeps nothing: the encoder's writes land in one chunk.
struct sink {
    buffstream stream{};
    uint8_t chunk[64 * 1024];
};

uint32_t sink_usable(buffstream*) { return 64 * 1024; }
uint8_t* sink_request(buffstream* s, uint32_t n) { return n <= 64 * 1024 ? static_cast<sink*>(s->priv)->chunk : nullptr; }
uint32_t sink_confirm(buffstream*, uint32_t n) { return n; }
uint32_t sink_chunk_size(buffstream*) { return 64 * 1024; }
uint32_t sink_auxinfo(buffstream*, uint32_t, uint32_t, void*, uint32_t) { return 0; }

constexpr uint32_t codes[] = {FOURCC_I420, FOURCC_YV12, FOURCC_YUY2, FOURCC_UYVY, FOURCC_VUYA, FOURCC_BGR4,
                              FOURCC_BGRA, FOURCC_BGR3, FOURCC_R32C, FOURCC_R24C, FOURCC_R565, FOURCC_ARGB,
                              0x20202020u};

// Bytes per pixel of a packed code, 0 for the planar ones.
uint32_t packed_bytes(uint32_t code)
{
    switch (code) {
    case FOURCC_I420:
    case FOURCC_YV12: return 0;
    case FOURCC_YUY2:
    case FOURCC_UYVY:
    case FOURCC_R565: return 2;
    case FOURCC_BGR3:
    case FOURCC_R24C: return 3;
    default: return 4;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    // Two processors: multithreaded encoders still run their worker and a
    // crew thread, without starting a thread for every processor each run.
    cpu_set_t all, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof all, &all) == 0) {
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        sched_setaffinity(0, sizeof two, &two);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mpeg_v_settings s;
    host_choices c{};
    std::memset(&s, 0, sizeof s);
    std::memcpy(&s, data, size < sizeof s ? size : sizeof s);
    if (size > sizeof s) std::memcpy(&c, data + sizeof s, std::min(size - sizeof s, sizeof c));

    // Pictures small enough that a few of them code in milliseconds.
    s.horizontal_size = 16 + int32_t(uint32_t(s.horizontal_size) % 161);
    s.vertical_size = 16 + int32_t(uint32_t(s.vertical_size) % 129);

    if (c.performance & 1) vantorVideoPerformance(&s, (c.performance >> 1) & 1, c.performance >> 2);
    vantorVideoChkSettings(get_resource, &s, 2, nullptr);
    vantorVideoCheckSettings(&s);
    video_encoder* e = vantorVideoNew(get_resource, &s, nullptr, -1, 0, 0);
    if (!e) return 0;

    sink out;
    out.stream.usable = sink_usable;
    out.stream.request = sink_request;
    out.stream.confirm = sink_confirm;
    out.stream.chunk_size = sink_chunk_size;
    out.stream.auxinfo = sink_auxinfo;
    out.stream.priv = &out;
    uint32_t options = (c.init_options & 1) ? uint32_t(INIT_OPTION_PREFILTER) : 0u;
    static const uint8_t user_bytes[] = {0, 0, 1, 0xB2, 'f', 'u', 'z', 'z'};
    user_data_object user{};
    user.size = sizeof user_bytes;
    user.data = user_bytes;
    void* pointers[] = {&user};
    if (c.init_options & 2) options |= INIT_OPTION_SEQ_USER_DATA_ALL;
    int32_t status = vantorVideoInit(e, &out.stream, options, pointers);

    const uint32_t code = codes[c.fourcc % (sizeof codes / sizeof codes[0])];
    const int32_t width = std::max(0, s.horizontal_size + c.width_change % 33);
    const int32_t height = s.vertical_size;
    const uint32_t bytes = packed_bytes(code);
    const int32_t natural = bytes ? width * int32_t(bytes) : width;
    const int32_t stride = natural + c.stride_change % 17;
    const size_t rows_bytes = size_t(std::abs(stride)) * size_t(height);
    std::vector<uint8_t> picture(bytes ? rows_bytes : rows_bytes + rows_bytes / 2 + 1);
    const uint32_t flags = (c.put_flags & 0x3F) | ((c.put_flags & 0x40) ? uint32_t(PUT_FRAME_REPEAT) : 0u);
    for (int n = 0; n < c.pictures % 6 && status == 0; ++n) {
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 31 + size_t(n) * 17 + (i >> 7));
        // A bottom-up picture starts at its last row.
        const uint8_t* first = stride < 0 && height > 0 ? picture.data() + size_t(-stride) * size_t(height - 1) : picture.data();
        status = vantorVideoPutFrame(e, first, stride, uint32_t(width), uint32_t(height), code, flags, nullptr);
        if (status == 2) status = 0;  // a refused picture: the stream goes on
    }
    vantorVideoDone(e, c.done_abort & 1);
    vantorVideoGetMaxBitrate(e);
    vantorVideoFree(e);
    return 0;
}
