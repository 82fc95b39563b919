#pragma once
// What the manager sends a running session task, each with a one-shot reply.
#include "common/oneshot.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <variant>

namespace realtime {

struct StopCommand {
  common::OneshotSender<common::Unit> reply;
};

struct SetPlaybackEnabledCommand {
  bool enabled = false;
  common::OneshotSender<std::expected<void, std::string>> reply;
};

struct SetPlaybackVolumeCommand {
  float volume_db = 0;
  common::OneshotSender<std::expected<void, std::string>> reply;
};

using SessionCommand = std::variant<StopCommand, SetPlaybackEnabledCommand, SetPlaybackVolumeCommand>;

inline constexpr std::size_t kSessionCommandCapacity = 4;

} // namespace realtime
