// vantorVideoNew and vantorVideoFree: the instance and its host services.
#include <cstdlib>
#include <cstring>
#include <new>

#include "encoder/host_services.h"
#include "encoder/video_encoder.h"
#include "ratecontrol/rate_control.h"

namespace {

void* standard_malloc(uint64_t size)
{
    return std::malloc(size);
}

void standard_free(void* pointer)
{
    std::free(pointer);
}

// Falls back when the host gives no lookup function or the lookup returns null. The pointer is
// cast without any check, so F must be the signature that belongs to the name.
template <typename F>
F resource(get_resource_fn get_resource, const char* name, F fallback)
{
    void* found = get_resource ? get_resource(name) : nullptr;
    return found ? reinterpret_cast<F>(found) : fallback;
}

char yes_no(uint32_t flags, uint32_t bit)
{
    return (flags & bit) ? 'y' : 'n';
}

// Two separate ranges are tested, which relies on the type constants inside each one being
// consecutive.
bool is_d10_type(int32_t type)
{
    return (type >= MPEG_TYPE_D10_25 && type <= MPEG_TYPE_D10_50) ||
           (type >= MPEG_TYPE_D10_25_B && type <= MPEG_TYPE_D10_50_B);
}

// Has to run after apply_settings, since the keys override the configured values. A key that reads
// 0 leaves its setting alone. Only the encoder's working copy changes, not the host's record.
void apply_profile_keys(video_encoder* encoder)
{
    working_settings& s = encoder->settings;
    if (profile_key("DisplayQuality") != 0) s.display_quality = 2;
    if (profile_key("MT_OFF") != 0) {
        s.flags |= SETTINGS_FLAG_SINGLE_THREADED;
        encoder->inf_printf("Disabling multithreading");
    }
    if (profile_key("FORCE_CQT_STRICT") != 0 && s.rc_mode == RC_MODE_CQT) {
        s.rc_mode = RC_MODE_CQT_STRICT;
        encoder->inf_printf("Switching from CQT to CQT_STRICT");
    }
    const char* const cqt_keys[3] = {"CQT_I", "CQT_P", "CQT_B"};
    for (int type = 0; type < 3; ++type) {
        const int32_t q = profile_key(cqt_keys[type]);
        // Only legal quantiser codes replace the configured one.
        if (q != 0) s.constant_qscale[type] = q < 1 ? 1 : (q > 31 ? 31 : q);
    }
}

}  // namespace

// Checks the settings before allocating anything, so the early returns have nothing to clean up.
// It then builds the instance in host memory, resolves the host's services and applies the
// settings. The unnamed pointer argument is ignored, and null is returned on failure.
extern "C" KOLVANE_API video_encoder* vantorVideoNew(get_resource_fn get_resource,
                                                     mpeg_v_settings* settings, void*,
                                                     int32_t cpu_mode, uint32_t start_offset,
                                                     uint32_t extra)
{
    const int32_t checked = vantorVideoChkSettings(get_resource, settings, CHECK_OPTION_SKIP_PRESET_RULES, nullptr);
    // A result of exactly 2, or of 0x20000 and up, refuses the settings; other results let
    // creation go on.
    if (!settings || checked >= 0x20000 || checked == 2) return nullptr;

    if (profile_key("DisplaySettings") != 0) {
        // The dialog may hand back anything: its record passes the same
        // general rules before any of it reaches the coding side.
        settings_dialog(settings);
        const int32_t rechecked = vantorVideoChkSettings(get_resource, settings, CHECK_OPTION_SKIP_PRESET_RULES, nullptr);
        if (rechecked >= 0x20000 || rechecked == 2) return nullptr;
    }

    // The memory functions go as a pair: a block from one allocator never
    // reaches the other's free, so a host that gives only one of them gets
    // the standard pair.
    host_malloc_fn malloc_fn = resource<host_malloc_fn>(get_resource, "malloc", nullptr);
    host_free_fn free_fn = resource<host_free_fn>(get_resource, "free", nullptr);
    if (!malloc_fn || !free_fn) {
        malloc_fn = standard_malloc;
        free_fn = standard_free;
    }
    void* memory = malloc_fn(sizeof(video_encoder));
    if (!memory) return nullptr;
    std::memset(memory, 0, sizeof(video_encoder));
    // The object is constructed in memory from malloc_fn, so vantorVideoFree must run the
    // destructor by hand and return the block through free_fn; delete would use the wrong
    // allocator.
    auto* encoder = new (memory) video_encoder{};

    // The print functions come first because the steps below call them without a null test; the
    // defaults make sure there is one.
    encoder->err_printf = resource<host_printf_fn>(get_resource, "err_printf", default_err_printf);
    encoder->wrn_printf = resource<host_printf_fn>(get_resource, "wrn_printf", default_wrn_printf);
    encoder->inf_printf = resource<host_printf_fn>(get_resource, "inf_printf", default_inf_printf);
    encoder->prg_printf = resource<host_printf_fn>(get_resource, "prg_printf", default_prg_printf);
    encoder->dbg_printf = resource<host_dbg_printf_fn>(get_resource, "dbg_printf", default_dbg_printf);
    encoder->malloc_fn = malloc_fn;
    encoder->free_fn = free_fn;

    const uint32_t f = cpu_flags_for_mode(cpu_mode);
    encoder->cpu_flags = f;
    encoder->inf_printf("\nX86-64 Native Mode");
    encoder->inf_printf("MMX:%c SSE:%c SSE2:%c SSE3:%c HT:%c 3DNowExt:%c 3DNow:%c CMOV:%c",
                        yes_no(f, CPU_MMX), yes_no(f, CPU_SSE), yes_no(f, CPU_SSE2),
                        yes_no(f, CPU_SSE3), (f & CPU_HT) ? '1' : '0', yes_no(f, CPU_3DNOW_EXT),
                        yes_no(f, CPU_3DNOW), yes_no(f, CPU_CMOV));

    const int32_t type = settings->mpeg_type;
    // Types below 2 and the two MPEG-1 DVD types clear the flag, every other type sets it.
    encoder->mpeg2_flag = !(type < 2 || type == MPEG_TYPE_DVD_MPEG1 || type == MPEG_TYPE_DVD_VR_MPEG1);
    // A D10 type alone is not enough: with a P distance of 3, for instance, the flag stays clear.
    encoder->intra_only_flag =
        is_d10_type(type) && settings->i_frame_distance == 1 && settings->p_frame_distance == 1;
    encoder->extra_argument = extra;

    apply_settings(&encoder->settings, &encoder->geometry, settings);
    // Set after apply_settings so that the argument stands whatever that call writes. encoder_init
    // later copies it into the numbering state.
    encoder->settings.start_offset = start_offset;
    apply_profile_keys(encoder);
    // The created state is the one vantorVideoInit accepts, so it is set once everything else is
    // in place.
    encoder->lifecycle = encoder_lifecycle::created;
    return encoder;
}

extern "C" KOLVANE_API void vantorVideoFree(video_encoder* encoder)
{
    if (!encoder) return;
    // Free without Done ends the run as an abort would: the worker stops and
    // is joined, and everything the run holds is released.
    if (encoder->lifecycle != encoder_lifecycle::done) vantorVideoDone(encoder, 1);
    // Copied out because the encoder that holds the pointer is destroyed before its own memory is
    // released.
    const host_free_fn free_fn = encoder->free_fn;
    // The rate-control record outlives vantorVideoDone and is released here, while encoder->rc can
    // still be read.
    rc_state_free(encoder->rc, free_fn);
    encoder->~video_encoder();
    free_fn(encoder);
}
