#pragma once
// The application's one log file: recreated empty at every start, one line per write, each
// line written to the file at once so that nothing is lost if the process dies.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace diagnostics {

enum class Level { info, warn, error };

std::string_view level_text(Level level); // "INFO", "WARN", "ERROR"

// Longest message a line holds, in Unicode scalar values.
inline constexpr std::size_t max_message_scalars = 8192;

// `<data_home>/com.kelvara.tolkaro/logs`.
std::filesystem::path log_directory_in(const std::filesystem::path& data_home);
// The same in the user's data folder (`app::user_folders`): `$XDG_DATA_HOME/...`, or
// `~/.local/share/...` when XDG_DATA_HOME is unset or not absolute.
std::expected<std::filesystem::path, std::string> log_directory();

// "[secs] LEVEL message\n": the message cut to 8192 scalar values, CR and LF made blanks.
std::string format_line(long long unix_seconds, Level level, std::string_view message);

class DiagnosticsLog {
public:
  // Opens the log in `log_directory()` and writes "Native application startup began".
  static std::expected<DiagnosticsLog, std::string> initialize();
  // The same in a chosen directory (created with its parents when missing).
  static std::expected<DiagnosticsLog, std::string> initialize_in(const std::filesystem::path& directory);

  // Never fails: a line that cannot be written is lost, and later writes are still tried.
  // Safe from any thread; lines never interleave.
  void write(Level level, std::string_view message) const;
  void info(std::string_view message) const { write(Level::info, message); }
  void warn(std::string_view message) const { write(Level::warn, message); }
  void error(std::string_view message) const { write(Level::error, message); }

  const std::filesystem::path& log_path() const { return log_path_; }

private:
  struct File;
  DiagnosticsLog(std::filesystem::path path, std::shared_ptr<File> file)
      : log_path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path log_path_;
  std::shared_ptr<File> file_; // copies of the log share the open file
};

} // namespace diagnostics
