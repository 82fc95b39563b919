#pragma once
// One command call from a page, as the shell hands it to the application's dispatcher.
// Plain data and callbacks only, so the dispatcher can be tested without GTK or WebKit.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace webshell {

// The call's arguments: the JSON text of one object, or a raw bytes payload.
using IpcPayload = std::variant<std::string, std::vector<std::uint8_t>>;

struct IpcReply {
  bool ok = true;   // resolve (true) or reject (false) the page's promise
  std::string json; // the value or the error, as JSON text
};

struct IpcCall {
  std::string command;
  IpcPayload payload;
  std::string window_label;
  // Sends the one answer; callable from any thread. A call that is never answered leaves the
  // page's promise pending, which only a successful update install may do.
  std::function<void(IpcReply)> respond;
  // Opens the calling view's developer tools; main thread only.
  std::function<void()> open_devtools;
};

// Returns false when the command name is not one of the application's; the shell then rejects
// the call with `command_not_found_text`.
using InvokeHandler = std::function<bool(IpcCall)>;

// "Command {} not found"
inline std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

} // namespace webshell
