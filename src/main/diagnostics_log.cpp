/*
 * Finds or creates the log folder, opens the file afresh and appends one formatted line per write.
 * initialize_in returns a log only once the file is open, so write() can rely on a valid
 * descriptor. Copies of a log share one File, whose mutex keeps their lines apart and whose
 * descriptor closes with the last copy.
 */
#include "main/diagnostics_log.hpp"

#include "common/text.hpp"
#include "main/user_folders.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace diagnostics {
namespace {

constexpr std::string_view app_identifier = "com.kelvara.tolkaro";
constexpr std::string_view log_file_name = "kelvara-tolkaro.log";

long long unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 rather than a negative stamp.
  return seconds < 0 ? 0 : seconds;
}

std::string os_error(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

} // namespace

// Sole owner of the descriptor. Copying is deleted because two owners would close the same
// descriptor twice.
struct DiagnosticsLog::File {
  explicit File(int descriptor) : fd(descriptor) {}
  ~File() { ::close(fd); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::mutex mutex;
  int fd;
};

std::string_view level_text(Level level) {
  switch (level) {
  case Level::info: return "INFO";
  case Level::warn: return "WARN";
  case Level::error: return "ERROR";
  }
  return "INFO";
}

std::filesystem::path log_directory_in(const std::filesystem::path& data_home) {
  return data_home / app_identifier / "logs";
}

std::expected<std::filesystem::path, std::string> log_directory() {
  auto folders = app::user_folders();
  if (!folders) return std::unexpected(folders.error());
  return log_directory_in(folders->data);
}

std::string format_line(long long unix_seconds, Level level, std::string_view message) {
  // The cut comes before the prefix is added, so stamp and level do not count towards the limit.
  const std::string_view cut = common::text::cut_to_scalars(message, max_message_scalars);
  std::string line = "[" + std::to_string(unix_seconds) + "] ";
  line += level_text(level);
  line += ' ';
  const std::size_t start = line.size();
  line += cut;
  // Starts behind the prefix and replaces byte for byte, so each entry stays one line: "a\r\nb" at
  // second 5 as a warning becomes "[5] WARN a  b" with two blanks.
  for (std::size_t i = start; i < line.size(); ++i) {
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
  }
  line += '\n';
  return line;
}

std::expected<DiagnosticsLog, std::string> DiagnosticsLog::initialize() {
  auto directory = log_directory();
  if (!directory) return std::unexpected(directory.error());
  return initialize_in(*directory);
}

std::expected<DiagnosticsLog, std::string>
DiagnosticsLog::initialize_in(const std::filesystem::path& directory) {
  // create_directories uses mode 0777 before the umask, as a shell's mkdir -p would.
  std::error_code error;
  // A directory that already exists is no error here.
  std::filesystem::create_directories(directory, error);
  if (error) {
    return std::unexpected("Could not create the log directory " + directory.string() + ": " +
                           error.message());
  }
  const std::filesystem::path path = directory / log_file_name;
  // O_TRUNC empties the log of the previous start, and O_CLOEXEC keeps the descriptor from passing
  // to a program started by exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error("Could not open the log file", path, errno));
  DiagnosticsLog log(path, std::make_shared<File>(fd));
  log.info("Native application startup began");
  return log;
}

void DiagnosticsLog::write(Level level, std::string_view message) const {
  const std::string line = format_line(unix_seconds_now(), level, message);
  // Held for the whole loop, since one line may take several ::write calls and another thread's
  // text could otherwise land between them. Formatting is done before, outside the lock.
  std::lock_guard lock(file_->mutex);
  std::size_t done = 0;
  while (done < line.size()) {
    // The kernel may take fewer bytes than asked: if 40 of 100 are taken, the next round sends the
    // 60 from offset 40.
    const ssize_t n = ::write(file_->fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return; // the line is lost; the next write tries again
    done += static_cast<std::size_t>(n);
  }
}

} // namespace diagnostics
