/*
 * Reads enum-valued command arguments from JSON, through a name list for the provider and through
 * the realtime module for channel and mode.
 */
#include "main/command_records.hpp"

#include <string_view>

namespace app {
namespace {

using common::json::Read;
using common::json::Value;

template <class E>
Read<E> read_unit_enum(const Value& value, std::string_view type_name,
                       std::span<const std::string_view> names) {
  auto index = common::json::read_enum(value, type_name, names);
  if (!index) return std::unexpected(index.error());
  return static_cast<E>(*index);
}

// The order must match OAuthProvider: "github" is index 1, which the cast turns into
// OAuthProvider::github.
constexpr std::string_view provider_names[] = {"google", "github", "yandex"};

} // namespace

Read<OAuthProvider> read_oauth_provider(const Value& value) {
  return read_unit_enum<OAuthProvider>(value, "OAuthProvider", provider_names);
}

Read<RealtimeChannel> read_realtime_channel(const Value& value) { return realtime::read_channel(value); }

Read<RealtimeMode> read_realtime_mode(const Value& value) { return realtime::read_mode(value); }

} // namespace app
