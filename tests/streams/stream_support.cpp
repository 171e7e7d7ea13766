/*
 * Makes synthetic I420 pictures, takes them through one encoder from creation to release, and
 * reads the resulting bytes back for tests to check. Both picture functions sample one repeating
 * texture, so a picture depends on its arguments alone and can be made again in any order. encode
 * gets its pictures through a callback and returns the stream, the captured messages and, on
 * request, the sources and reconstructions. parse_stream then turns a stream into header lists,
 * whose offsets the stream editing helpers use. The last part runs external decoders on temporary
 * files and parses what they print.
 */
#include "streams/stream_support.h"

#include "support/ffmpeg_oracle.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <sstream>

#include "support/test_host.h"

namespace streams {

namespace {

// ---------------------------------------------------------------------------
// Texture

constexpr int TILE = 1024;  // the texture repeats every TILE pels both ways

// A seamless, detailed texture: smooth random grain on two plaids.
const std::vector<uint8_t>& texture_tile()
{
    // Built on the first call and shared by all later ones; the initialisation of a local static
    // is thread-safe.
    static const std::vector<uint8_t> tile = [] {
        std::vector<int> grain(size_t(TILE) * TILE);
        // An xorshift generator must start from a value other than zero, since zero would map to
        // itself for ever. The fixed start gives the same texture in every run.
        uint32_t state = 2463534242u;
        for (int& g : grain) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The remainder is 0..96, so the grain lies in -48..48 around zero.
            g = int(state % 97) - 48;
        }
        // One sine period spans the whole tile. The factors of x and y below are integers, so each
        // wave completes whole periods across TILE and the edges join without a seam.
        constexpr double w = 2.0 * std::numbers::pi / TILE;
        std::vector<uint8_t> out(grain.size());
        for (int y = 0; y < TILE; ++y)
            for (int x = 0; x < TILE; ++x) {
                // Sums the 3x3 neighbourhood to smooth the grain. The mask wraps at the edges
                // because TILE is a power of two: -1 & 1023 is 1023.
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += grain[size_t((y + dy) & (TILE - 1)) * TILE + size_t((x + dx) & (TILE - 1))];
                const double v = 128.0 + 38.0 * std::sin(w * (7 * x + 3 * y)) * std::cos(w * (5 * y - 2 * x)) +
                                 22.0 * std::sin(w * (29 * x - 17 * y)) + sum / 6.0;
                // The waves reach 60 either way and the grain 9 * 48 / 6 = 72, so a sum could run
                // from -4 to 260. The clamp keeps it in the video range for luma.
                out[size_t(y) * TILE + x] = uint8_t(std::clamp(v, 16.0, 235.0));
            }
        return out;
    }();
    return tile;
}

// Takes any coordinates, negative ones too: the mask turns x = -1 into column 1023 and x = 1024
// into column 0.
inline int tile_at(int x, int y)
{
    return texture_tile()[size_t(y & (TILE - 1)) * TILE + size_t(x & (TILE - 1))];
}

// Mixes position and picture number without keeping state, so the noise of one sample does not
// depend on which samples or pictures were made before it. The arithmetic wraps modulo 2^32 by the
// rules for unsigned types.
uint32_t grain_hash(uint32_t x, uint32_t y, uint32_t n)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (n + 1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// ---------------------------------------------------------------------------
// Files and processes

using oracle::read_text;
using oracle::run;
using oracle::temp_dir;
using oracle::write_file;

// ---------------------------------------------------------------------------
// Bits

struct bit_reader {
    // A reference, so the vector must outlive the reader.
    const std::vector<uint8_t>& bytes;
    // Counted from the start of the stream, with bit 0 the top bit of byte 0.
    uint64_t bit;
    // Reads n bits, at most 32, highest bit first. Bits past the end read as zero, so a header cut
    // short gives small values instead of an access outside the vector. Reading 4 bits at the
    // start of a byte 0xB3 gives 1011 in binary, 11.
    uint32_t get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const uint64_t byte = bit >> 3;
            const uint32_t b = byte < bytes.size() ? (bytes[byte] >> (7 - (bit & 7))) & 1u : 0u;
            v = (v << 1) | b;
        }
        return v;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Sources

std::vector<uint8_t> moving_picture(const moving_scene& scene, int n)
{
    const int w = scene.width, h = scene.height;
    // One luma plane and two quarter-size chroma planes, which needs an even width and height:
    // 352x288 takes 101376 + 2 * 25344 = 152064 bytes.
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
    // A negative scene_cut means no cut. From the cut on, the texture is read elsewhere, panned
    // the other way and inverted, so that little of the earlier picture predicts it.
    const bool second_scene = scene.scene_cut >= 0 && n >= scene.scene_cut;
    const int ox = second_scene ? 517 : 0, oy = second_scene ? 263 : 0, direction = second_scene ? -1 : 1;
    for (int y = 0; y < h; ++y) {
        // Time in half pictures: an interlaced bottom field is half a picture later.
        const int t = 2 * n + (scene.interlaced ? (y & 1) : 0);
        // The background moves 4 pels across and 1 pel down the texture per picture. In an
        // interlaced scene the odd lines, with t one higher, are 2 pels further across.
        const int pan_x = direction * 2 * t, pan_y = t / 2;
        // The object's left edge runs from -80 to w - 1, so it slides in at one side and out at
        // the other before it starts again. At width 352 and t = 0 it is at 40 - 80 = -40, half
        // visible.
        const int object_x = (40 + 3 * t) % (w + 80) - 80, object_y = 60 + t % (h / 2);
        for (int x = 0; x < w; ++x) {
            int v;
            if (x >= object_x && x < object_x + 80 && y >= object_y && y < object_y + 64)
                v = tile_at(2 * (x - object_x) + 300 + ox, 2 * (y - object_y) + 300 + oy);
            else
                v = tile_at(x + pan_x + ox, y + pan_y + oy);
            // Maps 16 to 235 and 235 to 16, so the inverted texture stays in the same range.
            if (second_scene) v = 251 - v;
            if (scene.noise > 0)
                v += int(grain_hash(uint32_t(x), uint32_t(y), uint32_t(n)) % uint32_t(2 * scene.noise + 1)) -
                     scene.noise;
            // Needed after the noise: with an amplitude of 3 the remainder modulo 7 gives -3..3,
            // which can carry a sample at 16 or 235 out of the range.
            p[size_t(y) * w + x] = uint8_t(std::clamp(v, 16, 235));
        }
    }
    // Chroma moves with the background: the texture sampled at the luma
    // positions of the chroma samples.
    uint8_t* cb = p.data() + size_t(w) * h;
    uint8_t* cr = cb + size_t(w / 2) * (h / 2);
    // Only whole picture times here: chroma follows neither the half-picture offset of the odd
    // lines nor the moving object.
    const int t = 2 * n, pan_x = direction * 2 * t, pan_y = t / 2;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const int a = tile_at(2 * x + pan_x + 100 + ox, 2 * y + pan_y + 700 + oy);
            const int b = tile_at(2 * x + pan_x + 811 + ox, 2 * y + pan_y + 40 + oy);
            // Halving around 64 turns the texture's 16..235 into 72..181, so no clamp is needed.
            cb[size_t(y) * (w / 2) + x] = uint8_t(64 + a / 2);
            cr[size_t(y) * (w / 2) + x] = uint8_t(64 + b / 2);
        }
    return p;
}

std::vector<uint8_t> translated_picture(int width, int height, int k, int dx, int dy)
{
    // The fill value is the neutral chroma level; the loop below overwrites only the luma plane.
    std::vector<uint8_t> p(size_t(width) * height * 3 / 2, 128);
    constexpr int origin = 2 * 256;  // half pels, keeps the sample positions positive
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Positions count half pels. With x = 10, k = 3 and dx = 1 this gives 20 + 3 + 512 =
            // 535: pel 267 plus a half, so the sample averages columns 267 and 268.
            const int hx = 2 * x + k * dx + origin, hy = 2 * y + k * dy + origin;
            const int xi = hx >> 1, yi = hy >> 1;
            const int a = tile_at(xi, yi), b = tile_at(xi + 1, yi), c = tile_at(xi, yi + 1), d = tile_at(xi + 1, yi + 1);
            // The averages round halves upwards as MPEG prediction does: 100 and 101 give (201 +
            // 1) >> 1 = 101. Other rounding would leave a residual where the test expects none.
            int v = a;
            if ((hx & 1) && (hy & 1))
                v = (a + b + c + d + 2) >> 2;
            else if (hx & 1)
                v = (a + b + 1) >> 1;
            else if (hy & 1)
                v = (a + c + 1) >> 1;
            p[size_t(y) * width + x] = uint8_t(v);
        }
    return p;
}

// ---------------------------------------------------------------------------
// Encoding

encode_result encode(const encode_job& job)
{
    encode_result result;
    // The message store is shared by the whole test program, so messages of an earlier encoding
    // must go first.
    test_host::messages().clear();
    mpeg_v_settings settings = job.settings;
    const int w = settings.horizontal_size, h = settings.vertical_size;
    video_encoder* encoder = vantorVideoNew(test_host::get_resource, &settings, nullptr, job.cpu_mode, 0, 0);
    // Copies the messages under their lock. On the normal path it runs after vantorVideoFree, so
    // that messages from the closing calls are included.
    auto collect = [&] {
        test_host::captured_messages& m = test_host::messages();
        std::lock_guard<std::mutex> guard(m.lock);
        result.infos = m.infos;
        result.warnings = m.warnings;
        result.errors = m.errors;
    };
    if (!encoder) {
        collect();
        result.failure = "vantorVideoNew failed" + (result.errors.empty() ? std::string() : ": " + result.errors.back());
        return result;
    }
    test_host::memory_output out;
    std::vector<host_frame_list> list = job.frame_list;
    // The end mark is appended to a copy before its address is taken below, since growing the list
    // could move it.
    list.push_back({0xFFFFFFFFu, 0});
    void* init_pointers[] = {list.data()};
    const uint32_t init_options = job.frame_list.empty() ? 0u : uint32_t(INIT_OPTION_FRAME_LIST);
    int status = vantorVideoInit(encoder, &out.stream, init_options, init_options ? init_pointers : nullptr);
    // A failed start does not return here: the nonzero status skips the loop, and the encoder is
    // still closed and freed below.
    if (status != 0) result.failure = "vantorVideoInit returned " + std::to_string(status);

    // The reconstructions arrive while later pictures are put: every record
    // stays in place until vantorVideoDone.
    std::vector<std::unique_ptr<host_picture>> copies;
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    for (int i = 0; i < job.pictures && status == 0; ++i) {
        std::vector<uint8_t> picture = job.picture(i);
        uint32_t flags = 0;
        void* pointers[1] = {};
        if (job.keep_pictures) {
            // Growing recon moves the inner vectors but not their heap buffers, so the plane
            // pointers handed out for earlier pictures stay valid.
            result.recon.emplace_back(luma + 2 * chroma, 0);
            // Held through a pointer for the same reason: the address given to the encoder must
            // not change when copies grows.
            auto copy = std::make_unique<host_picture>();
            copy->width = w;
            copy->height = h;
            copy->fourcc = FOURCC_I420;
            copy->plane[0] = result.recon.back().data();
            copy->plane[1] = copy->plane[0] + luma;
            copy->plane[2] = copy->plane[1] + chroma;
            copy->stride[0] = w;
            copy->stride[1] = copy->stride[2] = w / 2;
            pointers[0] = copy.get();
            copies.push_back(std::move(copy));
            flags = PUT_FRAME_RECON_COPY;
        }
        status = vantorVideoPutFrame(encoder, picture.data(), w, uint32_t(w), uint32_t(h), FOURCC_I420, flags,
                                     job.keep_pictures ? pointers : nullptr);
        if (status != 0) result.failure = "picture " + std::to_string(i) + ": vantorVideoPutFrame returned " + std::to_string(status);
        // Moved only after the call, which reads from the buffer. A picture whose put failed is
        // stored too, so sources and recon keep equal lengths.
        if (job.keep_pictures) result.sources.push_back(std::move(picture));
    }
    vantorVideoDone(encoder, status != 0 ? 1u : 0u);
    vantorVideoFree(encoder);
    collect();
    // Checked only now, because a reconstruction may arrive as late as vantorVideoDone. An earlier
    // failure is kept, as it is the more likely cause.
    for (size_t i = 0; i < copies.size() && result.failure.empty(); ++i)
        if (copies[i]->flags != uint32_t(HOST_PICTURE_WRITTEN))
            result.failure = "the reconstruction of picture " + std::to_string(i) + " was not written";
    result.stream = std::move(out.bytes);
    result.ok = result.failure.empty();
    return result;
}

mpeg_v_settings preset_settings(uint32_t preset, bool pal)
{
    mpeg_v_settings s{};
    vantorVideoDefaults(&s, preset, pal ? 1 : 0);
    return s;
}

mpeg_v_settings generic_settings(bool mpeg2, int width, int height, int range)
{
    mpeg_v_settings s{};
    vantorVideoDefaults(&s, mpeg2 ? MPEG_TYPE_MPEG2 : MPEG_TYPE_MPEG1, 1);
    // Set after the defaults, which fill the structure and would replace the size.
    s.horizontal_size = width;
    s.vertical_size = height;
    vantorVideoPerformance(&s, 2, range);
    return s;
}

// On any failure count stays or becomes 0, which tells the caller that nothing was pinned.
pinned_threads::pinned_threads(int wanted)
{
    cpu_set_t current;
    CPU_ZERO(&current);
    if (sched_getaffinity(0, sizeof current, &current) != 0) return;
    // Kept as plain bytes so that the header needs no system type.
    saved_.assign(reinterpret_cast<const uint8_t*>(&current), reinterpret_cast<const uint8_t*>(&current) + sizeof current);
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &current)) usable.push_back(cpu);
    if (usable.empty()) return;
    count = std::min<int>(wanted, int(usable.size()));
    // Start at a processor chosen by the process id, so that tests running
    // side by side spread over the machine.
    const size_t first = size_t(getpid()) % usable.size();
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    // Wraps round the list of usable processors: with 8 usable, first = 6 and count = 4 it takes
    // entries 6, 7, 0 and 1. As count never exceeds the list, no entry comes twice.
    for (int i = 0; i < count; ++i) CPU_SET(usable[(first + size_t(i)) % usable.size()], &pinned);
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) count = 0;
}

pinned_threads::~pinned_threads()
{
    // Empty when the old mask could not be read; then there is nothing to restore.
    if (saved_.size() != sizeof(cpu_set_t)) return;
    cpu_set_t previous;
    std::memcpy(&previous, saved_.data(), sizeof previous);
    // Process id 0 means the calling thread, so the object must be destroyed on the thread that
    // created it.
    sched_setaffinity(0, sizeof previous, &previous);
}

// ---------------------------------------------------------------------------
// Headers

std::string parsed_stream::display_types() const
{
    // Positions that no picture claims keep the '?'. Pictures coded as I P B B with display
    // indices 0, 3, 1, 2 give "IBBP".
    std::string types(pictures.size(), '?');
    for (const picture_header& p : pictures)
        if (p.display >= 0 && size_t(p.display) < types.size()) types[size_t(p.display)] = "?IPBD"[p.type >= 1 && p.type <= 4 ? p.type : 0];
    return types;
}

std::vector<size_t> parsed_stream::display_to_coding() const
{
    // For display indices 0, 3, 1, 2 in coding order the result is 0, 2, 3, 1. An index that no
    // picture claims stays 0, so the result means something only when the parse reported no
    // failure.
    std::vector<size_t> order(pictures.size(), 0);
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].display >= 0 && size_t(pictures[i].display) < order.size()) order[size_t(pictures[i].display)] = i;
    return order;
}

parsed_stream parse_stream(const std::vector<uint8_t>& b)
{
    parsed_stream s;
    // An extension start code does not say which header it extends, so the parser remembers the
    // last one. User data leaves this unchanged; a GOP header or slice ends it.
    char last = 0;  // 's' after a sequence header, 'p' after a picture header
    for (uint64_t i = 0; i + 3 < b.size(); ++i) {
        // Start codes are byte aligned: the prefix 00 00 01, then the code byte. The fields begin
        // right after these four bytes.
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        const uint8_t code = b[i + 3];
        bit_reader r{b, (i + 4) * 8};
        if (code == 0xB3) {
            sequence_header q;
            q.offset = i;
            q.width = int(r.get(12));
            q.height = int(r.get(12));
            r.get(4);
            q.frame_rate_code = int(r.get(4));
            q.bit_rate_value = r.get(18);
            r.get(1);
            q.vbv_buffer_size_value = r.get(10);
            s.sequences.push_back(q);
            last = 's';
        } else if (code == 0xB5) {
            const uint32_t id = r.get(4);
            if (id == 1 && last == 's' && !s.sequences.empty()) {
                sequence_header& q = s.sequences.back();
                // Only MPEG-2 has a sequence extension, so its presence tells the two formats
                // apart.
                q.mpeg2 = true;
                r.get(8);
                q.progressive_sequence = r.get(1) != 0;
                r.get(2);
                // The extension carries the high bits of values whose low bits were in the
                // sequence header: two above 12 for the size, 12 above 18 for the bit rate, 8
                // above 10 for the buffer size.
                q.width |= int(r.get(2)) << 12;
                q.height |= int(r.get(2)) << 12;
                q.bit_rate_value |= r.get(12) << 18;
                r.get(1);
                q.vbv_buffer_size_value |= r.get(8) << 10;
            } else if (id == 8 && last == 'p' && !s.pictures.empty()) {
                // Replaces the f_codes read from the picture header; MPEG-2 keeps the real ones
                // here, separately for each component.
                picture_header& p = s.pictures.back();
                for (auto& direction : p.f_code)
                    for (int& f : direction) f = int(r.get(4));
                r.get(2);
                p.picture_structure = int(r.get(2));
                r.get(1);
                p.frame_pred_frame_dct = int(r.get(1));
                r.get(1);
                p.q_scale_type = int(r.get(1));
            }
        } else if (code == 0xB8) {
            gop_header g;
            g.offset = i;
            r.get(25);
            g.closed = r.get(1) != 0;
            g.broken_link = r.get(1) != 0;
            // The index the next picture will get, as pictures are appended in coding order.
            g.first_picture = s.pictures.size();
            s.gops.push_back(g);
            last = 'g';
        } else if (code == 0x00) {
            picture_header p;
            p.offset = i;
            p.temporal_reference = int(r.get(10));
            p.type = int(r.get(3));
            p.vbv_delay = r.get(16);
            // The older MPEG-1 fields: one flag and one f_code per direction, shared by both
            // components. P pictures have only the forward one.
            if (p.type == 2 || p.type == 3) {
                r.get(1);
                p.f_code[0][0] = p.f_code[0][1] = int(r.get(3));
            }
            if (p.type == 3) {
                r.get(1);
                p.f_code[1][0] = p.f_code[1][1] = int(r.get(3));
            }
            p.gop = s.gops.empty() ? 0 : s.gops.size() - 1;
            s.pictures.push_back(p);
            last = 'p';
        } else if (code == 0xB7) {
            s.ends_with_end_code = i + 4 == b.size();
        } else if (code >= 0x01 && code <= 0xAF) {
            last = 0;
        }
        // With the loop's own step this passes the whole start code. The zero byte of a picture
        // code could otherwise be taken for the beginning of another prefix.
        i += 3;
    }
    if (s.sequences.empty()) s.failure = "no sequence header";
    if (s.pictures.empty()) s.failure = "no picture";
    std::vector<bool> seen(s.pictures.size(), false);
    for (picture_header& p : s.pictures) {
        // temporal_reference restarts in each GOP, so the pictures before the GOP are added:
        // reference 2 in a GOP whose first picture is 12 has display index 14. Every index must be
        // in range and used once.
        const size_t base = s.gops.empty() ? 0 : s.gops[p.gop].first_picture;
        p.display = int(base) + p.temporal_reference;
        if (p.display < 0 || size_t(p.display) >= seen.size() || seen[size_t(p.display)])
            s.failure = "temporal references do not give a display order";
        else
            seen[size_t(p.display)] = true;
    }
    return s;
}

int f_code_for(int v)
{
    // The range is not symmetric: f_code 1 holds -16..15 half pels. Thus -16 measures 15 and gives
    // 1, while 16 gives 2.
    const int measure = v >= 0 ? v : -v - 1;
    int f = 1;
    while (measure >= (8 << f)) ++f;
    return f;
}

void set_vbv_delay(std::vector<uint8_t>& stream, uint64_t offset, uint32_t vbv_delay)
{
    // 32 bits of start code, 10 of temporal_reference and 3 of type.
    const uint64_t first = (offset + 4) * 8 + 13;
    for (int i = 0; i < 16; ++i) {
        const uint64_t bit = first + uint64_t(i);
        const uint8_t mask = uint8_t(0x80u >> (bit & 7));
        if ((vbv_delay >> (15 - i)) & 1u)
            stream[bit >> 3] |= mask;
        else
            stream[bit >> 3] &= uint8_t(~mask);
    }
}

std::vector<uint8_t> stream_from_gop(const std::vector<uint8_t>& stream, const parsed_stream& parsed, size_t gop)
{
    if (parsed.sequences.empty() || parsed.gops.empty() || gop >= parsed.gops.size()) return {};
    std::vector<uint8_t> out(stream.begin() + long(parsed.sequences[0].offset), stream.begin() + long(parsed.gops[0].offset));
    // Copying starts at the GOP header itself, so a sequence header repeated just before it is
    // left out and the one from the start serves instead.
    out.insert(out.end(), stream.begin() + long(parsed.gops[gop].offset), stream.end());
    return out;
}

// ---------------------------------------------------------------------------
// Debian's decoders

decoded_pictures ffmpeg_decode(const std::vector<uint8_t>& stream, int width, int height)
{
    decoded_pictures result;
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", out = dir.path + "/out.yuv", log = dir.path + "/log.txt";
    if (!write_file(in, stream)) return result;
    // Without passthrough ffmpeg fills gaps in the timestamps it derives for
    // an elementary stream with copies of pictures.
    const int status = run("ffmpeg -hide_banner -nostdin -nostats -loglevel error -xerror -err_detect explode -f mpegvideo -i '" +
                           in + "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y '" + out + "' 2>'" + log + "'");
    result.log = read_text(log);
    std::ifstream file(out, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t size = size_t(width) * height * 3 / 2;
    for (size_t offset = 0; size && offset + size <= bytes.size(); offset += size)
        result.pictures.emplace_back(bytes.begin() + long(offset), bytes.begin() + long(offset + size));
    // Any log text counts as failure even when ffmpeg exits with 0, and so does output that ends
    // within a picture.
    result.ok = status == 0 && result.log.empty() && bytes.size() % size == 0;
    return result;
}

std::vector<qp_map> ffmpeg_qp_maps(const std::vector<uint8_t>& stream, int mb_width, int mb_height)
{
    std::vector<qp_map> maps;
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", log = dir.path + "/qp.txt";
    if (!write_file(in, stream)) return maps;
    // "repeat": every row is printed, identical ones too.
    run("ffmpeg -hide_banner -nostdin -nostats -loglevel repeat+debug -threads 1 -debug qp -f mpegvideo -i '" + in +
        "' -f null - 2>'" + log + "'");
    std::istringstream lines(read_text(log));
    std::string line;
    // Points into maps, so it is set again after every push_back, which may move the elements.
    qp_map* current = nullptr;
    while (std::getline(lines, line)) {
        const size_t marker = line.find("New frame, type: ");
        if (marker != std::string::npos) {
            maps.push_back({line[marker + 17], {}});
            current = &maps.back();
            continue;
        }
        if (!current || int(current->values.size()) >= mb_width * mb_height) continue;
        const size_t end = line.find("] ");
        // Rows carry a bracketed prefix from the logger, which is cut off after the first "] ".
        if (line.empty() || line[0] != '[' || end == std::string::npos) continue;
        const std::string row = line.substr(end + 2);
        // A row has two characters per macroblock, 44 for a width of 22, with only digits and
        // blanks. This keeps other debug messages out of the map.
        if (int(row.size()) != 2 * mb_width || row.find_first_not_of(" 0123456789") != std::string::npos) continue;
        // The fields have no separators, so they are cut by position: " 812" gives 8 and 12.
        for (int k = 0; k < mb_width; ++k) current->values.push_back(std::atoi(row.substr(size_t(2 * k), 2).c_str()));
    }
    // A map with rows missing cannot be matched to macroblocks, so it is dropped whole.
    std::erase_if(maps, [&](const qp_map& m) { return int(m.values.size()) != mb_width * mb_height; });
    return maps;
}

bool mv_dump_available()
{
#ifdef MV_DUMP_TOOL
    return access(MV_DUMP_TOOL, X_OK) == 0;
#else
    return false;
#endif
}

std::vector<exported_picture> exported_vectors(const std::vector<uint8_t>& stream, std::string* log)
{
    std::vector<exported_picture> pictures;
#ifdef MV_DUMP_TOOL
    temp_dir dir;
    const std::string in = dir.path + "/in.m2v", out = dir.path + "/mv.txt", err = dir.path + "/err.txt";
    if (!write_file(in, stream)) return pictures;
    const int status = run(std::string("'") + MV_DUMP_TOOL + "' '" + in + "' >'" + out + "' 2>'" + err + "'");
    if (status != 0) {
        if (log) *log = read_text(err);
        return pictures;
    }
    std::istringstream lines(read_text(out));
    std::string word;
    while (lines >> word) {
        // Each record must begin with this word. Anything else means the reader has lost its
        // place, and no partial result is returned.
        if (word != "picture") return {};
        int number = 0;
        long count = 0;
        exported_picture p;
        lines >> number >> p.type >> count;
        // A negative count marks a picture without vector data and skips the loop; zero means the
        // data was there but empty.
        p.has_vectors = count >= 0;
        for (long i = 0; i < count; ++i) {
            exported_vector v;
            lines >> v.source >> v.dst_x >> v.dst_y >> v.w >> v.h >> v.motion_x >> v.motion_y >> v.motion_scale;
            p.vectors.push_back(v);
        }
        pictures.push_back(std::move(p));
    }
#else
    (void)stream;
    if (log) *log = "mv_dump is not built";
#endif
    return pictures;
}

}  // namespace streams
