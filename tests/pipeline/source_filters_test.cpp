// The source pre-filters on planes of known content.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/source_filters.h"

namespace {

std::vector<uint8_t> plane_of(int w, int h, uint8_t (*value)(int x, int y))
{
    std::vector<uint8_t> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = value(x, y);
    return p;
}

}  // namespace

TEST(SourceFilters, FlatAreasStayAndBordersAreKept)
{
    for (int s : {0, 4, 9, 12}) {
        std::vector<uint8_t> p = plane_of(32, 16, [](int, int) -> uint8_t { return 90; });
        smooth_plane(p.data(), 32, 32, 16, s);
        for (uint8_t v : p) ASSERT_EQ(v, 90);
    }
    for (int s : {1, 5, 20}) {
        std::vector<uint8_t> p = plane_of(32, 16, [](int, int) -> uint8_t { return 200; });
        denoise_plane(p.data(), 32, 32, 16, s);
        for (uint8_t v : p) ASSERT_EQ(v, 200);
    }
    // A negative strength (a negative search threshold taken by the
    // pre-filter) filters nothing.
    for (int s : {-1, -7, -171, -400}) {
        std::vector<uint8_t> p = plane_of(16, 8, [](int x, int y) -> uint8_t { return uint8_t((x * 37 + y * 91) & 255); });
        const std::vector<uint8_t> before = p;
        denoise_plane(p.data(), 16, 16, 8, s);
        ASSERT_EQ(p, before) << s;
    }
    std::vector<uint8_t> noisy = plane_of(16, 8, [](int x, int y) -> uint8_t { return uint8_t((x * 37 + y * 91) & 255); });
    const std::vector<uint8_t> before = noisy;
    smooth_plane(noisy.data(), 16, 16, 8, 9);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(noisy[size_t(x)], before[size_t(x)]);
        EXPECT_EQ(noisy[size_t(7 * 16 + x)], before[size_t(7 * 16 + x)]);
    }
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(noisy[size_t(y * 16)], before[size_t(y * 16)]);
        EXPECT_EQ(noisy[size_t(y * 16 + 15)], before[size_t(y * 16 + 15)]);
    }
}

TEST(SourceFilters, WorkedValues)
{
    // A single bright pixel in a dark plane, smoothed with strength 0
    // (60, 1, 0 over 64): centre (60*200 + 4*10 + 31) >> 6, edge neighbours
    // (60*10 + 200 + 3*10 + 4*10 + 31) >> 6.
    std::vector<uint8_t> p = plane_of(5, 5, [](int x, int y) -> uint8_t { return x == 2 && y == 2 ? 200 : 10; });
    smooth_plane(p.data(), 5, 5, 5, 0);
    EXPECT_EQ(p[12], (60 * 200 + 4 * 10 + 31) >> 6);
    EXPECT_EQ(p[7], (60 * 10 + 200 + 3 * 10 + 31) >> 6);
    EXPECT_EQ(p[6], (60 * 10 + 4 * 10 + 31) >> 6) << "diagonal weight 0";
    // (1, 6, 1) / 8 from the unfiltered values; the ends stay.
    std::vector<uint8_t> row = {0, 80, 0, 80, 0, 8};
    hfilter_161(row.data(), 6, 6, 1);
    EXPECT_EQ(row, (std::vector<uint8_t>{0, (0 + 480 + 0 + 4) >> 3, (80 + 0 + 80 + 4) >> 3, (0 + 480 + 0 + 4) >> 3,
                                         (80 + 0 + 8 + 4) >> 3, 8}));
    // Rows wider than 1920 samples are not filtered.
    std::vector<uint8_t> wide = plane_of(2048, 3, [](int x, int) -> uint8_t { return uint8_t(x & 1 ? 250 : 0); });
    const std::vector<uint8_t> unchanged = wide;
    smooth_plane(wide.data(), 2048, 2048, 3, 5);
    denoise_plane(wide.data(), 2048, 2048, 3, 5);
    EXPECT_EQ(wide, unchanged);
}

TEST(SourceFilters, DenoiseSmoothsNoiseButKeepsEdges)
{
    // Small noise on a flat area is smoothed; a strong vertical edge gives a
    // large gradient and is left as it is.
    std::vector<uint8_t> p = plane_of(16, 16, [](int x, int y) -> uint8_t {
        return x < 8 ? uint8_t(100 + ((x * 7 + y * 13) % 5) - 2) : 240;
    });
    const std::vector<uint8_t> before = p;
    denoise_plane(p.data(), 16, 16, 16, 10);
    int changed_flat = 0;
    for (int y = 1; y < 15; ++y)
        for (int x = 1; x < 6; ++x) changed_flat += p[size_t(y * 16 + x)] != before[size_t(y * 16 + x)];
    EXPECT_GT(changed_flat, 10);
    for (int y = 1; y < 15; ++y) {
        EXPECT_EQ(p[size_t(y * 16 + 7)], before[size_t(y * 16 + 7)]) << "edge row " << y;
        EXPECT_EQ(p[size_t(y * 16 + 8)], 240);
    }
}
