#include "platform/task_crew.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// How long a waiter keeps looking before it sleeps. Waking a sleeper costs
// a system call on one side and often a hundred microseconds or more on the
// other (more on a virtual machine), while most waits in a picture are
// shorter: a row's wait for the row above is a few macroblocks' work, and the
// crew's wait between two jobs of a picture is the coding thread's short
// serial steps. After the first microseconds the waiter yields its processor
// between looks, so that on a busy machine it does not hold back the thread
// it waits for.
constexpr int64_t PROGRESS_SPIN_NS = 100'000;
constexpr int64_t JOB_SPIN_NS = 500'000;
constexpr int64_t YIELD_AFTER_NS = 20'000;

// Pauses between two looks at the clock.
constexpr int SPIN_ROUNDS = 16;

// Looks at ready() until it holds or budget_ns have passed; whether it holds.
template <typename Ready>
bool spin_until(Ready ready, int64_t budget_ns)
{
    if (ready()) return true;
    const int64_t start = monotonic_ns();
    for (;;) {
        for (int round = 0; round < SPIN_ROUNDS; ++round) {
            if (ready()) return true;
            cpu_relax();
        }
        const int64_t spent = monotonic_ns() - start;
        if (spent > budget_ns) return ready();
        if (spent > YIELD_AFTER_NS) std::this_thread::yield();
    }
}

uint64_t ticket_of(uint32_t generation, uint32_t next) { return uint64_t(generation) << 32 | next; }

// Claims the next task of job generation; -1 when the job has no task left
// or is no longer the job in hand.
int32_t claim(task_crew* crew, uint32_t generation)
{
    uint64_t ticket = crew->ticket.load(std::memory_order_acquire);
    for (;;) {
        if (uint32_t(ticket >> 32) != generation) return -1;
        const uint32_t next = uint32_t(ticket);
        if (next >= uint32_t(crew->task_count.load(std::memory_order_relaxed))) return -1;
        if (crew->ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            return int32_t(next);
    }
}

// Runs the tasks of job generation that are still to be claimed.
void work_on(task_crew* crew, uint32_t generation)
{
    for (int32_t k = claim(crew, generation); k >= 0; k = claim(crew, generation)) {
        crew->task(crew->context, k);
        const int32_t count = crew->task_count.load(std::memory_order_relaxed);
        if (crew->finished.fetch_add(1, std::memory_order_seq_cst) + 1 == count &&
            crew->caller_waiting.load(std::memory_order_seq_cst))
            word_wake_all(&crew->finished);
    }
}

uint32_t crew_worker(void* context)
{
    auto* crew = static_cast<task_crew*>(context);
    int32_t seen = 0;
    for (;;) {
        spin_until([&] { return crew->generation.load(std::memory_order_acquire) != seen; }, JOB_SPIN_NS);
        int32_t generation = crew->generation.load(std::memory_order_acquire);
        for (; generation == seen; generation = crew->generation.load(std::memory_order_acquire))
            word_wait(&crew->generation, seen);
        seen = generation;
        if (crew->stopping.load(std::memory_order_acquire)) return 0;
        work_on(crew, uint32_t(generation));
    }
}

// The caller's wait for the job's last task.
void await_job(task_crew* crew, int32_t tasks)
{
    if (spin_until([&] { return crew->finished.load(std::memory_order_acquire) == tasks; }, JOB_SPIN_NS)) return;
    // Named before the count is looked at again: the worker that ends the
    // last task then either sees the caller waiting or the caller sees the count.
    crew->caller_waiting.store(1, std::memory_order_seq_cst);
    for (int32_t done = crew->finished.load(std::memory_order_seq_cst); done != tasks;
         done = crew->finished.load(std::memory_order_seq_cst))
        word_wait(&crew->finished, done);
    crew->caller_waiting.store(0, std::memory_order_relaxed);
}

}  // namespace

void crew_relax() { cpu_relax(); }

int32_t crew_start(task_crew* crew, int32_t count, const os_memory* memory)
{
    if (crew->thread_count > 0) return crew->thread_count;
    if (count > CREW_MAX_THREADS) count = CREW_MAX_THREADS;
    crew->stopping.store(0);
    crew->generation.store(0);
    crew->ticket.store(0);
    crew->task_count.store(0);
    crew->caller_waiting.store(0);
    int32_t started = 0;
    for (int32_t i = 0; i < count; ++i) {
        thread_create(&crew->threads[started], crew_worker, crew, nullptr, memory);
        if (crew->threads[started]) ++started;
    }
    crew->thread_count = started;
    return started;
}

void crew_run(task_crew* crew, crew_task_fn task, void* context, int32_t tasks)
{
    if (tasks <= 0) return;
    const uint32_t generation = uint32_t(crew->generation.load(std::memory_order_relaxed)) + 1;
    // Closed first: a worker still looking at the last job can claim nothing
    // while the new one is written.
    crew->ticket.store(ticket_of(generation, UINT32_MAX), std::memory_order_release);
    crew->task = task;
    crew->context = context;
    crew->task_count.store(tasks, std::memory_order_relaxed);
    crew->finished.store(0, std::memory_order_relaxed);
    crew->ticket.store(ticket_of(generation, 0), std::memory_order_release);
    crew->generation.store(int32_t(generation), std::memory_order_release);
    if (crew->thread_count > 0) word_wake_all(&crew->generation);
    work_on(crew, generation);
    await_job(crew, tasks);
}

void crew_stop(task_crew* crew)
{
    if (crew->thread_count == 0) return;
    crew->stopping.store(1, std::memory_order_release);
    crew->generation.fetch_add(1, std::memory_order_acq_rel);
    word_wake_all(&crew->generation);
    for (int32_t i = 0; i < crew->thread_count; ++i) {
        thread_join(&crew->threads[i], -1);
        thread_close(&crew->threads[i]);
    }
    crew->thread_count = 0;
}

void progress_reset(crew_progress* progress)
{
    progress->done.store(0, std::memory_order_relaxed);
    for (std::atomic<int32_t>& wanted : progress->wanted) wanted.store(INT32_MAX, std::memory_order_relaxed);
}

void progress_publish(crew_progress* progress, int32_t value)
{
    progress->done.store(value, std::memory_order_seq_cst);
    for (std::atomic<int32_t>& wanted : progress->wanted) {
        if (value >= wanted.load(std::memory_order_seq_cst)) {
            word_wake_all(&progress->done);
            return;
        }
    }
}

void progress_await(crew_progress* progress, int32_t need, int32_t wake, int32_t slot)
{
    if (spin_until([&] { return progress->done.load(std::memory_order_acquire) >= need; }, PROGRESS_SPIN_NS)) return;
    if (wake < need) wake = need;
    std::atomic<int32_t>& wanted = progress->wanted[slot];
    // The waiter names its count before it looks again: the publisher then
    // either sees the count and wakes it, or the waiter sees the new value.
    wanted.store(wake, std::memory_order_seq_cst);
    for (int32_t done = progress->done.load(std::memory_order_seq_cst); done < wake;
         done = progress->done.load(std::memory_order_seq_cst))
        word_wait(&progress->done, done);
    wanted.store(INT32_MAX, std::memory_order_relaxed);
}
