/*
 * Gives an encoder under test its services as plain C callbacks and keeps what it sends back for
 * the test to inspect. get_resource hands out the allocators and message sinks by name. The sinks
 * put formatted text into the single object returned by messages(), under its lock, while the
 * allocators keep one atomic count of live blocks. A memory_output fills its stream with callbacks
 * that find the object again through priv; a chunk is requested, filled, then confirmed, and
 * confirming is what adds it to bytes.
 */
#include "test_host.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test_host {

namespace {

// Atomic because allocation and freeing may happen on different threads; it counts live blocks,
// not bytes.
std::atomic<int64_t> allocation_count{0};

std::string format_message(const char* format, va_list args)
{
    // vsnprintf limits the text to 4095 characters and a terminator, so a longer message is stored
    // cut short.
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

void capture(std::vector<std::string>& list, const char* format, va_list args)
{
    // Formatting comes before the lock, so the mutex is held for the append alone. One lock covers
    // the four lists.
    std::string text = format_message(format, args);
    std::lock_guard<std::mutex> guard(messages().lock);
    list.push_back(std::move(text));
}

void host_err(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    capture(messages().errors, format, args);
    va_end(args);
}

void host_wrn(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    capture(messages().warnings, format, args);
    va_end(args);
}

void host_inf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    capture(messages().infos, format, args);
    va_end(args);
}

void host_prg(const char*, ...) {}

void host_dbg(video_encoder*, uint32_t, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    capture(messages().debugs, format, args);
    va_end(args);
}

void* host_malloc(uint64_t size)
{
    // malloc(0) may return null, which would look like a failed allocation, so a zero size asks
    // for one byte.
    void* p = std::malloc(size ? size : 1);
    if (p) ++allocation_count;
    return p;
}

void host_free(void* p)
{
    // Freeing null is allowed and must not lower the count, since no allocation raised it.
    if (p) --allocation_count;
    std::free(p);
}

memory_output& self(buffstream* s)
{
    return *static_cast<memory_output*>(s->priv);
}

uint8_t* out_request(buffstream* s, uint32_t n)
{
    memory_output& out = self(s);
    if (out.refuse) return nullptr;
    // Each request replaces the chunk, so a pointer from an earlier request must not be used
    // again.
    out.chunk.assign(n, 0);
    return out.chunk.data();
}

uint32_t out_confirm(buffstream* s, uint32_t n)
{
    memory_output& out = self(s);
    if (out.refuse) return 0;
    // Confirming more than was requested is refused and leaves the chunk in place. After
    // requesting 100 bytes and confirming 60, those 60 are appended and the other 40 dropped.
    if (n > out.chunk.size()) return 0;
    out.bytes.insert(out.bytes.end(), out.chunk.begin(), out.chunk.begin() + n);
    out.chunk.clear();
    return n;
}

uint32_t out_chunk_size(buffstream* s)
{
    return self(s).chunk_bytes;
}

uint32_t out_auxinfo(buffstream* s, uint32_t position, uint32_t code, void* info, uint32_t size)
{
    memory_output& out = self(s);
    // The position counts from the end of the confirmed bytes at the time of the call: with 1000
    // bytes confirmed, position 20 is stored as offset 1020.
    memory_output::aux_record record{position, code, {}, out.bytes.size() + position};
    if (info && size) record.info.assign(static_cast<uint8_t*>(info), static_cast<uint8_t*>(info) + size);
    out.aux.push_back(std::move(record));
    return 0;
}

}  // namespace

void captured_messages::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    errors.clear();
    warnings.clear();
    infos.clear();
    debugs.clear();
}

bool captured_messages::contains(const std::vector<std::string>& list, const std::string& text)
{
    // Takes the lock itself, so the caller must not already hold it. A line matches only when the
    // whole text is equal.
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& line : list)
        if (line == text) return true;
    return false;
}

captured_messages& messages()
{
    static captured_messages all;
    return all;
}

int64_t live_allocations()
{
    return allocation_count.load();
}

void* get_resource(const char* name)
{
    struct entry {
        const char* name;
        void* function;
    };
    static const entry entries[] = {
        {"malloc", reinterpret_cast<void*>(&host_malloc)},
        {"free", reinterpret_cast<void*>(&host_free)},
        {"err_printf", reinterpret_cast<void*>(&host_err)},
        {"wrn_printf", reinterpret_cast<void*>(&host_wrn)},
        {"inf_printf", reinterpret_cast<void*>(&host_inf)},
        {"prg_printf", reinterpret_cast<void*>(&host_prg)},
        {"dbg_printf", reinterpret_cast<void*>(&host_dbg)},
    };
    for (const entry& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.function;
    return nullptr;
}

void* get_resource_errors_only(const char* name)
{
    return std::strcmp(name, "err_printf") == 0 ? reinterpret_cast<void*>(&host_err) : nullptr;
}

memory_output::memory_output()
{
    stream.request = out_request;
    stream.confirm = out_confirm;
    stream.chunk_size = out_chunk_size;
    stream.auxinfo = out_auxinfo;
    // The callbacks reach the object through this pointer, so it must stay at its address while
    // the stream is in use.
    stream.priv = this;
}

scoped_profile::scoped_profile(const std::string& lines)
{
    char name[] = "/tmp/kolvane-profile-XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    const std::string text = "[KOLVANE]\n" + lines;
    if (fd >= 0) {
        if (write(fd, text.data(), text.size()) < 0) std::perror("profile");
        close(fd);
    }
    setenv("KOLVANE_PROFILE", path.c_str(), 1);
}

scoped_profile::~scoped_profile()
{
    unlink(path.c_str());
    // The variable is process-wide and its earlier value is not restored, so overlapping profiles
    // would disturb each other.
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
}

}  // namespace test_host
