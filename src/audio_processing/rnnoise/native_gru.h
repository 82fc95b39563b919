/* The module's recurrent layer step in native code. The generated step is scalar and bound by
   the latency of one long chain of additions per neuron; here each neuron keeps its own sum and
   the compiler runs many neurons at once, adding the same products in the same order, so every
   result is the same to the bit. */
#ifndef KT_AUDIO_PROCESSING_NATIVE_GRU_H
#define KT_AUDIO_PROCESSING_NATIVE_GRU_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The module's activation for `kind` as its layers number them (0 tanh, 1 sigmoid, any other
   rectifier), run by the module's own code. */
typedef float (*kt_gru_activation)(void* module, int32_t kind, float x);

/* One step of the layer described at `layer` in `memory` (bias, input weights and recurrent
   weights as offsets, then the input count, the neuron count and the output activation): reads
   `input` and `state`, writes the new state over `state`. False, with nothing written, when the
   layer does not lie wholly inside `memory`, or has no neurons, more than the module's own step
   holds (128) or more than 1024 inputs; the caller then runs the generated step, which behaves
   as the module does. */
bool kt_native_gru(uint8_t* memory, uint32_t memory_size, uint32_t layer, uint32_t state, uint32_t input,
                   kt_gru_activation activate, void* module);

#ifdef __cplusplus
}
#endif

#endif
