#include <atomic>
#include <cstddef>
#include <cstring>

#include "convert_out/output_conversion.h"

void host_picture_hand_back(host_picture* picture, bool written)
{
    if (!picture) return;
    const uint32_t bits = written ? uint32_t(HOST_PICTURE_WRITTEN) : uint32_t(HOST_PICTURE_HANDED_BACK);
    // The record is packed, so reach the word through its offset.
    auto* flags = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(picture) +
                                              offsetof(host_picture, flags));
    if (reinterpret_cast<uintptr_t>(flags) % std::atomic_ref<uint32_t>::required_alignment == 0) {
        std::atomic_ref<uint32_t>(*flags).fetch_or(bits, std::memory_order_release);
        return;
    }
    // A record the host placed off a 4-byte boundary: order the picture's
    // stores before the flags and write the word bytewise.
#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer does not model fences
    std::atomic_thread_fence(std::memory_order_release);
#endif
    uint32_t value;
    std::memcpy(&value, flags, sizeof value);
    value |= bits;
    std::memcpy(flags, &value, sizeof value);
}
