/*
 * Checks both directions of the sample conversion against numbers worked out by hand. bytes_of()
 * and read_one() carry a raw value through samples_to_float(), while written() carries a float
 * through write_sample() and reads the bytes back. Each direction is pinned down on its own as
 * well, because a round trip alone would let two errors that cancel out pass.
 */
#include "audio/sample_format.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace audio {
namespace {

// The bytes are copied in host order, so the rows assume samples_to_float() reads multi-byte
// samples in that order too.
template <class T> std::vector<std::byte> bytes_of(T value) {
  std::vector<std::byte> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

template <class T> T written(SampleFormat format, float v) {
  // Eight bytes hold the widest formats, I64, U64 and F64. They start at zero, so a write that is
  // too short shows up as a wrong value instead of leftover stack contents.
  std::byte buffer[8] = {};
  write_sample(format, v, buffer);
  T out;
  std::memcpy(&out, buffer, sizeof out);
  return out;
}

float read_one(SampleFormat format, const std::vector<std::byte>& raw) {
  std::vector<float> out;
  samples_to_float(format, raw, out);
  return out.at(0);
}

struct InputCase {
  const char* what;
  SampleFormat format;
  std::vector<std::byte> raw;
  float expected;
};

TEST(SampleFormat, InputConversionTable) {
  // Signed values are divided by 2^(bits-1); unsigned ones first have their midpoint subtracted.
  // For U24, 0x00A00000 is 10485760, less 8388608 leaves 2097152, and dividing by 8388608 gives
  // 0.25.
  const InputCase cases[] = {
      {"i8 minimum", SampleFormat::I8, bytes_of<std::int8_t>(-128), -1.0f},
      {"i8 half", SampleFormat::I8, bytes_of<std::int8_t>(64), 0.5f},
      {"i16 minimum", SampleFormat::I16, bytes_of<std::int16_t>(-32768), -1.0f},
      {"i16 maximum is just under one", SampleFormat::I16, bytes_of<std::int16_t>(32767), 32767.0f / 32768.0f},
      {"i24 sign-extends bit 23", SampleFormat::I24, bytes_of<std::uint32_t>(0x00C00000u), -0.5f},
      {"i24 ignores the top byte", SampleFormat::I24, bytes_of<std::uint32_t>(0xAB400000u), 0.5f},
      {"i32 minimum", SampleFormat::I32, bytes_of<std::int32_t>(std::numeric_limits<std::int32_t>::min()), -1.0f},
      {"i64 half", SampleFormat::I64, bytes_of<std::int64_t>(std::int64_t{1} << 62), 0.5f},
      {"u8 centre is silence", SampleFormat::U8, bytes_of<std::uint8_t>(128), 0.0f},
      {"u8 zero is minimum", SampleFormat::U8, bytes_of<std::uint8_t>(0), -1.0f},
      {"u16 centre", SampleFormat::U16, bytes_of<std::uint16_t>(32768), 0.0f},
      {"u24 quarter", SampleFormat::U24, bytes_of<std::uint32_t>(0x00A00000u), 0.25f},
      {"u32 minimum", SampleFormat::U32, bytes_of<std::uint32_t>(0), -1.0f},
      {"u64 maximum is one", SampleFormat::U64, bytes_of<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()), 1.0f},
      {"u64 centre", SampleFormat::U64, bytes_of<std::uint64_t>(std::uint64_t{1} << 63), 0.0f},
      {"f32 unchanged", SampleFormat::F32, bytes_of<float>(-0.25f), -0.25f},
      {"f64 narrowed", SampleFormat::F64, bytes_of<double>(0.125), 0.125f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(read_one(c.format, c.raw), c.expected) << c.what;
}

TEST(SampleFormat, OutputConversionSaturatesAndTruncates) {
  EXPECT_EQ(written<std::int8_t>(SampleFormat::I8, 1.0f), 127);
  EXPECT_EQ(written<std::int8_t>(SampleFormat::I8, -1.0f), -128);
  EXPECT_EQ(written<std::int16_t>(SampleFormat::I16, 0.5f), 16384);
  // -0.99999 * 32768 is about -32767.67, so rounding to nearest would give -32768 here.
  EXPECT_EQ(written<std::int16_t>(SampleFormat::I16, -0.99999f), -32767) << "truncated toward zero";
  EXPECT_EQ(written<std::int32_t>(SampleFormat::I32, 2.0f), std::numeric_limits<std::int32_t>::max());
  // 1.0 scales to 2^63, one past the int64 maximum, and C++ leaves an out-of-range
  // float-to-integer cast undefined, so the limit has to be applied before the cast.
  EXPECT_EQ(written<std::int64_t>(SampleFormat::I64, 1.0f), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(written<std::int64_t>(SampleFormat::I64, -1.0f), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(written<std::uint8_t>(SampleFormat::U8, 0.0f), 128);
  EXPECT_EQ(written<std::uint16_t>(SampleFormat::U16, -1.0f), 0);
  EXPECT_EQ(written<std::uint32_t>(SampleFormat::U32, 0.0f), 0x80000000u);
  EXPECT_EQ(written<std::uint64_t>(SampleFormat::U64, 0.0f), std::uint64_t{1} << 63);
  EXPECT_EQ(written<float>(SampleFormat::F32, 0.75f), 0.75f);
  EXPECT_EQ(written<double>(SampleFormat::F64, 0.75f), 0.75);
}

// Full scale positive must stay the 24-bit maximum; 0x800000 would be read back as -1.
TEST(SampleFormat, TwentyFourBitFullScaleDoesNotWrap) {
  EXPECT_EQ(written<std::int32_t>(SampleFormat::I24, 1.0f), 8388607);
  // The top byte must carry the sign: three bytes alone over the zeroed buffer would read as
  // +8388608 on a little-endian host.
  EXPECT_EQ(written<std::int32_t>(SampleFormat::I24, -1.0f), -8388608);
  EXPECT_EQ(written<std::uint32_t>(SampleFormat::U24, 1.0f), 16777215u);
  EXPECT_EQ(written<std::uint32_t>(SampleFormat::U24, -1.0f), 0u);
  std::byte raw[4];
  write_sample(SampleFormat::I24, 1.0f, raw);
  EXPECT_GT(read_one(SampleFormat::I24, std::vector<std::byte>(raw, raw + 4)), 0.99f);
}

TEST(SampleFormat, EveryPcmFormatRoundTripsHalfScale) {
  // -0.5 is exact in every listed format, for example -64 in I8 and 64 in U8, so truncation cannot
  // disturb it.
  for (auto format : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::I64,
                      SampleFormat::U8, SampleFormat::U16, SampleFormat::U24, SampleFormat::U32, SampleFormat::U64,
                      SampleFormat::F32, SampleFormat::F64}) {
    std::vector<std::byte> raw(sample_bytes(format));
    write_sample(format, -0.5f, raw.data());
    EXPECT_FLOAT_EQ(read_one(format, raw), -0.5f) << sample_format_name(format);
    EXPECT_TRUE(is_pcm(format));
  }
  EXPECT_FALSE(is_pcm(SampleFormat::DsdU16));
}

} // namespace
} // namespace audio
