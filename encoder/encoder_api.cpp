// vantorVideoInit, the put calls, vantorVideoDone and vantorVideoGetMaxBitrate:
// argument and calling-order checks, the init options and their pointers.
#include <cstring>

#include "bitstream/multipass_file.h"
#include "encoder/pipeline.h"
#include "encoder/put_helpers.h"
#include "encoder/video_encoder.h"

namespace {

// Old search thresholds 0..20 mapped to the threshold that stays when the
// first threshold becomes the denoise strength.
constexpr int32_t prefilter_threshold_map[21] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3,
                                                 4, 4, 4, 4, 4, 5, 5, 5, 5, 5};

// The old first threshold becomes the denoise strength unchanged, and a smaller one from the table
// takes its place. A threshold of 12, for example, gives denoise strength 12 and leaves 4 as the
// search threshold.
void apply_prefilter_option(working_settings& s)
{
    const int32_t old = s.search_thresholds[0];
    s.denoise_strength = old;
    // The range test guards the table index. A negative value or one above 20 gets the largest
    // mapped threshold, 5, while the denoise strength still takes the raw value.
    s.search_thresholds[0] = (old >= 0 && old <= 20) ? prefilter_threshold_map[old] : 5;
}

// Runs after the option pointers are read, because the stream made here has to replace a multipass
// object the host passed. Field values 0x900 and 0xF00 only set the pass mode; 0x800 also makes a
// stream that the encoder owns and vantorVideoDone releases.
void set_up_multipass(video_encoder* encoder, uint32_t options)
{
    encoder->multipass_field = options & INIT_OPTION_MULTIPASS_FIELD;
    if (encoder->multipass_field == 0x900) {
        encoder->pass_mode = 1;
    } else if (encoder->multipass_field == 0xF00) {
        encoder->pass_mode = 2;
    } else if (encoder->multipass_field == 0x800) {
        buffstream* own = mpfile_create("vbrdata", encoder->malloc_fn, encoder->free_fn);
        encoder->own_multipass_stream = own;
        // own_multipass_stream records ownership, multipass_object is the stream in use. A null
        // result leaves the host's pointer in place.
        if (own) encoder->multipass_object = own;
        if (encoder->settings.rc_mode == RC_MODE_VBR) {
            encoder->pass_mode = 1;
        } else if (own) {
            own->auxinfo(own, 0, MULTIPASS_DELETE_ALL_AT_END, nullptr, 0);
        }
    }
}

// A null encoder and a wrong state give the same answer, so entry points can pass the host's
// pointer straight in.
bool usable(const video_encoder* encoder, encoder_lifecycle wanted)
{
    return encoder && encoder->lifecycle == wanted;
}

// The status of a put: after a failed set-up its failure, before Init and
// after Done a refusal.
int32_t put_refused(const video_encoder* encoder)
{
    if (encoder && encoder->lifecycle == encoder_lifecycle::set_up_failed) return int32_t(encoder->error_code.load());
    return ENCODER_STATUS_FAILED;
}

}  // namespace

// Replaces the buffer's contents and grows it only when needed. With a capacity of 100, a copy of
// 60 bytes reuses the block, while 150 frees it and allocates exactly 150. The old bytes are not
// carried over.
int32_t copy_user_data(video_encoder* encoder, user_data_buffer* buffer, const uint8_t* data,
                       int32_t size)
{
    // Zero bytes with a null pointer is a valid request and empties the buffer without freeing its
    // block.
    if (size < 0 || (size > 0 && !data)) return ENCODER_STATUS_FAILED;
    if (size > buffer->capacity) {
        if (buffer->data) encoder->free_fn(buffer->data);
        buffer->data = static_cast<uint8_t*>(encoder->malloc_fn(uint64_t(size)));
        // Size and capacity are cleared before the allocation is tested, so a failure leaves an
        // empty buffer instead of old lengths beside a null pointer.
        buffer->size = 0;
        buffer->capacity = 0;
        if (!buffer->data) return ENCODER_STATUS_FAILED;
        buffer->capacity = size;
    }
    // memcpy must not be given a null pointer even for zero bytes, hence the test.
    if (size > 0) std::memcpy(buffer->data, data, size_t(size));
    buffer->size = uint32_t(size);
    return ENCODER_STATUS_OK;
}

// Accepted once, in the created state; a call refused by the first check changes nothing. Success
// leads to the initialised state that the put calls require, and a failed start to set_up_failed,
// after which puts return the stored error until Done.
extern "C" KOLVANE_API int32_t vantorVideoInit(video_encoder* encoder, buffstream* output,
                                               uint32_t options, void** option_ptrs)
{
    if (!usable(encoder, encoder_lifecycle::created) || !output) return ENCODER_STATUS_FAILED;
    working_settings& s = encoder->settings;

    // Settings have to be final before pipeline_start, because encoder_init copies fieldpic and
    // others into the sequence state. Values other than 1 pass through.
    if (s.fieldpic == 1) s.fieldpic = 0;
    encoder->spread_gop_length = -1;
    encoder->pass_through_only = (options & INIT_OPTION_PASS_THROUGH_ONLY) ? 1 : 0;
    // The option bit and the settings flag share one call. Applying the mapping twice would take
    // the already mapped threshold as the denoise strength.
    if ((options & INIT_OPTION_PREFILTER) || (s.flags & SETTINGS_FLAG_DENOISE)) apply_prefilter_option(s);

    // The host's array has no tags: each option that carries a pointer takes the next entry, so
    // the order of the takes below is part of the interface. With only the frame list and segment
    // start options set, entry 0 is the list and entry 1 the segment.
    option_cursor cursor{option_ptrs};
    // Nothing uses this entry, but it must be consumed or the later options would read the wrong
    // ones.
    if (options & INIT_OPTION_SKIP_POINTER) cursor.take();
    if (options & INIT_OPTION_MULTIPASS_OBJECT) encoder->multipass_object = static_cast<buffstream*>(cursor.take());
    if (options & INIT_OPTION_FRAME_LIST) s.frame_list = static_cast<const host_frame_list*>(cursor.take());
    if (options & INIT_OPTION_SEGMENT_START) encoder->segment = static_cast<const segment_start*>(cursor.take());

    if (options & INIT_OPTION_MULTIPASS) set_up_multipass(encoder, options);

    if (options & (INIT_OPTION_SEQ_USER_DATA_FIRST | INIT_OPTION_SEQ_USER_DATA_ALL)) {
        const auto* object = static_cast<const user_data_object*>(cursor.take());
        // A null object or a failed copy does not fail Init; the mode is then left as it was. If
        // both user data bits are set, the FIRST mode wins.
        if (object && copy_user_data(encoder, &encoder->sequence_user_data, object->data,
                                     int32_t(object->size)) == ENCODER_STATUS_OK) {
            encoder->sequence_user_data.mode = (options & INIT_OPTION_SEQ_USER_DATA_FIRST)
                                                   ? INIT_OPTION_SEQ_USER_DATA_FIRST
                                                   : INIT_OPTION_SEQ_USER_DATA_ALL;
        }
    }

    const int32_t status = pipeline_start(encoder, output);
    if (status != ENCODER_STATUS_OK) {
        // Whatever part of the set-up failed, the failure stays for every later call.
        uint32_t none = 0;
        // The exchange writes only over 0, so an error recorded earlier in the set-up is kept.
        // Later puts then report that one, while this call returns its own status.
        encoder->error_code.compare_exchange_strong(none, uint32_t(status));
        encoder->lifecycle = encoder_lifecycle::set_up_failed;
        return status;
    }
    encoder->lifecycle = encoder_lifecycle::initialised;
    return ENCODER_STATUS_OK;
}

extern "C" KOLVANE_API int32_t vantorVideoPutFrame(video_encoder* encoder, const uint8_t* buffer,
                                                   int32_t stride, uint32_t width,
                                                   uint32_t height, uint32_t fourcc,
                                                   uint32_t flags, void** option_ptrs)
{
    if (!usable(encoder, encoder_lifecycle::initialised)) return put_refused(encoder);
    return put_frame(encoder, buffer, stride, width, height, fourcc, flags, option_ptrs);
}

extern "C" KOLVANE_API int32_t vantorVideoPut(video_encoder* encoder, const uint8_t* buffer)
{
    if (!usable(encoder, encoder_lifecycle::initialised)) return put_refused(encoder);
    const working_settings& s = encoder->settings;
    // Rows are four bytes per pixel and spaced by the coded width, not the visible one. With a
    // coded width of 720 and a horizontal size of 704 the stride is 2880 bytes, so the host must
    // pad its rows.
    return put_frame(encoder, buffer, 4 * encoder->geometry.coded_width, uint32_t(s.horizontal_size),
                     uint32_t(s.vertical_size), FOURCC_BGR4, 0, nullptr);
}

// Once desc is non-null its release callback runs on every path, refusals and a null encoder
// included, so the host hands the frame over whatever the status.
extern "C" KOLVANE_API int32_t vantorVideoPutFrameV(video_encoder* encoder, frame_desc* desc,
                                                    void** option_ptrs)
{
    if (!desc) return ENCODER_STATUS_FAILED;
    int32_t status = put_refused(encoder);
    if (usable(encoder, encoder_lifecycle::initialised))
        status = put_frame(encoder, desc->buffer, int32_t(desc->stride), desc->width, desc->height,
                           desc->fourcc, desc->put_frame_flags, option_ptrs);
    // Must follow put_frame, which reads the descriptor; desc may no longer be valid afterwards.
    if (desc->release) desc->release(desc);
    return status;
}

// Can be repeated: a null or already finished encoder returns 0. The pipeline is finished first,
// and only then are the multipass stream and user data released.
extern "C" KOLVANE_API int32_t vantorVideoDone(video_encoder* encoder, uint32_t abort)
{
    if (!encoder || encoder->lifecycle == encoder_lifecycle::done) return 0;
    // True after a failed set-up as well, so pipeline_finish also runs for a pipeline that was
    // only partly built.
    const bool started = encoder->lifecycle != encoder_lifecycle::created;
    // Read before the abort flag is raised, so that errors caused by the abort itself can be told
    // from earlier ones in the return value.
    const uint32_t failed_before = encoder->error_code.load();
    encoder->abort_flag.store(abort);
    if (started) pipeline_finish(encoder);
    if (encoder->multipass_field == 0x800 && encoder->own_multipass_stream) {
        buffstream* own = encoder->own_multipass_stream;
        own->done(own, 0);
        own->free_stream(own);
        // multipass_object may point to the stream just freed and must not be left dangling. An
        // object supplied by the host is not closed here.
        if (encoder->multipass_object == own) encoder->multipass_object = nullptr;
        encoder->own_multipass_stream = nullptr;
    }
    if (encoder->sequence_user_data.data) {
        encoder->free_fn(encoder->sequence_user_data.data);
        encoder->sequence_user_data = {};
    }
    encoder->lifecycle = encoder_lifecycle::done;
    // A run whose coding failed says so here too; what the abort the host
    // asked for stops is no failure.
    if (!started) return ENCODER_STATUS_OK;
    return int32_t(abort != 0 ? failed_before : encoder->error_code.load());
}

extern "C" KOLVANE_API uint32_t vantorVideoGetMaxBitrate(video_encoder* encoder)
{
    return encoder ? pipeline_max_bitrate(encoder) : 0;
}
