#pragma once
// Deep-link intake: OAuth callback links from the launch, from second launches and from the
// desktop's open-URL event are filtered here, queued until the account manager exists, and
// handed to the callback task.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view callback_prefix = "com.kelvara.tolkaro://oauth/callback";
inline constexpr std::size_t longest_link_bytes = 8192;
inline constexpr std::size_t pending_links_capacity = 4;
inline constexpr std::string_view open_url_event = "deep-link://new-url";

// Byte for byte: case matters and nothing is normalised first.
bool passes_prefix_test(std::string_view link);

// The text of `link` as the URL parser writes it out; nothing when it does not parse.
std::optional<std::string> serialized_link(std::string_view link);

// Links that arrived before the account manager existed: the newest four, oldest first.
class PendingDeepLinks {
public:
  void push(std::string link);
  std::vector<std::string> take_all();

private:
  std::mutex mutex_;
  std::deque<std::string> links_;
};

// The process-wide queue.
PendingDeepLinks& pending_deep_links();

class DeepLinkIntake {
public:
  // Starts the callback task for one link; the task shows the main window when it ends.
  using CallbackTask = std::function<void(std::string link)>;

  DeepLinkIntake(PendingDeepLinks& pending, std::function<void()> show_main_window)
      : pending_(pending), show_main_window_(std::move(show_main_window)) {}

  // From here on accepted links go to `task` at once instead of the queue.
  void set_callback_task(CallbackTask task);

  // Drops links over the size limit, otherwise starts the task.
  void dispatch(const CallbackTask& task, std::string link) const;
  // Set-up: the launch links with the callback prefix, in order.
  void dispatch_launch_links(const std::vector<std::string>& links) const;
  // Set-up: the links queued so far, in arrival order.
  void drain_pending() const;

  // A second launch's link: dispatched once the account manager exists, else queued.
  void queue_or_dispatch(std::string link);
  // The second-launch handler: the first callback argument, or else the window to the front.
  void on_second_launch(const std::vector<std::string>& arguments);
  // The open-URL event: a JSON list of URLs. Anything unreadable is ignored.
  void on_open_urls(std::string_view payload_json) const;

private:
  CallbackTask current_task() const;

  PendingDeepLinks& pending_;
  std::function<void()> show_main_window_;
  mutable std::mutex mutex_;
  CallbackTask task_;
};

} // namespace app
