/*
 * Checks the platform layer: counting semaphores with a maximum, threads, the profile reader and
 * the lookup of the module's own file. The thread test joins the first two, with one semaphore to
 * start a round and another to report it done. The profile tests read through a temporary profile
 * or a path without a file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/module_path.h"
#include "platform/os.h"
#include "platform/profile.h"
#include "support/test_host.h"

TEST(Semaphore, CountsUpToItsMaximumAndRefusesMore)
{
    os_semaphore* sem = nullptr;
    sem_create(&sem, 0, 2);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(sem_wait(&sem, 0), SEM_WAIT_TIMEOUT);
    int32_t previous = -1;
    // Release answers nonzero when it succeeds, the reverse of a wait, where 0 is success. The
    // previous count is filled in even when the release is refused.
    EXPECT_NE(sem_release(&sem, &previous), 0);
    EXPECT_EQ(previous, 0);
    EXPECT_NE(sem_release(&sem, &previous), 0);
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(sem_release(&sem, &previous), 0) << "a release beyond the maximum is refused";
    EXPECT_EQ(previous, 2);
    EXPECT_EQ(sem_wait(&sem, -1), 0);
    EXPECT_EQ(sem_wait(&sem, 10), 0);
    EXPECT_EQ(sem_wait(&sem, 10), SEM_WAIT_TIMEOUT);
    sem_close(&sem);
    EXPECT_EQ(sem, nullptr);
}

TEST(Semaphore, BadCountsMakeNoSemaphore)
{
    // Starts from a pointer that is not null, so the null found afterwards must have been written
    // by sem_create.
    os_semaphore* sem = reinterpret_cast<os_semaphore*>(1);
    sem_create(&sem, 3, 2);
    EXPECT_EQ(sem, nullptr);
    sem_create(&sem, 0, 0);
    EXPECT_EQ(sem, nullptr);
}

struct ping_pong {
    os_semaphore* start = nullptr;
    os_semaphore* done = nullptr;
    std::atomic<int> rounds{0};
    std::atomic<int> stop{0};
};

uint32_t ping_pong_worker(void* context)
{
    auto* p = static_cast<ping_pong*>(context);
    for (;;) {
        sem_wait(&p->start, -1);
        // The flag is read only after a start signal, so whoever stops the worker has to set stop
        // first and release start after it. Without that last release the worker would sleep on.
        if (p->stop.load()) break;
        ++p->rounds;
        sem_release(&p->done, nullptr);
    }
    return 0;
}

TEST(Thread, StartWaitDoneProtocolAndJoin)
{
    ping_pong p;
    sem_create(&p.start, 0, 1);
    sem_create(&p.done, 0, 1);
    os_thread* thread = nullptr;
    EXPECT_EQ(thread_create(&thread, ping_pong_worker, &p, nullptr), 0);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 100; ++i) {
        // Waiting for done before the next start keeps both counts at 0 or 1, within the maximum
        // of 1.
        sem_release(&p.start, nullptr);
        ASSERT_EQ(sem_wait(&p.done, -1), 0);
    }
    p.stop = 1;
    sem_release(&p.start, nullptr);
    // The join comes before the semaphores are closed, since the worker uses them until it
    // returns.
    EXPECT_EQ(thread_join(&thread, -1), 0);
    EXPECT_EQ(thread_close(&thread), 0);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(p.rounds.load(), 100);
    sem_close(&p.start);
    sem_close(&p.done);
}

TEST(Profile, ReadsTheKolvaneSectionOnly)
{
    test_host::scoped_profile profile(
        "Trace=3\n  mt_off = 1 \nCPUFeatures=sse2, mmx\nBad=abc\nBig=99999999999\n"
        "[OTHER]\nTrace=9\n");
    EXPECT_EQ(profile_get_int("KOLVANE", "Trace", 0), 3);
    EXPECT_EQ(profile_get_int("kolvane", "MT_OFF", 0), 1) << "keys and sections ignore case";
    EXPECT_EQ(profile_get_int("KOLVANE", "Missing", 7), 7);
    // The default stands in only for a missing key. A value that is no number reads as 0, and one
    // too large stops at INT32_MAX.
    EXPECT_EQ(profile_get_int("KOLVANE", "Bad", 7), 0);
    EXPECT_EQ(profile_get_int("KOLVANE", "Big", 0), INT32_MAX);
    EXPECT_EQ(profile_get_int("OTHER", "Trace", 0), 9);
    char text[8];
    // Eight bytes hold seven characters and the final zero. The returned 7 is the length after the
    // cut, not that of the whole value.
    EXPECT_EQ(profile_get_string("KOLVANE", "CPUFeatures", "", text, sizeof text), 7u);
    EXPECT_STREQ(text, "sse2, m");
    EXPECT_EQ(profile_get_string("KOLVANE", "Nothing", "auto", text, sizeof text), 4u);
    EXPECT_STREQ(text, "auto");
}

TEST(Profile, MissingFileGivesDefaults)
{
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    EXPECT_EQ(profile_get_int("KOLVANE", "Trace", 5), 5);
}

TEST(ModulePath, KnowsItsOwnFile)
{
    char name[512];
    ASSERT_TRUE(own_module_file_name(name, sizeof name));
    // Ties the test to the path of the test program: it fails if foundation no longer occurs in
    // it.
    EXPECT_NE(std::strstr(name, "foundation"), nullptr) << name;
}
