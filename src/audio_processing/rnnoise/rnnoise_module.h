/* One instance of the RNNoise WebAssembly module, with C calls that catch the module's traps. */
#ifndef KT_AUDIO_PROCESSING_RNNOISE_MODULE_H
#define KT_AUDIO_PROCESSING_RNNOISE_MODULE_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kt_rnnoise_frame_length = 480 };

typedef struct kt_rnnoise kt_rnnoise;

/* A fresh instance with RNNoise's default model, or NULL when it cannot be set up. */
kt_rnnoise* kt_rnnoise_create(void);

/* Denoises one frame of 480 samples at 48 kHz in the 16-bit range. Returns false when the module
   trapped, after which the instance must be destroyed. */
bool kt_rnnoise_process(kt_rnnoise* instance, float* output, const float* input, float* speech_probability);

void kt_rnnoise_destroy(kt_rnnoise* instance);

#ifdef __cplusplus
}
#endif

#endif
