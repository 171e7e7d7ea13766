// A crew of worker threads that runs the numbered tasks of one job at a time
// together with the thread that hands the job out, and progress words through
// which one task waits for another.
//
// Tasks are claimed in increasing order, each by exactly one thread. A task
// may wait (through a crew_progress) for a task with a smaller number, which
// has then already been claimed by a running thread, never for a larger one:
// so a job always finishes, on any number of threads, and a crew without
// threads runs every task on the caller in order.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"

inline constexpr int32_t CREW_MAX_THREADS = 15;

using crew_task_fn = void (*)(void* context, int32_t task);

struct task_crew {
    os_thread* threads[CREW_MAX_THREADS];
    int32_t thread_count;

    // The job in hand: written by crew_run before it publishes the job.
    crew_task_fn task;
    void* context;
    std::atomic<int32_t> task_count;

    std::atomic<int32_t> generation;   // raised for every job and at the stop
    std::atomic<uint64_t> ticket;      // generation << 32 | the next unclaimed task
    std::atomic<int32_t> finished;     // tasks of the job in hand that have ended
    std::atomic<uint32_t> stopping;
    std::atomic<int32_t> caller_waiting;  // the caller sleeps until the job's last task ends
};

// A pause between two looks at a word another thread is to change.
void crew_relax();

// Starts count worker threads (at most CREW_MAX_THREADS); returns how many
// could be started. A crew that is running is left as it is.
int32_t crew_start(task_crew* crew, int32_t count, const os_memory* memory = nullptr);
// Runs task(context, k) for every k in [0, tasks) on the crew and the calling
// thread; returns when every task has ended. One job at a time, from one thread.
void crew_run(task_crew* crew, crew_task_fn task, void* context, int32_t tasks);
// Ends and joins the worker threads; the crew can be started again.
void crew_stop(task_crew* crew);

// Waiters one progress word has room for at a time, each in its own slot.
inline constexpr int32_t CREW_PROGRESS_WAITERS = 2;

// How far a task has come (a count that only rises while a job runs), for the
// tasks that wait on it.
struct crew_progress {
    std::atomic<int32_t> done;
    // the count each sleeping waiter waits for; INT32_MAX for none
    std::atomic<int32_t> wanted[CREW_PROGRESS_WAITERS];
    char pad[64 - 4 * (1 + CREW_PROGRESS_WAITERS)];  // keeps neighbouring words apart
};

// Sets done to 0 with no waiter; before the job that uses the word.
void progress_reset(crew_progress* progress);
// Raises done to value and wakes the waiters whose count it reaches.
void progress_publish(crew_progress* progress, int32_t value);
// Returns once done >= need. A waiter that has to sleep sleeps until done
// reaches wake (>= need, a count the publisher reaches), so that it is not
// woken at every step. slot (below CREW_PROGRESS_WAITERS) is the waiter's
// own: one waiter per slot at a time.
void progress_await(crew_progress* progress, int32_t need, int32_t wake, int32_t slot);
