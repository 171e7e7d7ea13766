// Handing host pictures back: the bits ORed and the host's own bits kept.
#include <gtest/gtest.h>

#include <cstring>

#include "convert_out/output_conversion.h"

namespace {

TEST(HostPictureHandBack, OrsWrittenOrHandedBackAndKeepsTheHostsBits)
{
    host_picture written{}, empty{};
    written.flags = 0x80000001u;
    empty.flags = 0x80000001u;
    host_picture_hand_back(&written, true);
    host_picture_hand_back(&empty, false);
    EXPECT_EQ(written.flags, 0x80000121u);
    EXPECT_EQ(empty.flags, 0x80000101u);
}

// The record is packed: a host may place it anywhere, also off a word boundary.
TEST(HostPictureHandBack, RecordOffAWordBoundary)
{
    alignas(8) unsigned char storage[sizeof(host_picture) + 1] = {};
    host_picture* picture = reinterpret_cast<host_picture*>(storage + 1);
    const uint32_t host_bits = 0x00010000u;
    std::memcpy(storage + 1 + offsetof(host_picture, flags), &host_bits, 4);
    host_picture_hand_back(picture, true);
    uint32_t flags;
    std::memcpy(&flags, storage + 1 + offsetof(host_picture, flags), 4);
    EXPECT_EQ(flags, 0x00010120u);
}

}  // namespace
