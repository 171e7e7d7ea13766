// Pictures for the input conversion tests: host pictures allocated to their
// exact size, with every byte the conversion must not read poisoned under
// AddressSanitizer, and destination planes of exact size filled with noise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace convert_test {

// The bytes of one host row that the conversion may read: [begin, end).
struct byte_range {
    int32_t begin = 0;
    int32_t end = 0;
};

// A packed or RGB host picture of `rows` rows of `row_bytes` bytes, stored top
// down (positive stride) or bottom up (negative stride, row 0 at the highest
// address), rows a multiple of 8 bytes apart, the last row in memory ending at
// the end of the allocation.
class packed_source {
public:
    packed_source(int32_t rows, int32_t row_bytes, int32_t gap, bool bottom_up);
    ~packed_source();
    packed_source(const packed_source&) = delete;
    packed_source& operator=(const packed_source&) = delete;

    uint8_t* row(int32_t r);
    const uint8_t* row(int32_t r) const { return const_cast<packed_source*>(this)->row(r); }
    const uint8_t* origin() const { return row(0); }
    int32_t stride() const { return bottom_up_ ? -pitch_ : pitch_; }
    int32_t rows() const { return rows_; }
    int32_t row_bytes() const { return row_bytes_; }

    void fill_random(std::mt19937& rng);
    // Poisons every byte but the ranges given per row (no-op without ASan).
    void guard(const std::function<byte_range(int32_t row)>& readable);

private:
    int32_t rows_, row_bytes_, pitch_;
    bool bottom_up_;
    std::size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// An "I420"/"YV12" buffer: Y plane, first chroma plane, second chroma plane.
class planar_source {
public:
    planar_source(uint32_t width, uint32_t height, int32_t stride);
    ~planar_source();
    planar_source(const planar_source&) = delete;
    planar_source& operator=(const planar_source&) = delete;

    uint8_t* luma_row(uint32_t r) { return data() + static_cast<std::size_t>(stride_) * r; }
    uint8_t* chroma_row(int plane, uint32_t r); // plane 0 first, 1 second
    const uint8_t* data() const { return bytes_.get(); }
    uint8_t* data() { return bytes_.get(); }
    int32_t stride() const { return stride_; }
    void fill_random(std::mt19937& rng);
    // Poisons the bytes past each row's width (no-op without ASan).
    void guard_row_ends();

private:
    uint32_t width_, height_;
    int32_t stride_;
    std::size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// Destination planes Y, Cb, Cr of exact size.
struct destination {
    destination(uint32_t width, uint32_t height, int32_t stride, bool chroma_422);
    int32_t stride;
    uint32_t width, height;
    uint32_t chroma_rows;
    std::vector<uint8_t> plane[3];

    uint8_t* row(int p, uint32_t r) { return plane[p].data() + static_cast<std::size_t>(p ? stride >> 1 : stride) * r; }
    uint8_t at(int p, uint32_t x, uint32_t r) { return row(p, r)[x]; }
    void fill_random(std::mt19937& rng);
    // Plane pointers for convert_input_picture (the vectors must not move).
    uint8_t** pointers();

private:
    uint8_t* ptrs_[3] = {};
};

bool same_planes(const destination& a, const destination& b);

inline int32_t round_up16(uint32_t v) { return static_cast<int32_t>((v + 15) & ~15u); }

} // namespace convert_test
