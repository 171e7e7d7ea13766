// Damaged data into the decoder: truncated, bit-flipped, overwritten and
// random pictures go through the fuzz target's harness, which stops the run
// on a status the decoder does not have or on a write outside the planes.
// The loop is bounded and seeded, so every run sees the same inputs; under
// ASan/UBSan it also catches reads outside the data.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/ffmpeg_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct seed_stream {
    const char* name;
    const char* config;  // the harness's three leading bytes
    const char* command; // ffmpeg output options for a lavfi source, {} for the size
    const char* size;
};

std::vector<uint8_t> make_seed(const seed_stream& c, const oracle::temp_dir& dir)
{
    const std::string out = dir.path + "/seed.m2v";
    const std::string command = std::string("ffmpeg -y -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=size=") +
                                c.size + ":rate=25 -frames:v 7 " + c.command + " -f mpeg2video '" + out + "' 2>/dev/null";
    if (oracle::run(command) != 0) return {};
    std::vector<uint8_t> stream = oracle::read_file(out);
    if (stream.empty()) return {};
    stream.insert(stream.begin(), c.config, c.config + 3);
    return stream;
}

void feed(const std::vector<uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

class DecoderOnDamagedData : public ::testing::TestWithParam<seed_stream> {};

TEST_P(DecoderOnDamagedData, NeverCrashesNorWritesOutsideThePlanes)
{
    if (!oracle::ffmpeg_available()) GTEST_SKIP() << "ffmpeg missing";
    oracle::temp_dir dir;
    const std::vector<uint8_t> seed = make_seed(GetParam(), dir);
    ASSERT_GT(seed.size(), 100u);
    feed(seed);

    std::mt19937 random(1234);
    auto below = [&random](size_t n) { return size_t(random() % (n ? n : 1)); };
    for (int i = 0; i < 60; ++i) {  // cut short
        std::vector<uint8_t> cut(seed.begin(), seed.begin() + ptrdiff_t(3 + below(seed.size() - 3)));
        feed(cut);
    }
    for (int i = 0; i < 300; ++i) {  // a few bits flipped past the sequence values
        std::vector<uint8_t> flipped = seed;
        for (size_t k = 0, n = 1 + below(4); k < n; ++k) flipped[3 + below(seed.size() - 3)] ^= uint8_t(1u << below(8));
        feed(flipped);
    }
    for (int i = 0; i < 100; ++i) {  // a span overwritten with noise
        std::vector<uint8_t> overwritten = seed;
        const size_t at = 3 + below(seed.size() - 3), length = 1 + below(64);
        for (size_t k = at; k < at + length && k < overwritten.size(); ++k) overwritten[k] = uint8_t(random());
        feed(overwritten);
    }
}

const seed_stream seeds[] = {
    {"mpeg1", "\x08\x20\x10", "-c:v mpeg1video -g 6 -bf 2 -q:v 5", "48x32"},
    {"mpeg2_progressive", "\x09\x30\x10", "-c:v mpeg2video -g 6 -bf 2 -q:v 5", "64x32"},
    {"mpeg2_interlaced", "\x01\x30\x20", "-c:v mpeg2video -g 6 -bf 2 -q:v 5 -flags +ildct+ilme", "64x48"},
    {"mpeg2_422_intra_vlc_alternate_scan", "\x0b\x30\x10",
     "-c:v mpeg2video -pix_fmt yuv422p -g 6 -bf 2 -q:v 5 -intra_vlc 1 -alternate_scan 1", "64x32"},
    // Decoded without the 1024 filler bytes: the readers meet the real end.
    {"mpeg2_interlaced_no_filler", "\x21\x30\x20", "-c:v mpeg2video -g 6 -bf 2 -q:v 5 -flags +ildct+ilme", "64x48"},
};

INSTANTIATE_TEST_SUITE_P(Seeds, DecoderOnDamagedData, ::testing::ValuesIn(seeds),
                         [](const auto& info) { return std::string(info.param.name); });

// Random bytes, some of them behind a picture start code and a picture
// coding extension, for every sequence layout the decoder can be opened with.
TEST(DecoderOnRandomData, NeverCrashesNorWritesOutsideThePlanes)
{
    std::mt19937 random(99);
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> input(16 + random() % 3000);
        for (auto& b : input) b = uint8_t(random());
        if (i % 2) {
            const uint8_t picture[] = {0, 0, 1, 0, 0, uint8_t(0x08 | ((1 + i % 3) << 3)), 0xFF, 0xF8, 0, 0, 1, 0xB5};
            std::copy(std::begin(picture), std::end(picture), input.begin() + 3);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace
