#include "native_xcorr.h"

#include <stddef.h>
#include <string.h>

/* The model correlates at most some 860 samples over at most some 150 lags. */
enum { max_length = 1024, max_lags = 1024 };
/* Lags are summed in groups, each lag's sum in its own vector lane: a wide group while many lags
   remain keeps enough sums in flight to hide the latency of an addition, then narrow ones. The
   last group reads zeros past the end of y, and its sums past the last lag are dropped. */
enum { wide = 32, narrow = 8 };

static bool fits(uint32_t memory_size, uint32_t address, uint64_t length) {
  return (uint64_t)address + length <= memory_size;
}

/* sums[k] = x[0] * y[k] + x[1] * y[k + 1] + ... for k below `width`, added in that order. */
static inline void sum_group(float* restrict sums, const float* restrict x, const float* restrict y, size_t n,
                             size_t width) {
  float sum[wide] = {0};
  for (size_t j = 0; j < n; ++j) {
    const float xj = x[j];
    for (size_t k = 0; k < width; ++k) sum[k] += xj * y[j + k];
  }
  memcpy(sums, sum, width * sizeof(float));
}

bool kt_native_pitch_xcorr(uint8_t* memory, uint32_t memory_size, uint32_t x_at, uint32_t y_at, uint32_t xcorr_at,
                           int32_t length, int32_t lags) {
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  return false; /* the module's memory is little-endian; read natively it would not be */
#endif
  if (length < 1 || length > max_length || lags < 1 || lags > max_lags) return false;
  const size_t n = (size_t)length;
  const size_t m = (size_t)lags;
  const size_t y_length = m + n - 1;
  if (!fits(memory_size, x_at, n * sizeof(float)) || !fits(memory_size, y_at, y_length * sizeof(float)) ||
      !fits(memory_size, xcorr_at, m * sizeof(float)))
    return false;

  float x[max_length];
  float y[max_lags + max_length + narrow] = {0};
  memcpy(x, memory + x_at, n * sizeof(float));
  memcpy(y, memory + y_at, y_length * sizeof(float));
  float xcorr[max_lags + narrow];
  size_t i = 0;
  for (; i + wide <= m; i += wide) sum_group(xcorr + i, x, y + i, n, wide);
  for (; i < m; i += narrow) sum_group(xcorr + i, x, y + i, n, narrow);
  memcpy(memory + xcorr_at, xcorr, m * sizeof(float));
  return true;
}
