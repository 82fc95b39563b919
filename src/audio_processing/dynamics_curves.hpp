#pragma once

namespace audio_processing {

// The static curves of the speech chain.

// The gain that brings a speech frame of RMS `rms` to 0.12 RMS, limited to [0.35, 24]; frames
// quieter than 0.00035 RMS count as that level.
float speech_target_gain(float rms);

// Applied per sample after gain and gate:

// 3.5:1 above -15 dBFS; quieter samples, and those at or below 2^-23, are left alone
// (the latter become exactly 0). Non-finite input gives 0.
float compress(float v);

// Soft knee from 0.82 that approaches, and never exceeds, 0.98.
float soft_limit(float v);

}  // namespace audio_processing
