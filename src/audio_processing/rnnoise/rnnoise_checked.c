/* The reference build's module, and one of its functions reachable alone: the pitch correlation,
   which the product's build replaces with native code. */
#include "rnn.c"

#include "rnnoise_checked.h"

void kt_rnnoise_checked_pitch_xcorr(uint8_t* memory, uint32_t memory_size, uint32_t stack_top, uint32_t x,
                                    uint32_t y, uint32_t xcorr, int32_t length, int32_t lags) {
  Z_rnn_instance_t instance = {0};
  instance.w2c___stack_pointer = stack_top;
  instance.w2c_c.data = memory;
  instance.w2c_c.size = memory_size;
  instance.w2c_c.pages = memory_size / 65536; /* the module's pages */
  w2c_celt_pitch_xcorr(&instance, x, y, xcorr, (u32)length, (u32)lags);
}
