/*
 * Drives a real keyring daemon through command-line tools: each operation builds a shell command,
 * hands it to run() and judges the exit status or the printed text. Secrets and the keyring
 * password travel on standard input rather than in the command line. Two guard classes act on
 * processes by pid, one pausing the daemon and one recording the session bus to a file.
 */
#include "test_support/keyring.hpp"

#include "secret_store/credentials.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace secret_store::testing_keyring {
namespace {

// The result goes into a shell command unquoted, so the account must be a single word without
// characters special to the shell.
std::string attributes(std::string_view account) {
  return "service " + std::string(service_name) + " account " + std::string(account);
}

// An unset variable and an empty one look the same to callers; a null pointer never reaches the
// string.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

} // namespace

bool available() {
  return !env("KT_KEYRING_PASSWORD").empty() && !env("DBUS_SESSION_BUS_ADDRESS").empty();
}

// A status of -1 means that the command could not be run or did not exit by itself, for instance
// when a signal ended it.
CommandResult run(const std::string& command, std::string_view input) {
  // Input goes through a file so that the command's output can be read through the pipe.
  char input_path[] = "/tmp/kt-keyring-input.XXXXXX";
  const int fd = mkstemp(input_path);
  if (fd < 0) return {-1, ""};
  if (!input.empty() && write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(fd);
    unlink(input_path);
    return {-1, ""};
  }
  close(fd);
  // The parentheses make the redirection cover the whole command; without them, in a pipeline it
  // would feed the last program instead of the first.
  const std::string full = "(" + command + ") <" + input_path;
  FILE* pipe = popen(full.c_str(), "r");
  std::string output;
  if (pipe != nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  }
  const int status = pipe ? pclose(pipe) : -1;
  unlink(input_path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::optional<std::string> lookup(std::string_view account) {
  const auto result = run("secret-tool lookup " + attributes(account) + " 2>/dev/null");
  if (result.status != 0) return std::nullopt;
  return result.output;
}

int item_count(std::string_view account) {
  // grep -c prints 0 when nothing matches but exits with 1, so the number is read and the status
  // is ignored.
  const auto result = run("secret-tool search --all " + attributes(account) + " 2>&1 | grep -c '^\\['");
  return std::stoi(result.output);
}

void plant(std::string_view account, std::string_view text) {
  const auto result = run("secret-tool store --label=planted " + attributes(account), text);
  // A failed assertion returns from this function only; the calling test runs on unless it checks
  // for the failure itself.
  ASSERT_EQ(result.status, 0) << "secret-tool store failed";
}

void remove_all(std::string_view account) {
  run("secret-tool clear " + attributes(account) + " 2>/dev/null");
}

void lock() {
  const auto result = run(
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login");
  ASSERT_EQ(result.status, 0) << result.output;
}

void unlock() {
  // The replacement is a new process, so a pid taken before this call no longer names the daemon.
  const auto result = run("gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1",
                          env("KT_KEYRING_PASSWORD"));
  ASSERT_EQ(result.status, 0);
  // The new daemon takes the name over; wait until the old one is gone and the new one owns it.
  for (int i = 0; i < 200; ++i) {
    const auto locked = run("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                            "/org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get "
                            "string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null");
    if (locked.status == 0 && locked.output.find("boolean false") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "the keyring did not unlock";
}

pid_t daemon_pid() {
  const auto result = run("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                          "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
                          "2>/dev/null | awk '/uint32/ {print $2}'");
  // No output means that nobody owns the name; -1 then tells callers there is no daemon.
  return result.output.empty() ? -1 : static_cast<pid_t>(std::stol(result.output));
}

// The check for a positive pid must come first: kill() with -1 would signal every process it may
// reach. It relies on pid_ being declared before stopped_, as members are initialised in that
// order.
StoppedDaemon::StoppedDaemon() : pid_(daemon_pid()), stopped_(pid_ > 0 && kill(pid_, SIGSTOP) == 0) {}

StoppedDaemon::~StoppedDaemon() {
  resume();
}

void StoppedDaemon::resume() {
  // The flag makes a second call harmless, so a test may resume early and the destructor still
  // runs.
  if (stopped_) kill(pid_, SIGCONT);
  stopped_ = false;
}

BusMonitor::BusMonitor() : path_(env("KT_KEYRING_DIR") + "/monitor.txt") {
  // The monitor's output goes to the file, not to the pipe; otherwise run() would wait for the end
  // of the output for as long as the monitor lives. The shell prints the background pid, which is
  // all that run() reads.
  const auto result = run("dbus-monitor --session >'" + path_ + "' 2>/dev/null & echo $!");
  pid_ = static_cast<pid_t>(std::stol(result.output));
  // The monitor prints its own name once it is listening.
  for (int i = 0; i < 200; ++i) {
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    if (text.str().find("NameAcquired") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

BusMonitor::~BusMonitor() {
  // stop() leaves -1 here, so a monitor already ended is not signalled again.
  if (pid_ > 0) kill(pid_, SIGTERM);
}

std::string BusMonitor::stop() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the last messages reach the file
  kill(pid_, SIGTERM);
  pid_ = -1;
  std::ifstream file(path_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

} // namespace secret_store::testing_keyring
