// The bit writer: turns syntax values into bytes, most significant bit first,
// in chunks lent by a buffstream. Its fields are part of its interface: the
// macroblock and block coders reserve room once and then advance acc,
// byte_pos, free_bits and bit_count themselves, exactly as bw_put_bits would.
#pragma once

#include <cstdint>

#include "kolvane.h"

struct bit_writer;

using bw_start_code_fn = void (*)(bit_writer* w, uint32_t code, const void* info);
using bw_end_unit_fn = void (*)(bit_writer* w, const void* info);
using bw_close_fn = void (*)(bit_writer* w);
using bw_buffer_full_fn = void (*)(bit_writer* w);
using bw_hook_fn = void (*)(buffstream* stream);

struct bit_writer {
    uint8_t* buffer;     // the chunk being filled; null before the first request and after close
    uint32_t capacity;   // chunk size, taken from the stream at attach
    buffstream* stream;  // null for an unattached writer
    bw_start_code_fn start_code;
    bw_end_unit_fn end_unit;
    bw_close_fn close;
    bw_buffer_full_fn buffer_full;
    bw_hook_fn hook;     // called with the stream when the writer closes it
    uint32_t acc;        // bits enter at the low end
    uint32_t byte_pos;   // next byte position in the chunk
    uint32_t free_bits;  // bits still free in the current byte; 8 when aligned
    uint64_t bit_count;  // all bits written since attach or the last rewind
    uint32_t error;      // 1 once a request or confirm failed; never cleared
};

// Sizes of the info records announced with start codes.
inline constexpr uint32_t START_CODE_INFO_SIZE_HEADER = 24;    // 0x100, 0x1B3
inline constexpr uint32_t START_CODE_INFO_SIZE_USER_DATA = 3;  // 0x1B2
inline constexpr uint32_t UNIT_INFO_SIZE = 32;

void bw_init(bit_writer* w);
int32_t bw_attach(bit_writer* w, buffstream* stream);
int32_t bw_attach_units(bit_writer* w, buffstream* stream);

// Makes sure the chunk has more than n free bytes; returns the error flag.
// A reservation that no chunk of the stream can hold puts the writer into
// error instead of handing out room that is not there.
uint32_t bw_reserve(bit_writer* w, uint32_t n);

void bw_put_bits(bit_writer* w, uint32_t value, int32_t n);
void bw_put_u32(bit_writer* w, uint32_t value);  // byte-aligned
void bw_put_bytes(bit_writer* w, int32_t n, const uint8_t* data);  // byte-aligned
void bw_put_repeat(bit_writer* w, int32_t n, uint8_t byte);  // byte-aligned

// Zero bits up to the next byte boundary.
void bw_align(bit_writer* w);

// Forgets everything written into the current chunk; the chunk stays lent.
void bw_rewind(bit_writer* w);

// The hook a writer calls by default when it closes its stream.
void empty_hook(buffstream* stream);

// Writes the low n bits of value (n 0..32) into a reserved writer without any
// check for room, with the same effect on the fields as bw_put_bits.
inline void bw_pack_bits(bit_writer* w, uint32_t value, int32_t n)
{
    if (n <= 0) return;
    w->bit_count += static_cast<uint32_t>(n);
    int32_t free = static_cast<int32_t>(w->free_bits);
    uint32_t acc = w->acc;
    while (n >= free) {
        n -= free;
        acc = (acc << free) | ((value >> n) & ((1u << free) - 1u));
        w->buffer[w->byte_pos++] = static_cast<uint8_t>(acc);
        free = 8;
    }
    if (n > 0) {
        acc = (acc << n) | (value & ((1u << n) - 1u));
        free -= n;
    }
    w->acc = acc;
    w->free_bits = static_cast<uint32_t>(free);
}

// Packs codes into a reserved writer with a 64-bit local accumulator,
// storing four whole bytes at a time, and hands the fields back once at the
// end, leaving them as bw_put_bits would have.
struct bw_packer {
    bit_writer* w;
    uint8_t* out;
    uint64_t cache;   // the pending bits at the low end (bits above them are stale)
    uint32_t pending; // 0..31 between calls
    uint64_t total;

    explicit bw_packer(bit_writer* writer)
        : w(writer),
          out(writer->buffer + writer->byte_pos),
          cache(writer->acc & ((1u << (8 - writer->free_bits)) - 1u)),
          pending(8 - writer->free_bits),
          total(0)
    {
    }

    // The low n bits of code, n 0..32.
    void put(uint32_t code, uint32_t n)
    {
        cache = (cache << n) | (uint64_t{code} & ((uint64_t{1} << n) - 1u));
        pending += n;
        total += n;
        if (pending >= 32) {
            pending -= 32;
            const uint32_t word = static_cast<uint32_t>(cache >> pending);
            out[0] = static_cast<uint8_t>(word >> 24);
            out[1] = static_cast<uint8_t>(word >> 16);
            out[2] = static_cast<uint8_t>(word >> 8);
            out[3] = static_cast<uint8_t>(word);
            out += 4;
        }
    }

    void finish()
    {
        while (pending >= 8) {
            pending -= 8;
            *out++ = static_cast<uint8_t>(cache >> pending);
        }
        w->byte_pos = static_cast<uint32_t>(out - w->buffer);
        w->acc = static_cast<uint32_t>(cache & ((uint64_t{1} << pending) - 1u));
        w->free_bits = 8 - pending;
        w->bit_count += total;
    }
};
