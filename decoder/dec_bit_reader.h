// The decoder's bit reader: most significant bit first through a 32-bit
// cache refilled a whole byte at a time, and the byte-aligned start-code
// search. Every operation is small and inline; the coefficient readers keep
// the same fields in locals for a whole block.
#pragma once

#include <cstdint>

struct dec_bit_reader {
    const uint8_t* start;   // first byte of the buffer
    const uint8_t* next;    // next byte to load into the cache
    uint32_t cache;         // the next unread bit is bit 31
    int32_t size;           // buffer size in bytes
    int32_t cached_bits;    // unread bits in cache (below zero once reads ran past the data)
    int32_t bits_consumed;  // bits consumed by skips, reloads and block readers since bits_init
    uint32_t exhausted;     // 1 once a refill or a start-code search ran out of bytes
};

inline void bits_init(dec_bit_reader* r, const uint8_t* buffer, int32_t size)
{
    *r = dec_bit_reader{};
    r->start = buffer;
    r->next = buffer;
    r->size = size;
}

// Bytes not yet loaded into the cache.
inline int32_t unread_bytes(const dec_bit_reader* r)
{
    return static_cast<int32_t>(r->start + r->size - r->next);
}

inline uint32_t bits_peek(const dec_bit_reader* r, int32_t n)
{
    return r->cache >> (32 - n);
}

// Loads whole bytes until more than 24 bits are cached, but only when the
// unread bytes cover the whole refill (4 - floor(cached_bits / 8) bytes);
// otherwise nothing is loaded and the reader is exhausted.
inline void bits_refill(dec_bit_reader* r)
{
    const int32_t c = r->cached_bits;
    const int32_t whole = c >= 0 ? c / 8 : -((7 - c) / 8);
    if (unread_bytes(r) < 4 - whole || c < 0) {
        r->exhausted = 1;
        return;
    }
    while (r->cached_bits <= 24) {
        r->cache |= uint32_t(*r->next++) << (24 - r->cached_bits);
        r->cached_bits += 8;
    }
}

inline void bits_skip(dec_bit_reader* r, int32_t n)
{
    r->bits_consumed += n;
    r->cache = n >= 32 ? 0 : r->cache << n;
    r->cached_bits -= n;
    if (r->cached_bits > 24) return;
    bits_refill(r);
}

inline uint32_t bits_read(dec_bit_reader* r, int32_t n)
{
    const uint32_t v = bits_peek(r, n);
    bits_skip(r, n);
    return v;
}

inline uint32_t bits_read1(dec_bit_reader* r) { return bits_read(r, 1); }

// Discards the four cached bytes (a start code just found) and loads the
// four that follow.
inline void bits_reload(dec_bit_reader* r)
{
    r->cache = 0;
    r->cached_bits = 32;
    bits_skip(r, 32);
}

// Aligns to a byte and moves a 32-bit window a byte at a time until
// (cache & mask) == value; the code stays in the cache. 0 at the end of the
// data.
inline uint32_t bits_next_start_code(dec_bit_reader* r, uint32_t mask, uint32_t value)
{
    if (r->cached_bits < 0) {
        // Reads ran past the data: nothing sensible is cached.
        r->exhausted = 1;
        return 0;
    }
    const int32_t partial = r->cached_bits & 7;
    r->cache = partial ? r->cache << partial : r->cache;
    r->cached_bits -= partial;
    if (r->exhausted) return 0;
    while (r->cached_bits <= 24) {
        if (unread_bytes(r) < 1) {
            r->exhausted = 1;
            return 0;
        }
        r->cache |= uint32_t(*r->next++) << (24 - r->cached_bits);
        r->cached_bits += 8;
    }
    while ((r->cache & mask) != value) {
        if (unread_bytes(r) < 1) {
            r->exhausted = 1;
            return 0;
        }
        r->cache = (r->cache << 8) | *r->next++;
    }
    return r->cache;
}
