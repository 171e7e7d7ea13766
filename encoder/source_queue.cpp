/*
 * Moves pictures from the host's thread to coding through a ring of slot pointers.
 * get_free_src_buffer claims a slot, source_queue_commit publishes it, source_queue_hand_over
 * advances it towards encode_next, and mark_src_buffer_as_empty frees it again. Four indices
 * follow one another round the ring, encoded behind handed behind analysed behind write, each
 * naming the position after the last that passed its stage. encode_next runs on the worker or,
 * without one, inside the host's call; a non-zero status stays in the error code and stops further
 * coding. A running worker must be ended by source_queue_stop before source_queue_free.
 */
#include "encoder/source_queue.h"

#include <cstring>

#include "convert_out/output_conversion.h"
#include "encoder/scene_cut.h"
#include "encoder/video_encoder.h"

namespace {

uint32_t sticky_error(const source_queue* queue)
{
    return queue->error_code->load(std::memory_order_acquire);
}

// Overwrites whatever is there, zero included, so callers first check that sticky_error is 0;
// otherwise a later success would erase an earlier failure.
void store_error(source_queue* queue, int32_t status)
{
    queue->error_code->store(static_cast<uint32_t>(status), std::memory_order_release);
}

uint32_t encode_worker(source_queue* queue)
{
    sem_wait(&queue->work, -1);
    while (queue->stop.load(std::memory_order_acquire) == 0) {
        if (queue->handed_index.load(std::memory_order_acquire) != queue->encoded_index.load()) {
            // The position is taken before it is coded, because encode_next works from the newest
            // taken position. It is taken even after an error, so the worker keeps pace with the
            // host without coding.
            queue->encoded_index.store(ring_next(queue->encoded_index.load()));
            if (sticky_error(queue) == 0) {
                const int32_t status = encode_next(queue, 0);
                store_error(queue, status);
                // A failed picture may never free its slot, and the host may be blocked in
                // get_free_src_buffer. This extra count wakes it, and the error stored just before
                // makes it return null instead of searching for a slot.
                if (status != 0) sem_release(&queue->free_slots, nullptr);
            }
        }
        sem_wait(&queue->work, -1);
    }
    // source_queue_flush moves handed_index over several positions without a work count for each,
    // so after the stop the rest is drained by comparing indices rather than by waiting.
    while (queue->handed_index.load(std::memory_order_acquire) != queue->encoded_index.load() &&
           sticky_error(queue) == 0) {
        queue->encoded_index.store(ring_next(queue->encoded_index.load()));
        store_error(queue, encode_next(queue, 0));
    }
    // The final call comes once, after every handed position, and is skipped after a failure.
    if (sticky_error(queue) == 0) store_error(queue, encode_next(queue, 1));
    return 0;
}

uint32_t encode_worker_entry(void* context)
{
    return encode_worker(static_cast<source_queue*>(context));
}

void clear_picture_extras(src_buffer* slot)
{
    slot->scene_cut_decision = 0;
    slot->scene_cut_value = 0;
    slot->scene_cut_extra = 0;
    slot->coded_size = 0;
    slot->host_value = 0;
    slot->pre_encoded_flags = 0;
}

// Clearing the pointers makes a repeated call harmless: src_buffer_free can follow
// mark_src_buffer_as_empty without handing an object back twice.
void hand_back_objects(src_buffer* slot, host_free_fn free_fn)
{
    if (slot->source_picture) mark_picture_object_used(slot->source_picture);
    if (slot->reconstructed_picture) mark_picture_object_used(slot->reconstructed_picture);
    if (slot->user_data) release_picture_object(slot->user_data, free_fn);
    slot->source_picture = nullptr;
    slot->reconstructed_picture = nullptr;
    slot->user_data = nullptr;
}

}  // namespace

void release_picture_object(user_data_object* object, host_free_fn free_fn)
{
    if (object->release) {
        object->release(object, free_fn);
    } else {
        // With no callback, the owner learns of the release by polling this bit. Release ordering
        // makes earlier writes visible to a thread that reads the bit with acquire.
        std::atomic_ref<uint32_t>(object->flags).fetch_or(0x100, std::memory_order_release);
    }
}

void mark_picture_object_used(host_picture* picture)
{
    host_picture_hand_back(picture, false);
}

// Overwrites the object pointers without handing them back, so the slot must not hold any. A null
// return means that the picture store could not be allocated.
uint8_t* src_buffer_alloc(src_buffer* slot, host_malloc_fn malloc_fn, int32_t width, int32_t height,
                          int32_t chroma_format, store_fill fill)
{
    slot->state.store(0);
    slot->ring_index = slot->flags = slot->frame = 0;
    slot->source_picture = slot->reconstructed_picture = nullptr;
    slot->stats_context = 0;
    slot->stats_value = 0;
    slot->stats_callback = nullptr;
    clear_picture_extras(slot);
    slot->start_code_offset = slot->entry_length = 0;
    slot->user_data = nullptr;
    slot->tag_values[0] = slot->tag_values[1] = 0;
    slot->repeat_marker = 0;
    return frame_buffer_alloc(&slot->picture, malloc_fn, width, height, chroma_format,
                              store_offset_counter::source_slots, fill);
}

void src_buffer_free(src_buffer* slot, host_free_fn free_fn)
{
    hand_back_objects(slot, free_fn);
    frame_buffer_free(&slot->picture, free_fn);
}

// Prepares a slot for another picture without touching its state, user data or scene-cut values.
// The two host pictures are dropped, not handed back, so that must have happened already.
void src_buffer_reset(src_buffer* slot)
{
    frame_buffer& p = slot->picture;
    // Each plane starts one row past its base; setting it again undoes any move of the pointer
    // during the last use.
    p.y.pointer = p.y_base + p.y.stride;
    p.cb.pointer = p.cb_base + p.cb.stride;
    p.cr.pointer = p.cr_base + p.cr.stride;
    slot->source_picture = nullptr;
    slot->reconstructed_picture = nullptr;
    slot->stats_context = 0;
    slot->stats_value = 0;
    slot->stats_callback = nullptr;
    slot->coded_size = 0;
    slot->host_value = 0;
    slot->pre_encoded_flags = 0;
}

uint32_t source_queue_create(source_queue* queue, video_encoder* encoder, uint32_t multithreaded,
                             uint32_t delay, uint32_t window, uint32_t frames, uint32_t width,
                             uint32_t height, int32_t chroma_format, std::atomic<uint32_t>* error_code,
                             host_malloc_fn malloc_fn, host_free_fn free_fn)
{
    queue->window = window;
    queue->delay = delay;
    queue->multithreaded = multithreaded;
    uint32_t count = window + delay + frames;
    if (count > SOURCE_QUEUE_MAX_SLOTS) count = SOURCE_QUEUE_MAX_SLOTS;
    // Stays 0 until the slots and contexts exist, so source_queue_free after an early failure does
    // not free again what the failure path freed.
    queue->slot_count = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!src_buffer_alloc(&queue->slots[i], malloc_fn, int32_t(width), int32_t(height), chroma_format,
                              queue->slot_fill)) {
            for (uint32_t j = 0; j < i; ++j) src_buffer_free(&queue->slots[j], free_fn);
            return 0;
        }
    }
    for (auto& entry : queue->ring) entry.store(nullptr);
    queue->frames_put = 0;
    queue->error_code = error_code;
    // All indices equal means nothing is waiting. Starting at 1 leaves position 0 without a
    // picture until the ring wraps.
    queue->analysed_index = queue->write_index = queue->handed_index = queue->encoded_index = 1;
    queue->stop = 0;
    queue->encoder = encoder;
    queue->diff_context = queue->hist_context = nullptr;
    bool contexts_made = true;
    if (queue->scene_cut_mode == 2)
        contexts_made = (queue->diff_context = scene_cut_diff_create(width, height, malloc_fn, free_fn)) != nullptr;
    else if (queue->scene_cut_mode == 3)
        contexts_made = (queue->hist_context = scene_cut_hist_create(width, height, malloc_fn, free_fn)) != nullptr;
    if (!contexts_made) {
        for (uint32_t i = 0; i < count; ++i) src_buffer_free(&queue->slots[i], free_fn);
        return 0;
    }
    queue->slot_count = int32_t(count);
    if (multithreaded) {
        const os_memory memory{malloc_fn, free_fn};
        // The work count starts empty and the free count full, matching slots whose state is all
        // 0. Both exist before the thread starts, since the worker waits on work at once.
        sem_create(&queue->work, 0, int32_t(count), &memory);
        sem_create(&queue->free_slots, int32_t(count), int32_t(count), &memory);
        if (queue->work && queue->free_slots)
            thread_create(&queue->worker, encode_worker_entry, queue, nullptr, &memory);
        if (!queue->worker) {
            // Without its worker the queue cannot run: nothing of it stays.
            sem_close(&queue->work);
            sem_close(&queue->free_slots);
            source_queue_free(queue, free_fn);
            queue->multithreaded = 0;
            return 0;
        }
    }
    return count;
}

void source_queue_free(source_queue* queue, host_free_fn free_fn)
{
    scene_cut_diff_free(queue->diff_context);
    scene_cut_hist_free(queue->hist_context);
    queue->diff_context = queue->hist_context = nullptr;
    for (int32_t i = 0; i < queue->slot_count; ++i) src_buffer_free(&queue->slots[i], free_fn);
    queue->slot_count = 0;
}

src_buffer* queue_slot_at(source_queue* queue, int32_t position)
{
    // The unsigned cast lets a position before the start wrap properly: -1 becomes 4294967295, and
    // modulo 128 gives 127. The result is null where no picture is stored.
    return queue->ring[uint32_t(position) % SOURCE_RING_SIZE].load(std::memory_order_acquire);
}

src_buffer* get_free_src_buffer(source_queue* queue)
{
    if (queue->multithreaded) {
        sem_wait(&queue->free_slots, -1);
        if (sticky_error(queue) != 0) return nullptr;
    }
    for (;;) {
        for (int32_t i = 0; i < queue->slot_count; ++i) {
            uint32_t expected = 0;
            // The exchange from 0 to SLOT_TAKEN claims the slot in one step, so a slot being freed
            // on the coding side is either seen as free or passed over.
            if (queue->slots[i].state.compare_exchange_strong(expected, SLOT_TAKEN, std::memory_order_acq_rel))
                return &queue->slots[i];
        }
        // Without a worker no other thread would free a slot, so waiting here would never end.
        // With one, the search is repeated until a slot appears or coding fails.
        if (!queue->multithreaded) return nullptr;
        sleep_ms(10);
        if (sticky_error(queue) != 0) return nullptr;
    }
}

void give_back_src_buffer(source_queue* queue, src_buffer* slot)
{
    slot->state.store(0, std::memory_order_release);
    if (queue->multithreaded) sem_release(&queue->free_slots, nullptr);
}

int32_t source_queue_commit(source_queue* queue, src_buffer* slot, uint32_t flags, uint32_t state_bits)
{
    // frames_put grows in source_queue_hand_over, not here, so each commit needs its hand-over
    // before the next one to get its own frame number.
    slot->frame = queue->frames_put.load();
    slot->ring_index = queue->handed_index.load();
    slot->flags = flags;
    slot->state.fetch_or(state_bits, std::memory_order_relaxed);
    const uint32_t write = queue->write_index.load();
    // The slot goes into the ring before write_index moves, so a reader that sees the new index
    // also finds the picture.
    queue->ring[write].store(slot, std::memory_order_release);
    queue->write_index.store(ring_next(write), std::memory_order_release);
    return 0;
}

// Places a picture directly at the handed position, bypassing delay and window. Since write_index
// is set from handed_index, it must come before any commit still waiting, which would be lost from
// the queue.
int32_t source_queue_insert_first(source_queue* queue, src_buffer* slot, uint32_t flags,
                                  uint32_t state_bits)
{
    slot->frame = 0;
    slot->ring_index = queue->handed_index.load();
    slot->flags = flags;
    slot->state.fetch_or(state_bits, std::memory_order_relaxed);
    const uint32_t handed = queue->handed_index.load();
    queue->ring[handed].store(slot, std::memory_order_release);
    const uint32_t next = ring_next(handed);
    queue->analysed_index = next;
    queue->write_index = next;
    // Encoded moves along with handed, so this picture never counts as waiting and does not itself
    // trigger encode_next. From the initial state all four indices go from 1 to 2.
    queue->encoded_index.store(ring_next(queue->encoded_index.load()));
    queue->handed_index.store(next, std::memory_order_release);
    return 0;
}

int32_t source_queue_hand_over(source_queue* queue)
{
    queue->frames_put.fetch_add(1);
    int32_t result = 0;
    // Keeps up to delay positions unanalysed and up to window positions analysed but not handed
    // over. With delay 1 and window 2, three commits bring write to 4 and analysed to 3, and
    // handed stays 1; the fourth brings them to 5 and 4, and handed becomes 2, releasing the first
    // picture.
    while (ring_distance(queue->write_index.load(), queue->analysed_index.load()) > queue->delay) {
        queue->analysed_index.store(ring_next(queue->analysed_index.load()));
        while (ring_distance(queue->analysed_index.load(), queue->handed_index.load()) > queue->window) {
            queue->handed_index.store(ring_next(queue->handed_index.load()), std::memory_order_release);
            if (queue->multithreaded) {
                sem_release(&queue->work, nullptr);
                // The worker codes later, so this usually reports a failure of an earlier picture,
                // not of the one just released.
                result = int32_t(sticky_error(queue));
            } else {
                // Synchronous coding: a failure stays, and later positions are passed over.
                queue->encoded_index.store(ring_next(queue->encoded_index.load()));
                if (sticky_error(queue) == 0) store_error(queue, encode_next(queue, 0));
                result = int32_t(sticky_error(queue));
            }
        }
    }
    return result;
}

void mark_src_buffer_as_empty(source_queue* queue, int32_t position)
{
    const uint32_t index = uint32_t(position) % SOURCE_RING_SIZE;
    src_buffer* slot = queue->ring[index].load(std::memory_order_acquire);
    if (!slot) return;
    hand_back_objects(slot, queue->encoder->free_fn);
    clear_picture_extras(slot);
    // The order matters: once state is 0 the host's thread may claim the slot, so its objects,
    // extras and ring entry must be cleared first, and the free count raised last.
    queue->ring[index].store(nullptr, std::memory_order_release);
    slot->state.store(0, std::memory_order_release);
    if (queue->multithreaded) sem_release(&queue->free_slots, nullptr);
}

uint32_t source_queue_flush(source_queue* queue)
{
    const uint32_t write = queue->write_index.load();
    for (uint32_t index = queue->analysed_index.load(); index != write; index = ring_next(index)) {
        // With a delay, the scene-cut detector still gets one call for each remaining position; in
        // mode 2 it receives no new pictures.
        if (queue->delay != 0) {
            src_buffer* slot = queue->ring[index].load();
            const int32_t w = slot ? int32_t(slot->picture.y.width) : 0;
            const int32_t h = slot ? int32_t(slot->picture.y.height) : 0;
            if (queue->scene_cut_mode == 2) scene_cut_diff(queue->diff_context, nullptr, nullptr, w, h, 0);
            if (queue->scene_cut_mode == 3) scene_cut_hist(queue->hist_context, slot, w, h, 0);
        }
        queue->analysed_index.store(ring_next(index));
    }
    // Releases the whole remainder at once. With write 10, analysed 9 and handed 7, handed jumps
    // to 10, and source_queue_stop then codes those three positions.
    queue->handed_index.store(queue->analysed_index.load(), std::memory_order_release);
    source_queue_stop(queue);
    return sticky_error(queue);
}

void source_queue_stop(source_queue* queue)
{
    if (queue->multithreaded) {
        // The flag is set before the count is released, so the woken worker sees it and goes on to
        // drain. The semaphores may be closed only after the join.
        queue->stop.store(1, std::memory_order_release);
        sem_release(&queue->work, nullptr);
        thread_join(&queue->worker, -1);
        thread_close(&queue->worker);
        sem_close(&queue->work);
        sem_close(&queue->free_slots);
        // From here on, getting and freeing slots no longer touches the closed semaphores.
        queue->multithreaded = 0;
        return;
    }
    while (queue->handed_index.load() != queue->encoded_index.load() && sticky_error(queue) == 0) {
        queue->encoded_index.store(ring_next(queue->encoded_index.load()));
        store_error(queue, encode_next(queue, 0));
    }
    if (sticky_error(queue) == 0) store_error(queue, encode_next(queue, 1));
}
