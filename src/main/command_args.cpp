/*
 * Finds one JSON argument in a command's payload and words the failures. member() tests in a fixed
 * order: a bytes payload, text that does not parse, then a missing key. The pointer it gives
 * points into the cached parse, so it must not be used after the CommandArgs is gone.
 */
#include "main/command_args.hpp"

#include <nlohmann/json.hpp>

namespace app {

// Holds the whole parse result, so a failure is cached too and later keys get it without another
// parse.
struct CommandArgs::Parsed {
  common::json::Read<common::json::Value> value;
};

CommandArgs::CommandArgs(std::string command, webshell::IpcPayload payload)
    : command_(std::move(command)), payload_(std::move(payload)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Parsed
// type to delete it.
CommandArgs::CommandArgs(CommandArgs&& other) noexcept = default;
CommandArgs& CommandArgs::operator=(CommandArgs&& other) noexcept = default;
CommandArgs::~CommandArgs() = default;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::expected<const common::json::Value*, std::string> CommandArgs::member(std::string_view key) {
  const auto* text = std::get_if<std::string>(&payload_);
  if (text == nullptr) return std::unexpected(bytes_payload_text(command_, key));
  if (!parsed_) parsed_ = std::make_unique<Parsed>(common::json::parse(*text));
  const auto& parsed = parsed_->value;
  if (!parsed) return std::unexpected(invalid_args_text(key, command_, parsed.error()));
  // Arguments that are not an object have no keys at all.
  const common::json::Value* value = common::json::find_member(*parsed, key);
  if (value == nullptr) return std::unexpected(missing_key_text(command_, key));
  return value;
}

} // namespace app

