/*
 * Packs values into bytes, most significant bit first, in chunks lent by a buffstream. bw_put_bits
 * collects bits in acc and passes completed bytes to store_byte, while the aligned writers copy
 * straight into the chunk. The function slots decide what a full chunk, start code, unit end or
 * close does: bw_init installs slots that have no stream, and the attach functions replace them. A
 * chunk is requested only at the first write or reservation. Once error is set nothing more is
 * stored until the writer is initialised or attached again.
 */
#include "bitstream/bit_writer.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t start_code_info_size(uint32_t code)
{
    if (code == 0x100 || code == 0x1B3) return START_CODE_INFO_SIZE_HEADER;
    if (code == 0x1B2) return START_CODE_INFO_SIZE_USER_DATA;
    return 0;
}

// Plain slots: a writer without a stream has nowhere to put bytes.
void plain_buffer_full(bit_writer* w)
{
    w->error = 1;
    w->byte_pos = 0;
}

void plain_close(bit_writer* w)
{
    w->error = 1;
    w->byte_pos = 0;
    w->buffer = nullptr;
}

void plain_start_code(bit_writer* w, uint32_t code, const void*)
{
    bw_align(w);
    bw_put_u32(w, code);
}

void plain_end_unit(bit_writer* w, const void*)
{
    bw_align(w);
}

// Stream slots.
void stream_buffer_full(bit_writer* w)
{
    buffstream* s = w->stream;
    if (w->error) {  // a failed stream is not asked for data again
        w->byte_pos = 0;
        return;
    }
    // Confirming comes before requesting, so the bytes written belong to the stream before the
    // chunk is replaced. The first call has no chunk yet and confirms 0 bytes.
    if (s->confirm(s, w->byte_pos) != w->byte_pos) w->error = 1;
    uint32_t size = s->chunk_size(s);
    // The writer never counts on more room than the stream lends.
    if (size < w->capacity) w->capacity = size;
    w->buffer = s->request(s, size);
    if (!w->buffer) w->error = 1;
    w->byte_pos = 0;
}

void stream_close(bit_writer* w)
{
    buffstream* s = w->stream;
    // A second close finds no stream and does nothing but clear the buffer.
    if (!s) {
        w->buffer = nullptr;
        return;
    }
    if (w->byte_pos > 0 && !w->error) s->confirm(s, w->byte_pos);
    w->byte_pos = 0;
    // The hook needs the stream pointer, so it runs before the pointer is cleared.
    w->hook(s);
    w->stream = nullptr;
    w->buffer = nullptr;
}

void stream_start_code(bit_writer* w, uint32_t code, const void* info)
{
    bw_align(w);
    buffstream* s = w->stream;
    // The position is announced before the code is stored. If bw_put_u32 then finds no room and
    // hands the chunk over, the code opens the next chunk, directly after the bytes counted here.
    s->auxinfo(s, w->byte_pos, code, const_cast<void*>(info), start_code_info_size(code));
    bw_put_u32(w, code);
}

void stream_end_unit(bit_writer* w, const void* info)
{
    bw_align(w);
    // Handing the chunk over first confirms all bytes of the unit, so auxinfo is called with
    // position 0 of a new chunk.
    w->buffer_full(w);
    buffstream* s = w->stream;
    s->auxinfo(s, w->byte_pos, AUX_UNIT_INFO, const_cast<void*>(info), UNIT_INFO_SIZE);
}

void store_byte(bit_writer* w, uint32_t acc)
{
    if (w->error) return;
    if (!w->buffer) {
        w->buffer_full(w);
        if (w->error) return;
    }
    w->buffer[w->byte_pos++] = static_cast<uint8_t>(acc);
    // A full chunk is exchanged at once, so the next store finds a free byte without checking
    // first.
    if (w->byte_pos >= w->capacity) w->buffer_full(w);
}

}  // namespace

void empty_hook(buffstream*) {}

void bw_init(bit_writer* w)
{
    w->buffer = nullptr;
    w->capacity = 0;
    w->stream = nullptr;
    w->start_code = plain_start_code;
    w->end_unit = plain_end_unit;
    w->close = plain_close;
    w->buffer_full = plain_buffer_full;
    w->hook = empty_hook;
    w->acc = 0;
    w->byte_pos = 0;
    w->free_bits = 8;
    w->bit_count = 0;
    w->error = 0;
}

int32_t bw_attach(bit_writer* w, buffstream* stream)
{
    bw_init(w);
    w->stream = stream;
    w->buffer = nullptr;
    w->capacity = stream->chunk_size(stream);
    w->byte_pos = 0;
    w->start_code = stream_start_code;
    w->buffer_full = stream_buffer_full;
    w->close = stream_close;
    w->hook = empty_hook;
    return 0;
}

int32_t bw_attach_units(bit_writer* w, buffstream* stream)
{
    // bw_attach leaves the plain end_unit slot in place, which only aligns; this variant also
    // announces the unit's info record.
    bw_attach(w, stream);
    w->end_unit = stream_end_unit;
    return 0;
}

uint32_t bw_reserve(bit_writer* w, uint32_t n)
{
    if (w->error) return w->error;
    if (static_cast<uint64_t>(n) >= w->capacity) {
        // No chunk of this stream has room for n bytes.
        w->error = 1;
        return w->error;
    }
    // The comparison keeps one byte beyond n free: with capacity 8 and n 4, position 3 stays in
    // the chunk and position 4 changes it. The 64-bit sum cannot wrap.
    if (!w->buffer || w->byte_pos + static_cast<uint64_t>(n) >= w->capacity) w->buffer_full(w);
    return w->error;
}

void bw_put_bits(bit_writer* w, uint32_t value, int32_t n)
{
    if (n <= 0) return;
    w->bit_count += static_cast<uint32_t>(n);
    int32_t free = static_cast<int32_t>(w->free_bits);
    uint32_t acc = w->acc;
    // Each pass fills the current byte. With 8 bits free and n 10, the upper 8 bits are stored and
    // the lower 2 stay in acc, leaving free_bits at 6. Stale bits above them vanish in the cast to
    // a byte.
    while (n >= free) {
        n -= free;
        acc = (acc << free) | ((value >> n) & ((1u << free) - 1u));
        store_byte(w, acc);
        free = 8;
    }
    if (n > 0) {
        acc = (acc << n) | (value & ((1u << n) - 1u));
        free -= n;
    }
    w->acc = acc;
    w->free_bits = static_cast<uint32_t>(free);
}

void bw_put_u32(bit_writer* w, uint32_t value)
{
    // These bytes bypass acc, so the writer must be aligned. On failure neither byte_pos nor
    // bit_count moves.
    if (bw_reserve(w, 4)) return;
    uint8_t* p = w->buffer + w->byte_pos;
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
    w->byte_pos += 4;
    w->bit_count += 32;
}

namespace {

// Shared loop of bw_put_bytes and bw_put_repeat: the chunk is never filled to
// its last byte, so a following bw_put_bits always has a byte to store into.
template <typename Fill>
void put_byte_run(bit_writer* w, int32_t n, Fill fill)
{
    if (w->error || n <= 0) return;
    uint32_t remaining = static_cast<uint32_t>(n);
    uint32_t done = 0;
    while (remaining > 0) {
        // A run that does not fit starts in a new chunk. With capacity 16, position 10 and 20
        // bytes, the chunk is changed, 15 bytes are filled, and the last 5 go into another.
        if (!w->buffer || w->byte_pos + static_cast<uint64_t>(remaining) >= w->capacity) {
            w->buffer_full(w);
            if (w->error) return;
        }
        uint32_t room = w->capacity > w->byte_pos + 1 ? w->capacity - 1 - w->byte_pos : 0;
        uint32_t k = std::min(remaining, room);
        // A capacity of 0 or 1 leaves no usable room even in a new chunk; without this exit the
        // loop would never end.
        if (k == 0) {
            w->error = 1;
            return;
        }
        fill(w->buffer + w->byte_pos, done, k);
        w->byte_pos += k;
        w->bit_count += 8ull * k;
        remaining -= k;
        done += k;
    }
}

}  // namespace

void bw_put_bytes(bit_writer* w, int32_t n, const uint8_t* data)
{
    put_byte_run(w, n, [data](uint8_t* dst, uint32_t from, uint32_t k) { std::memcpy(dst, data + from, k); });
}

void bw_put_repeat(bit_writer* w, int32_t n, uint8_t byte)
{
    put_byte_run(w, n, [byte](uint8_t* dst, uint32_t, uint32_t k) { std::memset(dst, byte, k); });
}

void bw_align(bit_writer* w)
{
    if (w->free_bits != 8) bw_put_bits(w, 0, static_cast<int32_t>(w->free_bits));
}

void bw_rewind(bit_writer* w)
{
    // Chunks already confirmed are not taken back, and error keeps its value.
    w->acc = 0;
    w->byte_pos = 0;
    w->free_bits = 8;
    w->bit_count = 0;
}
