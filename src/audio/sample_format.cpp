/*
 * Converts between raw device samples and floats, where full scale is -1.0 to 1.0. Reading divides
 * by half the integer range, after centring unsigned formats on their midpoint; writing reverses
 * this with truncation and saturation. Both directions step through a buffer by the width
 * sample_bytes gives, so that table and the types used to load and store must agree. The DSD
 * formats have names and widths but no conversion.
 */
#include "audio/sample_format.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace audio {
namespace {

// Copies bytes instead of casting the pointer, since a byte buffer need not be aligned for T.
template <class T> T load(const std::byte* src) {
  T value;
  std::memcpy(&value, src, sizeof value);
  return value;
}

template <class T> void store(std::byte* dst, T value) { std::memcpy(dst, &value, sizeof value); }

// v × scale, truncated toward zero, saturated at [lo, hi]; NaN becomes 0.
template <class T> T scale_saturate(double v, double scale, double lo, double hi) {
  // NaN must be caught first: it fails both range tests below and would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(v)) return T{0};
  const double scaled = std::trunc(v * scale);
  // The bounds are tested before the cast because converting an out-of-range double is undefined.
  // For I16, 1.0 scales to 32768 and is held at 32767, while -1.0 reaches -32768 exactly.
  if (scaled <= lo) return static_cast<T>(lo);
  if (scaled >= hi) return static_cast<T>(hi);
  return static_cast<T>(scaled);
}

constexpr double two_pow(int bits) { return static_cast<double>(std::uint64_t{1} << bits); }

// A 24-bit sample in the low three bytes of a 32-bit word, sign-extended from bit 23.
std::int32_t sign_extend_24(std::uint32_t word) {
  // Clears the top byte first, so whatever it carried has no effect: 0x00FFFFFF becomes -1 and
  // 0x007FFFFF stays 8388607.
  word &= 0x00FF'FFFFu;
  return (word & 0x0080'0000u) ? static_cast<std::int32_t>(word | 0xFF00'0000u) : static_cast<std::int32_t>(word);
}

// The divisor is the magnitude of the most negative value, so I16 -32768 gives exactly -1.0 and
// 32767 gives just under 1.0. Float input passes through without clamping.
float input_value(SampleFormat format, const std::byte* src) {
  switch (format) {
  case SampleFormat::I8: return static_cast<float>(load<std::int8_t>(src) / 128.0);
  case SampleFormat::I16: return static_cast<float>(load<std::int16_t>(src) / 32768.0);
  case SampleFormat::I24: return static_cast<float>(sign_extend_24(load<std::uint32_t>(src)) / two_pow(23));
  case SampleFormat::I32: return static_cast<float>(load<std::int32_t>(src) / two_pow(31));
  case SampleFormat::I64: return static_cast<float>(static_cast<long double>(load<std::int64_t>(src)) / two_pow(63));
  case SampleFormat::U8: return static_cast<float>((load<std::uint8_t>(src) - 128.0) / 128.0);
  case SampleFormat::U16: return static_cast<float>((load<std::uint16_t>(src) - 32768.0) / 32768.0);
  case SampleFormat::U24:
    return static_cast<float>(((load<std::uint32_t>(src) & 0x00FF'FFFFu) - two_pow(23)) / two_pow(23));
  case SampleFormat::U32: return static_cast<float>((load<std::uint32_t>(src) - two_pow(31)) / two_pow(31));
  case SampleFormat::U64: {
    // Subtract in integers: a double cannot hold every 64-bit value exactly.
    const auto x = load<std::uint64_t>(src);
    // Flipping the top bit subtracts 2^63 without overflow: 0 becomes the lowest signed value, so
    // -1.0, and 2^63 becomes 0.
    const auto centred = static_cast<std::int64_t>(x ^ (std::uint64_t{1} << 63));
    return static_cast<float>(static_cast<long double>(centred) / two_pow(63));
  }
  case SampleFormat::F32: return load<float>(src);
  case SampleFormat::F64: return static_cast<float>(load<double>(src));
  default: return 0.0f;
  }
}

} // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
  case SampleFormat::I8: return "i8";
  case SampleFormat::I16: return "i16";
  case SampleFormat::I24: return "i24";
  case SampleFormat::I32: return "i32";
  case SampleFormat::I64: return "i64";
  case SampleFormat::U8: return "u8";
  case SampleFormat::U16: return "u16";
  case SampleFormat::U24: return "u24";
  case SampleFormat::U32: return "u32";
  case SampleFormat::U64: return "u64";
  case SampleFormat::F32: return "f32";
  case SampleFormat::F64: return "f64";
  case SampleFormat::DsdU8: return "dsdu8";
  case SampleFormat::DsdU16: return "dsdu16";
  case SampleFormat::DsdU32: return "dsdu32";
  }
  return "unknown";
}

bool is_pcm(SampleFormat format) {
  return format != SampleFormat::DsdU8 && format != SampleFormat::DsdU16 && format != SampleFormat::DsdU32;
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
  case SampleFormat::I8: case SampleFormat::U8: case SampleFormat::DsdU8: return 1;
  case SampleFormat::I16: case SampleFormat::U16: case SampleFormat::DsdU16: return 2;
  case SampleFormat::I24: case SampleFormat::U24: case SampleFormat::I32: case SampleFormat::U32:
  case SampleFormat::F32: case SampleFormat::DsdU32: return 4;
  case SampleFormat::I64: case SampleFormat::U64: case SampleFormat::F64: return 8;
  }
  // Reached only by a value outside the enum; a nonzero result keeps the divisions by this width
  // valid.
  return 1;
}

void samples_to_float(SampleFormat format, std::span<const std::byte> block, std::vector<float>& out) {
  const std::size_t width = sample_bytes(format);
  // Rounds down, so trailing bytes that do not make a whole sample are ignored: 7 bytes of I16
  // give 3 samples.
  const std::size_t count = block.size() / width;
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = input_value(format, block.data() + i * width);
}

void write_sample(SampleFormat format, float value, std::byte* dst) {
  const double v = value;
  switch (format) {
  case SampleFormat::I8: store(dst, scale_saturate<std::int8_t>(v, 128.0, -128.0, 127.0)); return;
  case SampleFormat::I16: store(dst, scale_saturate<std::int16_t>(v, 32768.0, -32768.0, 32767.0)); return;
  case SampleFormat::I24:
    store(dst, scale_saturate<std::int32_t>(v, two_pow(23), -two_pow(23), two_pow(23) - 1));
    return;
  case SampleFormat::I32: store(dst, scale_saturate<std::int32_t>(v, two_pow(31), -two_pow(31), two_pow(31) - 1)); return;
  case SampleFormat::I64: {
    // 2^63 - 1 is not a double; saturate on the double bound and clamp the top explicitly.
    if (std::isnan(v)) { store(dst, std::int64_t{0}); return; }
    const double scaled = std::trunc(v * two_pow(63));
    std::int64_t out;
    if (scaled >= two_pow(63)) out = std::numeric_limits<std::int64_t>::max();
    else if (scaled <= -two_pow(63)) out = std::numeric_limits<std::int64_t>::min();
    else out = static_cast<std::int64_t>(scaled);
    store(dst, out);
    return;
  }
  case SampleFormat::U8:
    // Saturates as signed, then shifts to the unsigned midpoint: -1.0 gives 0, 0.0 gives 128 and
    // 1.0 gives 127 + 128 = 255. The sum is computed as int, so it cannot overflow the 8-bit type.
    store(dst, static_cast<std::uint8_t>(scale_saturate<std::int8_t>(v, 128.0, -128.0, 127.0) + 128));
    return;
  case SampleFormat::U16:
    store(dst, static_cast<std::uint16_t>(scale_saturate<std::int16_t>(v, 32768.0, -32768.0, 32767.0) + 32768));
    return;
  case SampleFormat::U24:
    // The shifted value lies between 0 and 2^24 - 1, so the sum fits in 32 bits and the top byte
    // of the word is zero.
    store(dst, static_cast<std::uint32_t>(
                   scale_saturate<std::int32_t>(v, two_pow(23), -two_pow(23), two_pow(23) - 1) + (1 << 23)));
    return;
  case SampleFormat::U32:
    // Flips the sign bit instead of adding 2^31, which a signed 32-bit integer cannot hold.
    // Silence comes out as 0x80000000 and -1.0 as 0.
    store(dst, static_cast<std::uint32_t>(scale_saturate<std::int32_t>(v, two_pow(31), -two_pow(31), two_pow(31) - 1)) ^
                   0x8000'0000u);
    return;
  case SampleFormat::U64: {
    std::byte signed_bits[8];
    // Reuses the I64 case for its NaN and saturation handling, then flips the top bit to move the
    // result to the unsigned range.
    write_sample(SampleFormat::I64, value, signed_bits);
    store(dst, load<std::uint64_t>(signed_bits) ^ (std::uint64_t{1} << 63));
    return;
  }
  case SampleFormat::F32: store(dst, value); return;
  case SampleFormat::F64: store(dst, v); return;
  // DSD formats leave the destination untouched, so callers must rule them out with is_pcm first,
  // as playback does before opening a stream.
  default: return;
  }
}

} // namespace audio
