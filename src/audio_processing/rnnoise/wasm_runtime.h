/* What the host code needs of the module runtime beyond the generated code's own interface. */
#ifndef KT_AUDIO_PROCESSING_WASM_RUNTIME_H
#define KT_AUDIO_PROCESSING_WASM_RUNTIME_H

#include <setjmp.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes `target` the place a trap on this thread unwinds to, and returns the previous one so
   that guarded calls can nest. A trap with no target aborts the process. */
jmp_buf* kt_wasm_swap_trap_target(jmp_buf* target);

#ifdef __cplusplus
}
#endif

#endif
