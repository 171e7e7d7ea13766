// The source queue: slots that carry pictures from the host's thread to the
// coding side, a 128-entry ring in display order, and the encode worker.
// Hand-over uses only the work and free-slot semaphores; the indices and the
// sticky error code are atomic words.
#pragma once

#include <atomic>
#include <cstdint>

#include "encoder/frame_buffer.h"
#include "encoder/picture_requests.h"
#include "kolvane.h"
#include "platform/os.h"

struct video_encoder;

constexpr uint32_t SOURCE_QUEUE_MAX_SLOTS = 24;
constexpr uint32_t SOURCE_RING_SIZE = 128;

// src_buffer_state bits
enum : uint32_t {
    SLOT_PRE_ENCODED = 0x4,
    SLOT_BUILT_BY_FIELD_INSERTION = 0x8,
    SLOT_FIELD_INSERTION = 0x10,
    SLOT_CONVERTED = 0x20,
    SLOT_KEEP = 0x40,
    SLOT_CODED = 0x80,
    SLOT_PASSED_THROUGH = 0x100,
    SLOT_TAKEN = 0x1000,
};

struct src_buffer {
    std::atomic<uint32_t> state;
    uint32_t ring_index;
    uint32_t flags;  // put_frame_flags
    uint32_t frame;
    frame_buffer picture;
    host_picture* source_picture;
    host_picture* reconstructed_picture;
    uint64_t stats_context;
    uint32_t stats_value;
    void (*stats_callback)(void* record);
    // Written by the analysis on the host's thread until the slot is handed
    // over; rate control reads them ahead from slots not yet handed over.
    std::atomic<uint32_t> scene_cut_decision;
    std::atomic<uint32_t> scene_cut_value;
    std::atomic<uint32_t> scene_cut_extra;
    uint32_t start_code_offset;
    uint32_t entry_length;
    uint32_t coded_size;
    uint32_t host_value;
    uint32_t pre_encoded_flags;
    // A decoded picture filled every row of the store, those below a host
    // picture too; kept across uses until the next converted picture.
    uint32_t holds_decoded_rows;
    user_data_object* user_data;
    uint64_t tag_values[2];
    uint32_t repeat_marker;
    picture_requests requests;  // what the put asked for this picture
};

struct source_queue {
    int32_t slot_count;
    src_buffer slots[SOURCE_QUEUE_MAX_SLOTS];
    std::atomic<src_buffer*> ring[SOURCE_RING_SIZE];
    uint32_t window;
    uint32_t delay;
    std::atomic<uint32_t> analysed_index;
    uint32_t scene_cut_mode;
    // Set before source_queue_create: later leaves the slots' pictures to
    // be filled by the encoder's set-up, on its crew.
    store_fill slot_fill;
    void* diff_context;
    void* hist_context;
    std::atomic<uint32_t> frames_put;
    std::atomic<uint32_t> write_index;
    std::atomic<uint32_t> handed_index;
    std::atomic<uint32_t> encoded_index;
    std::atomic<uint32_t>* error_code;
    std::atomic<uint32_t> stop;
    uint32_t multithreaded;
    os_semaphore* work;
    os_semaphore* free_slots;
    os_thread* worker;
    video_encoder* encoder;
};

inline uint32_t ring_next(uint32_t index) { return (index + 1) % SOURCE_RING_SIZE; }
inline uint32_t ring_distance(uint32_t later, uint32_t earlier)
{
    return (later - earlier) % SOURCE_RING_SIZE;
}

uint32_t source_queue_create(source_queue* queue, video_encoder* encoder, uint32_t multithreaded,
                             uint32_t delay, uint32_t window, uint32_t frames, uint32_t width,
                             uint32_t height, int32_t chroma_format, std::atomic<uint32_t>* error_code,
                             host_malloc_fn malloc_fn, host_free_fn free_fn);
void source_queue_free(source_queue* queue, host_free_fn free_fn);
src_buffer* queue_slot_at(source_queue* queue, int32_t position);

uint8_t* src_buffer_alloc(src_buffer* slot, host_malloc_fn malloc_fn, int32_t width, int32_t height,
                          int32_t chroma_format, store_fill fill = store_fill::at_alloc);
void src_buffer_free(src_buffer* slot, host_free_fn free_fn);
void src_buffer_reset(src_buffer* slot);

src_buffer* get_free_src_buffer(source_queue* queue);
// Gives a taken slot back without committing it.
void give_back_src_buffer(source_queue* queue, src_buffer* slot);
int32_t source_queue_commit(source_queue* queue, src_buffer* slot, uint32_t flags, uint32_t state_bits);
int32_t source_queue_insert_first(source_queue* queue, src_buffer* slot, uint32_t flags,
                                  uint32_t state_bits);
int32_t source_queue_hand_over(source_queue* queue);
void mark_src_buffer_as_empty(source_queue* queue, int32_t position);
uint32_t source_queue_flush(source_queue* queue);
void source_queue_stop(source_queue* queue);

// Coding side: codes what the newest taken position allows (coding-order loop).
int32_t encode_next(source_queue* queue, uint32_t final);

void release_picture_object(user_data_object* object, host_free_fn free_fn);
void mark_picture_object_used(host_picture* picture);
