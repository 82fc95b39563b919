// What the window and the desktop hand to commands: the live-session start request, playback
// channel names, and deep links (the open-URL event's list and single links). The first byte
// picks the reader. A link that is dispatched starts with the callback prefix.
#include "check.hpp"
#include "main/deep_link.hpp"
#include "realtime/start_request.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
  case 0:
    if (const auto value = common::json::parse(text)) {
      if (auto request = realtime::read_start_request(*value)) (void)realtime::normalize_request(std::move(*request));
      (void)realtime::read_channel(*value);
    }
    break;
  case 1: {
    app::PendingDeepLinks pending;
    app::DeepLinkIntake intake(pending, [] {});
    intake.set_callback_task([](std::string link) {
      KT_FUZZ_CHECK(app::passes_prefix_test(link));
      KT_FUZZ_CHECK(link.size() <= app::longest_link_bytes);
    });
    intake.on_open_urls(text);
    break;
  }
  default:
    if (const auto link = app::serialized_link(text)) {
      const auto again = app::serialized_link(*link);
      KT_FUZZ_CHECK(again && *again == *link);
    }
    break;
  }
  return 0;
}
