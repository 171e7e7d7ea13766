// Little-endian loads and stores at any address, free of alignment and
// aliasing trouble.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint32_t load32le(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline void store32le(uint8_t* p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

inline void store16le(uint8_t* p, uint32_t v)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    std::memcpy(p, bytes, sizeof bytes);
}
