// The fake provider as a program of its own, for the end-to-end suite:
//   fake-provider ADDRESS PORT DIR
// makes a certificate for the provider host in DIR (DIR/cert.pem is the CA to trust), serves on
// ADDRESS:PORT, writes DIR/ready when it listens, and runs until SIGTERM or SIGINT.
//
// Each session hears its audio and answers as the provider does: a transcription session gets
// input transcript deltas and completions, a translation session also the translated text and
// speech (a tone, PCM16 at 24 kHz). Transcripts advance only on audio that carries sound, so a
// transcript on screen proves the capture reached the provider. A stop (the commit, or
// "session.close") completes the utterance under way before the session ends.
//
// A pace for benchmarks: while DIR/pace holds N when a session starts, that session sends a
// transcript event every 1000/N ms of audio heard, sound or not, in utterances of 40 words (a
// translation's heard and said words alternate).
//
// Faults, switched by the scenario through files in DIR:
//   refuse-key     while it exists every upgrade is answered 401, as for a bad key
//   close-session  the next frame of a session (of the mode the file names, or any when empty)
//                  is answered with a Close frame; the file is removed then
// Records, one JSON object a line:
//   upgrades.log   target, authorization and the status answered, per upgrade
//   events.log     every client event but the audio appends, with its connection number
//   audio.log      per connection: audio received and the part of it with sound, every half second
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "fake_provider/fake_provider.hpp"
#include "test_support/stop_signals.hpp"

namespace {

namespace fs = std::filesystem;
using realtime::test_support::ClientFrame;
using realtime::test_support::FrameScript;
using realtime::test_support::ScriptReply;
using realtime::test_support::UpgradeRequest;

constexpr int kRate = 24000;
constexpr int kStepMs = 400;        // sound heard before the next transcript event
constexpr double kSoundRms = 300.0; // a chunk above this carries sound (PCM16 full scale 32767)
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 8000.0;
const std::vector<std::string> kMicWords{"Hello", " from", " the", " microphone"};
constexpr std::size_t kPacedWords = 40;

void append_line(const fs::path& file, const nlohmann::json& line) {
  std::ofstream(file, std::ios::app) << line.dump() << '\n';
}

std::vector<std::int16_t> samples_of(const std::string& base64) {
  std::vector<std::int16_t> samples;
  auto bytes = common::base64::decode(base64);
  if (!bytes) return samples;
  samples.reserve(bytes->size() / 2);
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
    samples.push_back(static_cast<std::int16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
  return samples;
}

double rms(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (auto s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// One session's side of the conversation.
class Conversation {
public:
  Conversation(fs::path dir, int number, bool translate, int pace)
      : dir_(std::move(dir)), number_(number), translate_(translate), pace_(pace) {}

  ScriptReply on_frame(const ClientFrame& frame) {
    ScriptReply reply;
    auto event = nlohmann::json::parse(frame.data, nullptr, false);
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string()) return reply;
    if (close_requested()) {
      reply.close = true;
      return reply;
    }
    auto type = event["type"].get<std::string>();
    if (type == "input_audio_buffer.commit" || type == "session.close") finish(reply);
    if (type == "session.close") reply.texts.push_back(nlohmann::json{{"type", "session.closed"}}.dump());
    if (type != "input_audio_buffer.append" && type != "session.input_audio_buffer.append") {
      if (type == "session.update" && event.contains("session")) {
        const auto& session = event["session"];
        if (session.contains("audio") && session["audio"].contains("output") &&
            session["audio"]["output"].contains("language") && session["audio"]["output"]["language"].is_string())
          language_ = session["audio"]["output"]["language"].get<std::string>();
      }
      append_line(dir_ / "events.log", {{"connection", number_}, {"event", event}});
      return reply;
    }
    if (!event.contains("audio") || !event["audio"].is_string()) return reply;
    hear(samples_of(event["audio"].get<std::string>()), reply);
    return reply;
  }

private:
  bool close_requested() const {
    auto flag = dir_ / "close-session";
    std::error_code ec;
    if (!fs::exists(flag, ec)) return false;
    std::string wanted;
    std::ifstream(flag) >> wanted;
    if (!wanted.empty() && wanted != (translate_ ? "translate" : "transcribe")) return false;
    fs::remove(flag, ec);
    return true;
  }

  void hear(const std::vector<std::int16_t>& samples, ScriptReply& reply) {
    int ms = static_cast<int>(samples.size() * 1000 / kRate);
    heard_ms_ += ms;
    if (pace_ > 0) {
      while (heard_ms_ * pace_ >= (steps_ + 1) * 1000) paced_step(reply);
    } else if (rms(samples) > kSoundRms) {
      sound_ms_ += ms;
      while (sound_ms_ >= (steps_ + 1) * kStepMs) step(reply);
    }
    if (translate_) speak(samples.size(), reply);
    if (heard_ms_ - logged_ms_ >= 500) {
      logged_ms_ = heard_ms_;
      append_line(dir_ / "audio.log", {{"connection", number_},
                                       {"mode", translate_ ? "translate" : "transcribe"},
                                       {"ms", heard_ms_},
                                       {"soundMs", sound_ms_}});
    }
  }

  // The next transcript event of the current utterance.
  void step(ScriptReply& reply) {
    ++steps_;
    if (translate_)
      translation_step(reply);
    else
      transcription_step(reply);
  }

  void paced_step(ScriptReply& reply) {
    ++steps_;
    auto id = std::string(translate_ ? "sys-item-" : "mic-item-") + std::to_string(number_) + "-" + std::to_string(utterance_);
    auto word = " word" + std::to_string(word_);
    const char* input = translate_ ? "session.input_transcript" : "conversation.item.input_audio_transcription";
    if (!translate_) {
      bool last = ++word_ == kPacedWords;
      reply.texts.push_back(last ? event(std::string(input) + ".completed", id, "transcript", paced_text_ + word)
                                 : event(std::string(input) + ".delta", id, "delta", word));
      paced_text_ += word;
      if (last) paced_next();
      return;
    }
    // Heard word n, then its translation.
    bool said = word_ % 2 == 1;
    bool last = ++word_ >= kPacedWords - 1;
    if (!said) {
      reply.texts.push_back(last ? event(std::string(input) + ".completed", id, "transcript", paced_text_ + word)
                                 : event(std::string(input) + ".delta", id, "delta", word));
      paced_text_ += word;
    } else {
      reply.texts.push_back(last ? event("session.output_transcript.completed", id, "transcript", paced_said_ + word)
                                 : event("session.output_transcript.delta", id, "delta", word));
      paced_said_ += word;
    }
    if (word_ == kPacedWords) paced_next();
  }

  void paced_next() {
    paced_text_.clear();
    paced_said_.clear();
    next_utterance();
  }

  void transcription_step(ScriptReply& reply) {
    auto id = "mic-item-" + std::to_string(utterance_);
    if (word_ < kMicWords.size()) {
      reply.texts.push_back(event("conversation.item.input_audio_transcription.delta", id, "delta", kMicWords[word_++]));
      return;
    }
    reply.texts.push_back(event("conversation.item.input_audio_transcription.completed", id, "transcript",
                                "Hello from the microphone " + std::to_string(utterance_) + "."));
    next_utterance();
  }

  void translation_step(ScriptReply& reply) {
    static const std::vector<std::string> heard{"The", " system", " speaks"};
    static const std::vector<std::string> said{"Translated", " into", " " + language_};
    auto id = "sys-item-" + std::to_string(utterance_);
    auto n = std::to_string(utterance_);
    if (word_ < heard.size()) {
      reply.texts.push_back(event("session.input_transcript.delta", id, "delta", heard[word_++]));
    } else if (word_ == heard.size()) {
      reply.texts.push_back(event("session.input_transcript.completed", id, "transcript", "The system speaks " + n + "."));
      ++word_;
    } else if (word_ < heard.size() + 1 + said.size()) {
      reply.texts.push_back(event("session.output_transcript.delta", id, "delta", said[word_ - heard.size() - 1]));
      ++word_;
    } else {
      reply.texts.push_back(event("session.output_transcript.completed", id, "transcript",
                                  "Translated into " + language_ + " " + n + "."));
      next_utterance();
    }
  }

  // A stop: the utterance under way is completed, as the provider transcribes what it has; a
  // transcription always answers its commit.
  void finish(ScriptReply& reply) {
    if (pace_ > 0) {
      auto id = std::string(translate_ ? "sys-item-" : "mic-item-") + std::to_string(number_) + "-" + std::to_string(utterance_);
      reply.texts.push_back(event(translate_ ? "session.input_transcript.completed"
                                             : "conversation.item.input_audio_transcription.completed",
                                  id, "transcript", paced_text_));
      if (translate_) reply.texts.push_back(event("session.output_transcript.completed", id, "transcript", paced_said_));
      paced_next();
      return;
    }
    if (translate_) {
      if (word_ == 0) return;
      while (word_ != 0) translation_step(reply);
      return;
    }
    word_ = kMicWords.size();
    transcription_step(reply);
  }

  void next_utterance() {
    ++utterance_;
    word_ = 0;
  }

  static std::string event(const std::string& type, const std::string& id, const std::string& key,
                           const std::string& text) {
    return nlohmann::json{{"type", type}, {"item_id", id}, {key, text}}.dump();
  }

  // As much translated speech as audio heard: a steady tone.
  void speak(std::size_t count, ScriptReply& reply) {
    std::vector<std::uint8_t> pcm;
    pcm.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
      auto value = static_cast<std::int16_t>(kToneAmplitude * std::sin(phase_));
      phase_ = std::fmod(phase_ + 2 * std::numbers::pi * kToneHz / kRate, 2 * std::numbers::pi);
      auto bits = static_cast<std::uint16_t>(value);
      pcm.push_back(static_cast<std::uint8_t>(bits & 0xFF));
      pcm.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    reply.texts.push_back(
        nlohmann::json{{"type", "session.output_audio.delta"}, {"delta", common::base64::encode(pcm)}}.dump());
  }

  fs::path dir_;
  int number_;
  bool translate_;
  int pace_;
  std::string paced_text_;
  std::string paced_said_;
  std::string language_ = "?";
  long heard_ms_ = 0;
  long sound_ms_ = 0;
  long logged_ms_ = 0;
  long steps_ = 0;
  std::size_t word_ = 0;
  int utterance_ = 1;
  double phase_ = 0.0;
};

bool is_translation(const UpgradeRequest& upgrade) {
  return upgrade.target.starts_with("/v1/realtime/translations");
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fake-provider ADDRESS PORT DIR\n";
    return 2;
  }
  const test_support::StopSignals stop_signals; // before any thread starts

  const fs::path dir = argv[3];
  auto certificate = test_support::TestCertificate::make("api.openai.com");
  fs::copy_file(certificate.cert_file(), dir / "cert.pem", fs::copy_options::overwrite_existing);

  realtime::test_support::FakeProviderOptions options;
  options.address = argv[1];
  options.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  options.keep_frames = false;
  options.answer_commit = false; // the conversation answers a stop itself
  options.on_session_close = realtime::test_support::FakeProviderOptions::OnSessionClose::ignore;
  auto upgrades = std::make_shared<int>(0);
  options.upgrade_status_for = [dir, upgrades](const UpgradeRequest& upgrade) {
    std::error_code ec;
    int status = fs::exists(dir / "refuse-key", ec) ? 401 : 101;
    ++*upgrades;
    append_line(dir / "upgrades.log", {{"connection", *upgrades},
                                       {"target", upgrade.target},
                                       {"authorization", upgrade.header("Authorization").value_or("")},
                                       {"status", status}});
    return status;
  };
  options.script_for = [dir, upgrades](const UpgradeRequest& upgrade) -> FrameScript {
    int pace = 0;
    std::ifstream(dir / "pace") >> pace;
    auto conversation = std::make_shared<Conversation>(dir, *upgrades, is_translation(upgrade), pace);
    return [conversation](const ClientFrame& frame) { return conversation->on_frame(frame); };
  };
  realtime::test_support::FakeProvider provider(certificate, std::move(options));
  std::ofstream(dir / "ready") << provider.port() << '\n';

  stop_signals.wait();
  return 0;
}
