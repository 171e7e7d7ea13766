// The thin operating-system layer: counting semaphores with a maximum,
// threads with join, sleep, and waits on a word. Handles live in
// caller-owned slots; closing a handle sets its slot to null.
#pragma once

#include <atomic>
#include <cstdint>

struct os_semaphore;
struct os_thread;

using os_thread_routine = uint32_t (*)(void* context);

// Result of sem_wait when the time ran out (0 when signalled).
constexpr int32_t SEM_WAIT_TIMEOUT = 258;

// Where a handle's memory comes from: an encoder passes its host's pair, so
// that the host sees every block it holds; null takes the standard heap. A
// handle keeps its release function for its close.
struct os_memory {
    void* (*allocate)(uint64_t size);
    void (*release)(void* block);
};

// Creates an unnamed counting semaphore; *slot is null when it cannot be made.
void sem_create(os_semaphore** slot, int32_t initial, int32_t maximum, const os_memory* memory = nullptr);
// Waits up to ms milliseconds; a negative ms waits without limit.
int32_t sem_wait(os_semaphore** slot, int32_t ms);
// Raises the count by one unless that would pass the maximum. The count before
// goes to *previous (when not null). Non-zero on success, 0 when refused.
int32_t sem_release(os_semaphore** slot, int32_t* previous);
void sem_close(os_semaphore** slot);

// Starts routine(context) on a new thread; *slot is null when it cannot be made.
int32_t thread_create(os_thread** slot, os_thread_routine routine, void* context, uint32_t* id,
                      const os_memory* memory = nullptr);
// Waits for the thread's end; ms is accepted for the interface, a join has no limit.
int32_t thread_join(os_thread** slot, int32_t ms);
// Releases the handle; a thread not joined yet is joined first, as its
// handle holds what it runs.
int32_t thread_close(os_thread** slot);

void sleep_ms(uint32_t ms);

// Nanoseconds of a monotonic clock, for measuring intervals.
int64_t monotonic_ns();

// Blocks while *word holds expected, until a wake on the word (it may also
// return early): the waiting half of a word that threads count on. A futex on
// Linux, std::atomic's wait elsewhere.
void word_wait(std::atomic<int32_t>* word, int32_t expected);
// Wakes every thread blocked in word_wait on word.
void word_wake_all(std::atomic<int32_t>* word);
