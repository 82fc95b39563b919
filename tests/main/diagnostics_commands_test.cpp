/*
 * Checks the path of a diagnostic event from the renderer into the log file: reading it from JSON,
 * mapping its level, composing its text and writing one line. The plain tests call the reader and
 * the text functions directly, while the fixture runs the commands against a real log in a
 * temporary directory and reads the file back. The commands also take a window label, and any
 * label but "main" is refused before anything is done.
 */
#include "main/diagnostics_commands.hpp"

#include "common/text.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {
using namespace diagnostics;
using test_support::read_file;
using test_support::TempDir;

// Leaves the four optional fields empty; tests fill in those they need.
RendererDiagnosticEvent event(std::string level, std::string message) {
  return RendererDiagnosticEvent{std::move(level), std::move(message), {}, {}, {}, {}};
}

TEST(RendererMessage, Composition) {
  struct Row { const char* what; RendererDiagnosticEvent event; std::string text; };
  // Takes the event by value, changes that copy and returns it, so each row can state its own
  // differences in place.
  auto with = [](RendererDiagnosticEvent e, auto change) { change(e); return e; };
  const std::vector<Row> rows = {
      {"message only", event("info", "boom"), "Renderer: boom"},
      {"source, line and column",
       with(event("warning", "m"), [](auto& e) { e.source = "app.js"; e.line = 3; e.column = 9; }),
       "Renderer: m | source=app.js:3:9"},
      {"column without line", with(event("info", "m"), [](auto& e) { e.source = "a.js"; e.column = 7; }),
       "Renderer: m | source=a.js:7"},
      {"empty source drops the numbers",
       with(event("info", "m"), [](auto& e) { e.source = ""; e.line = 1; e.column = 2; }), "Renderer: m"},
      {"numbers without a source are ignored", with(event("info", "m"), [](auto& e) { e.line = 1; }),
       "Renderer: m"},
      {"stack", with(event("error", "m"), [](auto& e) { e.stack = "at f\nat g"; }),
       "Renderer: m | stack=at f\nat g"},
      {"empty stack", with(event("error", "m"), [](auto& e) { e.stack = ""; }), "Renderer: m"},
      {"everything",
       with(event("error", "m"), [](auto& e) { e.source = "s"; e.line = 1; e.stack = "st"; }),
       "Renderer: m | source=s:1 | stack=st"},
  };
  for (const Row& r : rows) EXPECT_EQ(renderer_message(r.event), r.text) << r.what;
}

// The accepted name is "warning", although the level it maps to is called warn; "warn" itself is
// refused.
TEST(RendererLevel, OnlyTheThreeExactNames) {
  EXPECT_EQ(*renderer_level("info"), Level::info);
  EXPECT_EQ(*renderer_level("warning"), Level::warn);
  EXPECT_EQ(*renderer_level("error"), Level::error);
  for (const char* bad : {"INFO", "Info", " info", "info ", "WARN", "warn", "ERROR", "debug", ""}) {
    auto level = renderer_level(bad);
    EXPECT_FALSE(level) << bad;
    if (level) continue;
    EXPECT_EQ(level.error(), "Unsupported diagnostics level");
  }
}

// An object may leave optional keys out, but an array needs all six places, with null for an
// absent value. The line must fit 32 unsigned bits: 4294967296 is one past the largest.
TEST(RendererEvent, Reader) {
  struct Row { const char* what; std::string json; bool ok; };
  const std::vector<Row> rows = {
      {"minimal object", R"({"level":"info","message":"m"})", true},
      {"full object", R"({"level":"info","message":"m","stack":"s","source":"x","line":1,"column":2})", true},
      {"nulls count as absent", R"({"level":"info","message":"m","stack":null,"line":null})", true},
      {"six-element array", R"(["info","m",null,"src",4,null])", true},
      {"five elements", R"(["info","m",null,"src",4])", false},
      {"seven elements", R"(["info","m",null,"src",4,null,null])", false},
      {"extra key", R"({"level":"info","message":"m","extra":1})", false},
      {"duplicate key", R"({"level":"info","message":"m","message":"n"})", false},
      {"line -1", R"({"level":"info","message":"m","line":-1})", false},
      {"line 2^32", R"({"level":"info","message":"m","line":4294967296})", false},
      {"line 1.5", R"({"level":"info","message":"m","line":1.5})", false},
      {"level missing", R"({"message":"m"})", false},
      {"a string", R"("info")", false},
  };
  for (const Row& r : rows) {
    auto value = common::json::parse(r.json);
    // Every row must parse as JSON, so a refusal below comes from the reader. That includes the
    // duplicate key, which the parser lets through.
    EXPECT_TRUE(value) << r.what;
    if (!value) continue;
    EXPECT_EQ(read_renderer_event(*value).has_value(), r.ok) << r.what;
  }
  // Distinct values in each place pin the array order: level, message, stack, source, line,
  // column.
  auto array = read_renderer_event(*common::json::parse(R"(["warning","m","st","src",4,5])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->level, "warning");
  EXPECT_EQ(array->stack, "st");
  EXPECT_EQ(array->source, "src");
  EXPECT_EQ(array->line, 4u);
  EXPECT_EQ(array->column, 5u);
}

// Gives each test a log of its own. dir_ is declared before log_, so the log is destroyed before
// its directory.
class DiagnosticsCommands : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = DiagnosticsLog::initialize_in(dir_.path());
    ASSERT_TRUE(opened);
    // log_ is optional because opening can fail; it is filled only after the assertion has passed.
    log_.emplace(*opened);
  }
  std::string logged() { return read_file(log_->log_path()); }
  // What the renderer lines say, without the start line and the time stamps.
  std::vector<std::string> renderer_lines() {
    std::vector<std::string> out;
    const std::string text = logged();
    // Steps over the start line. The loop counts on every line, the last included, ending in a
    // line feed.
    std::size_t start = text.find('\n') + 1;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      // Cuts up to and including the first "] ", which leaves the level and the text, such as
      // "WARN Renderer: m".
      out.push_back(line.substr(line.find("] ") + 2));
      start = end + 1;
    }
    return out;
  }
  TempDir dir_;
  std::optional<DiagnosticsLog> log_;
};

TEST_F(DiagnosticsCommands, LogRendererWritesOneLine) {
  auto e = event("warning", "m");
  e.source = "app.js";
  e.line = 10;
  e.column = 4;
  // The carriage return and the line feed each become one space, hence the two spaces in the
  // expected line.
  e.stack = "at a\r\nat b";
  ASSERT_TRUE(diagnostics_log_renderer("main", *log_, e));
  EXPECT_EQ(renderer_lines(),
            std::vector<std::string>{"WARN Renderer: m | source=app.js:10:4 | stack=at a  at b"});
}

// The limit covers the composed text, "Renderer: " included. Those 10 characters leave 8192 - 10 =
// 8182 for the message, and the source, which would come after it, is cut away whole.
TEST_F(DiagnosticsCommands, LongMessagesAreCutTo8192Characters) {
  auto ascii = event("info", std::string(9000, 'x'));
  ascii.source = "dropped";
  ASSERT_TRUE(diagnostics_log_renderer("main", *log_, ascii));
  std::string accents;
  for (int i = 0; i < 9000; ++i) accents += "\xC3\xA9";
  ASSERT_TRUE(diagnostics_log_renderer("main", *log_, event("error", accents)));

  const auto lines = renderer_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO Renderer: " + std::string(8182, 'x'));
  // The level is written outside the limit, so it is taken off before counting.
  const std::string second = lines[1].substr(std::string("ERROR ").size());
  EXPECT_EQ(common::text::count_scalars(second), 8192u);
  // Characters are counted, not bytes: each accented letter takes two, giving 10 + 8182 * 2 =
  // 16374 bytes with no letter split.
  EXPECT_EQ(second.size(), std::string("Renderer: ").size() + 8182u * 2);
}

TEST_F(DiagnosticsCommands, UnsupportedLevelLogsNothing) {
  auto result = diagnostics_log_renderer("main", *log_, event("INFO", "m"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unsupported diagnostics level");
  // The level is checked before anything is written, so the log still holds just its start line.
  EXPECT_TRUE(renderer_lines().empty());
}

TEST_F(DiagnosticsCommands, OtherWindowsAreRefusedAndNothingHappens) {
  int opened = 0;
  for (const char* label : {"Main", "main ", "mainx", ""}) {
    EXPECT_EQ(diagnostics_log_path(label, *log_).error(), window_refused_text);
    EXPECT_EQ(diagnostics_open_devtools(label, [&] { ++opened; }).error(), window_refused_text);
    // The level is a valid one, which leaves the window label as the sole reason for the refusal.
    EXPECT_EQ(diagnostics_log_renderer(label, *log_, event("info", "m")).error(), window_refused_text);
  }
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(renderer_lines().empty());
}

TEST_F(DiagnosticsCommands, LogPathAndDevtools) {
  EXPECT_EQ(*diagnostics_log_path("main", *log_), log_->log_path().string());
  int opened = 0;
  EXPECT_TRUE(diagnostics_open_devtools("main", [&] { ++opened; }));
  EXPECT_EQ(opened, 1);
}

TEST(DiagnosticsLogPath, InvalidUtf8BecomesReplacementCharacter) {
  TempDir dir;
  // A lone E9 byte is a legal file name on Linux but not UTF-8. The log opens under the real name,
  // while the path in the answer carries U+FFFD in its place.
  const auto odd = dir.path() / "caf\xE9";
  auto log = DiagnosticsLog::initialize_in(odd);
  ASSERT_TRUE(log);
  EXPECT_EQ(*diagnostics_log_path("main", *log), (dir.path() / "caf\xEF\xBF\xBD" / "kelvara-tolkaro.log").string());
}

} // namespace
