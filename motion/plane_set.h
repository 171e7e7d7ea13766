// The seven plane pointers through which motion estimation and prediction see
// a picture, and their rotation at every reference picture.
#pragma once

#include <cstdint>

struct frame_buffer;
struct video_encoder;

// Pointers to the first picture line of each plane. Luma planes have the
// luma stride (the padded width), chroma planes the chroma stride.
struct plane_set {
    uint8_t* source[3];  // Y, Cb, Cr of the picture's source
    uint8_t* recon[3];   // Y, Cb, Cr of its reconstruction
    uint8_t* mean;       // 16x8 box means of the source luma per field, or null
};

static_assert(sizeof(plane_set) == 7 * sizeof(uint8_t*), "plane_set holds seven plane pointers");

// Points the reconstructed planes of set at the planes of store.
void set_recon_planes(plane_set* set, const frame_buffer& store);

// A reference picture (I or P) with these source planes is about to be
// coded: the current mean planes swap and the strategy's reference prefilter
// fills the newer one; fwd_ref takes over bwd_ref's planes; bwd_ref and
// cur_pic get the new source planes and, as reconstruction, the buffers that
// fwd_ref held (the oldest reconstruction).
void plane_sets_new_reference(video_encoder* encoder, uint8_t* const source[3]);

// A B picture with these source planes is about to be coded; its
// reconstruction target is recon (the encoder's b_recon_planes).
void plane_sets_b_picture(video_encoder* encoder, uint8_t* const source[3], uint8_t* const recon[3]);
