/*
 * Declares the coding of one queued picture, from encode_frame down to its quality measures.
 */
#pragma once

#include <cstdint>

struct video_encoder;

int32_t encode_frame(video_encoder* encoder, uint32_t pos, uint32_t prev);
/* The four pointers receive search ranges per direction and axis, 1 where a direction is unused. */
void set_picture_params(video_encoder* encoder, int32_t* fwd_h, int32_t* fwd_v, int32_t* bwd_h, int32_t* bwd_v);
void picture_times(video_encoder* encoder);
void send_unit_info(video_encoder* encoder);
/* Returns 0 on success; encode_frame must have set the picture parameters first. */
uint32_t encode_picture(video_encoder* encoder, uint8_t** pred_planes, struct mb_info* records, int32_t fwd_h,
                        int32_t fwd_v, int32_t bwd_h, int32_t bwd_v, uint32_t second_field, uint32_t i_to_p,
                        uint32_t pos, uint32_t prev);
void picture_psnr(video_encoder* encoder, uint8_t* const src[3], uint8_t* const recon[3]);
double plane_mse(const uint8_t* src, const uint8_t* recon, int32_t stride, int32_t width, int32_t height);
