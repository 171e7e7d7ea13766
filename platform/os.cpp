#include "platform/os.h"

#include <chrono>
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
};

struct os_thread {
    std::thread thread;
};

void sem_create(os_semaphore** slot, int32_t initial, int32_t maximum)
{
    *slot = nullptr;
    if (maximum <= 0 || initial < 0 || initial > maximum) return;
    auto* sem = new (std::nothrow) os_semaphore;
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
        if (previous) *previous = sem->count;
        if (sem->count >= sem->maximum) return 0;
        ++sem->count;
    }
    sem->signalled.notify_one();
    return 1;
}

void sem_close(os_semaphore** slot)
{
    delete *slot;
    *slot = nullptr;
}

int32_t thread_create(os_thread** slot, os_thread_routine routine, void* context, uint32_t* id)
{
    *slot = nullptr;
    auto* thread = new (std::nothrow) os_thread;
    if (!thread) return 0;
    try {
        thread->thread = std::thread([routine, context] { routine(context); });
    } catch (...) {
        delete thread;
        return 0;
    }
    if (id) *id = static_cast<uint32_t>(std::hash<std::thread::id>{}(thread->thread.get_id()));
    *slot = thread;
    return 0;
}

int32_t thread_join(os_thread** slot, int32_t)
{
    os_thread* thread = *slot;
    if (thread && thread->thread.joinable()) thread->thread.join();
    return 0;
}

int32_t thread_close(os_thread** slot)
{
    os_thread* thread = *slot;
    if (thread) {
        if (thread->thread.joinable()) thread->thread.detach();
        delete thread;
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
