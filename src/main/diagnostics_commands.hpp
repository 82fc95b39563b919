#pragma once
// The three diagnostics commands: the log's path, the developer tools, renderer reports.
#include "common/json_reader.hpp"
#include "main/diagnostics_log.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace diagnostics {

inline constexpr std::string_view window_refused_text =
    "Diagnostics are not available to the current window";
inline constexpr std::string_view unsupported_level_text = "Unsupported diagnostics level";

// An error report of the page.
struct RendererDiagnosticEvent {
  std::string level;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> source;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
};

// An object with only these six keys, none repeated, or an array of exactly six values in
// field order. In the object form a null optional value counts as absent, as in the array form.
common::json::Read<RendererDiagnosticEvent> read_renderer_event(const common::json::Value& value);

// "info", "warning", "error", exactly; anything else is "Unsupported diagnostics level".
std::expected<Level, std::string> renderer_level(std::string_view level);

// "Renderer: {message}[ | source={source}[:{line}][:{column}]][ | stack={stack}]", each part cut
// to 8192 scalar values.
std::string renderer_message(const RendererDiagnosticEvent& event);

std::expected<std::string, std::string> diagnostics_log_path(std::string_view window_label,
                                                             const DiagnosticsLog& log);
std::expected<void, std::string> diagnostics_open_devtools(std::string_view window_label,
                                                           const std::function<void()>& open_devtools);
std::expected<void, std::string> diagnostics_log_renderer(std::string_view window_label,
                                                          const DiagnosticsLog& log,
                                                          const RendererDiagnosticEvent& event);

} // namespace diagnostics
