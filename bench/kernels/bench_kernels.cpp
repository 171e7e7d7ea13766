// Timing of every kernel that has a portable and a SIMD (SSE2 or AVX2)
// member: one benchmark per member, then a table of both times and their
// ratio (base: the portable member, or for the table's AVX2 members the
// SSE2 member they replace). The AVX2 rows run only on a processor with AVX2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernels/block_measures.h"
#include "kernels/fdct.h"
#include "kernels/halfpel.h"
#include "kernels/idct.h"
#include "kernels/iquant.h"
#include "kernels/quant.h"
#include "kernels/quant_tables.h"
#include "kernels/sad.h"
#include "motion/halfpel_pred.h"
#include "platform/cpuid.h"

namespace {

// Must stay a power of two, because indices wrap with & (INPUTS - 1): 63 + 1 = 64 becomes 0, and
// 60 + 5 = 65 becomes 1.
constexpr int INPUTS = 64;  // distinct inputs cycled through, so no result is cached
// A multiple of 16, so that a block position keeps the same alignment on each of its rows.
constexpr int32_t STRIDE = 768;
// Block positions start at row 56 at the latest, which leaves 40 rows below the start for the
// taller accesses, such as the 24 rows of the reconstruction benchmarks.
constexpr int32_t PLANE_ROWS = 96;

constexpr uint16_t intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};
// Zero until the bench_data constructor fills it, so data() has to run before this is read.
uint16_t non_intra_matrix[64];

// The one input set that both members of a pair are timed on. The constructor derives it in
// stages, each from the one before: residuals, their transforms, then the levels. Benchmarks that
// work in place copy what they need out of it, so that the next benchmark finds the same inputs.
struct bench_data {
    // The fixed seed makes the inputs repeat from run to run of the same build, so that times of
    // two runs can be compared.
    std::mt19937 rng{7};
    std::vector<int16_t> samples;      // INPUTS blocks of residuals
    std::vector<int16_t> coefficients;  // their forward transforms
    std::vector<int16_t> levels;        // their non-intra levels at q 8
    std::vector<uint8_t> ref, cur;      // two picture planes
    std::vector<int32_t> offsets;       // block positions in the planes
    // A 16x16 block stored without gaps, 16 bytes from row to row, unlike the planes with their
    // pitch of STRIDE.
    alignas(16) uint8_t flat_block[256];
    quant_tables tables;

    bench_data()
    {
        // Has to come before init_quant_tables, which is given this matrix to build the tables
        // from.
        for (uint16_t& v : non_intra_matrix) v = 16;
        std::uniform_int_distribution<int> residual(-60, 60), pixel(0, 255);
        samples.resize(64 * INPUTS);
        for (int16_t& v : samples) v = static_cast<int16_t>(residual(rng));
        // The transform works in place, so it gets a copy. The samples stay residuals for the fdct
        // and reconstruction benchmarks.
        coefficients = samples;
        for (int b = 0; b < INPUTS; ++b) fdct_c(coefficients.data() + 64 * b);
        init_quant_tables(&tables, intra_matrix, non_intra_matrix);
        // Copied for the same reason: the quantiser below reads and writes the same block, and the
        // coefficients are still needed as input for the quantiser benchmarks.
        levels = coefficients;
        for (int b = 0; b < INPUTS; ++b)
            quant_inter_block_c(levels.data() + 64 * b, levels.data() + 64 * b, QUANT_SYNTAX_MPEG2,
                                tables.inter_recip[quant_value_index(8)]);
        // Smooth planes with noise, the second a shifted copy of the first.
        ref.resize(STRIDE * PLANE_ROWS);
        cur.resize(STRIDE * PLANE_ROWS);
        for (int y = 0; y < PLANE_ROWS; ++y)
            for (int x = 0; x < STRIDE; ++x) {
                // A ramp of 3 per column and 2 per row, plus noise of 0 to 31 (pixel / 8). The
                // mask wraps it to a byte: at x = 100, y = 0 the ramp is 300, stored as 44 when
                // the noise is 0.
                ref[y * STRIDE + x] = static_cast<uint8_t>((x * 3 + y * 2 + pixel(rng) / 8) & 0xFF);
                // The ramp here equals the one in ref one column right and one row down, with its
                // own noise, so the two planes resemble each other without matching exactly.
                cur[y * STRIDE + x] = static_cast<uint8_t>(((x + 1) * 3 + (y + 1) * 2 + pixel(rng) / 8) & 0xFF);
            }
        // Columns are multiples of 16 from 0 to 720 and rows run from 0 to 56. The 48 columns left
        // at the right cover a shift of up to 15 plus a 17-wide half-sample read: 720 + 15 + 17 =
        // 752, within the 768 of a row.
        std::uniform_int_distribution<int> bx(0, (STRIDE - 48) / 16), by(0, PLANE_ROWS - 40);
        for (int n = 0; n < INPUTS; ++n) offsets.push_back(by(rng) * STRIDE + 16 * bx(rng));
        // Gathers the top left 16x16 corner of cur: i = 17 is row 1, column 1, read from cur[769].
        for (int i = 0; i < 256; ++i) flat_block[i] = cur[(i / 16) * STRIDE + i % 16];
    }
};

// Built on the first call and kept until the program exits, so pointers into its vectors may be
// captured by the benchmark closures.
bench_data& data()
{
    static bench_data d;
    return d;
}

// Runs body(n) for n cycling over the inputs; one iteration is one call.
template <typename Body>
void run(benchmark::State& state, Body body)
{
    // Each run starts again at input 0, so both members of a pair go through the inputs in the
    // same order.
    int n = 0;
    // The library times what is inside this loop. Whatever a body does besides the kernel call,
    // such as copying a block, counts for both members alike and pulls their ratio towards 1;
    // setup placed before run() is not timed.
    for (auto _ : state) {
        body(n);
        n = (n + 1) & (INPUTS - 1);
    }
}

// One row of the final table. The kernel text, a slash and a member name together form the
// benchmark's name and the key under which its time is found again, so that combination has to be
// unique: a second row with the same text would overwrite the first one's time.
struct member_pair {
    const char* kernel;
    // portable: the member the SIMD member is timed against, the portable
    // member unless portable_name says otherwise.
    std::function<void(benchmark::State&)> portable, simd;
    // Also decides whether the row runs: main drops the rows that say "avx2" here when the
    // processor lacks it.
    const char* simd_name = "sse2";
    const char* portable_name = "c";
};

// Times an in-place transform of one 8x8 block. The source is held by pointer and read when the
// benchmark runs, so it must outlive the closure, as the vectors in data() do.
template <typename Fn>
std::function<void(benchmark::State&)> transform_bench(Fn fn, const std::vector<int16_t>* source)
{
    return [fn, source](benchmark::State& state) {
        alignas(16) int16_t block[64];
        run(state, [&](int n) {
            // A fresh copy for each call; without it the kernel would transform its own previous
            // output, and the values would drift away from the intended inputs.
            std::memcpy(block, source->data() + 64 * n, sizeof block);
            fn(block);
            benchmark::DoNotOptimize(block);
        });
    };
}

// Times a macroblock quantiser on six consecutive coefficient blocks, copied afresh for each call
// because the kernel works on them in place. The table's rows pass mb_type 1 for intra and 0 for
// inter.
template <typename Fn>
std::function<void(benchmark::State&)> quant_mb_bench(Fn fn, uint32_t mb_type)
{
    return [fn, mb_type](benchmark::State& state) {
        alignas(16) int16_t blocks[64 * 6];
        run(state, [&](int n) {
            // Rounds n down to a multiple of 8, so that six blocks always fit in the 64: n = 63
            // gives blocks 56 to 61. Starting at n itself would read past the end from n = 59 on.
            // Eight calls in a row therefore share one macroblock.
            std::memcpy(blocks, data().coefficients.data() + 64 * (n & ~7), sizeof blocks);
            quant_mb_context ctx{&data().tables, 6, 0, 0, nullptr};
            benchmark::DoNotOptimize(fn(&ctx, blocks, mb_type, 8));
            benchmark::DoNotOptimize(blocks);
        });
    };
}

// The input levels come from the inter quantiser, although the kernel here is given the intra
// matrix. Both members get the same levels, which is what the comparison rests on.
template <typename Fn>
std::function<void(benchmark::State&)> iquant_intra_bench(Fn fn)
{
    return [fn](benchmark::State& state) {
        alignas(16) int16_t blocks[64 * 6];
        run(state, [&](int n) {
            std::memcpy(blocks, data().levels.data() + 64 * (n & ~7), sizeof blocks);
            fn(blocks, 6, 0, intra_matrix, 8);
            benchmark::DoNotOptimize(blocks);
        });
    };
}

template <typename Fn>
std::function<void(benchmark::State&)> iquant_inter_bench(Fn fn)
{
    return [fn](benchmark::State& state) {
        alignas(16) int16_t blocks[64 * 6];
        run(state, [&](int n) {
            // The call to data() here also ensures that non_intra_matrix is filled before the
            // kernel reads it on the next line.
            std::memcpy(blocks, data().levels.data() + 64 * (n & ~7), sizeof blocks);
            fn(blocks, 6, non_intra_matrix, 8);
            benchmark::DoNotOptimize(blocks);
        });
    };
}

// With flat set, each call measures against the same gapless 16x16 block; otherwise the current
// block changes with n.
std::function<void(benchmark::State&)> sad_bench(sad_fn fn, bool flat)
{
    return [fn, flat](benchmark::State& state) {
        bench_data& d = data();
        run(state, [&](int n) {
            const sad_request req{flat ? d.flat_block : d.cur.data() + d.offsets[(n + 5) & (INPUTS - 1)], STRIDE, 16,
                                  SAD_NO_LIMIT};
            // The shift by n & 15 moves the reference through all 16 byte alignments, four times
            // in each pass over the 64 inputs, as a motion search would meet them.
            benchmark::DoNotOptimize(fn(d.ref.data() + d.offsets[n] + (n & 15), &req));
        });
    };
}

// The row-by-row early-exit SADs, without a limit or with the limit at half
// of each pair's full SAD (the searches' usual case: a candidate worse than
// the best stops part-way).
std::function<void(benchmark::State&)> sad_exit_bench(sad_fn fn, int rows, bool half_limit)
{
    return [fn, rows, half_limit](benchmark::State& state) {
        bench_data& d = data();
        // The limits are worked out ahead of the timed loop and with the portable SAD for both
        // members, so both have to stop against the same numbers. Without half_limit each entry
        // stays at SAD_NO_LIMIT.
        std::vector<int32_t> limits(INPUTS, SAD_NO_LIMIT);
        if (half_limit)
            for (int n = 0; n < INPUTS; ++n) {
                const sad_request full{d.cur.data() + d.offsets[(n + 5) & (INPUTS - 1)], STRIDE, rows, SAD_NO_LIMIT};
                limits[n] = static_cast<int32_t>(sad_16x16_c(d.ref.data() + d.offsets[n] + (n & 15), &full)) *
                            (rows == 16 ? 1 : 2) / 4;
            }
        run(state, [&](int n) {
            const sad_request req{d.cur.data() + d.offsets[(n + 5) & (INPUTS - 1)], STRIDE, rows, limits[n]};
            benchmark::DoNotOptimize(fn(d.ref.data() + d.offsets[n] + (n & 15), &req));
        });
    };
}

std::function<void(benchmark::State&)> sse_halfpel_bench(sse_halfpel_fn fn, int hx, int hy)
{
    return [fn, hx, hy](benchmark::State& state) {
        bench_data& d = data();
        run(state, [&](int n) {
            benchmark::DoNotOptimize(fn(d.ref.data() + d.offsets[n] + (n & 15),
                                        d.cur.data() + d.offsets[(n + 5) & (INPUTS - 1)], STRIDE, hx, hy, 16));
        });
    };
}

// h1 and h2 each pack a half-sample position: bit 0 is horizontal and bit 1 vertical. So 1 stands
// for (1,0), 2 for (0,1) and 3 for (1,1), which is how the row names in the table spell them. Both
// references come from the ref plane, at different entries of the position list and with different
// shifts.
std::function<void(benchmark::State&)> bidir_bench(bidir_error_fn fn, int h1, int h2)
{
    return [fn, h1, h2](benchmark::State& state) {
        bench_data& d = data();
        run(state, [&](int n) {
            benchmark::DoNotOptimize(fn(d.ref.data() + d.offsets[n] + (n & 15),
                                        d.ref.data() + d.offsets[(n + 9) & (INPUTS - 1)] + (n & 7),
                                        d.cur.data() + d.offsets[(n + 5) & (INPUTS - 1)], STRIDE, h1 & 1, h1 >> 1,
                                        h2 & 1, h2 >> 1, 16));
        });
    };
}

// The six 8x8 blocks of a 4:2:0 macroblock per call, as the slice coder
// moves them: luma at the picture stride, predictions 16 and 8 apart.
std::function<void(benchmark::State&)> block_diff_bench(block_diff_fn fn)
{
    return [fn](benchmark::State& state) {
        bench_data& d = data();
        alignas(16) int16_t blocks[64 * 6];
        run(state, [&](int n) {
            const uint8_t* cur = d.cur.data() + d.offsets[n];
            const uint8_t* pred = d.ref.data() + d.offsets[(n + 3) & (INPUTS - 1)];
            // Blocks 0 to 3 are the quarters of a 16x16 area, at offsets 0, 8, 6144 and 6152.
            // Blocks 4 and 5 take the place of chroma and lie 64 and 80 columns to the right. From
            // column 720 that runs past the row's end into the next row, which is still inside the
            // plane.
            for (int b = 0; b < 6; ++b)
                fn(pred + (b < 4 ? 8 * (b & 1) + 8 * STRIDE * (b >> 1) : 16 * b), STRIDE,
                   cur + (b < 4 ? 8 * (b & 1) + 8 * STRIDE * (b >> 1) : 16 * b), STRIDE, blocks + 64 * b);
            benchmark::DoNotOptimize(blocks);
        });
    };
}

std::function<void(benchmark::State&)> intra_shift_bench(intra_shift_fn fn)
{
    return [fn](benchmark::State& state) {
        bench_data& d = data();
        alignas(16) int16_t blocks[64 * 6];
        run(state, [&](int n) {
            const uint8_t* cur = d.cur.data() + d.offsets[n];
            // The six blocks lie two across and three down, so they cover 24 rows of the plane,
            // within the 40 that each position has below it.
            for (int b = 0; b < 6; ++b) fn(cur + 8 * (b & 1) + 8 * STRIDE * (b >> 1), STRIDE, blocks + 64 * b);
            benchmark::DoNotOptimize(blocks);
        });
    };
}

std::function<void(benchmark::State&)> recon_add_bench(recon_add_fn fn)
{
    return [fn](benchmark::State& state) {
        bench_data& d = data();
        // A separate destination, so that reconstruction leaves the shared planes as they are.
        // Being static, it is allocated once and used by both members.
        static std::vector<uint8_t> picture(STRIDE * PLANE_ROWS);
        run(state, [&](int n) {
            uint8_t* dst = picture.data() + d.offsets[n];
            const uint8_t* pred = d.ref.data() + d.offsets[(n + 3) & (INPUTS - 1)];
            // The predictions are read with a pitch of 16 and overlap from one pair of blocks to
            // the next, while the destinations are laid out two across and three down at the
            // picture's pitch. The residual index wraps: n = 62 with b = 5 takes block 3.
            for (int b = 0; b < 6; ++b)
                fn(pred + 8 * (b & 1) + 16 * (b >> 1), 16, dst + 8 * (b & 1) + 8 * STRIDE * (b >> 1), STRIDE,
                   d.samples.data() + 64 * ((n + b) & (INPUTS - 1)));
            benchmark::DoNotOptimize(picture.data());
        });
    };
}

std::function<void(benchmark::State&)> recon_intra_bench(recon_intra_fn fn)
{
    return [fn](benchmark::State& state) {
        bench_data& d = data();
        static std::vector<uint8_t> picture(STRIDE * PLANE_ROWS);
        run(state, [&](int n) {
            uint8_t* dst = picture.data() + d.offsets[n];
            for (int b = 0; b < 6; ++b)
                fn(dst + 8 * (b & 1) + 8 * STRIDE * (b >> 1), STRIDE, d.samples.data() + 64 * ((n + b) & (INPUTS - 1)));
            benchmark::DoNotOptimize(picture.data());
        });
    };
}

// A half-sample position needs one more column or row than the 16x16 block itself; the margins
// kept when the positions were drawn cover it.
std::function<void(benchmark::State&)> sad_halfpel_bench(sad_halfpel_fn fn, int hx, int hy)
{
    return [fn, hx, hy](benchmark::State& state) {
        bench_data& d = data();
        run(state, [&](int n) {
            const sad_request req{d.cur.data() + d.offsets[(n + 5) & (INPUTS - 1)], STRIDE, 16, SAD_NO_LIMIT};
            benchmark::DoNotOptimize(fn(d.ref.data() + d.offsets[n] + (n & 15), hx, hy, &req));
        });
    };
}

std::function<void(benchmark::State&)> halfpel_planes_bench(halfpel_planes_fn fn)
{
    return [fn](benchmark::State& state) {
        bench_data& d = data();
        // Room for four planes, overwritten by each call. The alignment holds for the start of the
        // array.
        alignas(16) static uint8_t planes[4 * HALFPEL_PLANE_SIZE];
        run(state, [&](int n) {
            fn(d.ref.data() + d.offsets[n] + (n & 15), STRIDE, planes, 16);
            benchmark::DoNotOptimize(planes);
        });
    };
}

// One macroblock's luma prediction as the predictors are called: two
// 8-wide halves of 16 rows into a 16-byte-pitch store.
std::function<void(benchmark::State&)> pred_bench(halfpel_pred_fn fn)
{
    return [fn](benchmark::State& state) {
        bench_data& d = data();
        // Static, so it starts as zeros and keeps the previous call's result. A predictor that
        // averages into its destination therefore reads defined bytes.
        alignas(16) static uint8_t dst[16 * 16];
        run(state, [&](int n) {
            const uint8_t* src = d.ref.data() + d.offsets[n] + (n & 15);
            fn(src, dst, 8, 16, STRIDE, 16);
            fn(src + 8, dst + 8, 8, 16, STRIDE, 16);
            benchmark::DoNotOptimize(dst);
        });
    };
}

std::function<void(benchmark::State&)> sad4_bench(sad4_halfpel_fn fn)
{
    return [fn](benchmark::State& state) {
        bench_data& d = data();
        alignas(16) static uint8_t planes[4 * HALFPEL_PLANE_SIZE];
        // Filled once, before the timed loop and with the portable kernel for both members, so the
        // time is that of the SADs alone and their input is the same.
        halfpel_planes_c(d.ref.data() + d.offsets[0], STRIDE, planes, 16);
        run(state, [&](int n) {
            const sad_request req{d.flat_block, HALFPEL_PLANE_PITCH, 16, SAD_NO_LIMIT};
            uint32_t out[4];
            // Cycles through planes 1, 2 and 3 and leaves out plane 0: n = 4 gives 1 + 4 % 3 = 2.
            fn(planes + HALFPEL_PLANE_SIZE * (1 + n % 3), &req, out);
            benchmark::DoNotOptimize(out);
        });
    };
}

std::function<void(benchmark::State&)> field_swap_bench(frame_field_swap_fn fn)
{
    return [fn](benchmark::State& state) {
        alignas(16) int16_t blocks[128];
        // Loaded once and not per call: the kernel keeps working on the same two blocks, so no
        // copying enters the time and n is unused.
        std::memcpy(blocks, data().coefficients.data(), sizeof blocks);
        run(state, [&](int) {
            fn(blocks, blocks + 64);
            benchmark::DoNotOptimize(blocks);
        });
    };
}

std::function<void(benchmark::State&)> energy_bench(block_energy_fn fn)
{
    return [fn](benchmark::State& state) {
        run(state, [&](int n) { benchmark::DoNotOptimize(fn(data().coefficients.data() + 64 * n)); });
    };
}

std::function<void(benchmark::State&)> variance_bench(block_variance_fn fn)
{
    return [fn](benchmark::State& state) {
        run(state, [&](int n) {
            block_variance_result r;
            fn(data().cur.data() + data().offsets[n], STRIDE, &r);
            benchmark::DoNotOptimize(r);
        });
    };
}

std::function<void(benchmark::State&)> abs_dev_bench(abs_dev_fn fn)
{
    return [fn](benchmark::State& state) {
        run(state, [&](int n) {
            uint32_t max, sum;
            fn(data().cur.data() + data().offsets[n], STRIDE, 16, 128, &max, &sum);
            // Both results are kept alive separately, so that the compiler cannot drop the work
            // behind one of them.
            benchmark::DoNotOptimize(max);
            benchmark::DoNotOptimize(sum);
        });
    };
}

// A walk's batch: 16 candidates around one block, as a ring of the
// pre-screened walks measures them.
std::function<void(benchmark::State&)> batch_bench(sad_batch_fn fn, int rows)
{
    return [fn, rows](benchmark::State& state) {
        bench_data& d = data();
        int64_t offsets[16];
        run(state, [&](int n) {
            const sad_request req{d.cur.data() + d.offsets[(n + 5) & (INPUTS - 1)], STRIDE, rows, SAD_NO_LIMIT};
            // Offsets count from the start of the plane, not from the block. Candidates step 4
            // columns right each time and cycle through 4 rows: i = 5 lies 20 columns right and 1
            // row down, 788 bytes from the block. Filling the list is timed for both members.
            for (int i = 0; i < 16; ++i) offsets[i] = d.offsets[n] + 4 * i + (i & 3) * STRIDE;
            uint32_t sads[16];
            fn(d.ref.data(), offsets, 16, &req, sads);
            benchmark::DoNotOptimize(sads);
        });
    };
}

std::function<void(benchmark::State&)> run8_bench(sad_run8_fn fn, int rows)
{
    return [fn, rows](benchmark::State& state) {
        bench_data& d = data();
        run(state, [&](int n) {
            const sad_request req{d.cur.data() + d.offsets[(n + 5) & (INPUTS - 1)], STRIDE, rows, SAD_NO_LIMIT};
            // Sixteen bits suffice for a whole 16x16 SAD, whose largest value is 256 * 255 =
            // 65280.
            uint16_t sads[8];
            fn(d.ref.data() + d.offsets[n] + (n & 15), &req, SAD_NO_LIMIT, sads);
            benchmark::DoNotOptimize(sads);
        });
    };
}

// The smallest of a run of 48 SADs (a dense walk's leg) and its place.
std::function<void(benchmark::State&)> low_u16_bench(low_u16_fn fn)
{
    return [fn](benchmark::State& state) {
        // Made once, on the first run, and then shared by the low_u16 rows, so each of them
        // searches the same numbers.
        static std::vector<uint16_t> runs = [] {
            std::vector<uint16_t> v(4096 + 48);
            uint32_t x = 12345;
            // A linear congruential generator in wrapping unsigned arithmetic. The upper 16 bits
            // are taken because the low bits of such a generator repeat after short periods.
            for (auto& e : v) e = static_cast<uint16_t>((x = x * 1103515245u + 12345u) >> 16);
            return v;
        }();
        // Each n gets its own run of 48: n = 1 starts at 48 and n = 63 at 3024. The extra 48
        // entries in the vector leave room for a run that starts at the mask's highest value.
        run(state, [&](int n) { benchmark::DoNotOptimize(fn(runs.data() + ((n * 48) & 4095), 48)); });
    };
}

// The mean plane of a 720-wide strip of 40 rows (33 rows of means).
std::function<void(benchmark::State&)> box_mean_bench(box_mean_fn fn)
{
    return [fn](benchmark::State& state) {
        bench_data& d = data();
        static std::vector<uint8_t> dst(STRIDE * PLANE_ROWS);
        // Scratch space handed to the kernel, allocated once so that no allocation falls into the
        // timed calls.
        static std::vector<uint16_t> work(10 * 720);
        run(state, [&](int n) {
            // The strip starts at rows 0 to 7 in turn, so it ends by row 47 of the plane's 96.
            fn(nullptr, dst.data(), d.ref.data() + (n & 7) * STRIDE, STRIDE, 720, 40, work.data());
            benchmark::DoNotOptimize(dst.data());
        });
    };
}

// Builds the rows in the order in which they run and are printed. A row without member names
// compares "c" with "sse2"; one name replaces the SIMD side, and a second one the base. Kernels
// with both an SSE2 and an AVX2 row carry different texts, so the base member is timed once for
// each row under its own name.
std::vector<member_pair> member_pairs()
{
    // Builds the shared inputs before the rows take the addresses of its vectors.
    bench_data& d = data();
    return {
        {"fdct", transform_bench(fdct_c, &d.samples), transform_bench(fdct_sse2, &d.samples)},
        {"idct", transform_bench(idct_c, &d.coefficients), transform_bench(idct_sse2, &d.coefficients)},
        {"quant_mb mpeg2 intra (6 blocks)", quant_mb_bench(quant_mb_mpeg2_c, 1), quant_mb_bench(quant_mb_mpeg2_sse2, 1)},
        {"quant_mb mpeg2 inter (6 blocks)", quant_mb_bench(quant_mb_mpeg2_c, 0), quant_mb_bench(quant_mb_mpeg2_sse2, 0)},
        {"quant_mb mpeg1 inter (6 blocks)", quant_mb_bench(quant_mb_mpeg1_c, 0), quant_mb_bench(quant_mb_mpeg1_sse2, 0)},
        {"iquant_intra_mb mpeg1 (6 blocks)", iquant_intra_bench(iquant_intra_mb_mpeg1_c),
         iquant_intra_bench(iquant_intra_mb_mpeg1_sse2)},
        {"iquant_intra_mb mpeg2 (6 blocks)", iquant_intra_bench(iquant_intra_mb_mpeg2_c),
         iquant_intra_bench(iquant_intra_mb_mpeg2_sse2)},
        {"iquant_inter_mb mpeg1 (6 blocks)", iquant_inter_bench(iquant_inter_mb_mpeg1_c),
         iquant_inter_bench(iquant_inter_mb_mpeg1_sse2)},
        {"iquant_inter_mb mpeg2 (6 blocks)", iquant_inter_bench(iquant_inter_mb_mpeg2_c),
         iquant_inter_bench(iquant_inter_mb_mpeg2_sse2)},
        {"sad_16x16", sad_bench(sad_16x16_c, false), sad_bench(sad_16x16_sse2, false)},
        {"sad_16_flat (16 rows)", sad_bench(sad_16_flat_c, true), sad_bench(sad_16_flat_sse2, true)},
        {"sad_16x8_exit (no limit)", sad_exit_bench(sad_16x8_c, 8, false), sad_exit_bench(sad_16x8_sse2, 8, false)},
        {"sad_16x8_exit (half limit)", sad_exit_bench(sad_16x8_c, 8, true), sad_exit_bench(sad_16x8_sse2, 8, true)},
        {"sad_16x8_whole", sad_exit_bench(sad_16x8_c, 8, false), sad_exit_bench(sad_16x8_whole_sse2, 8, false)},
        {"sad_16x16_exit (no limit)", sad_exit_bench(sad_16x16_c, 16, false),
         sad_exit_bench(sad_16x16_exit_sse2, 16, false)},
        {"sad_16x16_exit (half limit)", sad_exit_bench(sad_16x16_c, 16, true),
         sad_exit_bench(sad_16x16_exit_sse2, 16, true)},
        {"sse_halfpel (0,0)", sse_halfpel_bench(sse_halfpel_c, 0, 0), sse_halfpel_bench(sse_halfpel_sse2, 0, 0)},
        {"sse_halfpel (1,1)", sse_halfpel_bench(sse_halfpel_c, 1, 1), sse_halfpel_bench(sse_halfpel_sse2, 1, 1)},
        {"sad_bidir (1,0 / 0,1)", bidir_bench(sad_bidir_c, 1, 2), bidir_bench(sad_bidir_sse2, 1, 2)},
        {"sad_bidir (1,1 / 1,1)", bidir_bench(sad_bidir_c, 3, 3), bidir_bench(sad_bidir_sse2, 3, 3)},
        {"sse_bidir (1,1 / 0,0)", bidir_bench(sse_bidir_c, 3, 0), bidir_bench(sse_bidir_sse2, 3, 0)},
        {"block_diff (6 blocks)", block_diff_bench(block_diff_c), block_diff_bench(block_diff_sse2)},
        {"intra_shift (6 blocks)", intra_shift_bench(intra_shift_c), intra_shift_bench(intra_shift_sse2)},
        {"recon_add (6 blocks)", recon_add_bench(recon_add_c), recon_add_bench(recon_add_sse2)},
        {"recon_intra (6 blocks)", recon_intra_bench(recon_intra_c), recon_intra_bench(recon_intra_sse2)},
        {"sad_halfpel (1,0)", sad_halfpel_bench(sad_halfpel_c, 1, 0), sad_halfpel_bench(sad_halfpel_sse2, 1, 0)},
        {"sad_halfpel (1,1)", sad_halfpel_bench(sad_halfpel_c, 1, 1), sad_halfpel_bench(sad_halfpel_sse2, 1, 1)},
        {"halfpel_planes (16 rows)", halfpel_planes_bench(halfpel_planes_c), halfpel_planes_bench(halfpel_planes_sse2)},
        {"sad4_halfpel (16 rows)", sad4_bench(sad4_halfpel_c), sad4_bench(sad4_halfpel_sse2)},
        {"pred_copy (16x16)", pred_bench(halfpel_pred_tab[0]), pred_bench(halfpel_pred_tab_sse2[0])},
        {"pred_h_avg (16x16)", pred_bench(halfpel_pred_tab[5]), pred_bench(halfpel_pred_tab_sse2[5])},
        {"pred_hv (16x16)", pred_bench(halfpel_pred_tab[6]), pred_bench(halfpel_pred_tab_sse2[6])},
        {"pred_hv_avg (16x16)", pred_bench(halfpel_pred_tab[7]), pred_bench(halfpel_pred_tab_sse2[7])},
        {"frame_field_swap", field_swap_bench(frame_field_swap_c), field_swap_bench(frame_field_swap_sse2)},
        {"block_energy", energy_bench(block_energy_c), energy_bench(block_energy_sse2)},
        {"block_variance", variance_bench(block_variance_c), variance_bench(block_variance_sse2)},
        {"abs_dev_16 (16 rows)", abs_dev_bench(abs_dev_16_c), abs_dev_bench(abs_dev_16_sse2)},
        {"box_mean_16x8 (720x40)", box_mean_bench(box_mean_16x8_c), box_mean_bench(box_mean_16x8_sse2)},
        {"sad_16x16_batch (16)", batch_bench(sad_16x16_batch_c, 16), batch_bench(sad_16x16_batch_sse2, 16)},
        {"sad_16x8_batch (16)", batch_bench(sad_16x8_batch_c, 8), batch_bench(sad_16x8_batch_sse2, 8)},
        {"sad_16x16_batch (16) AVX2", batch_bench(sad_16x16_batch_c, 16), batch_bench(sad_16x16_batch_avx2, 16),
         "avx2"},
        {"sad_16x8_batch (16) AVX2", batch_bench(sad_16x8_batch_c, 8), batch_bench(sad_16x8_batch_avx2, 8), "avx2"},
        {"sad_16x8_whole AVX2", sad_exit_bench(sad_16x8_c, 8, false), sad_exit_bench(sad_16x8_whole_avx2, 8, false),
         "avx2"},
        {"sad_16x16_run8 AVX2", run8_bench(sad_16x16_run8_c, 16), run8_bench(sad_16x16_run8_avx2, 16), "avx2"},
        {"sad_16x8_run8 AVX2", run8_bench(sad_16x8_run8_c, 8), run8_bench(sad_16x8_run8_avx2, 8), "avx2"},
        {"box_mean_16x8 (720x40) AVX2/SSE2", box_mean_bench(box_mean_16x8_sse2), box_mean_bench(box_mean_16x8_avx2),
         "avx2", "sse2"},
        {"quant_mb mpeg2 intra (6 blocks) AVX2/SSE2", quant_mb_bench(quant_mb_mpeg2_sse2, 1),
         quant_mb_bench(quant_mb_mpeg2_avx2, 1), "avx2", "sse2"},
        {"quant_mb mpeg2 inter (6 blocks) AVX2/SSE2", quant_mb_bench(quant_mb_mpeg2_sse2, 0),
         quant_mb_bench(quant_mb_mpeg2_avx2, 0), "avx2", "sse2"},
        {"low_u16_first (48) AVX2", low_u16_bench(low_u16_first_c), low_u16_bench(low_u16_first_avx2), "avx2"},
        {"low_u16_last (48) AVX2", low_u16_bench(low_u16_last_c), low_u16_bench(low_u16_last_avx2), "avx2"},
    };
}

// Console output as usual, and each run's time per call kept by name.
class recording_reporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the registered benchmark name, which main puts together again to look the time up.
    // No benchmark here sets a time unit, so the values are in the library's default, nanoseconds.
    std::map<std::string, double> ns_per_call;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions, single runs overwrite one another under the same name, and the median,
        // which the library reports after them, replaces them. Other aggregates such as the mean
        // or the deviation are passed over, as they would spoil the entry.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                ns_per_call[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<member_pair> pairs = member_pairs();
    // The rows have to go before registration: running an AVX2 kernel on a processor without it
    // would end the program with an illegal instruction. Building the table only took the
    // functions' addresses.
    if (!cpuid_avx2_usable()) {
        std::printf("no AVX2 on this processor: its rows are left out\n");
        std::erase_if(pairs, [](const member_pair& p) { return std::string(p.simd_name) == "avx2"; });
    }
    for (const member_pair& p : pairs) {
        // The two members of a row are registered one after the other, so they run close together
        // in time, unless options change the order.
        benchmark::RegisterBenchmark((std::string(p.kernel) + "/" + p.portable_name).c_str(), p.portable);
        benchmark::RegisterBenchmark((std::string(p.kernel) + "/" + p.simd_name).c_str(), p.simd);
    }
    // Takes the library's own options, such as a name filter or a repetition count, from the
    // command line, and so has to come before the run.
    benchmark::Initialize(&argc, argv);
    recording_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-38s %12s %12s %12s %9s\n", "kernel", "base ns", "SIMD ns", "SIMD/base", "speed-up");
    for (const member_pair& p : pairs) {
        const auto c = reporter.ns_per_call.find(std::string(p.kernel) + "/" + p.portable_name);
        const auto s = reporter.ns_per_call.find(std::string(p.kernel) + "/" + p.simd_name);
        // A name filter can leave out one or both members of a row. Without both times there is no
        // ratio, so the row is not printed.
        if (c == reporter.ns_per_call.end() || s == reporter.ns_per_call.end()) continue;
        // The last two columns are inverses of each other: a base of 100 ns against 25 ns prints
        // 0.250 and 4.00x. A speed-up below 1 means that the SIMD member was the slower one.
        std::printf("%-38s %12.2f %12.2f %12.3f %8.2fx\n", p.kernel, c->second, s->second, s->second / c->second,
                    c->second / s->second);
    }
    benchmark::Shutdown();
    return 0;
}
