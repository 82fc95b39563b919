#pragma once
// One web-view window and its bridge state; shared by the shell's own source files only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webshell/shell.hpp"

namespace webshell {

// One listener call of an event, waiting for its page. Every listener of the event shares it.
struct Shell::Delivery {
  std::uint32_t callback;
  std::uint32_t event_id;
  std::shared_ptr<const PendingEvent> event;
};

// The window owns the view and the view its content manager: destroying the window releases
// all three.
struct Shell::View {
  Shell* shell;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;
  struct Listener {
    std::string event;
    std::uint32_t id;
    std::uint32_t callback;
  };
  std::vector<Listener> listeners;
  std::uint32_t next_event_id = 1;
  // The listener calls not handed to the page yet, and the bytes of their payloads.
  std::vector<Delivery> waiting;
  std::size_t waiting_bytes = 0;
  // The hand-over the page has not run yet, by number; 0 when there is none.
  std::uint64_t unfinished_call = 0;
  void wait_for_page(Delivery delivery) {
    waiting_bytes += delivery.event->payload.size();
    waiting.push_back(std::move(delivery));
  }
  // A newer state of the same thing replaces the one this listener has not been handed yet.
  void drop_replaced_state(std::uint32_t listener_id, const std::string& state_key) {
    std::erase_if(waiting, [&](const Delivery& delivery) {
      const bool replaced = delivery.event_id == listener_id && delivery.event->state_key == state_key;
      if (replaced)
        waiting_bytes -= delivery.event->payload.size();
      return replaced;
    });
  }
  void forget_calls() {
    waiting.clear();
    waiting_bytes = 0;
    unfinished_call = 0;
  }
};

} // namespace webshell
