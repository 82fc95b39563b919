/*
 * Turns requests from the page into diagnostics actions and refuses those that do not come from
 * the main window. A renderer report first passes through read_renderer_event, which makes a typed
 * event from JSON; diagnostics_log_renderer then maps its level, joins its parts into one text and
 * hands that to the log. Refusals and bad input come back as error values, so a refused call
 * writes and opens nothing.
 */
#include "main/diagnostics_commands.hpp"

#include "common/text.hpp"
#include "main/window_check.hpp"

namespace diagnostics {
namespace {

using common::json::Field;
using common::json::Read;
using common::json::RecordShape;

// The order counts: the array form of a report is matched to these fields by position. The flag
// marks a field as required and must agree with the required() and optional() calls in
// read_renderer_event.
constexpr Field event_fields[] = {{"level", true},   {"message", true}, {"stack", false},
                                  {"source", false}, {"line", false},   {"column", false}};
constexpr RecordShape event_shape{"RendererDiagnosticEvent", event_fields, common::json::UnknownKeys::refuse, true};

std::string_view cut(std::string_view text) {
  return common::text::cut_to_scalars(text, max_message_scalars);
}

} // namespace

Read<RendererDiagnosticEvent> read_renderer_event(const common::json::Value& value) {
  using namespace common::json;
  auto record = read_record(value, event_shape);
  if (!record) return std::unexpected(record.error());
  RendererDiagnosticEvent event;
  // Fields are read one by one and the first that fails decides the error, so a report with a bad
  // level and a bad line is refused for its level.
  auto level = record->required("level", read_string);
  if (!level) return std::unexpected(level.error());
  auto message = record->required("message", read_string);
  if (!message) return std::unexpected(message.error());
  auto stack = record->optional("stack", read_string);
  if (!stack) return std::unexpected(stack.error());
  auto source = record->optional("source", read_string);
  if (!source) return std::unexpected(source.error());
  auto line = record->optional("line", read_u32);
  if (!line) return std::unexpected(line.error());
  auto column = record->optional("column", read_u32);
  if (!column) return std::unexpected(column.error());
  return RendererDiagnosticEvent{std::move(*level), std::move(*message), std::move(*stack),
                                 std::move(*source), *line, *column};
}

// The comparison is exact: "warning" gives Level::warn, while "warn" and "Error" are refused.
std::expected<Level, std::string> renderer_level(std::string_view level) {
  if (level == "info") return Level::info;
  if (level == "warning") return Level::warn;
  if (level == "error") return Level::error;
  return std::unexpected(std::string(unsupported_level_text));
}

std::string renderer_message(const RendererDiagnosticEvent& event) {
  std::string text = "Renderer: ";
  text += cut(event.message);
  // Line and column are written only behind a non-empty source: "app.js", 10 and 5 give " |
  // source=app.js:10:5".
  if (event.source && !event.source->empty()) {
    text += " | source=";
    text += cut(*event.source);
    if (event.line) text += ":" + std::to_string(*event.line);
    if (event.column) text += ":" + std::to_string(*event.column);
  }
  // The stack goes last because the log cuts the end of a long text. "Renderer: " takes 10
  // scalars, so a message of 8192 keeps 8182 in the log and pushes out source and stack.
  if (event.stack && !event.stack->empty()) {
    text += " | stack=";
    text += cut(*event.stack);
  }
  return text;
}

std::expected<std::string, std::string> diagnostics_log_path(std::string_view window_label,
                                                             const DiagnosticsLog& log) {
  if (!app::is_main_window(window_label)) return std::unexpected(std::string(window_refused_text));
  return common::text::replace_invalid_utf8(log.log_path().native());
}

std::expected<void, std::string> diagnostics_open_devtools(std::string_view window_label,
                                                           const std::function<void()>& open_devtools) {
  if (!app::is_main_window(window_label)) return std::unexpected(std::string(window_refused_text));
  // An empty function is skipped, and the call still counts as a success.
  if (open_devtools) open_devtools();
  return {};
}

std::expected<void, std::string> diagnostics_log_renderer(std::string_view window_label,
                                                          const DiagnosticsLog& log,
                                                          const RendererDiagnosticEvent& event) {
  if (!app::is_main_window(window_label)) return std::unexpected(std::string(window_refused_text));
  auto level = renderer_level(event.level);
  if (!level) return std::unexpected(level.error());
  log.write(*level, renderer_message(event)); // write() cuts the whole text to 8192 again
  return {};
}

} // namespace diagnostics
