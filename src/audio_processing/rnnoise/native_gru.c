#include "native_gru.h"

#include <stddef.h>
#include <string.h>

/* The generated step keeps its three gates, this many neurons each, in its stack frame. */
enum { max_neurons = 128 };
/* Inputs are copied out of the module's memory first; no layer of the model has near this many. */
enum { max_inputs = 1024 };
enum { activation_sigmoid = 1 };
/* The weights are 8-bit steps of 1/256. */
static const float weight_scale = 0.00390625f;

typedef struct {
  uint32_t bias;
  uint32_t input_weights;
  uint32_t recurrent_weights;
  int32_t inputs;
  int32_t neurons;
  int32_t activation;
} Layer;

static uint32_t read_word(const uint8_t* at) {
  uint32_t value;
  memcpy(&value, at, sizeof value);
  return value;
}

static bool fits(uint32_t memory_size, uint32_t address, uint64_t length) {
  return (uint64_t)address + length <= memory_size;
}

/* The layer as the module lays it out (little-endian words, as the module's memory is), if its
   every weight, its input and its state lie inside the memory. */
static bool read_layer(const uint8_t* memory, uint32_t size, uint32_t at, uint32_t state, uint32_t input,
                       Layer* layer) {
  if (!fits(size, at, 6 * sizeof(uint32_t))) return false;
  const uint8_t* words = memory + at;
  *layer = (Layer){.bias = read_word(words),
                   .input_weights = read_word(words + 4),
                   .recurrent_weights = read_word(words + 8),
                   .inputs = (int32_t)read_word(words + 12),
                   .neurons = (int32_t)read_word(words + 16),
                   .activation = (int32_t)read_word(words + 20)};
  if (layer->neurons <= 0 || layer->neurons > max_neurons || layer->inputs < 0 || layer->inputs > max_inputs)
    return false;
  const uint64_t n = (uint64_t)layer->neurons;
  const uint64_t m = (uint64_t)layer->inputs;
  const uint64_t stride = 3 * n;
  return fits(size, layer->bias, stride) && fits(size, layer->input_weights, m * stride) &&
         fits(size, layer->recurrent_weights, n * stride) && fits(size, state, n * sizeof(float)) &&
         fits(size, input, m * sizeof(float));
}

/* The products of one weight row, added to one sum per neuron: sum[i] += row[i] * x. */
static void add_row(float* restrict sum, const int8_t* restrict row, float x, size_t n) {
  for (size_t i = 0; i < n; ++i) sum[i] += (float)row[i] * x;
}

/* The same with each product scaled again, in the module's order: (row[i] * x) * y. */
static void add_row_scaled(float* restrict sum, const int8_t* restrict row, float x, float y, size_t n) {
  for (size_t i = 0; i < n; ++i) sum[i] += (float)row[i] * x * y;
}

/* One gate's sums before its activation: bias, then the inputs' products in order, then the
   state's (each also scaled by `reset`, when given). Gate g's weights start g * n into each row. */
static void gate_sums(float* restrict sum, const uint8_t* memory, const Layer* layer, size_t gate,
                      const float* state, const float* input, const float* reset) {
  const size_t n = (size_t)layer->neurons;
  const size_t stride = 3 * n;
  const size_t offset = gate * n;
  const int8_t* bias = (const int8_t*)(memory + layer->bias) + offset;
  for (size_t i = 0; i < n; ++i) sum[i] = (float)bias[i];
  const int8_t* inputs = (const int8_t*)(memory + layer->input_weights) + offset;
  for (size_t j = 0; j < (size_t)layer->inputs; ++j) add_row(sum, inputs + j * stride, input[j], n);
  const int8_t* recurrent = (const int8_t*)(memory + layer->recurrent_weights) + offset;
  for (size_t j = 0; j < n; ++j) {
    if (reset)
      add_row_scaled(sum, recurrent + j * stride, state[j], reset[j], n);
    else
      add_row(sum, recurrent + j * stride, state[j], n);
  }
}

bool kt_native_gru(uint8_t* memory, uint32_t memory_size, uint32_t layer_at, uint32_t state_at, uint32_t input_at,
                   kt_gru_activation activate, void* module) {
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  return false; /* the module's memory is little-endian; read natively it would not be */
#endif
  Layer layer;
  if (!read_layer(memory, memory_size, layer_at, state_at, input_at, &layer)) return false;
  const size_t n = (size_t)layer.neurons;
  float state[max_neurons];
  float input[max_inputs];
  memcpy(state, memory + state_at, n * sizeof(float));
  memcpy(input, memory + input_at, (size_t)layer.inputs * sizeof(float));

  float update[max_neurons];
  float reset[max_neurons];
  float output[max_neurons];
  gate_sums(update, memory, &layer, 0, state, input, NULL);
  for (size_t i = 0; i < n; ++i) update[i] = activate(module, activation_sigmoid, update[i] * weight_scale);
  gate_sums(reset, memory, &layer, 1, state, input, NULL);
  for (size_t i = 0; i < n; ++i) reset[i] = activate(module, activation_sigmoid, reset[i] * weight_scale);
  gate_sums(output, memory, &layer, 2, state, input, reset);
  for (size_t i = 0; i < n; ++i) {
    const float candidate = activate(module, layer.activation, output[i] * weight_scale);
    output[i] = update[i] * state[i] + candidate * (1.0f - update[i]);
  }
  memcpy(memory + state_at, output, n * sizeof(float));
  return true;
}
