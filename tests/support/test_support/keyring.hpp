#pragma once
// The private gnome-keyring that tests/support/with-keyring starts, seen from a test: planting and
// inspecting items with secret-tool, locking, unlocking, stopping and resuming the daemon.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace secret_store::testing_keyring {

// True when the test runs under with-keyring (and not under --no-keyring).
bool available();

struct CommandResult {
  int status;
  std::string output;
};
// Runs a shell command, giving it `input` on stdin, and collects its standard output.
CommandResult run(const std::string& command, std::string_view input = {});

// The raw text stored for an account, as secret-tool sees it; nothing when there is none.
std::optional<std::string> lookup(std::string_view account);
// How many items secret-tool finds for the account.
int item_count(std::string_view account);
// Stores `text` for the account with secret-tool, as another program would.
void plant(std::string_view account, std::string_view text);
void remove_all(std::string_view account);

void lock();
// Restarts the daemon with the keyring's password, which unlocks it.
void unlock();

pid_t daemon_pid();

// Stops the daemon for as long as it lives; resumes it on every path.
class StoppedDaemon {
public:
  StoppedDaemon();
  StoppedDaemon(const StoppedDaemon&) = delete;
  StoppedDaemon& operator=(const StoppedDaemon&) = delete;
  ~StoppedDaemon();
  void resume();

private:
  pid_t pid_;
  bool stopped_;
};

// Records the bus traffic from construction until stop().
class BusMonitor {
public:
  BusMonitor();
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;
  ~BusMonitor();
  std::string stop();

private:
  std::string path_;
  pid_t pid_ = -1;
};

} // namespace secret_store::testing_keyring
