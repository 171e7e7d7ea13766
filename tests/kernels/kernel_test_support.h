// Helpers of the kernel tests: seeded random data, the double-precision DCT
// pair as MPEG defines it, and the default quantiser matrices.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace kernel_test {

// Raster order, index 8 * row + column. The matrix is not symmetric (entry 4 is 26, entry 32 is
// 22), so a transposed copy would be a different matrix.
inline constexpr uint16_t default_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

// With a step of matrix * q / 16, an entry of 16 makes the step equal to q at all 64 positions.
inline constexpr uint16_t flat_matrix_16[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
};

class random_source {
public:
    // The engine's sequence is fixed by the seed, but the mapping in uniform_int_distribution is
    // left to the library, so values repeat only under the same standard library.
    explicit random_source(uint32_t seed) : engine_(seed) {}
    // Both bounds are inclusive, and lo must not exceed hi.
    int32_t uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(engine_); }
    bool coin() { return uniform(0, 1) == 1; }
    void fill(int16_t* p, int n, int32_t lo, int32_t hi)
    {
        for (int i = 0; i < n; ++i) p[i] = static_cast<int16_t>(uniform(lo, hi));
    }
    void fill(uint8_t* p, size_t n, int32_t lo = 0, int32_t hi = 255)
    {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(uniform(lo, hi));
    }
    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> v(n);
        fill(v.data(), n);
        return v;
    }

private:
    std::mt19937 engine_;
};

inline double dct_basis(int frequency, int position)
{
    // The smaller factor at frequency 0 makes the halved basis orthonormal: 8 * (0.7071 / 2)^2 =
    // 1. The inverse can therefore use the same table transposed.
    const double c = frequency == 0 ? std::numbers::sqrt2 / 2 : 1.0;
    return c * std::cos((2 * position + 1) * frequency * std::numbers::pi / 16);
}

// basis[frequency][position] / 2, so that a 2-D transform is two passes.
struct dct_basis_table {
    double b[8][8];
    dct_basis_table()
    {
        // Each pass contributes one factor of 1/2, which gives the 1/4 of the 2-D formula.
        for (int f = 0; f < 8; ++f)
            for (int p = 0; p < 8; ++p) b[f][p] = dct_basis(f, p) / 2;
    }
};

inline const dct_basis_table& basis_table()
{
    static const dct_basis_table t;
    return t;
}

// F(u, v) = 1/4 c(u) c(v) sum f(x, y) cos((2x+1) v pi/16) cos((2y+1) u pi/16),
// blocks in raster order (8 * row + column).
inline void reference_fdct(const double* in, double* out)
{
    const auto& b = basis_table().b;
    // The first pass reads all of in before out is written, so both may be the same array. A flat
    // block of 100 gives 282.84 per row here and 800 as the final DC, eight times the mean.
    double rows[64];
    for (int y = 0; y < 8; ++y)
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int x = 0; x < 8; ++x) sum += in[8 * y + x] * b[v][x];
            rows[8 * y + v] = sum;
        }
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) sum += rows[8 * y + v] * b[u][y];
            out[8 * u + v] = sum;
        }
}

inline void reference_idct(const double* in, double* out)
{
    const auto& b = basis_table().b;
    double rows[64];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            // The sum runs over the frequency index here, where the forward pass sums over the
            // position; that is the transpose.
            for (int v = 0; v < 8; ++v) sum += in[8 * u + v] * b[v][x];
            rows[8 * u + x] = sum;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int u = 0; u < 8; ++u) sum += rows[8 * u + x] * b[u][y];
            out[8 * y + x] = sum;
        }
}

}  // namespace kernel_test
