#pragma once
// The device sample formats the audio layer speaks, and the conversions between them and the
// 32-bit floats of the speech chain.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace audio {

enum class SampleFormat {
  I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64,
  // Non-PCM formats a device may report; never streamed.
  DsdU8, DsdU16, DsdU32,
};

std::string_view sample_format_name(SampleFormat format);

// True for the twelve PCM formats capture and playback support.
bool is_pcm(SampleFormat format);

// Bytes one sample takes in an interleaved buffer (24-bit formats are carried in 32 bits).
std::size_t sample_bytes(SampleFormat format);

// Converts a block of device samples (native byte order) to floats; `format` must be PCM.
void samples_to_float(SampleFormat format, std::span<const std::byte> block, std::vector<float>& out);

// Writes `v` as one device sample at `dst`; integers scale by 2^(bits-1), truncate and saturate
// (24-bit formats at the 24-bit range, so a full-scale positive sample cannot wrap negative).
void write_sample(SampleFormat format, float v, std::byte* dst);

} // namespace audio
