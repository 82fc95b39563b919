// The page's error reports (the argument "event" of diagnostics_log_renderer) as they reach the
// log. Properties: a report that reads and has a known level makes exactly one log line (no CR
// or LF inside, one LF at its end) with at most 8192 characters of valid UTF-8 after the level;
// a report written out in either form reads back as the same report.
#include "check.hpp"
#include "common/text.hpp"
#include "main/diagnostics_commands.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace {

namespace json = common::json;
using diagnostics::RendererDiagnosticEvent;

bool same(const RendererDiagnosticEvent& a, const RendererDiagnosticEvent& b) {
  return a.level == b.level && a.message == b.message && a.stack == b.stack && a.source == b.source &&
         a.line == b.line && a.column == b.column;
}

template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

void check_round_trip(const RendererDiagnosticEvent& event) {
  json::Value object = json::Value::object();
  object["level"] = event.level;
  object["message"] = event.message;
  object["stack"] = or_null(event.stack);
  object["source"] = or_null(event.source);
  object["line"] = or_null(event.line);
  object["column"] = or_null(event.column);
  json::Value array = json::Value::array();
  for (const auto& [key, member] : object.items()) array.push_back(member);
  for (const auto& written : {object, array}) {
    const auto parsed = json::parse(written.dump());
    KT_FUZZ_CHECK(parsed);
    const auto again = diagnostics::read_renderer_event(*parsed);
    KT_FUZZ_CHECK(again && same(*again, event));
  }
}

void check_line(const RendererDiagnosticEvent& event, diagnostics::Level level) {
  const std::string line = diagnostics::format_line(1765843200, level, diagnostics::renderer_message(event));
  const std::string head = "[1765843200] " + std::string(diagnostics::level_text(level)) + " ";
  KT_FUZZ_CHECK(line.starts_with(head) && line.ends_with('\n'));
  const std::string_view message = std::string_view(line).substr(head.size(), line.size() - head.size() - 1);
  KT_FUZZ_CHECK(message.find_first_of("\r\n") == std::string_view::npos);
  KT_FUZZ_CHECK(common::text::is_valid_utf8(message));
  KT_FUZZ_CHECK(common::text::count_scalars(message) <= diagnostics::max_message_scalars);
  KT_FUZZ_CHECK(message.starts_with("Renderer: "));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const auto event = diagnostics::read_renderer_event(*value);
  if (!event) return 0;
  check_round_trip(*event);
  if (const auto level = diagnostics::renderer_level(event->level)) check_line(*event, *level);
  return 0;
}
