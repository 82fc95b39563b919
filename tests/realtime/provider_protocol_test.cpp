/*
 * Pins the exact text the provider side depends on: request targets, JSON events, the
 * authorization header and the messages shown for failed connects. Each check compares complete
 * strings or lengths, so key order, spacing and wording all count as behaviour. Mode selects the
 * target and event names, while fallible builders return either the text or an error message.
 */
#include "realtime/provider_protocol.hpp"

#include <gtest/gtest.h>

namespace realtime {
namespace {

TEST(ProviderProtocol, Targets) {
  EXPECT_EQ(provider_target(RealtimeMode::translate),
            "/v1/realtime/translations?model=gpt-realtime-translate");
  EXPECT_EQ(provider_target(RealtimeMode::transcribe), "/v1/realtime");
}

TEST(ProviderProtocol, SessionUpdateExactBytes) {
  EXPECT_EQ(session_update(RealtimeChannel::system, RealtimeMode::translate, "de").value(),
            R"({"session":{"audio":{"output":{"language":"de"}}},"type":"session.update"})");
  const char* transcribe =
      R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},"noise_reduction":{"type":"far_field"},"transcription":{"delay":"low","model":"gpt-live-transcribe"},"turn_detection":{"prefix_padding_ms":300,"silence_duration_ms":500,"threshold":0.35,"type":"server_vad"}}},"type":"transcription"},"type":"session.update"})";
  // The channel makes no difference to a transcription update, and no target language is needed.
  // Translation without a language, checked next, is an error rather than an update with an empty
  // field.
  for (auto channel : kAllChannels)
    EXPECT_EQ(session_update(channel, RealtimeMode::transcribe, std::nullopt).value(), transcribe);
  EXPECT_EQ(session_update(RealtimeChannel::microphone, RealtimeMode::translate, std::nullopt).error(),
            "Translation target language is required");
}

TEST(ProviderProtocol, AudioAppendAndStopEvents) {
  const std::int16_t samples[] = {1, -1};
  // The samples go out as little-endian 16-bit values: 1 and -1 become the bytes 01 00 FF FF,
  // which base64 writes as AQD//w==.
  EXPECT_EQ(audio_append_event(RealtimeMode::translate, samples),
            R"({"audio":"AQD//w==","type":"session.input_audio_buffer.append"})");
  EXPECT_EQ(audio_append_event(RealtimeMode::transcribe, samples),
            R"({"audio":"AQD//w==","type":"input_audio_buffer.append"})");
  std::vector<std::int16_t> chunk(960, 0);
  auto event = audio_append_event(RealtimeMode::transcribe, chunk);
  // 960 samples are 1920 bytes, and base64 turns each 3 bytes into 4 characters: 1920 / 3 * 4 =
  // 2560, with no padding.
  EXPECT_EQ(event.size(), std::string(R"({"audio":"","type":"input_audio_buffer.append"})").size() + 2560);
  EXPECT_EQ(close_or_commit_event(RealtimeMode::translate), R"({"type":"session.close"})");
  EXPECT_EQ(close_or_commit_event(RealtimeMode::transcribe), R"({"type":"input_audio_buffer.commit"})");
}

TEST(ProviderProtocol, BearerHeader) {
  EXPECT_EQ(bearer_authorization("sk-abc").value(), "Bearer sk-abc");
  // A line break would end the header early, so control characters are refused, not stripped. The
  // NUL case passes its length explicitly, because a view built from the bare literal would stop
  // before the NUL.
  for (std::string_view bad : {std::string_view("sk\r\nX-Evil: 1"), std::string_view("sk\0", 3), std::string_view("sk\x7f")})
    EXPECT_EQ(bearer_authorization(bad).error(), "OpenAI API key has an invalid format");
}

TEST(ProviderProtocol, ConnectErrors) {
  using Kind = ConnectFailure::Kind;
  struct Case {
    ConnectFailure failure;
    const char* text;
  };
  // Status 200 is a failure too, since a WebSocket upgrade is answered with 101. The last row
  // shows that a line break in the system's reason does not reach the message.
  const Case cases[] = {
      {{Kind::http_status, 401, {}}, "OpenAI API key is invalid or cannot access Realtime"},
      {{Kind::http_status, 403, {}}, "OpenAI API key is invalid or cannot access Realtime"},
      {{Kind::http_status, 429, {}}, "OpenAI Realtime rate limit or quota was reached"},
      {{Kind::http_status, 500, {}}, "OpenAI Realtime connection failed (HTTP 500)"},
      {{Kind::http_status, 200, {}}, "OpenAI Realtime connection failed (HTTP 200)"},
      {{Kind::timed_out, 0, {}}, "OpenAI Realtime connection timed out"},
      {{Kind::abandoned, 0, {}}, "Realtime setup was superseded"},
      {{Kind::unreachable, 0, "Connection\n refused"}, "Could not reach OpenAI Realtime: Connection refused"},
  };
  for (const auto& row : cases) EXPECT_EQ(openai_connect_error(row.failure), row.text);
}

} // namespace
} // namespace realtime
