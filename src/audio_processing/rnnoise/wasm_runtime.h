/* What the host code needs of the module runtime beyond the generated code's own interface. */
#ifndef KT_AUDIO_PROCESSING_WASM_RUNTIME_H
#define KT_AUDIO_PROCESSING_WASM_RUNTIME_H

#include <setjmp.h>

#include "wasm-rt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The innermost guarded call on a thread: where a trap unwinds to, and the linear memory the
   call works in, whose faults beyond its size are traps. */
typedef struct {
  jmp_buf* target;
  const wasm_rt_memory_t* memory;
} kt_wasm_guard;

/* Makes `next` this thread's guarded call and returns the previous one so that guarded calls
   can nest. A trap with no target aborts the process. */
kt_wasm_guard kt_wasm_swap_guard(kt_wasm_guard next);

#ifdef __cplusplus
}
#endif

#endif
