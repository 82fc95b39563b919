#pragma once
// Reading a command's JSON arguments from the call's payload, with the shell's three error texts.
#include "common/json_reader.hpp"
#include "webshell/ipc_call.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace app {

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);

class CommandArgs {
public:
  CommandArgs(std::string command, webshell::IpcPayload payload);
  CommandArgs(CommandArgs&& other) noexcept;
  CommandArgs& operator=(CommandArgs&& other) noexcept;
  ~CommandArgs();

  const std::string& command() const { return command_; }

  // Reads the JSON argument `key` with `read` (`const Value&` → `Read<T>`). The payload is parsed
  // once, on the first read; a repeated top-level key keeps its last value.
  template <class F>
  auto get(std::string_view key, F&& read) -> std::invoke_result_t<F, const common::json::Value&> {
    auto value = member(key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto result = std::forward<F>(read)(**value);
    if (!result) return std::unexpected(invalid_args_text(key, command_, result.error()));
    return result;
  }

private:
  std::expected<const common::json::Value*, std::string> member(std::string_view key);

  // The parse of the payload, made on the first read (command_args.cpp holds its type, so that
  // this header needs only the JSON declarations).
  struct Parsed;

  std::string command_;
  webshell::IpcPayload payload_;
  std::unique_ptr<Parsed> parsed_;
};

} // namespace app
