/*
 * Builds the pictures that the conversion tests read from and write to, and marks source bytes as
 * unreadable when AddressSanitizer is on. A source is constructed, filled, then guarded: filling
 * lifts the poison over the whole picture, so a guard set earlier would be lost. Each source
 * allocation has one extra byte at its end, poisoned until the destructor runs. Without
 * AddressSanitizer the marking does nothing and the rest works alike.
 */
#include "convert_in/picture_fixture.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TEST_POISON(p, n) __asan_poison_memory_region((p), (n))
#define TEST_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define TEST_POISON(p, n) ((void)(p), (void)(n))
#define TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace convert_test {

namespace {

void fill_bytes(uint8_t* p, std::size_t n, std::mt19937& rng)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(rng());
}

} // namespace

// The gap is a minimum, since the pitch is rounded up to a multiple of 8: a 51-byte row with gap 3
// gets (51 + 3 + 7) & ~7 = 56.
packed_source::packed_source(int32_t rows, int32_t row_bytes, int32_t gap, bool bottom_up)
    : rows_(rows), row_bytes_(row_bytes), pitch_((row_bytes + gap + 7) & ~7), bottom_up_(bottom_up)
{
    // The last row in memory carries no gap, so reading past it leaves the picture at once.
    size_ = rows > 0 ? static_cast<std::size_t>(pitch_) * (rows - 1) + row_bytes : 0;
    bytes_ = std::make_unique<uint8_t[]>(size_ + 1);
    std::memset(bytes_.get(), 0, size_ + 1);
    // The byte past the end stays only to keep the allocation non-empty.
    TEST_POISON(bytes_.get() + size_, 1);
}

packed_source::~packed_source()
{
    TEST_UNPOISON(bytes_.get(), size_ + 1);
}

uint8_t* packed_source::row(int32_t r)
{
    const int32_t slot = bottom_up_ ? rows_ - 1 - r : r;
    return bytes_.get() + static_cast<std::ptrdiff_t>(slot) * pitch_;
}

void packed_source::fill_random(std::mt19937& rng)
{
    TEST_UNPOISON(bytes_.get(), size_);
    fill_bytes(bytes_.get(), size_, rng);
}

void packed_source::guard(const std::function<byte_range(int32_t row)>& readable)
{
    // Poisoning everything first makes each call replace the ranges of the one before; an empty
    // range leaves its row closed.
    TEST_POISON(bytes_.get(), size_);
    for (int32_t r = 0; r < rows_; ++r) {
        const byte_range range = readable(r);
        if (range.end > range.begin)
            TEST_UNPOISON(row(r) + range.begin, static_cast<std::size_t>(range.end - range.begin));
    }
}

planar_source::planar_source(uint32_t width, uint32_t height, int32_t stride)
    : width_(width), height_(height), stride_(stride)
{
    const std::size_t chroma_plane = static_cast<std::size_t>(stride >> 1) * (height >> 1);
    const std::size_t last_chroma_row = (height >> 1) ? (width >> 1) : 0;
    // The last chroma row is cut to its width. For 30 by 5 with stride 48: 240 luma bytes, 48 for
    // the first chroma plane, 48 - 24 + 15 for the second, 327 in all.
    size_ = static_cast<std::size_t>(stride) * height + chroma_plane +
            (chroma_plane ? chroma_plane - (stride >> 1) + last_chroma_row : 0);
    bytes_ = std::make_unique<uint8_t[]>(size_ + 1);
    std::memset(bytes_.get(), 0, size_ + 1);
    TEST_POISON(bytes_.get() + size_, 1);
}

planar_source::~planar_source()
{
    TEST_UNPOISON(bytes_.get(), size_ + 1);
}

uint8_t* planar_source::chroma_row(int plane, uint32_t r)
{
    const std::size_t chroma_plane = static_cast<std::size_t>(stride_ >> 1) * (height_ >> 1);
    return data() + static_cast<std::size_t>(stride_) * height_ + plane * chroma_plane +
           static_cast<std::size_t>(stride_ >> 1) * r;
}

void planar_source::fill_random(std::mt19937& rng)
{
    TEST_UNPOISON(bytes_.get(), size_);
    fill_bytes(bytes_.get(), size_, rng);
}

void planar_source::guard_row_ends()
{
    TEST_POISON(bytes_.get(), size_);
    for (uint32_t r = 0; r < height_; ++r)
        TEST_UNPOISON(luma_row(r), width_);
    for (int p = 0; p < 2; ++p)
        for (uint32_t r = 0; r < (height_ >> 1); ++r)
            TEST_UNPOISON(chroma_row(p, r), width_ >> 1);
}

destination::destination(uint32_t width_, uint32_t height_, int32_t stride_, bool chroma_422)
    : stride(stride_), width(width_), height(height_), chroma_rows(chroma_422 ? height_ : height_ >> 1)
{
    plane[0].resize(static_cast<std::size_t>(stride) * height);
    plane[1].resize(static_cast<std::size_t>(stride >> 1) * chroma_rows);
    plane[2].resize(static_cast<std::size_t>(stride >> 1) * chroma_rows);
}

void destination::fill_random(std::mt19937& rng)
{
    for (auto& p : plane)
        fill_bytes(p.data(), p.size(), rng);
}

uint8_t** destination::pointers()
{
    // Refreshed on every call, because copying a destination also copies these pointers, which
    // then refer to the other object's planes.
    for (int p = 0; p < 3; ++p)
        ptrs_[p] = plane[p].data();
    return ptrs_;
}

bool same_planes(const destination& a, const destination& b)
{
    return a.plane[0] == b.plane[0] && a.plane[1] == b.plane[1] && a.plane[2] == b.plane[2];
}

} // namespace convert_test
