// Small pieces the put calls and the coding side share: the option-pointer
// cursor, the chroma target of the input conversion, and the meaning of a
// put's request code.
#pragma once

#include <algorithm>
#include <cstdint>

// Takes the option pointers one by one; a missing array gives null.
struct option_cursor {
    void** next;
    template <typename T = void>
    T* take()
    {
        return next ? static_cast<T*>(*next++) : nullptr;
    }
};

// input_chroma_target for the encoder's chroma_format: 3 for 4:2:0, 2 for 4:2:2, 1 refused.
inline uint32_t chroma_target_for(int32_t chroma_format)
{
    return chroma_format == 1 ? 3 : chroma_format == 2 ? 2 : 1;
}

struct request_effect {
    int32_t local_skipped;
    uint32_t abort_on_vbv_error;
};

// A request code (put flags & 0xF) applied to the skip level before it:
// 15 skipping off, 14 skipping forbidden, 13 the same as 15 and abort on a
// VBV error, 5 to 12 no skip, 0 to 4 a skip level. At put time levels 0 to 4
// only raise the level (accumulate); when the coding side codes a reference
// picture they set it.
inline request_effect apply_request_code(int32_t previous, uint32_t code, bool accumulate)
{
    if (code == 15 || code == 13) return {-2, code == 13 ? 1u : 0u};
    if (code == 14) return {-1, 0};
    if (code >= 5) return {0, 0};
    return {accumulate ? std::max<int32_t>(previous, int32_t(code)) : int32_t(code), 0};
}
