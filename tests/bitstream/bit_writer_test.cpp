/*
 * Checks how the bit writer packs bits into chunks borrowed from a host stream, and when it
 * confirms bytes, requests a chunk or announces a start code. Apart from the writer that has no
 * stream, the tests go through attached_writer, whose recording stream logs the calls and keeps
 * the confirmed bytes. Small chunk sizes put the chunk limit within reach of a few writes. The
 * stuffing helper is tested on the same fixture.
 */
#include "bitstream/bit_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "bit_reader.h"
#include "bitstream/stuffing.h"
#include "recording_stream.h"

using namespace bitstream_test;

namespace {

// The constructor attaches w to the host beside it, so the writer points into its own fixture and
// the object must not be copied or moved. The call log is cleared after attaching, which leaves
// just the calls made by the test itself.
struct attached_writer {
    recording_stream host;
    bit_writer w{};
    explicit attached_writer(uint32_t chunk = 64, bool units = true) : host(chunk)
    {
        if (units)
            bw_attach_units(&w, &host.stream);
        else
            bw_attach(&w, &host.stream);
        host.calls.clear();
    }
    // Everything written so far, confirmed bytes then the open chunk.
    std::vector<uint8_t> written() const
    {
        std::vector<uint8_t> all = host.bytes;
        // A partial byte still in the accumulator is not included, so tests that compare bytes
        // align the writer first. The buffer is null after close.
        if (w.buffer) all.insert(all.end(), w.buffer, w.buffer + w.byte_pos);
        return all;
    }
};

}  // namespace

TEST(BitWriter, FirstWriteConfirmsNothingThenRequestsAChunk)
{
    attached_writer t(64);
    EXPECT_EQ(t.w.capacity, 64u);
    bw_put_bits(&t.w, 0xA5, 8);
    EXPECT_EQ(t.host.calls, (std::vector<std::string>{"confirm 0", "chunk_size", "request 64"}));
    EXPECT_EQ(t.w.byte_pos, 1u);
    EXPECT_EQ(t.w.bit_count, 8u);
}

// The failed confirmation of 0 bytes sets an error that sticks: reserve returns 1, and later byte
// and word writes make no stream calls.
TEST(BitWriter, StreamThatDoesNotConfirmZeroFailsBeforeTheFirstByte)
{
    attached_writer t(64);
    t.host.short_confirm = true;
    bw_put_bits(&t.w, 0xFF, 8);
    EXPECT_EQ(t.w.error, 1u);
    EXPECT_EQ(t.w.byte_pos, 0u);
    EXPECT_EQ(bw_reserve(&t.w, 4), 1u);
    t.host.calls.clear();
    bw_put_bytes(&t.w, 3, reinterpret_cast<const uint8_t*>("abc"));
    bw_put_u32(&t.w, 0x1B3);
    EXPECT_TRUE(t.host.calls.empty()) << "a writer in error asks the stream for nothing";
}

TEST(BitWriter, PutBitsWritesMostSignificantFirstAndCountsEveryBit)
{
    attached_writer t(64);
    bw_put_bits(&t.w, 0x3, 0);  // nothing
    EXPECT_EQ(t.w.bit_count, 0u);
    EXPECT_TRUE(t.host.calls.empty());
    bw_put_bits(&t.w, 0b101, 3);
    bw_put_bits(&t.w, 0xDEADBEEF, 32);
    bw_put_bits(&t.w, 0b1, 1);
    // 3 + 32 + 1 = 36 bits, so aligning adds four zeros, and bit_count includes them.
    bw_align(&t.w);
    EXPECT_EQ(t.w.bit_count, 40u);
    EXPECT_EQ(bit_text(t.written(), 40), bits("101 11011110101011011011111011101111 1 0000"));
}

TEST(BitWriter, PackerLeavesTheSameFieldsAndBytesAsPutBits)
{
    std::mt19937 rng(7);
    attached_writer a(4096), b(4096);
    bw_put_bits(&a.w, 1, 1);
    bw_put_bits(&b.w, 1, 1);
    // 400 fields of at most 32 bits need at most 1600 bytes, so this one reservation lasts until
    // finish.
    ASSERT_EQ(bw_reserve(&b.w, 2048), 0u);
    bw_packer out(&b.w);
    for (int i = 0; i < 400; ++i) {
        uint32_t n = rng() % 33;
        // v keeps its bits above the low n, so both ways of writing have to ignore them.
        uint32_t v = rng();
        bw_put_bits(&a.w, v, static_cast<int32_t>(n));
        out.put(v, n);
    }
    out.finish();
    EXPECT_EQ(a.w.bit_count, b.w.bit_count);
    EXPECT_EQ(a.w.free_bits, b.w.free_bits);
    EXPECT_EQ(a.w.byte_pos, b.w.byte_pos);
    // Shifts bind tighter than &, so the mask is 0xFF >> free_bits: 3 free bits give 0x1F, the
    // five pending bits. Whatever acc holds above them is not compared.
    EXPECT_EQ(a.w.acc & 0xFF >> a.w.free_bits, b.w.acc & 0xFF >> b.w.free_bits);
    bw_align(&a.w);
    bw_align(&b.w);
    EXPECT_EQ(a.written(), b.written());
}

TEST(BitWriter, ByteRunsChangeChunksBeforeTheLastByte)
{
    attached_writer t(16);
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    bw_put_bytes(&t.w, 15, data.data());  // 0 + 15 < 16: no change yet... but the first write needs a chunk
    EXPECT_EQ(t.w.byte_pos, 15u);
    bw_put_repeat(&t.w, 1, 0x77);  // 15 + 1 = 16: a new chunk first
    EXPECT_EQ(t.host.bytes.size(), 15u);
    EXPECT_EQ(t.w.byte_pos, 1u);
    bw_put_bytes(&t.w, 40, data.data());  // longer than a chunk: several chunks, none filled
    EXPECT_LT(t.w.byte_pos, t.w.capacity);
    std::vector<uint8_t> expect(data.begin(), data.begin() + 15);
    expect.push_back(0x77);
    expect.insert(expect.end(), data.begin(), data.end());
    EXPECT_EQ(t.written(), expect);
    EXPECT_EQ(t.w.bit_count, 8u * expect.size());
    // A byte stored by put_bits may fill the chunk; the writer moves on at once.
    attached_writer u(16);
    // 15 bytes leave one place in the chunk of 16. The next byte fills it, so all 16 are confirmed
    // and byte_pos returns to 0.
    bw_put_repeat(&u.w, 15, 0);
    bw_put_bits(&u.w, 0xAB, 8);
    EXPECT_EQ(u.host.bytes.size(), 16u);
    EXPECT_EQ(u.w.byte_pos, 0u);
}

// A reservation stays in the chunk while byte_pos + n is strictly below the capacity. In an empty
// chunk of 64 bytes the largest request is thus 63, and asking for 64 sets the error.
TEST(BitWriter, ReserveGuaranteesMoreThanTheRoomAsked)
{
    attached_writer t(64);
    ASSERT_EQ(bw_reserve(&t.w, 10), 0u);
    bw_put_repeat(&t.w, 50, 1);
    ASSERT_EQ(bw_reserve(&t.w, 13), 0u);  // 50 + 13 = 63 < 64: stays
    EXPECT_EQ(t.w.byte_pos, 50u);
    ASSERT_EQ(bw_reserve(&t.w, 14), 0u);  // 50 + 14 = 64: new chunk
    EXPECT_EQ(t.w.byte_pos, 0u);
    EXPECT_EQ(t.host.bytes.size(), 50u);
    // Room that no chunk of the stream has is refused, not handed out.
    EXPECT_EQ(bw_reserve(&t.w, 64), 1u);
    EXPECT_EQ(t.w.error, 1u);
}

// The first code starts at byte 1, after the three aligned bits. Its 4 bytes and 22 more give 1 +
// 4 + 22 = 27, the place of the second code.
TEST(BitWriter, StartCodeIsAnnouncedAtItsPositionAlsoAcrossAChunk)
{
    attached_writer t(32);
    bw_put_bits(&t.w, 1, 3);  // aligned by the start code
    t.w.start_code(&t.w, 0x1B8, nullptr);
    bw_put_repeat(&t.w, 22, 0xAA);  // byte_pos 27: the next code does not fit
    pict_hdr_info info{1, 2, 3, 4, 5, 6};
    t.w.start_code(&t.w, 0x100, &info);
    t.w.start_code(&t.w, 0x1B2, reinterpret_cast<const uint8_t*>("xyz"));
    bw_put_bytes(&t.w, 3, reinterpret_cast<const uint8_t*>("xyz"));
    t.w.close(&t.w);

    ASSERT_EQ(t.host.aux.size(), 3u);
    EXPECT_EQ(t.host.aux[0].position, 1u);
    EXPECT_EQ(t.host.aux[0].size, 0u);
    EXPECT_EQ(t.host.aux[1].position, 27u);
    EXPECT_EQ(t.host.aux[1].size, 24u);
    EXPECT_EQ(t.host.aux[1].stream_offset, 27u) << "the bytes confirmed before equal the position";
    EXPECT_EQ(t.host.aux[2].size, 3u);
    const auto& b = t.host.bytes;
    for (const auto& a : t.host.aux) {
        ASSERT_LE(a.stream_offset + 4, b.size());
        EXPECT_EQ(b[a.stream_offset + 2], 1);
        EXPECT_EQ(b[a.stream_offset + 3], a.code & 0xFF);
    }
    EXPECT_EQ(b[0], 0x20);  // 001 aligned with zeros
}

// Five bits become one aligned byte, which is confirmed before the unit record goes out. Nothing
// has been written after it, so the record's position is 0.
TEST(BitWriter, EndOfUnitHandsTheChunkOverAndReportsAtPositionZero)
{
    attached_writer t(64);
    bw_put_bits(&t.w, 0x5, 5);
    unit_info u{};
    u.bytes = 1;
    t.w.end_unit(&t.w, &u);
    ASSERT_EQ(t.host.aux.size(), 1u);
    EXPECT_EQ(t.host.aux[0].code, static_cast<uint32_t>(AUX_UNIT_INFO));
    EXPECT_EQ(t.host.aux[0].position, 0u);
    EXPECT_EQ(t.host.aux[0].size, 32u);
    EXPECT_EQ(t.host.bytes.size(), 1u);
    // A writer attached without units only aligns.
    attached_writer plain(64, false);
    bw_put_bits(&plain.w, 1, 1);
    plain.w.end_unit(&plain.w, &u);
    EXPECT_TRUE(plain.host.aux.empty());
    EXPECT_EQ(plain.w.free_bits, 8u);
}

TEST(BitWriter, CloseConfirmsTheRestUnlessInError)
{
    attached_writer t(64);
    bw_put_repeat(&t.w, 5, 9);
    t.w.close(&t.w);
    EXPECT_EQ(t.host.bytes.size(), 5u);
    EXPECT_EQ(t.w.stream, nullptr);
    EXPECT_EQ(t.w.buffer, nullptr);

    attached_writer f(64);
    bw_put_repeat(&f.w, 5, 9);
    f.host.refuse_request = true;
    bw_reserve(&f.w, 60);  // confirm 5, then the request fails
    ASSERT_EQ(f.w.error, 1u);
    f.host.calls.clear();
    f.w.close(&f.w);
    EXPECT_TRUE(f.host.calls.empty());
}

TEST(BitWriter, PlainWriterHasNowhereToWrite)
{
    bit_writer w;
    bw_init(&w);
    EXPECT_EQ(w.free_bits, 8u);
    EXPECT_EQ(bw_reserve(&w, 1), 1u);
    bw_rewind(&w);
    EXPECT_EQ(w.bit_count, 0u);
}

// The return value counts the requested zero bytes and not the bits that close a partial byte: 12
// bits and 6 bytes return 6, but make the stream 2 + 6 = 8 bytes long.
TEST(Stuffing, ClosesThePartialByteThenWritesTheBytesCounted)
{
    struct {
        const char* name;
        uint32_t bits_before;  // written before the stuffing
        int32_t bytes;
        uint32_t written, length;  // stuffing bytes, stream bytes after
    } const cases[] = {
        {"nothing asked, aligned", 16, 0, 0, 2},
        {"the partial byte is closed first", 13, 0, 0, 2},
        {"bytes asked", 8, 5, 5, 6},
        {"bytes after a partial byte", 12, 6, 6, 8},
        {"negative asks for none", 8, -3, 0, 1},
    };
    for (const auto& c : cases) {
        attached_writer t(64);
        // Ones, so that the zeros of the stuffing cannot be mistaken for earlier data.
        for (uint32_t i = 0; i < c.bits_before; ++i) bw_put_bits(&t.w, 1, 1);
        EXPECT_EQ(put_stuffing(&t.w, c.bytes), c.written) << c.name;
        const std::vector<uint8_t> all = t.written();
        ASSERT_EQ(all.size(), c.length) << c.name;
        // Starts after the last byte that holds ones: 12 bits give (12 + 7) / 8 = 2.
        for (size_t i = (c.bits_before + 7) / 8; i < all.size(); ++i) EXPECT_EQ(all[i], 0) << c.name << " byte " << i;
        EXPECT_EQ(t.w.bit_count, 8u * c.length) << c.name;
    }
}
