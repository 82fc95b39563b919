/* The same RNNoise module built the plain way, every memory access bounds-checked and the
   generated code untouched, as the reference the tests and the benchmark compare the product's
   build against. Built with the tests only; never part of the application. */
#ifndef KT_AUDIO_PROCESSING_RNNOISE_CHECKED_H
#define KT_AUDIO_PROCESSING_RNNOISE_CHECKED_H

#include <stdint.h>

#include "rnnoise_module.h"

#ifdef __cplusplus
extern "C" {
#endif

kt_rnnoise* kt_rnnoise_checked_create(void);
bool kt_rnnoise_checked_process(kt_rnnoise* instance, float* output, const float* input, float* speech_probability);
void kt_rnnoise_checked_destroy(kt_rnnoise* instance);

/* The module's own pitch correlation, run on `memory` as if it were the module's memory, with its
   stack ending at `stack_top` (it keeps 16 bytes there): for each lag i below `lags`, writes at
   `xcorr` + 4i the correlation of the `length` floats at `x` with those at `y` + 4i. Every
   address it touches must lie inside `memory`; one outside aborts the process. */
void kt_rnnoise_checked_pitch_xcorr(uint8_t* memory, uint32_t memory_size, uint32_t stack_top, uint32_t x,
                                    uint32_t y, uint32_t xcorr, int32_t length, int32_t lags);

#ifdef __cplusplus
}
#endif

#endif
