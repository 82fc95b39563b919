#include "rnnoise_module.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rnn.h"
#include "wasm_runtime.h"

/* The module's minified exports (checked against its name section at build time):
   d = constructors, f = rnnoise_create, g = malloc, j = rnnoise_process_frame, c = memory.
   Its imports: a.a = resize the heap, a.b = copy a large block. */

enum { frame_bytes = kt_rnnoise_frame_length * sizeof(float) };

struct Z_a_instance_t {
  Z_rnn_instance_t* module;
};

struct kt_rnnoise {
  Z_rnn_instance_t module;
  struct Z_a_instance_t host;
  uint32_t state;
  uint32_t input;
  uint32_t output;
};

static bool in_memory(const wasm_rt_memory_t* memory, uint64_t address, uint64_t length) {
  return address + length <= memory->size;
}

/* Grows the linear memory to hold `requested` bytes; 1 on success as the module expects. */
u32 Z_aZ_a(struct Z_a_instance_t* host, u32 requested) {
  wasm_rt_memory_t* memory = Z_rnnZ_c(host->module);
  const uint64_t pages = ((uint64_t)requested + 65535) / 65536;
  if (pages <= memory->pages) {
    return 1;
  }
  return wasm_rt_grow_memory(memory, (uint32_t)(pages - memory->pages)) != UINT32_MAX;
}

void Z_aZ_b(struct Z_a_instance_t* host, u32 destination, u32 source, u32 length) {
  wasm_rt_memory_t* memory = Z_rnnZ_c(host->module);
  if (!in_memory(memory, destination, length) || !in_memory(memory, source, length)) {
    wasm_rt_trap(WASM_RT_TRAP_OOB);
  }
  memmove(memory->data + destination, memory->data + source, length);
}

/* The memory's place in the instance is fixed before the module allocates it. */
static kt_wasm_guard guard_of(kt_rnnoise* instance, jmp_buf* target) {
  return (kt_wasm_guard){.target = target, .memory = Z_rnnZ_c(&instance->module)};
}

static pthread_once_t module_once = PTHREAD_ONCE_INIT;

static void initialize_module(void) {
  wasm_rt_init();
  Z_rnn_init_module();
}

static bool set_up(kt_rnnoise* instance) {
  Z_rnn_instantiate(&instance->module, &instance->host);
  Z_rnnZ_d(&instance->module);
  instance->state = Z_rnnZ_f(&instance->module, 0);
  instance->input = Z_rnnZ_g(&instance->module, frame_bytes);
  instance->output = Z_rnnZ_g(&instance->module, frame_bytes);
  const wasm_rt_memory_t* memory = Z_rnnZ_c(&instance->module);
  return instance->state != 0 && instance->input != 0 && instance->output != 0 &&
         in_memory(memory, instance->input, frame_bytes) && in_memory(memory, instance->output, frame_bytes);
}

kt_rnnoise* kt_rnnoise_create(void) {
  pthread_once(&module_once, initialize_module);
  kt_rnnoise* instance = calloc(1, sizeof *instance);
  if (instance == NULL) {
    return NULL;
  }
  instance->host.module = &instance->module;

  jmp_buf target;
  const kt_wasm_guard outer = kt_wasm_swap_guard(guard_of(instance, &target));
  volatile bool ready = false;
  if (setjmp(target) == 0) {
    ready = set_up(instance);
  }
  kt_wasm_swap_guard(outer);
  if (!ready) {
    kt_rnnoise_destroy(instance);
    return NULL;
  }
  return instance;
}

bool kt_rnnoise_process(kt_rnnoise* instance, float* output, const float* input, float* speech_probability) {
  memcpy(Z_rnnZ_c(&instance->module)->data + instance->input, input, frame_bytes);

  jmp_buf target;
  const kt_wasm_guard outer = kt_wasm_swap_guard(guard_of(instance, &target));
  volatile bool done = false;
  volatile float probability = 0.0f;
  if (setjmp(target) == 0) {
    probability = Z_rnnZ_j(&instance->module, instance->state, instance->output, instance->input);
    done = true;
  }
  kt_wasm_swap_guard(outer);
  if (!done) {
    return false;
  }
  /* Read the memory again: a grow inside the call may have moved it. */
  memcpy(output, Z_rnnZ_c(&instance->module)->data + instance->output, frame_bytes);
  *speech_probability = probability;
  return true;
}

void kt_rnnoise_destroy(kt_rnnoise* instance) {
  if (instance == NULL) {
    return;
  }
  Z_rnn_free(&instance->module);
  free(instance);
}
