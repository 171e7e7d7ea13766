// The decoder instance: construction, sizing for a sequence, the frame
// stores, per-picture set-up by the pipeline, reset and destruction.
#include <array>
#include <cstdlib>
#include <utility>

#include "decoder/decoder_internal.h"
#include "motion/prediction.h"

namespace {

constexpr std::array<uint8_t, 1024> clip_values = [] {
    std::array<uint8_t, 1024> t{};
    for (int i = -384; i < 640; ++i) t[i + 384] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
    return t;
}();

void* heap_alloc(uint64_t bytes) { return std::malloc(bytes); }
void heap_free(void* block) { std::free(block); }

uint8_t* align_up_32(uint8_t* p)
{
    const auto v = reinterpret_cast<uintptr_t>(p);
    // The outer mask keeps an aligned address in place: remainder 5 adds 27, remainder 0 adds 0
    // and not 32.
    return p + ((32 - (v & 31)) & 31);
}

void set_planes(decoder_frame_store* store, uint8_t* const planes[3])
{
    store->y = planes[0];
    store->cb = planes[1];
    store->cr = planes[2];
}

// Largest picture the decoder sizes itself for (the stream's 14-bit sizes).
constexpr int32_t largest_size = 16383;

}  // namespace

// Points at the entry for 0 and so takes indexes from -384 to 639; dec_clip_tab[-5] is 0 and
// dec_clip_tab[300] is 255.
const uint8_t* const dec_clip_tab = clip_values.data() + 384;

// Clears the parse state, the buffered input and the stores' flags, but keeps the sequence values,
// the plane pointers and the allocated memory.
void decoder_reset(video_decoder* d, decoder_parse_state* s)
{
    d->cur_store = &d->newest_ref_store;
    d->cur_y = d->newest_ref_store.y;
    d->cur_cb = d->newest_ref_store.cb;
    d->cur_cr = d->newest_ref_store.cr;
    for (decoder_frame_store* store : {&d->newest_ref_store, &d->older_ref_store, &d->b_store}) {
        store->state = 0;
        store->error_flags = 0;
    }
    bits_init(&d->bit_reader, nullptr, 0);
    *s = decoder_parse_state{};
}

// Overwrites the instance without freeing, so one that owns frame stores has to pass through
// decoder_destroy first.
void decoder_create(video_decoder* d, decoder_parse_state* s)
{
    *d = video_decoder{};
    *s = decoder_parse_state{};
    d->frame_alloc = heap_alloc;
    d->frame_free = heap_free;
    d->halfpel_preds = halfpel_pred_tab;
    decoder_reset(d, s);
    d->initialised = 1;
}

void* alloc_frame_store(decoder_frame_store* store, uint32_t luma_bytes, uint32_t chroma_bytes,
                        decoder_alloc_fn allocate)
{
    // The extra 96 bytes cover three alignment steps of at most 31 bytes each.
    auto* block = static_cast<uint8_t*>(allocate(uint64_t(luma_bytes) + 2ull * chroma_bytes + 96));
    if (!block) {
        store->y = store->cb = store->cr = nullptr;
        return nullptr;
    }
    store->y = align_up_32(block);
    store->cb = align_up_32(store->y + luma_bytes);
    store->cr = align_up_32(store->cb + chroma_bytes);
    // The unaligned address goes back to the caller, because that is the one to free; store->y may
    // lie up to 31 bytes further on.
    return block;
}

// Frees by store_memory and not by the plane pointers, since decoder_set_picture_planes and
// decoder_skip_picture can make those point elsewhere. Cleared entries make a second call do
// nothing.
void free_frame_stores(video_decoder* d)
{
    decoder_frame_store* stores[3] = {&d->newest_ref_store, &d->older_ref_store, &d->b_store};
    for (int i = 0; i < 3; ++i) {
        if (!d->store_memory[i]) continue;
        d->frame_free(d->store_memory[i]);
        d->store_memory[i] = nullptr;
        stores[i]->y = stores[i]->cb = stores[i]->cr = nullptr;
    }
}

// Returns 0 when ready and 1 on unusable sizes or a failed allocation. Syntax, sizes and chroma
// format must be set before the call; store_memory is overwritten, so it must hold nothing still
// to be freed.
int32_t decoder_start_sequence(video_decoder* d, decoder_parse_state* s)
{
    decoder_reset(d, s);
    // Sizes and a chroma format the decoder cannot lay out leave it without
    // stores and without a predictor: no picture is then decodable.
    if (d->horizontal_size < 1 || d->horizontal_size > largest_size || d->vertical_size < 1 ||
        d->vertical_size > largest_size || d->chroma_format < 1 || d->chroma_format > 3)
        return 1;
    d->mb_width = (d->horizontal_size + 15) / 16;
    // Interlaced MPEG-2 needs an even number of macroblock rows, so that each field has whole
    // ones: height 496 gives 2 * (527 / 32) = 32 rows, against 511 / 16 = 31 otherwise.
    d->mb_height = (d->mpeg2_syntax == 1 && d->progressive_sequence == 0) ? 2 * ((d->vertical_size + 31) / 32)
                                                                          : (d->vertical_size + 15) / 16;
    d->luma_width = 16 * d->mb_width;
    d->luma_height = 16 * d->mb_height;
    d->chroma_width = d->chroma_format == 3 ? d->luma_width : d->luma_width / 2;
    d->chroma_height = d->chroma_format == 1 ? d->luma_height / 2 : d->luma_height;
    d->blocks_per_mb = d->chroma_format == 3 ? 12 : (d->chroma_format == 2 ? 8 : 6);
    d->sized_chroma_format = d->chroma_format;
    d->sized_progressive_sequence = d->progressive_sequence;
    select_mb_predictor_clamped(&d->mb_predictor, int32_t(d->chroma_format));

    const auto luma_bytes = uint32_t(d->luma_width) * uint32_t(d->luma_height);
    const auto chroma_bytes = uint32_t(d->chroma_width) * uint32_t(d->chroma_height);
    decoder_frame_store* stores[3] = {&d->newest_ref_store, &d->older_ref_store, &d->b_store};
    for (int i = 0; i < 3; ++i) {
        d->store_memory[i] = alloc_frame_store(stores[i], luma_bytes, chroma_bytes, d->frame_alloc);
        if (!d->store_memory[i]) {
            free_frame_stores(d);
            return 1;
        }
    }
    // decoder_reset took these pointers before the stores had their memory, so they are set again.
    d->cur_y = d->newest_ref_store.y;
    d->cur_cb = d->newest_ref_store.cb;
    d->cur_cr = d->newest_ref_store.cr;
    return 0;
}

void decoder_destroy(video_decoder* d, decoder_parse_state* s)
{
    // Has to come before the assignment below, which wipes the addresses to free.
    if (d->frame_free) free_frame_stores(d);
    *d = video_decoder{};
    *s = decoder_parse_state{};
}

int32_t decoder_open(video_decoder* d, decoder_parse_state* s, const decoder_sequence_values* v)
{
    // Comes first because it clears the instance; decoder_start_sequence comes last because it
    // sizes the stores from the values set in between.
    decoder_create(d, s);
    d->idct = v->idct;
    d->mpeg2_syntax = v->mpeg2_syntax ? 1 : 0;
    d->horizontal_size = v->horizontal_size;
    d->vertical_size = v->vertical_size;
    // MPEG-1 has neither interlaced sequences nor chroma other than 4:2:0, so the given values are
    // ignored there.
    d->progressive_sequence = d->mpeg2_syntax ? v->progressive_sequence : 1;
    d->chroma_format = d->mpeg2_syntax ? v->chroma_format : 1;
    d->picture_structure = (d->mpeg2_syntax && v->field_pictures) ? PICTURE_BOTTOM : PICTURE_FRAME;
    d->frame_pred_frame_dct = 1;
    for (int i = 0; i < 64; ++i) {
        d->intra_matrix[i] = d->chroma_intra_matrix[i] = int16_t(v->intra_matrix[i]);
        d->non_intra_matrix[i] = d->chroma_non_intra_matrix[i] = int16_t(v->non_intra_matrix[i]);
    }
    return decoder_start_sequence(d, s);
}

void decoder_set_picture_planes(video_decoder* d, uint32_t type, uint8_t* const target[3], uint8_t* const forward[3],
                                uint8_t* const backward[3])
{
    // A B picture leaves the references in their order: forward is the older store, backward the
    // newest. A missing reference leaves that store's planes and state as they were.
    if (type == 3) {
        set_planes(&d->b_store, target);
        d->forward_given = forward ? 1 : 0;
        if (forward) {
            set_planes(&d->older_ref_store, forward);
            d->older_ref_store.state |= DEC_STORE_PRESENT;
        }
        if (backward) {
            set_planes(&d->newest_ref_store, backward);
            d->newest_ref_store.state |= DEC_STORE_PRESENT;
        }
        return;
    }
    // The picture header exchanges the two reference stores: the target
    // goes in as the older store, the forward reference as the newest.
    set_planes(&d->older_ref_store, target);
    d->forward_given = forward ? 1 : 0;
    if (forward) {
        set_planes(&d->newest_ref_store, forward);
        d->newest_ref_store.state |= DEC_STORE_PRESENT;
    }
}

void decoder_set_callback(video_decoder* d, decoder_mb_callback callback, void* context)
{
    d->mb_callback = callback;
    d->mb_callback_ctx = context;
}

void decoder_start_picture(video_decoder* d, decoder_parse_state* s, uint32_t preencoded_flags)
{
    s->status = 0;
    s->stop_mask = 0;
    s->skip_mask = DEC_UNIT_SLICE;
    s->completion_mask = DEC_UNIT_PICTURE_COMPLETE;
    s->state_bits = 0;
    s->last_slice_result = 0;
    // Each call holds one coded picture on its own: nothing of the previous
    // call's data stays cached, and a field pair left open there is closed.
    bits_init(&d->bit_reader, nullptr, 0);
    d->second_field = 0;
    d->error_message = nullptr;
    d->parse_error = 0;
    // The pipeline reads the GOP header itself and hands its flags on with
    // the I picture that follows it.
    if ((preencoded_flags & PREENCODED_TYPE_MASK) == 1) {
        d->closed_gop = (preencoded_flags & PREENCODED_CLOSED_GOP) ? 1 : 0;
        d->broken_link = (preencoded_flags & PREENCODED_BROKEN_LINK) ? 1 : 0;
        d->p_pictures_since_i = 0;
    }
}

void decoder_skip_picture(video_decoder* d, decoder_parse_state* s, uint32_t type)
{
    (void)s;
    if (type != 1 && type != 2) return;
    // The rotation of a picture header, without decoding into the target.
    std::swap(d->newest_ref_store.y, d->older_ref_store.y);
    std::swap(d->newest_ref_store.cb, d->older_ref_store.cb);
    std::swap(d->newest_ref_store.cr, d->older_ref_store.cr);
    // Copied before the newest store's own state is cleared below; swapped pointers alone would
    // leave the flags with the wrong planes.
    d->older_ref_store.state = d->newest_ref_store.state;
    d->older_ref_store.error_flags = d->newest_ref_store.error_flags;
    d->newest_ref_store.state = 0;
    d->newest_ref_store.error_flags = type == 1 ? 0 : d->newest_ref_store.error_flags & 3;
    if (type == 1)
        d->p_pictures_since_i = 0;
    else
        ++d->p_pictures_since_i;
}

// The callback and forward_given last for one picture, so both have to be set again before the
// next.
void decoder_end_picture(video_decoder* d, uint32_t type)
{
    d->mb_callback = nullptr;
    d->mb_callback_ctx = nullptr;
    d->forward_given = 0;
    if ((type == 1 || type == 2) && d->newest_ref_store.state == 0) d->newest_ref_store.state = DEC_STORE_PRESENT;
}
