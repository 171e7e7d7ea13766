/*
 * Runs one encoding pass from encoder creation to release and plays the host that keeps pass
 * statistics in memory. encode_pass passes a memory_multipass object's stream to the encoder at
 * init, and calls through that stream land in auxinfo, which finds its object again through priv.
 * Each of the eight byte streams moves between closed, writing and reading, and its bytes outlive
 * closing, so a later pass can read what an earlier one left.
 */
#include "streams/two_pass_support.h"

#include <cstring>
#include <mutex>

#include "streams/stream_support.h"
#include "support/test_host.h"

namespace two_pass {

// Returns 0 on success and all ones on refusal; a refused command leaves the stream's mode,
// position and bytes as they were.
uint32_t memory_multipass::auxinfo(buffstream* s, uint32_t k, uint32_t code, void* info, uint32_t size)
{
    auto* m = static_cast<memory_multipass*>(s->priv);
    constexpr uint32_t failure = 0xFFFFFFFFu;
    if (k >= 8) return failure;
    switch (code) {
    case MULTIPASS_OPEN_WRITE:
        if (m->mode[k]) return failure;
        m->data[k].clear();
        m->mode[k] = 1;
        return 0;
    case MULTIPASS_OPEN_READ:
        // An empty stream is refused at open, so a reader learns there that nothing was written.
        if (m->mode[k] || m->data[k].empty()) return failure;
        m->position[k] = 0;
        m->mode[k] = 2;
        return 0;
    case MULTIPASS_CLOSE:
        m->mode[k] = 0;
        return 0;
    case MULTIPASS_APPEND: {
        if (m->mode[k] != 1) return failure;
        const auto* bytes = static_cast<const uint8_t*>(info);
        m->data[k].insert(m->data[k].end(), bytes, bytes + size);
        return 0;
    }
    case MULTIPASS_READ:
        // A read is all or nothing: with 10 bytes stored and the position at 8, asking for 4 fails
        // and the position stays at 8.
        if (m->mode[k] != 2 || m->position[k] + size > m->data[k].size()) return failure;
        std::memcpy(info, m->data[k].data() + m->position[k], size);
        m->position[k] += size;
        return 0;
    case MULTIPASS_SIZE:
        if (!m->mode[k] || !info) return failure;
        *static_cast<uint32_t*>(info) = uint32_t(m->data[k].size());
        return 0;
    default:
        return failure;
    }
}

pass_run encode_pass(mpeg_v_settings settings, const picture_list& pictures, uint32_t options,
                     memory_multipass* object, bool capture)
{
    pass_run run;
    // The message store is shared by the whole process, so only a capturing run may clear and read
    // it.
    if (capture) test_host::messages().clear();
    const int w = settings.horizontal_size, h = settings.vertical_size;
    video_encoder* encoder = vantorVideoNew(test_host::get_resource, &settings, nullptr, -1, 0, 0);
    if (!encoder) return run;
    test_host::memory_output out;
    void* pointers[1] = {object ? &object->stream : nullptr};
    if (object) options |= INIT_OPTION_MULTIPASS_OBJECT;
    run.init_status = vantorVideoInit(encoder, &out.stream, options, object ? pointers : nullptr);
    int status = run.init_status;
    for (size_t i = 0; i < pictures.size() && status == 0; ++i)
        status = vantorVideoPutFrame(encoder, pictures[i].data(), w, uint32_t(w), uint32_t(h), FOURCC_I420, 0, nullptr);
    // Done and Free also follow a failed init or put; the nonzero flag tells Done that the pass
    // broke off.
    vantorVideoDone(encoder, status != 0 ? 1u : 0u);
    vantorVideoFree(encoder);
    if (capture) {
        test_host::captured_messages& m = test_host::messages();
        std::lock_guard<std::mutex> guard(m.lock);
        run.errors = m.errors;
    }
    run.ok = status == 0;
    run.stream = std::move(out.bytes);
    return run;
}

mpeg_v_settings small_vbr()
{
    mpeg_v_settings s = streams::generic_settings(true);
    s.bit_rate_mode = BIT_RATE_MODE_VBR;
    s.avg_bit_rate = 1200000;
    s.max_bit_rate = 2400000;
    s.min_bit_rate = 0;
    s.fixed_vbv_delay = 1;
    return s;
}

picture_list small_pictures(int n)
{
    streams::moving_scene scene;
    // With 16 pictures the cut is set at 8.
    scene.scene_cut = n / 2;
    picture_list list;
    for (int i = 0; i < n; ++i) list.push_back(streams::moving_picture(scene, i));
    return list;
}

}  // namespace two_pass
