// Two encoders run their second passes at the same time, each with its own
// statistics: each gives what it gives alone.
#include <gtest/gtest.h>

#include <thread>

#include "streams/two_pass_support.h"

namespace {

using namespace two_pass;

TEST(TwoPassThreads, TwoEncodersRunTheirSecondPassesAtOnce)
{
    const mpeg_v_settings a = small_vbr();
    mpeg_v_settings b = small_vbr();
    // A different average rate gives the two encoders different work, so statistics that crossed
    // over between them could show up in the streams.
    b.avg_bit_rate = 800000;
    const picture_list pictures = small_pictures(16);
    memory_multipass object_a, object_b;
    encode_pass(a, pictures, FIRST_PASS, &object_a);
    encode_pass(b, pictures, FIRST_PASS, &object_b);
    // Copied before the lone second passes run on the same objects, so the threaded passes start
    // from exactly the same first-pass bytes.
    const std::vector<uint8_t> saved_a = object_a.data[0], saved_b = object_b.data[0];
    const pass_run alone_a = encode_pass(a, pictures, FIRST_PASS, &object_a);
    const pass_run alone_b = encode_pass(b, pictures, FIRST_PASS, &object_b);
    ASSERT_TRUE(alone_a.ok && alone_b.ok);

    memory_multipass again_a, again_b;
    again_a.data[0] = saved_a;
    again_b.data[0] = saved_b;
    pass_run together_a, together_b;
    // Capture is off because both threads would otherwise clear and read the one shared message
    // store. Each thread writes only its own result and object, which are read after the joins.
    std::thread ta([&] { together_a = encode_pass(a, pictures, FIRST_PASS, &again_a, false); });
    std::thread tb([&] { together_b = encode_pass(b, pictures, FIRST_PASS, &again_b, false); });
    ta.join();
    tb.join();
    EXPECT_EQ(together_a.stream, alone_a.stream);
    EXPECT_EQ(together_b.stream, alone_b.stream);
    EXPECT_EQ(again_a.data[1], object_a.data[1]);
    EXPECT_EQ(again_b.data[1], object_b.data[1]);
}

}  // namespace
