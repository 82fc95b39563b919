/*
 * Exercises the diagnostics log at two levels: format_line as a pure function of seconds, level
 * and message, and DiagnosticsLog through the file it writes. The file tests work in a temporary
 * directory, read the log back, split it with lines_of and strip the prefix with message_of. A
 * freshly initialised log already holds one startup line, so the expected counts start at one. The
 * environment test changes process-wide variables and puts them back at its end.
 */
#include "main/diagnostics_log.hpp"

#include "common/text.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {
using diagnostics::DiagnosticsLog;
using diagnostics::Level;
using test_support::read_file;
using test_support::TempDir;

// Each entry keeps its newline, so "a\nb" gives "a\n" and "b", and empty text gives no entries.
// Keeping the newline lets the line pattern check the terminator as well.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start)); // an unterminated tail shows up as its own entry
      break;
    }
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// The message part of a line "[secs] LEVEL message\n".
std::string message_of(const std::string& line) {
  const auto first_blank = line.find(' ');
  const auto second_blank = line.find(' ', first_blank + 1);
  // Needs both blanks and a final newline. For "[42] INFO hello\n" the second blank is at 9 and
  // the size is 16, so 16 - 9 - 2 = 5 characters are taken from index 10.
  return line.substr(second_blank + 1, line.size() - second_blank - 2);
}

// The message class excludes CR and LF, so a stray line break inside a message fails the match; an
// empty message still passes.
const std::regex line_pattern(R"(^\[\d+\] (INFO|WARN|ERROR) [^\r\n]*\n$)");

TEST(DiagnosticsLine, Composition) {
  struct Row { const char* what; Level level; std::string message; std::string line; };
  const std::vector<Row> rows = {
      {"info", Level::info, "hello", "[42] INFO hello\n"},
      {"warn", Level::warn, "w", "[42] WARN w\n"},
      {"error", Level::error, "", "[42] ERROR \n"},
      {"CR LF become two blanks", Level::info, "a\r\nb\nc\rd", "[42] INFO a  b c d\n"},
      {"other controls pass", Level::info, std::string("t\tz\x1b", 4), "[42] INFO t\tz\x1b\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(diagnostics::format_line(42, r.level, r.message), r.line) << r.what;
}

TEST(DiagnosticsLine, CutsAt8192ScalarValuesNotBytes) {
  std::string accents;
  // Each accented letter is one scalar value in two bytes, so the 8192 kept out of 9000 must
  // measure 16384 bytes. A cut by bytes would give half that.
  for (int i = 0; i < 9000; ++i) accents += "\xC3\xA9";
  const std::string line = diagnostics::format_line(1, Level::info, accents);
  const std::string message = message_of(line);
  EXPECT_EQ(common::text::count_scalars(message), 8192u);
  EXPECT_EQ(message.size(), 16384u);

  // The limit also holds when characters are replaced: 9000 newlines come out as 8192 blanks.
  const std::string line_breaks(9000, '\n');
  EXPECT_EQ(message_of(diagnostics::format_line(1, Level::info, line_breaks)), std::string(8192, ' '));
}

TEST(DiagnosticsLog, StartsWithAFreshFile) {
  TempDir dir;
  const auto logs = dir.path() / "deep" / "logs";
  std::filesystem::create_directories(logs);
  { std::ofstream(logs / "kelvara-tolkaro.log") << "old line from the last run\n"; }

  auto log = DiagnosticsLog::initialize_in(logs);
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->log_path(), logs / "kelvara-tolkaro.log");
  // log->error writes an ERROR line, while log.error() above is the failure text of
  // initialisation. With the old content gone, the file holds the startup line and this one.
  log->error("second");
  const auto lines = lines_of(read_file(log->log_path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], line_pattern)) << lines[0];
  EXPECT_EQ(message_of(lines[0]), "Native application startup began");
  EXPECT_NE(lines[0].find("] INFO "), std::string::npos);
  EXPECT_NE(lines[1].find("] ERROR second"), std::string::npos);
}

TEST(DiagnosticsLog, UncreatableDirectoryFails) {
  TempDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  // A regular file stands where a parent directory is needed, so the directory cannot be created.
  auto log = DiagnosticsLog::initialize_in(dir.path() / "file" / "logs");
  ASSERT_FALSE(log);
  EXPECT_NE(log.error().find("Could not create the log directory"), std::string::npos);
}

TEST(DiagnosticsLog, DirectoryFollowsXdgDataHome) {
  TempDir dir;
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the text getenv points to; afterwards the
  // pointer is only tested for null.
  const std::string saved = saved_xdg ? saved_xdg : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto log = DiagnosticsLog::initialize();
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->log_path(), dir.path() / "com.kelvara.tolkaro" / "logs" / "kelvara-tolkaro.log");

  ::setenv("XDG_DATA_HOME", "relative/path", 1); // not absolute: ignored
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(*diagnostics::log_directory(), dir.path() / ".local/share/com.kelvara.tolkaro/logs");
  if (saved_xdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(DiagnosticsLog, ConcurrentWritersNeverInterleave) {
  TempDir dir;
  auto log = DiagnosticsLog::initialize_in(dir.path());
  ASSERT_TRUE(log);
  constexpr int writers = 8;
  constexpr int lines_each = 200;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // Each thread writes through its own copy of the log, so the copies together must keep lines
    // whole. The 8000 characters stay under the 8192 limit, so no message is cut.
    threads.emplace_back([copy = *log, w] {
      const std::string message(8000, static_cast<char>('a' + w)); // one line is ~8 KB
      for (int i = 0; i < lines_each; ++i) copy.warn(message);
    });
  }
  for (auto& t : threads) t.join();

  const auto lines = lines_of(read_file(log->log_path()));
  // The startup line plus 8 * 200 gives 1601 lines; a lost or split line changes the count.
  ASSERT_EQ(lines.size(), 1u + writers * lines_each);
  std::vector<int> per_writer(writers, 0);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string message = message_of(lines[i]);
    ASSERT_EQ(message.size(), 8000u) << "line " << i;
    const char c = message[0];
    ASSERT_EQ(message, std::string(8000, c)) << "line " << i << " mixes writers";
    // The letter identifies the writer: 'a' counts at index 0 and 'h' at index 7.
    ++per_writer[c - 'a'];
  }
  for (int count : per_writer) EXPECT_EQ(count, lines_each);
}

} // namespace
