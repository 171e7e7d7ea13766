// Reads fields back from a byte string, most significant bit first, and turns
// bytes into "0101..." text for comparisons with the syntax's bit strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bitstream_test {

struct bit_reader {
    const std::vector<uint8_t>& bytes;
    uint64_t pos = 0;  // in bits

    explicit bit_reader(const std::vector<uint8_t>& data, uint64_t byte_offset = 0)
        : bytes(data), pos(byte_offset * 8)
    {
    }

    uint32_t get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t byte = pos >> 3;
            const uint32_t bit = byte < bytes.size() ? (bytes[byte] >> (7 - (pos & 7))) & 1u : 0u;
            v = (v << 1) | bit;
            ++pos;
        }
        return v;
    }
};

// "0101 1100": the first bit_count bits of bytes as text, without spaces.
inline std::string bit_text(const std::vector<uint8_t>& bytes, uint64_t bit_count)
{
    std::string s;
    for (uint64_t i = 0; i < bit_count; ++i) s += ((bytes[i >> 3] >> (7 - (i & 7))) & 1) ? '1' : '0';
    return s;
}

// A bit string with spaces removed.
inline std::string bits(const std::string& spaced)
{
    std::string s;
    for (char c : spaced)
        if (c == '0' || c == '1') s += c;
    return s;
}

// Offsets of every start code prefix 00 00 01 followed by code.
inline std::vector<size_t> find_start_codes(const std::vector<uint8_t>& b, uint8_t code)
{
    std::vector<size_t> out;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) out.push_back(i);
    return out;
}

}  // namespace bitstream_test
