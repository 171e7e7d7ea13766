/*
 * Builds semaphores from a mutex, a condition variable and a count, wraps POSIX threads, and on
 * Linux maps word waits to futexes. Both kinds of handle are made in memory from the caller's
 * os_memory or the standard heap, and carry the function that frees them, so closing needs no
 * allocator. Creation fills the slot last; waiting, releasing and closing read the handle through
 * it and accept a null one.
 */
#include "platform/os.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

struct os_semaphore {
    std::mutex lock;
    std::condition_variable signalled;
    int32_t count;
    int32_t maximum;
    void (*release)(void* block);
};

// A POSIX thread rather than std::thread, whose state the standard library
// allocates on its own heap.
struct os_thread {
    pthread_t thread;
    os_thread_routine routine;
    void* context;
    bool joinable;
    void (*release)(void* block);
};

namespace {

void* standard_allocate(uint64_t size)
{
    return std::malloc(size);
}

void standard_release(void* block)
{
    std::free(block);
}

constexpr os_memory standard_memory{standard_allocate, standard_release};

template <typename T>
T* make_handle(const os_memory* memory)
{
    // A pair lacking either function is passed over whole, so that a block is not allocated by one
    // heap and freed by another.
    const os_memory& m = memory && memory->allocate && memory->release ? *memory : standard_memory;
    void* block = m.allocate(sizeof(T));
    if (!block) return nullptr;
    T* handle = new (block) T{};
    handle->release = m.release;
    return handle;
}

template <typename T>
void drop_handle(T* handle)
{
    // Copied out first, since the destructor ends the life of the handle that holds it.
    void (*release)(void*) = handle->release;
    handle->~T();
    release(handle);
}

void* thread_entry(void* argument)
{
    auto* thread = static_cast<os_thread*>(argument);
    thread->routine(thread->context);
    return nullptr;
}

}  // namespace

void sem_create(os_semaphore** slot, int32_t initial, int32_t maximum, const os_memory* memory)
{
    *slot = nullptr;
    if (maximum <= 0 || initial < 0 || initial > maximum) return;
    auto* sem = make_handle<os_semaphore>(memory);
    if (!sem) return;
    sem->count = initial;
    sem->maximum = maximum;
    *slot = sem;
}

int32_t sem_wait(os_semaphore** slot, int32_t ms)
{
    os_semaphore* sem = *slot;
    if (!sem) return SEM_WAIT_TIMEOUT;
    std::unique_lock<std::mutex> guard(sem->lock);
    // Tested under the lock after each wakeup, so neither a spurious one nor a unit already taken
    // by another waiter lets the count fall below zero.
    auto available = [sem] { return sem->count > 0; };
    if (ms < 0) {
        sem->signalled.wait(guard, available);
    } else if (!sem->signalled.wait_for(guard, std::chrono::milliseconds(ms), available)) {
        return SEM_WAIT_TIMEOUT;
    }
    --sem->count;
    return 0;
}

int32_t sem_release(os_semaphore** slot, int32_t* previous)
{
    os_semaphore* sem = *slot;
    if (!sem) return 0;
    {
        std::lock_guard<std::mutex> guard(sem->lock);
        // Reported even when the release is refused: with maximum 1 and count 1, *previous becomes
        // 1, the count stays and the result is 0.
        if (previous) *previous = sem->count;
        if (sem->count >= sem->maximum) return 0;
        ++sem->count;
    }
    sem->signalled.notify_one();
    return 1;
}

void sem_close(os_semaphore** slot)
{
    if (*slot) drop_handle(*slot);
    *slot = nullptr;
}

int32_t thread_create(os_thread** slot, os_thread_routine routine, void* context, uint32_t* id,
                      const os_memory* memory)
{
    *slot = nullptr;
    auto* thread = make_handle<os_thread>(memory);
    if (!thread) return 0;
    thread->routine = routine;
    thread->context = context;
    // Routine and context are stored before this call because the new thread may read them before
    // it returns.
    if (pthread_create(&thread->thread, nullptr, thread_entry, thread) != 0) {
        drop_handle(thread);
        return 0;
    }
    thread->joinable = true;
    if (id) *id = static_cast<uint32_t>(std::hash<pthread_t>{}(thread->thread));
    *slot = thread;
    return 0;
}

int32_t thread_join(os_thread** slot, int32_t)
{
    os_thread* thread = *slot;
    if (thread && thread->joinable) {
        pthread_join(thread->thread, nullptr);
        // Joining a pthread twice is undefined, so the flag turns a later join, such as the one in
        // thread_close, into a no-op.
        thread->joinable = false;
    }
    return 0;
}

int32_t thread_close(os_thread** slot)
{
    if (*slot) {
        thread_join(slot, -1);
        drop_handle(*slot);
    }
    *slot = nullptr;
    return 0;
}

void sleep_ms(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#if defined(__linux__)
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

void word_wait(std::atomic<int32_t>* word, int32_t expected)
{
    // The kernel compares the word with expected before it sleeps and returns at once when they
    // differ, so a change made after the caller's last look is not slept through.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void word_wake_all(std::atomic<int32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}
#else
void word_wait(std::atomic<int32_t>* word, int32_t expected)
{
    word->wait(expected, std::memory_order_acquire);
}

void word_wake_all(std::atomic<int32_t>* word)
{
    word->notify_all();
}
#endif
