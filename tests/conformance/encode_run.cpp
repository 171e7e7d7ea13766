/*
 * Runs the encoder once over generated pictures and gathers everything a conformance test
 * compares: sources, reconstructions, stream, auxiliary records, messages and the status of each
 * stage. An encode goes through new, init, one put per picture, done and free, and a failure in
 * init or put skips the remaining pictures but still reaches done and free. Separate helpers count
 * the processors the caller may use and pin it to some of them for the length of a scope.
 */
#include "conformance/encode_run.h"

#include <sched.h>

#include <cstring>
#include <memory>

namespace conformance {

namespace {

// The host picture that receives one reconstruction: "I420" for 4:2:0,
// "YUY2" for 4:2:2.
struct recon_target {
    // The plane pointers lead into memory, so that vector must not be resized, and a copied target
    // would still point at the original's bytes.
    host_picture picture{};
    std::vector<uint8_t> memory;
    explicit recon_target(const picture_geometry& g)
    {
        picture.width = g.width;
        picture.height = g.height;
        if (g.chroma_format == 2) {
            // Packed 4:2:2 takes two bytes per pixel in a single plane: 96 x 64 needs 12288 bytes
            // with a stride of 192.
            memory.assign(g.luma_bytes() * 2, 0);
            picture.fourcc = FOURCC_YUY2;
            picture.plane[0] = memory.data();
            picture.stride[0] = g.width * 2;
        } else {
            memory.assign(g.picture_bytes(), 0);
            picture.fourcc = FOURCC_I420;
            picture.plane[0] = memory.data();
            picture.plane[1] = memory.data() + g.luma_bytes();
            picture.plane[2] = picture.plane[1] + g.chroma_bytes();
            picture.stride[0] = g.width;
            picture.stride[1] = picture.stride[2] = g.width / 2;
        }
    }
    std::vector<uint8_t> planar(const picture_geometry& g) const
    {
        // Both formats come back as separate planes, so callers can compare them with the sources
        // in one layout.
        if (g.chroma_format == 2) return unpack_yuy2(g, memory.data(), picture.stride[0]);
        return memory;
    }
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

encode_result encode(const encode_request& request)
{
    encode_result result;
    mpeg_v_settings settings = request.settings;
    picture_geometry g = request.source;
    // Size and chroma format come from the settings, overriding those in the request's source
    // geometry, so the pictures match what the encoder was told to expect.
    g.width = settings.horizontal_size;
    g.height = settings.vertical_size;
    g.chroma_format = settings.chroma_format;
    test_host::messages().clear();
    test_host::memory_output out;
    video_encoder* encoder = vantorVideoNew(test_host::get_resource, &settings, nullptr, request.cpu_mode, 0, 0);
    result.created = encoder != nullptr;
    if (!encoder) {
        result.errors = joined(test_host::messages().errors);
        return result;
    }
    std::vector<host_frame_list> list = request.frame_list;
    void* init_pointers[4] = {};
    uint32_t init_options = 0;
    if (!list.empty()) {
        // The list needs an end marker with frame 0xFFFFFFFF, added here if the request lacks it.
        // The encoder gets a pointer to this local copy, which lives until the function returns.
        if (list.back().frame != 0xFFFFFFFFu) list.push_back({0xFFFFFFFFu, 0});
        init_options |= INIT_OPTION_FRAME_LIST;
        init_pointers[0] = list.data();
    }
    result.init_status = vantorVideoInit(encoder, &out.stream, init_options, init_options ? init_pointers : nullptr);
    std::vector<std::unique_ptr<recon_target>> targets;
    for (int n = 0; n < request.pictures && result.init_status == 0 && result.put_status == 0; ++n) {
        result.sources.push_back(test_picture(g, n));
        // The encoder is handed the address of the picture inside the target. Allocating each
        // target separately keeps that address valid when the vector grows.
        targets.push_back(std::make_unique<recon_target>(g));
        void* pointers[] = {&targets.back()->picture};
        // Pictures beyond the end of put_flags get the reconstruction flag alone.
        const uint32_t flags = PUT_FRAME_RECON_COPY | (size_t(n) < request.put_flags.size() ? request.put_flags[size_t(n)] : 0u);
        if (g.chroma_format == 2) {
            const std::vector<uint8_t> packed = pack_yuy2(g, result.sources.back());
            result.put_status = vantorVideoPutFrame(encoder, packed.data(), g.width * 2, uint32_t(g.width), uint32_t(g.height),
                                                    FOURCC_YUY2, flags, pointers);
        } else {
            result.put_status = vantorVideoPutFrame(encoder, result.sources.back().data(), g.width, uint32_t(g.width),
                                                    uint32_t(g.height), FOURCC_I420, flags, pointers);
        }
    }
    result.done_status = vantorVideoDone(encoder, 0);
    vantorVideoFree(encoder);
    // Targets are read only after done, so reconstructions delivered late are included. A picture
    // whose put failed has an entry too, as its source and target were added before the call.
    for (const auto& target : targets) {
        result.recon.push_back(target->planar(g));
        result.recon_flags.push_back(target->picture.flags);
    }
    result.stream = std::move(out.bytes);
    result.aux = std::move(out.aux);
    result.errors = joined(test_host::messages().errors);
    result.warnings = joined(test_host::messages().warnings);
    return result;
}

int usable_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors in the caller's affinity mask, which can be fewer than the machine
    // has; 1 is the fallback if the mask cannot be read.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return CPU_COUNT(&set);
}

scoped_affinity::scoped_affinity(int count, int first)
{
    cpu_set_t current;
    CPU_ZERO(&current);
    if (sched_getaffinity(0, sizeof(current), &current) != 0) return;
    saved_.assign(reinterpret_cast<uint8_t*>(&current), reinterpret_cast<uint8_t*>(&current) + sizeof(current));
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &current)) allowed.push_back(cpu);
    if (int(allowed.size()) < count) return;
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    // Picks from the allowed processors and wraps around: with 0, 2, 4, 6 allowed, first 3 and
    // count 2 give 6 and 0. The size check above keeps the picks distinct.
    for (int k = 0; k < count; ++k) CPU_SET(allowed[size_t(first + k) % allowed.size()], &wanted);
    pinned = sched_setaffinity(0, sizeof(wanted), &wanted) == 0;
}

scoped_affinity::~scoped_affinity()
{
    // Nothing was saved if the mask could not be read. Process id 0 means the calling thread, so
    // the object must be destroyed on the thread that created it.
    if (saved_.size() == sizeof(cpu_set_t)) {
        cpu_set_t set;
        std::memcpy(&set, saved_.data(), sizeof(set));
        sched_setaffinity(0, sizeof(set), &set);
    }
}

}  // namespace conformance
