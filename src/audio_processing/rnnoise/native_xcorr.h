/* The module's pitch correlation in native code. The generated one keeps its four running sums in
   the module's memory and stores each after every product; here the sums of many lags stay in
   registers side by side. Each sum still adds the same products in the same order, so every
   result is the same to the bit. */
#ifndef KT_AUDIO_PROCESSING_NATIVE_XCORR_H
#define KT_AUDIO_PROCESSING_NATIVE_XCORR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* For each lag i below `lags`, writes at `xcorr` + 4i the sum over j below `length` of
   x[j] * y[i + j], added in the order j = 0, 1, ... from zero (x, y and xcorr are addresses of
   32-bit floats in `memory`). False, with nothing written, when x, y or the results do not lie
   wholly inside `memory`, or `length` or `lags` is not in 1 ... 1024; the caller then runs the
   generated code, which behaves as the module does. */
bool kt_native_pitch_xcorr(uint8_t* memory, uint32_t memory_size, uint32_t x, uint32_t y, uint32_t xcorr,
                           int32_t length, int32_t lags);

#ifdef __cplusplus
}
#endif

#endif
