// The worker crew and the work the encoder shares out on it: every task runs
// once, waits between tasks end, and the stream is the same however many
// threads share the bands and the slice groups.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "encoder/video_encoder.h"
#include "kolvane.h"
#include "platform/task_crew.h"
#include "support/test_host.h"

namespace {

// A grid computed as the motion search runs its rows: every cell needs its
// left neighbour and the cell above and to the right, so a row follows the
// row above two cells behind.
struct grid_job {
    static constexpr int32_t WIDTH = 40;
    int32_t rows = 0;
    std::vector<int64_t> cells;
    std::vector<crew_progress> progress;
    std::vector<std::atomic<int32_t>> runs;

    explicit grid_job(int32_t r) : rows(r), cells(size_t(r) * WIDTH), progress(size_t(r)), runs(size_t(r))
    {
        for (crew_progress& p : progress) progress_reset(&p);
        for (auto& n : runs) n.store(0);
    }

    static int64_t cell(int64_t left, int64_t above_right, int32_t row, int32_t col)
    {
        return (left * 31 + above_right * 17 + row * 7 + col) % 1000003;
    }

    static void run_row(void* context, int32_t row)
    {
        auto* job = static_cast<grid_job*>(context);
        job->runs[size_t(row)].fetch_add(1);
        for (int32_t col = 0; col < WIDTH; ++col) {
            int64_t above_right = 0;
            if (row > 0) {
                const int32_t need = std::min(col + 2, WIDTH);
                progress_await(&job->progress[size_t(row - 1)], need, std::min(need + 5, WIDTH), 0);
                above_right = job->cells[size_t(row - 1) * WIDTH + size_t(std::min(col + 1, WIDTH - 1))];
            }
            const int64_t left = col > 0 ? job->cells[size_t(row) * WIDTH + size_t(col - 1)] : 1;
            job->cells[size_t(row) * WIDTH + size_t(col)] = cell(left, above_right, row, col);
            progress_publish(&job->progress[size_t(row)], col + 1);
        }
    }
};

std::vector<int64_t> grid_in_order(int32_t rows)
{
    std::vector<int64_t> cells(size_t(rows) * grid_job::WIDTH);
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t col = 0; col < grid_job::WIDTH; ++col) {
            const int64_t above_right =
                row > 0 ? cells[size_t(row - 1) * grid_job::WIDTH + size_t(std::min(col + 1, grid_job::WIDTH - 1))] : 0;
            const int64_t left = col > 0 ? cells[size_t(row) * grid_job::WIDTH + size_t(col - 1)] : 1;
            cells[size_t(row) * grid_job::WIDTH + size_t(col)] = grid_job::cell(left, above_right, row, col);
        }
    return cells;
}

TEST(TaskCrew, EveryTaskRunsOnceAndWaitsEndOnAnyCrew)
{
    for (int32_t threads : {0, 1, 3, CREW_MAX_THREADS}) {
        SCOPED_TRACE(threads);
        task_crew crew{};
        ASSERT_EQ(crew_start(&crew, threads), threads);
        // Jobs of one task, fewer tasks than threads and many more, one after
        // the other, as the encoder gives them.
        for (int32_t rows : {1, 5, 36, 120}) {
            for (int32_t repeat = 0; repeat < 3; ++repeat) {
                grid_job job(rows);
                crew_run(&crew, grid_job::run_row, &job, rows);
                for (const auto& n : job.runs) EXPECT_EQ(n.load(), 1);
                EXPECT_EQ(job.cells, grid_in_order(rows)) << rows << " rows";
            }
        }
        crew_stop(&crew);
        EXPECT_EQ(crew.thread_count, 0);
    }
}

TEST(TaskCrew, StartsAtMostItsLimitAndRestartsAfterAStop)
{
    task_crew crew{};
    EXPECT_EQ(crew_start(&crew, CREW_MAX_THREADS + 5), CREW_MAX_THREADS);
    EXPECT_EQ(crew_start(&crew, 2), CREW_MAX_THREADS) << "a running crew is kept";
    crew_stop(&crew);
    crew_stop(&crew);
    EXPECT_EQ(crew_start(&crew, 2), 2);
    grid_job job(9);
    crew_run(&crew, grid_job::run_row, &job, 9);
    EXPECT_EQ(job.cells, grid_in_order(9));
    crew_stop(&crew);
}

// A job whose waits outlast a waiter's spinning: task 0 publishes late, the
// other tasks wait for it and then end late too, so that the waiting tasks,
// the caller at the job's end and the idle crew between jobs all sleep and
// must be woken.
struct late_job {
    crew_progress progress;
    std::atomic<int32_t> woken{0};

    static void run(void* context, int32_t task)
    {
        auto* job = static_cast<late_job*>(context);
        if (task == 0) {
            sleep_ms(5);
            progress_publish(&job->progress, 1);
            return;
        }
        progress_await(&job->progress, 1, 1, task - 1);
        job->woken.fetch_add(1);
        sleep_ms(2);
    }
};

TEST(TaskCrew, LongWaitsSleepAndAreWoken)
{
    task_crew crew{};
    ASSERT_EQ(crew_start(&crew, 3), 3);
    for (int32_t repeat = 0; repeat < 3; ++repeat) {
        late_job job;
        progress_reset(&job.progress);
        crew_run(&crew, late_job::run, &job, 1 + CREW_PROGRESS_WAITERS);
        EXPECT_EQ(job.woken.load(), CREW_PROGRESS_WAITERS);
        sleep_ms(5);
    }
    crew_stop(&crew);
}

constexpr int W = 352;
constexpr int H = 288;

std::vector<uint8_t> moving_picture(int frame)
{
    std::vector<uint8_t> p(size_t(W) * H * 3 / 2);
    uint32_t noise = 777u + uint32_t(frame) * 131u;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            noise = noise * 1103515245u + 12345u;
            const double u = x + 5.0 * frame, v = y - 2.0 * frame;
            double value = 128 + 50 * std::sin(u * 0.11) * std::cos(v * 0.05) + 20 * std::sin((u + v) * 0.3);
            if (y > 100 && y < 180 && x > 40 + 6 * frame && x < 120 + 6 * frame) value = 60 + (y & 7) * 20;
            // Flat and busy patches, so that the quantisers differ from
            // macroblock to macroblock and from row to row.
            const int busy = (y / 16 + x / 48 + frame / 3) % 3;
            value += busy == 0 ? 0.0 : busy * (int(noise >> 26) - 32) * 0.8;
            p[size_t(y) * W + x] = uint8_t(std::clamp(value, 16.0, 235.0));
        }
    for (size_t i = size_t(W) * H; i < p.size(); ++i) p[i] = uint8_t(128 + (i * 7 + size_t(frame)) % 40);
    return p;
}

struct sharing_case {
    const char* name;
    uint32_t mpeg_type;
    int32_t level;  // motion search effort (vantorVideoPerformance)
};

// Eight bands and eight groups, whatever this machine has, with the work
// shared out on a crew of the given size.
std::vector<uint8_t> encode_on_crew(const sharing_case& c, int32_t threads)
{
    mpeg_v_settings s;
    vantorVideoDefaults(&s, c.mpeg_type, 1);
    s.horizontal_size = W;
    s.vertical_size = H;
    s.i_frame_distance = 12;
    s.p_frame_distance = 3;
    vantorVideoPerformance(&s, 0, c.level);
    test_host::memory_output out;
    video_encoder* e = vantorVideoNew(test_host::get_resource, &s, nullptr, -1, 0, 0);
    EXPECT_NE(e, nullptr);
    if (!e) return {};
    EXPECT_EQ(vantorVideoInit(e, &out.stream, 0, nullptr), 0);
    e->pipeline.me_threads = e->pipeline.slice_threads = 8;
    crew_stop(&e->pipeline.crew);
    EXPECT_EQ(crew_start(&e->pipeline.crew, threads), threads);
    for (int i = 0; i < 8; ++i) {
        const std::vector<uint8_t> picture = moving_picture(i);
        EXPECT_EQ(vantorVideoPutFrame(e, picture.data(), W, W, H, FOURCC_I420, 0, nullptr), 0);
    }
    vantorVideoDone(e, 0);
    vantorVideoFree(e);
    return out.bytes;
}

class WorkSharing : public ::testing::TestWithParam<sharing_case> {
protected:
    void SetUp() override { setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1); }
};

TEST_P(WorkSharing, TheStreamDoesNotDependOnTheThreadsThatShareTheWork)
{
    const int64_t allocations = test_host::live_allocations();
    const std::vector<uint8_t> alone = encode_on_crew(GetParam(), 0);
    ASSERT_GT(alone.size(), 1000u);
    for (int32_t threads : {1, 2, 14}) EXPECT_EQ(encode_on_crew(GetParam(), threads), alone) << threads << " threads";
    EXPECT_EQ(test_host::live_allocations(), allocations);
}

// The default search, the levels that prefilter a mean plane, the search
// that looks at the upper-right neighbour, and MPEG-1.
INSTANTIATE_TEST_SUITE_P(Cases, WorkSharing,
                         ::testing::Values(sharing_case{"mpeg2_default", MPEG_TYPE_MPEG2, 16},
                                           sharing_case{"mpeg2_mean_planes", MPEG_TYPE_MPEG2, 8},
                                           sharing_case{"mpeg2_level17", MPEG_TYPE_MPEG2, 17},
                                           sharing_case{"mpeg1", MPEG_TYPE_MPEG1, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
