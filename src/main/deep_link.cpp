/*
 * Filters OAuth callback links and hands them to the callback task, or queues second-launch links
 * until there is one. Launch links and open-URL entries are rewritten by the URL parser before the
 * prefix test, while second-launch arguments are tested as they came. Set-up must call
 * set_callback_task before dispatch_launch_links and drain_pending, because dispatch drops a link
 * when the task is empty.
 */
#include "main/deep_link.hpp"

#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"
#include "common/url.hpp"

namespace app {

bool passes_prefix_test(std::string_view link) { return link.starts_with(callback_prefix); }

std::optional<std::string> serialized_link(std::string_view link) {
  const std::optional<common::Url> url = common::parse_url(link);
  if (!url)
    return std::nullopt;
  return url->href();
}

void PendingDeepLinks::push(std::string link) {
  std::lock_guard lock(mutex_);
  // With four links waiting, a fifth pushes out the oldest.
  if (links_.size() >= pending_links_capacity)
    links_.pop_front();
  links_.push_back(std::move(link));
}

std::vector<std::string> PendingDeepLinks::take_all() {
  std::lock_guard lock(mutex_);
  // Moving out and clearing happen under one lock, so no link can be pushed in between and lost.
  std::vector<std::string> taken(std::make_move_iterator(links_.begin()),
                                 std::make_move_iterator(links_.end()));
  links_.clear();
  return taken;
}

PendingDeepLinks& pending_deep_links() {
  static PendingDeepLinks pending;
  return pending;
}

void DeepLinkIntake::set_callback_task(CallbackTask task) {
  std::lock_guard lock(mutex_);
  task_ = std::move(task);
}

// Returns a copy, so the task later runs without the mutex held.
DeepLinkIntake::CallbackTask DeepLinkIntake::current_task() const {
  std::lock_guard lock(mutex_);
  return task_;
}

void DeepLinkIntake::dispatch(const CallbackTask& task, std::string link) const {
  if (link.size() > longest_link_bytes || !task)
    return;
  task(std::move(link));
}

void DeepLinkIntake::dispatch_launch_links(const std::vector<std::string>& links) const {
  const CallbackTask task = current_task();
  for (const std::string& link : links) {
    std::optional<std::string> text = serialized_link(link);
    if (text && passes_prefix_test(*text))
      dispatch(task, std::move(*text));
  }
}

void DeepLinkIntake::drain_pending() const {
  const CallbackTask task = current_task();
  for (std::string& link : pending_.take_all())
    dispatch(task, std::move(link));
}

void DeepLinkIntake::queue_or_dispatch(std::string link) {
  // Tested before queueing, so an oversized link cannot push out a waiting one. A link of exactly
  // 8192 bytes still passes.
  if (link.size() > longest_link_bytes || !passes_prefix_test(link))
    return;
  if (const CallbackTask task = current_task()) {
    dispatch(task, std::move(link));
    return;
  }
  pending_.push(std::move(link));
}

void DeepLinkIntake::on_second_launch(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (passes_prefix_test(argument)) {
      queue_or_dispatch(argument);
      return;
    }
  }
  show_main_window_();
}

void DeepLinkIntake::on_open_urls(std::string_view payload_json) const {
  const auto payload = common::json::parse(payload_json);
  if (!payload || !payload->is_array())
    return;
  const CallbackTask task = current_task();
  for (const common::json::Value& url : *payload) {
    // Skips just this entry; the rest of the list is still read.
    if (!url.is_string())
      continue;
    std::optional<std::string> text = serialized_link(url.get<std::string>());
    if (text && passes_prefix_test(*text))
      dispatch(task, std::move(*text));
  }
}

} // namespace app
