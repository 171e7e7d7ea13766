// The VBV checker on hand-made streams: headers with the fields the check
// reads, pictures of chosen sizes, and vbv_delay values computed here from a
// chosen decoding schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "vbv_checker.h"

using namespace vbv_check;

namespace {

struct bit_sink {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int used = 0;
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1u);
            if (++used == 8) {
                bytes.push_back(uint8_t(acc));
                acc = 0;
                used = 0;
            }
        }
    }
    void align()
    {
        while (used != 0) put(0, 1);
    }
    void start_code(uint8_t code)
    {
        align();
        put(0x000001, 24);
        put(code, 8);
    }
};

struct picture_spec {
    int type;
    uint32_t bytes;  // size of the picture's data, headers included
    int tff = 0, rff = 0;
};

struct stream_spec {
    bool mpeg2 = true;
    uint32_t bit_rate = 1150000;  // bit/s, a multiple of 400
    uint32_t vbv_units = 20;
    int frame_rate_code = 3;
    bool progressive = true;
    bool leaky = false;           // every vbv_delay 0xFFFF
    double first_delay = 0.2;     // seconds from the first picture start code to its decoding
    bool display_chain = true;    // schedule by the display process; false: one frame period each
    std::vector<picture_spec> pictures;
};

// Decoding intervals of the schedule, as an encoder following the display
// process would plan them (or, when asked, a plain frame period each).
std::vector<double> schedule(const stream_spec& s)
{
    static const double rates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    const double frame = 1.0 / rates[s.frame_rate_code];
    std::vector<double> d;
    double previous_anchor = -1;
    for (const picture_spec& p : s.pictures) {
        const double own = !s.display_chain ? frame
                           : s.progressive  ? (1 + p.rff + p.rff * p.tff) * frame
                                            : (2 + p.rff) * frame / 2;
        if (p.type == 3) {
            d.push_back(own);
        } else {
            d.push_back(previous_anchor < 0 ? own : previous_anchor);
            previous_anchor = own;
        }
    }
    return d;
}

struct built_stream {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> delay_at;  // byte holding the first bit of each picture's vbv_delay (at its bit 5)
    std::vector<uint64_t> start_code_at;
};

built_stream build(const stream_spec& s)
{
    built_stream out;
    bit_sink w;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        const picture_spec& p = s.pictures[n];
        const size_t unit_start = w.bytes.size();
        if (n == 0 || p.type == 1) {
            w.start_code(0xB3);
            w.put(352, 12);
            w.put(288, 12);
            w.put(1, 4);
            w.put(uint32_t(s.frame_rate_code), 4);
            w.put((s.bit_rate / 400) & 0x3FFFF, 18);
            w.put(1, 1);
            w.put(s.vbv_units & 0x3FF, 10);
            w.put(0, 1);
            w.put(0, 2);
            if (s.mpeg2) {
                w.start_code(0xB5);
                w.put(1, 4);
                w.put(0x48, 8);
                w.put(s.progressive ? 1 : 0, 1);
                w.put(1, 2);
                w.put(0, 4);
                w.put((s.bit_rate / 400) >> 18, 12);
                w.put(1, 1);
                w.put(s.vbv_units >> 10, 8);
                w.put(0, 1);
                w.put(0, 7);
            }
            w.start_code(0xB8);
            w.put(0, 25);
            w.put(1, 1);  // closed_gop
            w.put(0, 6);
        }
        w.start_code(0x00);
        out.start_code_at.push_back(w.bytes.size() - 4);
        w.put(0, 10);
        w.put(uint32_t(p.type), 3);
        out.delay_at.push_back(w.bytes.size());
        w.put(0xFFFF, 16);
        w.put(0, 3);
        if (p.type == 2 || p.type == 3) w.put(0x7, 4);
        if (p.type == 3) w.put(0x7, 4);
        if (s.mpeg2) {
            w.start_code(0xB5);
            w.put(8, 4);
            w.put(0xFFFF, 16);
            w.put(0, 2);
            w.put(3, 2);
            w.put(uint32_t(p.tff), 1);
            w.put(1, 1);
            w.put(0, 4);
            w.put(uint32_t(p.rff), 1);
            w.put(0, 1);
            w.put(s.progressive ? 1 : 0, 1);
            w.put(0, 1);
        }
        w.start_code(0x01);
        w.align();
        const size_t used = w.bytes.size() - unit_start;
        for (size_t i = used; i < p.bytes; ++i) w.bytes.push_back(0xA5);
    }
    w.start_code(0xB7);
    out.bytes = w.bytes;

    // vbv_delay from the schedule: decoding time minus the arrival of the
    // picture start code.
    const std::vector<double> d = schedule(s);
    double t = double(out.start_code_at[0] + 4) * 8.0 / s.bit_rate + s.first_delay;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        uint32_t delay = 0xFFFF;
        if (!s.leaky) {
            const double ticks = (t - double(out.start_code_at[n] + 4) * 8.0 / s.bit_rate) * 90000.0;
            delay = uint32_t(std::clamp(std::lround(ticks), 0L, 0xFFFEL));
        }
        // 16 bits from bit 5 of the byte at delay_at, 3 bits before the end of a 24-bit window.
        const uint64_t at = out.delay_at[n];
        const uint32_t bits = (uint32_t(out.bytes[at]) << 16) | (uint32_t(out.bytes[at + 1]) << 8) | out.bytes[at + 2];
        const uint32_t patched = (bits & ~(0xFFFFu << 3)) | (delay << 3);
        out.bytes[at] = uint8_t(patched >> 16);
        out.bytes[at + 1] = uint8_t(patched >> 8);
        out.bytes[at + 2] = uint8_t(patched);
        t += d[n];
    }
    return out;
}

void set_delay(built_stream& b, size_t n, uint32_t delay)
{
    const uint64_t at = b.delay_at[n];
    const uint32_t bits = (uint32_t(b.bytes[at]) << 16) | (uint32_t(b.bytes[at + 1]) << 8) | b.bytes[at + 2];
    const uint32_t patched = (bits & ~(0xFFFFu << 3)) | (delay << 3);
    b.bytes[at] = uint8_t(patched >> 16);
    b.bytes[at + 1] = uint8_t(patched >> 8);
    b.bytes[at + 2] = uint8_t(patched);
}

// I P B B P B B ... in coding order, anchors of a bytes, B pictures of b bytes.
std::vector<picture_spec> ipbb(int count, uint32_t a, uint32_t b, uint32_t i)
{
    std::vector<picture_spec> p;
    p.push_back({1, i});
    while (int(p.size()) < count) {
        p.push_back({2, a});
        p.push_back({3, b});
        p.push_back({3, b});
    }
    return p;
}

stream_info parsed(const built_stream& b)
{
    stream_info info;
    std::string error;
    EXPECT_TRUE(parse_stream(b.bytes, info, error)) << error;
    return info;
}

report checked(const built_stream& b) { return check_buffer(parsed(b)); }

}  // namespace

TEST(VbvChecker, ParsesTheFieldsItChecks)
{
    stream_spec s;
    s.progressive = false;
    s.pictures = {{1, 20000, 1, 1}, {2, 8000, 0, 0}, {3, 3000, 0, 1}};
    const built_stream b = build(s);
    const stream_info info = parsed(b);
    EXPECT_TRUE(info.mpeg2);
    EXPECT_EQ(info.bit_rate(), 1150000.0);
    EXPECT_EQ(info.buffer_bits(), 20.0 * 16384);
    EXPECT_FALSE(info.progressive_sequence);
    ASSERT_EQ(info.pictures.size(), 3u);
    EXPECT_EQ(info.pictures[0].type, 1);
    EXPECT_EQ(info.pictures[2].type, 3);
    EXPECT_EQ(info.pictures[0].top_field_first, 1);
    EXPECT_EQ(info.pictures[0].repeat_first_field, 1);
    EXPECT_EQ(info.pictures[2].repeat_first_field, 1);
    EXPECT_EQ(info.pictures[0].unit_start, 0u);
    EXPECT_EQ(info.pictures[1].unit_start, 20000u);
    EXPECT_EQ(info.pictures[1].unit_end, 28000u);
    EXPECT_EQ(info.pictures[2].unit_end, b.bytes.size());  // the sequence end code goes with the last picture
    EXPECT_EQ(info.pictures[0].vbv_delay, uint32_t(std::lround(0.2 * 90000)));
}

TEST(VbvChecker, ValidConstantRateStreamsPass)
{
    // 46 000 bits arrive per picture; pictures of 46 000 bits on average.
    stream_spec mpeg2;
    mpeg2.pictures = ipbb(31, 7000, 4500, 15000);
    stream_spec mpeg1 = mpeg2;
    mpeg1.mpeg2 = false;
    for (const stream_spec& s : {mpeg2, mpeg1}) {
        const report r = checked(build(s));
        EXPECT_TRUE(r.ok()) << summary(parsed(build(s)), r);
        EXPECT_TRUE(r.constant_rate);
        EXPECT_GT(r.max_occupancy, 0.0);
        EXPECT_LE(r.max_occupancy, 20.0 * 16384);
    }
}

TEST(VbvChecker, TamperedVbvDelayBreaksTheChain)
{
    stream_spec s;
    s.pictures = ipbb(31, 7000, 4500, 15000);
    built_stream b = build(s);
    stream_info before = parsed(b);
    set_delay(b, 10, before.pictures[10].vbv_delay + 2000);
    const report r = checked(b);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.chain_errors, 2u);  // into and out of the tampered picture
    ASSERT_FALSE(r.violations.empty());
    EXPECT_EQ(r.violations[0].kind, violation_kind::delay_chain);
    EXPECT_EQ(r.violations[0].picture, 10u);
    EXPECT_NEAR(r.violations[0].amount, 2000.0, 1.5);
}

TEST(VbvChecker, OverflowIsCaught)
{
    // Small pictures and a long start-up delay: more arrives than the buffer holds.
    stream_spec s;
    s.first_delay = 0.33;
    s.pictures = ipbb(31, 5000, 4000, 8000);
    const report r = checked(build(s));
    EXPECT_GT(r.overflows, 0u);
    EXPECT_EQ(r.chain_errors, 0u);
    EXPECT_EQ(r.underflows, 0u);
}

TEST(VbvChecker, UnderflowIsCaught)
{
    // One picture far larger than what arrives before its decoding time.
    stream_spec s;
    s.first_delay = 0.05;
    s.pictures = ipbb(13, 7000, 4500, 15000);
    s.pictures[4].bytes = 30000;
    const report r = checked(build(s));
    EXPECT_GT(r.underflows, 0u);
    bool at_picture = false;
    for (const violation& v : r.violations) at_picture |= v.kind == violation_kind::underflow && v.picture == 4;
    EXPECT_TRUE(at_picture);
}

TEST(VbvChecker, DecodingIntervalsFollowTheDisplayProcess)
{
    // 3:2 pulldown on an interlaced sequence: the schedule that follows the
    // repeated fields passes, one with plain frame periods does not.
    stream_spec s;
    s.progressive = false;
    s.frame_rate_code = 4;
    s.bit_rate = 2400000;
    s.vbv_units = 40;
    s.pictures = ipbb(25, 16000, 11000, 20000);  // about 100 100 bits a picture
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        s.pictures[n].tff = int(n % 2);
        s.pictures[n].rff = int((n / 2) % 2);
    }
    EXPECT_TRUE(checked(build(s)).ok()) << summary(parsed(build(s)), checked(build(s)));
    s.display_chain = false;
    EXPECT_GT(checked(build(s)).chain_errors, 0u);

    // A progressive sequence repeating every frame three times.
    stream_spec p;
    p.bit_rate = 800000;
    p.first_delay = 0.3;
    p.pictures = ipbb(13, 13000, 11500, 20000);  // about 96 000 bits a picture
    for (picture_spec& x : p.pictures) x.tff = x.rff = 1;
    EXPECT_TRUE(checked(build(p)).ok()) << summary(parsed(build(p)), checked(build(p)));
    const std::vector<double> d = decoding_intervals(parsed(build(p)));
    EXPECT_NEAR(d[5], 3.0 / 25.0, 1e-12);
}

TEST(VbvChecker, LeakyBucketAtThePeakRate)
{
    stream_spec s;
    s.leaky = true;
    s.pictures = ipbb(31, 7000, 4500, 15000);
    const report ok = checked(build(s));
    EXPECT_FALSE(ok.constant_rate);
    EXPECT_TRUE(ok.ok()) << summary(parsed(build(s)), ok);

    s.pictures[7].bytes = 60000;  // more than the whole buffer
    const report bad = checked(build(s));
    EXPECT_GT(bad.underflows, 0u);

    // vbv_delay 0xFFFF on some pictures only.
    stream_spec m;
    m.pictures = ipbb(7, 7000, 4500, 15000);
    built_stream b = build(m);
    set_delay(b, 3, 0xFFFF);
    const report mixed = checked(b);
    ASSERT_FALSE(mixed.ok());
    EXPECT_EQ(mixed.violations[0].kind, violation_kind::mixed_delay);
}

TEST(VbvChecker, CommandLineExitStatus)
{
    stream_spec s;
    s.pictures = ipbb(13, 7000, 4500, 15000);
    built_stream good = build(s);
    built_stream bad = good;
    set_delay(bad, 5, 100);
    const std::string dir = testing::TempDir();
    struct file_case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int status;
    } cases[] = {{"vbv_good.m2v", &good.bytes, 0}, {"vbv_bad.m2v", &bad.bytes, 1}};
    for (const file_case& c : cases) {
        const std::string path = dir + c.name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes->data()),
                                                    std::streamsize(c.bytes->size()));
        const std::string command = std::string(VBV_CHECK_TOOL) + " " + path + " > /dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
        std::remove(path.c_str());
    }
    const int missing = std::system((std::string(VBV_CHECK_TOOL) + " /nonexistent.m2v 2> /dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(missing), 2);
}
