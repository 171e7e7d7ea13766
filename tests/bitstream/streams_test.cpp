/*
 * Exercises two buffstream implementations through their function pointers: one that collects
 * output in memory and one that keeps numbered files for multipass data. The memory tests follow
 * bytes from request and confirm into an internal buffer, then into the caller's buffer. The file
 * tests drive open, append, read, size, rewind, close and delete as auxinfo codes against a
 * temporary directory, and look at the files on disk to check the effect.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bitstream/bit_writer.h"
#include "bitstream/memory_stream.h"
#include "bitstream/multipass_file.h"

namespace {

std::string last_message;
void capture(const char* text)
{
    last_message = text;
}

}  // namespace

TEST(MemoryStream, WithoutUserBufferTakesExactlyOneChunk)
{
    buffstream* s = membuf_create(nullptr, 100, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, 1u);
    EXPECT_EQ(s->chunk_size(s), 100u);
    uint8_t* p = s->request(s, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s->confirm(s, 100), 100u);
    EXPECT_EQ(s->usable(s), 0u);
    // The one chunk is used up and there is no user buffer to empty it into, so the stream has no
    // room to lend again.
    EXPECT_EQ(s->request(s, 100), nullptr);
    buffstream_close(&s, 0);
    EXPECT_EQ(s, nullptr);
}

TEST(MemoryStream, MovesConfirmedBytesIntoTheUserBufferWhenTheyFit)
{
    uint8_t user[10] = {};
    buffstream* s = membuf_create(user, 6, capture);
    ASSERT_NE(s, nullptr);
    uint8_t* p = s->request(s, 4);
    std::memcpy(p, "abcd", 4);
    s->confirm(s, 4);
    EXPECT_EQ(s->request(s, 4), p) << "the fill bytes move out, the internal buffer starts over";
    uint32_t count = 0;
    EXPECT_EQ(s->auxinfo(s, 0, AUX_MEMORY_STREAM_OUT, &count, 4), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::memcmp(user, "abcd", 4), 0);
    // Another size or code: nothing happens.
    count = 77;
    s->auxinfo(s, 0, AUX_MEMORY_STREAM_OUT, &count, 8);
    s->auxinfo(s, 0, 0x100, &count, 4);
    EXPECT_EQ(count, 77u);
    // Bytes that no longer fit stay where they are.
    s->copy_bytes(s, "wxyz", 4);
    // The size given is 6, although the array has 10 bytes. Four bytes have already moved out,
    // which leaves room for two, so the four of "wxyz" stay inside and block a request for four
    // more.
    EXPECT_EQ(s->request(s, 4), nullptr);
    s->done(s, 0);
    EXPECT_EQ(s->priv, nullptr);
    s->free_stream(s);  // frees the object alone
}

TEST(MemoryStream, AWriterOverflowingItGoesIntoError)
{
    buffstream* s = membuf_create(nullptr, 64, nullptr);
    bit_writer w;
    bw_attach_units(&w, s);
    bw_put_repeat(&w, 60, 1);
    EXPECT_EQ(w.error, 0u);
    // The first 60 fit into 64, but 10 more do not, which the reserve reports as 1.
    EXPECT_EQ(bw_reserve(&w, 10), 1u);
    w.close(&w);
    buffstream_close(&s, 0);
}

class MultipassFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart. Tests within one process
        // share the name, so each must remove the directory before the next starts.
        dir = std::filesystem::temp_directory_path() / ("kolvane-mp-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        base = (dir / "vbrdata").string();
        s = mpfile_create(base.c_str());
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp has failed, and s is null then.
        if (s) mpfile_free(s);
        std::filesystem::remove_all(dir);
    }
    // The stream number k travels in auxinfo's position argument, and the code selects the
    // operation.
    uint32_t cmd(uint32_t k, uint32_t code, void* info = nullptr, uint32_t size = 0)
    {
        return s->auxinfo(s, k, code, info, size);
    }
    // Stream 3 of base "vbrdata" is the file "vbrdata.md3".
    bool exists(int k) const { return std::filesystem::exists(base + ".md" + std::to_string(k)); }
    std::filesystem::path dir;
    std::string base;
    buffstream* s = nullptr;
};

TEST_F(MultipassFile, OpensEachStreamOnceAndClosesAnyTime)
{
    EXPECT_EQ(cmd(3, MULTIPASS_OPEN_WRITE), 0u);
    EXPECT_TRUE(exists(3));
    // An open stream refuses a second open in either direction, while closing a closed one
    // succeeds.
    EXPECT_EQ(cmd(3, MULTIPASS_OPEN_WRITE), MULTIPASS_FAILURE);
    EXPECT_EQ(cmd(3, MULTIPASS_OPEN_READ), MULTIPASS_FAILURE);
    EXPECT_EQ(cmd(3, MULTIPASS_CLOSE), 0u);
    EXPECT_EQ(cmd(3, MULTIPASS_CLOSE), 0u);
    EXPECT_EQ(cmd(8, MULTIPASS_OPEN_WRITE), MULTIPASS_FAILURE);
    EXPECT_EQ(cmd(1, 0x100010), MULTIPASS_FAILURE);
    EXPECT_EQ(cmd(2, MULTIPASS_READ, nullptr, 0), MULTIPASS_FAILURE) << "not open";
}

TEST_F(MultipassFile, WritesReadsRewindsAndSizesWithoutMovingThePosition)
{
    uint8_t record[96];
    for (int i = 0; i < 96; ++i) record[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(cmd(0, MULTIPASS_OPEN_WRITE), 0u);
    ASSERT_EQ(cmd(0, MULTIPASS_APPEND, record, 96), 0u);
    ASSERT_EQ(cmd(0, MULTIPASS_CLOSE), 0u);
    ASSERT_EQ(cmd(0, MULTIPASS_OPEN_READ), 0u);
    uint8_t in[48];
    ASSERT_EQ(cmd(0, MULTIPASS_READ, in, 48), 0u);
    uint32_t size = 0;
    ASSERT_EQ(cmd(0, MULTIPASS_SIZE, &size, 4), 0u);
    EXPECT_EQ(size, 96u);
    EXPECT_EQ(cmd(0, MULTIPASS_SIZE, nullptr, 4), MULTIPASS_FAILURE);
    ASSERT_EQ(cmd(0, MULTIPASS_READ, in, 48), 0u);
    // Byte i of the record holds i, so 48 here shows that the size query between the two reads
    // left the position at 48.
    EXPECT_EQ(in[0], 48);
    EXPECT_EQ(cmd(0, MULTIPASS_READ, in, 1), MULTIPASS_FAILURE) << "past the end";
    ASSERT_EQ(cmd(0, MULTIPASS_REWIND), 0u);
    ASSERT_EQ(cmd(0, MULTIPASS_READ, in, 48), 0u);
    EXPECT_EQ(in[1], 1);
}

TEST_F(MultipassFile, DeleteRemovesNowAndEveryStreamAtTheEnd)
{
    ASSERT_EQ(cmd(1, MULTIPASS_OPEN_WRITE), 0u);
    ASSERT_EQ(cmd(2, MULTIPASS_OPEN_WRITE), 0u);
    EXPECT_EQ(cmd(1, MULTIPASS_DELETE), MULTIPASS_FAILURE) << "still open";
    ASSERT_EQ(cmd(1, MULTIPASS_CLOSE), 0u);
    EXPECT_EQ(cmd(1, MULTIPASS_DELETE), 0u);
    EXPECT_FALSE(exists(1));
    EXPECT_EQ(cmd(5, MULTIPASS_DELETE), 0u) << "no file is fine";
    // Stream 2 is still open and no delete named it, yet its file goes too, because a delete was
    // asked for earlier on this object. The next test makes no such request and the file stays.
    mpfile_done(s, 0);
    EXPECT_FALSE(exists(2));
}

TEST_F(MultipassFile, KeepsFilesWithoutTheDeleteFlag)
{
    ASSERT_EQ(cmd(4, MULTIPASS_OPEN_WRITE), 0u);
    s->done(s, 0);
    EXPECT_TRUE(exists(4));
}

TEST(MultipassFileCreate, AcceptsBaseNamesOf1To2047Characters)
{
    EXPECT_EQ(mpfile_create(nullptr), nullptr);
    EXPECT_EQ(mpfile_create(""), nullptr);
    std::string name(2047, 'a');
    buffstream* s = mpfile_create(name.c_str());
    // A single name of 2047 characters is longer than common file systems accept, so creation
    // cannot depend on opening a file.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, 0u);
    EXPECT_EQ(s->request, nullptr);
    mpfile_free(s);
    name += 'a';
    EXPECT_EQ(mpfile_create(name.c_str()), nullptr);
}
