/*
 * Checks the services the encoder builds on before it codes: processor words from a profile list
 * or a mode number, the processor count, the path of the dialog library and the split of picture
 * rows into parts. Most cases are tables of inputs with their exact results. The detected
 * processor word and the processor count depend on the machine, so there the tests check single
 * bits or first narrow the affinity.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "encoder/host_services.h"
#include "records/row_split.h"

// A result of -1 means that the list names no word and detection decides. Any other list gives at
// least 7, even when no name in it is known: sse2 adds 0x2000 and gives 0x2007.
TEST(CpuFeatures, ProfileListsGiveTheirWords)
{
    struct row {
        const char* list;
        int32_t word;
    } const rows[] = {
        {"", -1},
        {"auto", -1},
        {"Auto", 7},  // not "auto" and no known word
        {"sse2", 0x2007},
        {"SSE2", 0x2007},
        {"unknown", 7},
        {" ,\t\n", 7},
        {"sse", 0x607},
        {"tsc,cmov ht\tsse3\np6_mtrr k6_mtrr", 0x10 | 0x40 | 0x4000 | 0x8000 | 0x1000 | 0x800 | 7},
        {"mmx 3dnow 3dnowext mmxext", 0x227},
    };
    for (const row& r : rows) EXPECT_EQ(cpu_features_from_list(r.list), r.word) << '"' << r.list << '"';
}

TEST(CpuFeatures, ModesMapToFixedWords)
{
    EXPECT_EQ(cpu_flags_for_mode(0), 0u);
    EXPECT_EQ(cpu_flags_for_mode(1), 0x20u);
    EXPECT_EQ(cpu_flags_for_mode(2), 0xA0u);
    EXPECT_EQ(cpu_flags_for_mode(3), 0x260u);
    EXPECT_EQ(cpu_flags_for_mode(4), 0x1E0u);
    EXPECT_EQ(cpu_flags_for_mode(5), 0x2260u);
    EXPECT_EQ(cpu_flags_for_mode(6), 0u);
    EXPECT_EQ(cpu_flags_for_mode(-2), 0u);
    setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
    const uint32_t detected = cpu_flags_for_mode(-1);
    // The mask covers 0x20, 0x80, 0x100 and 0x200, bits that the fixed words above use. A detected
    // word carries none of them but has bit 0 set.
    EXPECT_EQ(detected & 0x3A0u, 0u);
    EXPECT_EQ(detected & 1u, 1u);
#if defined(__x86_64__)
    EXPECT_NE(detected & CPU_SSE2, 0u) << "every x86-64 processor has SSE2";
#endif
}

TEST(CpuCount, FollowsTheProcessAffinity)
{
    EXPECT_GE(cpu_count(0), 1);
    EXPECT_GE(cpu_count(2), 1);
    // Restrict a thread (its own affinity is what the query reads) to two processors.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two processors";
    int32_t counted = 0;
    // The mask is narrowed on a thread of its own, so the test's main thread keeps its processors
    // for the tests that follow.
    std::thread restricted([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        int added = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                ++added;
            }
        sched_setaffinity(0, sizeof two, &two);
        counted = cpu_count(1);
    });
    restricted.join();
    // Read only after the join, which makes the plain int safe to share between the threads.
    EXPECT_EQ(counted, 2);
}

TEST(SettingsDialog, SiblingNameReplacesTheLibraryName)
{
    char out[64];
    ASSERT_TRUE(dialog_library_path("/opt/x/libkolvane.so", out, sizeof out));
    EXPECT_STREQ(out, "/opt/x/libormish.so");
    // Everything from the first kolvane.so onward is replaced, so the rest of the path is dropped
    // too.
    ASSERT_TRUE(dialog_library_path("/k/kolvane.so/teskkolvane.so", out, sizeof out));
    EXPECT_STREQ(out, "/k/ormish.so") << "the first occurrence counts";
    EXPECT_FALSE(dialog_library_path("/usr/bin/encoder", out, sizeof out));
    // The result does not fit in 12 bytes, and the call fails instead of handing back a cut path.
    EXPECT_FALSE(dialog_library_path("/a/very/long/folder/name/libkolvane.so", out, 12));
}

// The remainder goes to the first parts, one row each: 36 rows in 8 parts are 4 each with 4 over,
// so four parts get 5. With 2 rows for 8 parts the last six are empty, their first row equal to
// their end.
TEST(RowSplit, PartsDifferByAtMostOneRowAndCoverThePicture)
{
    struct row {
        int32_t rows, parts;
        std::vector<int32_t> sizes;
    } const rows[] = {
        {36, 8, {5, 5, 5, 5, 4, 4, 4, 4}},
        {68, 8, {9, 9, 9, 9, 8, 8, 8, 8}},
        {18, 1, {18}},
        {2, 8, {1, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        int32_t expected_first = 0;
        for (int32_t k = 0; k < r.parts; ++k) {
            int32_t first, end;
            split_rows(r.rows, r.parts, k, &first, &end);
            // Each part has to start where the one before it ended, which rules out gaps and
            // overlaps.
            EXPECT_EQ(first, expected_first);
            EXPECT_EQ(end - first, r.sizes[size_t(k)]) << r.rows << " rows, part " << k;
            expected_first = end;
        }
        EXPECT_EQ(expected_first, r.rows);
    }
}
