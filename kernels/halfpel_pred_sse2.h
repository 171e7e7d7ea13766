// SSE2 members of the eight half-pel prediction kernels of motion
// compensation (the portable ones and the table live in motion/): width x
// height samples from src into dst, eight columns at a time, with the
// portable members' rounding; the averaging members store
// (prediction + destination + 1) >> 1. They read exactly the samples the
// portable members read.
#pragma once

#include <cstdint>

void pred_copy_sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                    int32_t dst_stride);
void pred_copy_avg_sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                        int32_t dst_stride);
void pred_v_sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                 int32_t dst_stride);
void pred_v_avg_sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                     int32_t dst_stride);
void pred_h_sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                 int32_t dst_stride);
void pred_h_avg_sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                     int32_t dst_stride);
void pred_hv_sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                  int32_t dst_stride);
void pred_hv_avg_sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                      int32_t dst_stride);
