// Forward and inverse DCT: worked values, accuracy against the
// double-precision transform, and the IEEE 1180 procedure for the inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/fdct.h"
#include "kernels/idct.h"

namespace {

using namespace kernel_test;
using transform = void (*)(int16_t*);

struct named_transform {
    const char* name;
    transform fn;
};
constexpr named_transform fdct_members[] = {{"fdct_c", fdct_c}, {"fdct_sse2", fdct_sse2}};
constexpr named_transform idct_members[] = {{"idct_c", idct_c}, {"idct_sse2", idct_sse2}};

TEST(ForwardDct, FlatBlocksGiveOnlyTheirDcTerm)
{
    for (const auto& m : fdct_members)
        for (int16_t v : {0, 127, -128, 1, -255, 255}) {
            std::array<int16_t, 64> b;
            b.fill(v);
            m.fn(b.data());
            EXPECT_EQ(b[0], 128 * v) << m.name << " v " << v;
            for (int i = 1; i < 64; ++i) ASSERT_EQ(b[i], 0) << m.name << " v " << v << " at " << i;
        }
}

// The scaled coefficient the transform approximates.
void ideal_scaled(const int16_t* samples, double* out)
{
    double in[64];
    double f[64];
    for (int i = 0; i < 64; ++i) in[i] = samples[i];
    reference_fdct(in, f);
    for (int i = 0; i < 64; ++i) out[i] = f[i] * 65536.0 / fdct_post_scale[i];
}

// The largest deviation from F(u,v) * 65536 / post is the factorisation's
// own error, not 8.4: measured over millions of blocks it stays below 12.6
// for uniformly random samples and below 14.7 for blocks of ±255 at random;
// half of all outputs are within 1. Blocks whose ideal value leaves the
// 16-bit range are left out.
TEST(ForwardDct, StaysWithinItsErrorBoundOfTheExactTransform)
{
    struct population {
        const char* name;
        bool signs_only;
        double bound;
    };
    random_source rng(1);
    for (const auto& m : fdct_members)
        for (const population p : {population{"uniform -255..255", false, 13.0}, population{"±255", true, 15.0}}) {
            double worst = 0;
            std::vector<double> deviations;
            int measured = 0;
            for (int n = 0; n < 20000; ++n) {
                std::array<int16_t, 64> b;
                if (p.signs_only)
                    for (auto& v : b) v = rng.coin() ? 255 : -255;
                else
                    rng.fill(b.data(), 64, -255, 255);
                double ideal[64];
                ideal_scaled(b.data(), ideal);
                if (std::any_of(ideal, ideal + 64, [](double v) { return std::abs(v) > 32000; })) continue;
                ++measured;
                m.fn(b.data());
                for (int i = 0; i < 64; ++i) {
                    const double d = std::abs(b[i] - ideal[i]);
                    worst = std::max(worst, d);
                    if (n % 16 == 0) deviations.push_back(d);
                }
            }
            std::nth_element(deviations.begin(), deviations.begin() + deviations.size() / 2, deviations.end());
            SCOPED_TRACE(::testing::Message() << m.name << ", " << p.name);
            EXPECT_GT(measured, 19000);
            EXPECT_LE(worst, p.bound);
            EXPECT_LT(deviations[deviations.size() / 2], 1.0);
        }
}

// Coefficients beyond the 16-bit range saturate instead of wrapping: a
// residual of ±255 in the pattern of coefficient (1, 1) keeps its sign.
TEST(ForwardDct, OverflowingCoefficientSaturates)
{
    for (const auto& m : fdct_members) {
        std::array<int16_t, 64> b;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) b[8 * y + x] = static_cast<int16_t>(dct_basis(1, x) * dct_basis(1, y) >= 0 ? 255 : -255);
        double ideal[64];
        ideal_scaled(b.data(), ideal);
        ASSERT_GT(ideal[9], 32767.0);
        m.fn(b.data());
        EXPECT_GT(b[9], 32000) << m.name;
    }
}

TEST(InverseDct, DcAndZeroBlocks)
{
    for (const auto& m : idct_members) {
        std::array<int16_t, 64> b{};
        b[0] = 8;
        m.fn(b.data());
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 1) << m.name << " at " << i;
        b.fill(0);
        m.fn(b.data());
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0) << m.name << " at " << i;
    }
}

// Coefficient blocks no real samples give (all 64 at ±2048) saturate in the
// row pass and stay within -1024..1023.
TEST(InverseDct, ExtremeCoefficientsSaturate)
{
    for (const auto& m : idct_members)
        for (int16_t v : {2047, -2048}) {
            std::array<int16_t, 64> b;
            b.fill(v);
            m.fn(b.data());
            for (int i = 0; i < 64; ++i) {
                ASSERT_GE(b[i], -1024) << m.name;
                ASSERT_LE(b[i], 1023) << m.name;
            }
            // The DC column dominates: sample (0, 0) takes the sign of the block.
            EXPECT_EQ(b[0] > 0, v > 0) << m.name;
        }
}

// IEEE 1180-1990: random blocks of each range and sign, their exact
// transform rounded and clipped to -2048..2047, then the tested inverse
// against the exact inverse, both rounded and clipped to -256..255.
class ieee1180_random {
public:
    int32_t next(int32_t lo, int32_t hi)  // range -lo..hi
    {
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t i = state_ & 0x7ffffffeu;
        const double x = static_cast<double>(i) / static_cast<double>(0x7fffffff) * (lo + hi + 1);
        return static_cast<int32_t>(x) - lo;
    }

private:
    uint32_t state_ = 1;
};

struct ieee1180_result {
    int peak = 0;
    double worst_pixel_mse = 0, worst_pixel_mean = 0, overall_mse = 0, overall_mean = 0;
};

ieee1180_result run_ieee1180(transform idct, int32_t lo, int32_t hi, int sign)
{
    constexpr int blocks = 10000;
    ieee1180_random rng;
    int64_t error_sum[64] = {};
    int64_t square_sum[64] = {};
    ieee1180_result r;
    for (int n = 0; n < blocks; ++n) {
        double samples[64], coefficients[64], exact[64];
        for (double& s : samples) s = sign * rng.next(lo, hi);
        reference_fdct(samples, coefficients);
        std::array<int16_t, 64> tested;
        for (int i = 0; i < 64; ++i) {
            coefficients[i] = std::clamp(std::round(coefficients[i]), -2048.0, 2047.0);
            tested[i] = static_cast<int16_t>(coefficients[i]);
        }
        reference_idct(coefficients, exact);
        idct(tested.data());
        for (int i = 0; i < 64; ++i) {
            const int ref = static_cast<int>(std::clamp(std::round(exact[i]), -256.0, 255.0));
            const int got = std::clamp<int>(tested[i], -256, 255);
            const int e = got - ref;
            r.peak = std::max(r.peak, std::abs(e));
            error_sum[i] += e;
            square_sum[i] += e * e;
        }
    }
    double total_error = 0, total_square = 0;
    for (int i = 0; i < 64; ++i) {
        r.worst_pixel_mse = std::max(r.worst_pixel_mse, static_cast<double>(square_sum[i]) / blocks);
        r.worst_pixel_mean = std::max(r.worst_pixel_mean, std::abs(static_cast<double>(error_sum[i])) / blocks);
        total_error += static_cast<double>(error_sum[i]);
        total_square += static_cast<double>(square_sum[i]);
    }
    r.overall_mse = total_square / (64.0 * blocks);
    r.overall_mean = std::abs(total_error) / (64.0 * blocks);
    return r;
}

TEST(InverseDct, PassesTheIeee1180AccuracyProcedure)
{
    struct range {
        int32_t lo, hi;
    };
    for (const auto& m : idct_members)
        for (range rg : {range{256, 255}, range{5, 5}, range{300, 300}})
            for (int sign : {1, -1}) {
                const ieee1180_result r = run_ieee1180(m.fn, rg.lo, rg.hi, sign);
                SCOPED_TRACE(::testing::Message() << m.name << " range -" << rg.lo << ".." << rg.hi << " sign " << sign);
                EXPECT_LE(r.peak, 1);
                EXPECT_LE(r.worst_pixel_mse, 0.06);
                EXPECT_LE(r.overall_mse, 0.02);
                EXPECT_LE(r.worst_pixel_mean, 0.015);
                EXPECT_LE(r.overall_mean, 0.0015);
            }
}

}  // namespace
