#pragma once
// One web-view window and its bridge state; shared by the shell's own source files only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webshell/shell.hpp"

namespace webshell {

// A page's listener calls since its last delivery, handed over in one script call.
struct EventBatch {
  std::string calls; // JSON array text, still open: `[[callback,event,eventId,payload text]...`
  std::vector<std::shared_ptr<common::BacklogEntry>> entries; // released once the page ran them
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
  EventBatch batch;
};

} // namespace webshell
