/*
 * Implements the buffstream interface over plain memory. A writer requests room in an internal
 * buffer, fills it and confirms what it used; confirmed bytes move on to the user's buffer when
 * room runs out, when the output size is asked for, and when the stream is done. membuf_init sets
 * up a record the caller owns, while membuf_create allocates the record too and changes how it is
 * freed. buffstream_close ends either kind.
 */
#include "bitstream/memory_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

memory_buffstream* data_of(buffstream* s)
{
    return static_cast<memory_buffstream*>(s->priv);
}

// Moves the confirmed bytes into the user buffer; false when they do not fit.
bool move_fill(memory_buffstream* m)
{
    if (m->fill == 0) return true;
    // The sum is taken in 64 bits so that it cannot wrap. The move is all or nothing: when the
    // bytes do not fit, fill and the user buffer stay unchanged.
    if (!m->user_buffer || static_cast<uint64_t>(m->user_count) + m->fill > m->user_capacity) return false;
    std::memcpy(m->user_buffer + m->user_count, m->internal_buffer, m->fill);
    m->user_count += m->fill;
    m->fill = 0;
    return true;
}

uint32_t membuf_usable(buffstream* s)
{
    memory_buffstream* m = data_of(s);
    return m->internal_capacity - m->fill;
}

// Reserves nothing: until membuf_confirm is called, another request may return the same address.
uint8_t* membuf_request(buffstream* s, uint32_t n)
{
    memory_buffstream* m = data_of(s);
    if (n > m->internal_capacity) return nullptr;  // no room of that size exists
    if (static_cast<uint64_t>(m->fill) + n <= m->internal_capacity) return m->internal_buffer + m->fill;
    // Emptying the internal buffer frees all of it. With a capacity of 1000 and 900 bytes
    // confirmed, a request for 200 moves the 900 out and returns the start of the buffer.
    if (!move_fill(m)) return nullptr;
    return m->internal_buffer;
}

// n is not checked against the request, so the caller must confirm no more than it asked for.
uint32_t membuf_confirm(buffstream* s, uint32_t n)
{
    memory_buffstream* m = data_of(s);
    m->fill += n;
    return n;
}

void membuf_copy_bytes(buffstream* s, const void* data, uint32_t n)
{
    uint8_t* dst = membuf_request(s, n);
    if (!dst) {
        data_of(s)->fill = 0;
        return;
    }
    std::memcpy(dst, data, n);
    membuf_confirm(s, n);
}

uint32_t membuf_chunk_size(buffstream* s)
{
    return data_of(s)->chunk;
}

uint32_t membuf_auxinfo(buffstream* s, uint32_t, uint32_t code, void* info, uint32_t size)
{
    if (code != AUX_MEMORY_STREAM_OUT || !info || size != 4) return 0;
    memory_buffstream* m = data_of(s);
    // Moves pending bytes first so that the reported count takes them in. The count is a uint32_t,
    // hence the demand for a size of 4.
    move_fill(m);
    std::memcpy(info, &m->user_count, sizeof m->user_count);
    return 0;
}

void membuf_split(buffstream*) {}

// The abort argument is not used, so confirmed bytes are moved out either way. Clearing priv lets
// a second call return at once.
void membuf_done(buffstream* s, uint32_t)
{
    memory_buffstream* m = data_of(s);
    if (!m) return;
    move_fill(m);
    // Copied out because the function pointer lives in the block that the second call frees.
    const host_free_fn free_fn = m->free_fn;
    free_fn(m->internal_buffer);
    free_fn(m);
    s->priv = nullptr;
}

// The stream record of membuf_init is the caller's, from the standard heap.
void membuf_free(buffstream* s)
{
    // Covers a stream freed without done having been called; after done, priv is null and only the
    // record is left.
    if (s->priv) membuf_done(s, 0);
    std::free(s);
}

// membuf_create's block: the stream record and the function that frees it.
struct created_stream {
    // Must stay the first member: membuf_free_created turns the buffstream pointer back into a
    // pointer to the whole block.
    buffstream stream;
    host_free_fn free_fn;
};

void membuf_free_created(buffstream* s)
{
    if (s->priv) membuf_done(s, 0);
    auto* block = reinterpret_cast<created_stream*>(s);
    block->free_fn(block);
}

void* standard_malloc(uint64_t size)
{
    return std::malloc(size);
}

void standard_free(void* block)
{
    std::free(block);
}

void report(membuf_printer printer, const char* text)
{
    if (printer) printer(text);
}

}  // namespace

int32_t membuf_init(buffstream* stream, uint8_t* user_buffer, uint32_t size, membuf_printer printer,
                    host_malloc_fn malloc_fn, host_free_fn free_fn)
{
    // The two functions are replaced together even when only one is missing, so memory is not
    // freed by a different allocator than the one it came from.
    if (!malloc_fn || !free_fn) {
        malloc_fn = standard_malloc;
        free_fn = standard_free;
    }
    auto* m = static_cast<memory_buffstream*>(malloc_fn(sizeof(memory_buffstream)));
    if (!m) {
        report(printer, "Unable to allocate memory for memory buffstream");
        return -1;
    }
    std::memset(m, 0, sizeof *m);
    m->free_fn = free_fn;
    // At least one byte is requested, because an allocator may answer a size of 0 with null, which
    // would look like a failure here.
    m->internal_buffer = static_cast<uint8_t*>(malloc_fn(size ? size : 1));
    if (!m->internal_buffer) {
        free_fn(m);
        char text[96];
        std::snprintf(text, sizeof text, "Unable to allocate memory for bitstream buffer=%d", static_cast<int>(size));
        report(printer, text);
        return -1;
    }
    m->user_buffer = user_buffer;
    m->user_capacity = size;
    m->user_count = 0;
    m->fill = 0;
    m->internal_capacity = size;
    m->chunk = size;

    // The caller's record is written only from here on, so a failed call leaves it untouched.
    stream->usable = membuf_usable;
    stream->request = membuf_request;
    stream->confirm = membuf_confirm;
    stream->copy_bytes = membuf_copy_bytes;
    stream->chunk_size = membuf_chunk_size;
    stream->auxinfo = membuf_auxinfo;
    stream->split = membuf_split;
    stream->done = membuf_done;
    stream->free_stream = membuf_free;
    stream->reserved[0] = nullptr;
    stream->reserved[1] = nullptr;
    stream->flags = 1;
    stream->state = 0;
    stream->priv = m;
    return 0;
}

buffstream* membuf_create(uint8_t* user_buffer, uint32_t size, membuf_printer printer, host_malloc_fn malloc_fn,
                          host_free_fn free_fn)
{
    // Settled here as well, since the block is allocated and its free function stored before
    // membuf_init runs.
    if (!malloc_fn || !free_fn) {
        malloc_fn = standard_malloc;
        free_fn = standard_free;
    }
    auto* block = static_cast<created_stream*>(malloc_fn(sizeof(created_stream)));
    if (!block) return nullptr;
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->free_fn = free_fn;
    buffstream* s = &block->stream;
    if (membuf_init(s, user_buffer, size, printer, malloc_fn, free_fn) != 0) {
        // membuf_init has already released whatever it allocated, so only the block remains to be
        // freed.
        free_fn(block);
        return nullptr;
    }
    // Replaces the membuf_free that membuf_init set, which would hand a block from malloc_fn to
    // std::free.
    s->free_stream = membuf_free_created;
    return s;
}

void buffstream_close(buffstream** holder, uint32_t abort)
{
    buffstream* s = *holder;
    if (!s) return;
    // done has to come first, since free_stream releases the record itself. Clearing the holder
    // afterwards makes a second close do nothing.
    s->done(s, abort);
    s->free_stream(s);
    *holder = nullptr;
}
