// What the window and the desktop hand to commands: the live-session start request, playback
// channel names, deep links (the open-URL event's list, single links, second launches and the
// launch's own links), and every command argument as the command layer reads it. The first
// byte picks the reader.
//
// Properties: a link handed to the callback task is the app's own callback link (its prefix,
// and when it was parsed, the app's scheme and host), within the size limit, and no more than
// four wait for the account manager; an argument error has one of the shell's three forms and
// quotes no text value of the payload (the canary below shows only where it is a key).
#include "auth/requests.hpp"
#include "check.hpp"
#include "common/url.hpp"
#include "main/command_args.hpp"
#include "main/command_records.hpp"
#include "main/deep_link.hpp"
#include "main/diagnostics_commands.hpp"
#include "realtime/start_request.hpp"

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace json = common::json;

// A secret-looking text in the seeds: it may show in an error only as a key.
constexpr std::string_view canary = "sk-CANARY-5ecret";

void check_handed_link(const std::string& link) {
  KT_FUZZ_CHECK(app::passes_prefix_test(link));
  KT_FUZZ_CHECK(link.size() <= app::longest_link_bytes);
}

// A link that went through the URL parser is its written-out form in the app's own scheme.
void check_parsed_link(const std::string& link) {
  check_handed_link(link);
  const auto url = common::parse_url(link);
  KT_FUZZ_CHECK(url && url->href() == link);
  KT_FUZZ_CHECK(url->scheme == "com.kelvara.tolkaro" && url->host == "oauth");
}

std::vector<std::string> split_at_nul(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\0', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

void read_start_request(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return;
  if (auto request = realtime::read_start_request(*value)) (void)realtime::normalize_request(std::move(*request));
  (void)realtime::read_channel(*value);
}

void open_urls(std::string_view text) {
  app::PendingDeepLinks pending;
  app::DeepLinkIntake intake(pending, [] {});
  intake.set_callback_task(check_parsed_link);
  intake.on_open_urls(text);
}

// Second launches before and after the account manager exists, then the launch's own links
// (the arguments are the input split at NUL bytes).
void launches(std::string_view text) {
  const auto arguments = split_at_nul(text);
  app::PendingDeepLinks pending;
  int shown = 0;
  app::DeepLinkIntake intake(pending, [&shown] { ++shown; });
  for (std::size_t i = 0; i < arguments.size(); ++i)
    intake.on_second_launch(std::vector<std::string>(arguments.begin() + static_cast<long>(i), arguments.end()));
  std::size_t drained = 0;
  intake.set_callback_task([&drained](std::string link) {
    check_handed_link(link);
    ++drained;
  });
  intake.drain_pending();
  KT_FUZZ_CHECK(drained <= app::pending_links_capacity);
  intake.set_callback_task(check_handed_link);
  intake.on_second_launch(arguments);
  intake.set_callback_task(check_parsed_link);
  intake.dispatch_launch_links(arguments);
}

void serialized(std::string_view text) {
  if (const auto link = app::serialized_link(text)) {
    const auto again = app::serialized_link(*link);
    KT_FUZZ_CHECK(again && *again == *link);
  }
}

bool key_holds_canary(const json::Value& value) {
  if (value.is_object())
    for (const auto& [key, member] : value.items())
      if (key.find(canary) != std::string::npos || key_holds_canary(member)) return true;
  if (value.is_array())
    for (const auto& item : value)
      if (key_holds_canary(item)) return true;
  return false;
}

template <class F>
void read_argument(std::string_view payload, std::string_view key, F&& read) {
  const std::string command = "fuzz_command";
  app::CommandArgs args(command, std::string(payload));
  const auto result = args.get(key, std::forward<F>(read));
  if (result) return;
  const std::string& error = result.error();
  const std::string invalid = app::invalid_args_text(key, command, "");
  KT_FUZZ_CHECK(error.starts_with(invalid) || error == app::missing_key_text(command, key));
  if (error.find(canary) != std::string::npos) {
    const auto value = json::parse(payload);
    KT_FUZZ_CHECK(value && key_holds_canary(*value));
  }
}

// Every reader the commands use, under the key the command reads.
void command_argument(std::string_view payload, unsigned which) {
  switch (which % 12) {
  case 0: read_argument(payload, "url", json::read_string); break;
  case 1: read_argument(payload, "apiKey", json::read_string); break;
  case 2: read_argument(payload, "enabled", json::read_bool); break;
  case 3: read_argument(payload, "volumeDb", json::read_f32); break;
  case 4: read_argument(payload, "provider", app::read_oauth_provider); break;
  case 5: read_argument(payload, "channel", app::read_realtime_channel); break;
  case 6: read_argument(payload, "request", realtime::read_start_request); break;
  case 7: read_argument(payload, "request", auth::LoginRequest::read); break;
  case 8: read_argument(payload, "request", auth::PasswordResetConfirmRequest::read); break;
  case 9: read_argument(payload, "event", diagnostics::read_renderer_event); break;
  case 10: read_argument(payload, "language", json::read_string); break;
  default: {
    // A raw bytes payload where a value is expected.
    app::CommandArgs args("fuzz_command", std::vector<std::uint8_t>(payload.begin(), payload.end()));
    const auto result = args.get("email", json::read_string);
    KT_FUZZ_CHECK(!result && result.error() == app::bytes_payload_text("fuzz_command", "email"));
    break;
  }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
  case 0: read_start_request(text); break;
  case 1: open_urls(text); break;
  case 2: serialized(text); break;
  case 3: launches(text); break;
  default: command_argument(text, data[0] / 5u); break;
  }
  return 0;
}
