/* The same RNNoise module built the plain way, every memory access bounds-checked and the
   generated code untouched, as the reference the tests and the benchmark compare the product's
   build against. Built with the tests only; never part of the application. */
#ifndef KT_AUDIO_PROCESSING_RNNOISE_CHECKED_H
#define KT_AUDIO_PROCESSING_RNNOISE_CHECKED_H

#include "rnnoise_module.h"

#ifdef __cplusplus
extern "C" {
#endif

kt_rnnoise* kt_rnnoise_checked_create(void);
bool kt_rnnoise_checked_process(kt_rnnoise* instance, float* output, const float* input, float* speech_probability);
void kt_rnnoise_checked_destroy(kt_rnnoise* instance);

#ifdef __cplusplus
}
#endif

#endif
