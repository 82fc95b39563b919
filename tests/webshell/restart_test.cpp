// Restarting replaces the process with a fresh start of the same program and arguments: the new
// image holds what a fresh start holds, and reaps the children the old one left, and only those.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "webshell/desktop_services.hpp"

namespace webshell {
namespace {

// The lines a probe writes, read as they come.
class LineReader {
public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() { close(fd_); }

  // The lines up to and including `last`; fewer when the writer ends or 20 s pass first.
  std::vector<std::string> until(const std::string& last) {
    std::vector<std::string> lines;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        lines.push_back(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        if (lines.back() == last)
          return lines;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        return lines;
      char chunk[512];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0)
        return lines;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

private:
  int fd_;
  std::string buffer_;
};

// Waits (20 s at most) until process `pid` has been reaped: its /proc entry goes then.
bool reaped(pid_t pid) {
  const std::filesystem::path entry = "/proc/" + std::to_string(pid);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !std::filesystem::exists(entry);
}

std::string state_of(pid_t pid) {
  std::string state;
  if (std::ifstream stat("/proc/" + std::to_string(pid) + "/stat"); stat)
    std::getline(stat, state);
  return state;
}

Launch probe_launch() { return Launch{KT_RESTART_PROBE, {"restart_probe", "--report"}}; }

TEST(Restart, ExecsTheRunningProgramWithTheGivenArguments) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    // This test program again, asked only to list its tests.
    ExecRestarter restarter(
        Launch{Launch::of_this_process().program, {"test_webshell", "--gtest_list_tests", "--gtest_filter=Restart.*"}});
    (void)restarter.restart();
    _exit(2); // never reached: a failed exec ends the process with 1
  }
  close(out[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("ExecsTheRunningProgramWithTheGivenArguments"), std::string::npos) << output;
}

TEST(Restart, AFailedExecEndsTheProcessWithOne) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ExecRestarter restarter(Launch{"/nonexistent/kelvara-tolkaro", {"kelvara-tolkaro"}});
    (void)restarter.restart();
    _exit(2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The probe's descriptors above the standard streams, as `start` (run in a child whose standard
// output is the report) launches it; the numbers of pipes and sockets are left out.
std::vector<std::string> descriptors_of(const std::function<void()>& start) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return {"no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    start();
    _exit(2);
  }
  close(out[1]);
  std::vector<std::string> lines = LineReader(out[0]).until("watching");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::vector<std::string> descriptors;
  for (const std::string& line : lines)
    if (line.starts_with("fd "))
      descriptors.push_back(std::regex_replace(line, std::regex(R"(:\[\d+\])"), ":[]"));
  if (lines.empty() || lines.back() != "watching")
    descriptors.push_back("the probe did not report");
  return descriptors;
}

// Libraries open descriptors without close-on-exec; the restarted image must not carry them, so
// that they do not pile up restart after restart.
TEST(Restart, TheRestartedImageHoldsWhatAFreshStartHolds) {
  const std::vector<std::string> fresh = descriptors_of([] {
    // As a launcher starts it: the standard streams only.
    close_range(3, ~0U, 0);
    execl(KT_RESTART_PROBE, "restart_probe", "--report", nullptr);
  });
  const std::vector<std::string> restarted = descriptors_of([] {
    // The leaks take the lowest numbers, 3 among them.
    close_range(3, ~0U, 0);
    int pipe_ends[2];
    if (open("/dev/urandom", O_RDONLY) < 0 || open("/proc/meminfo", O_RDONLY) < 0 || pipe(pipe_ends) != 0 ||
        socket(AF_UNIX, SOCK_STREAM, 0) < 0)
      _exit(3);
    (void)ExecRestarter(probe_launch()).restart();
  });
  EXPECT_EQ(restarted, fresh);
}

// A child that ends once the exec closes its pipe, as the old web view's processes do: the image
// the restart execs into reaps it, so it does not stay a zombie.
TEST(Restart, ChildrenOfTheReplacedImageAreReaped) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t restarted = fork();
  ASSERT_GE(restarted, 0);
  if (restarted == 0) {
    close(report[0]);
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0)
      _exit(2);
    const pid_t helper = fork();
    if (helper == 0) {
      close(lifeline[1]);
      char byte;
      while (read(lifeline[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(lifeline[0]);
    if (write(report[1], &helper, sizeof helper) != sizeof helper)
      _exit(2);
    close(report[1]);
    ExecRestarter restarter(Launch{KT_RESTART_PROBE, {"restart_probe"}});
    (void)restarter.restart();
    _exit(2);
  }
  close(report[1]);
  pid_t helper = 0;
  ASSERT_EQ(read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  close(report[0]);

  EXPECT_TRUE(reaped(helper)) << "left unreaped: " << state_of(helper);
  kill(restarted, SIGKILL);
  waitpid(restarted, nullptr, 0);
}

// The pids process `pid` watches: GLib watches each child through a pidfd, whose fdinfo names the
// process.
std::vector<pid_t> watched_by(pid_t pid) {
  std::vector<pid_t> watched;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
    if (std::filesystem::read_symlink(fd.path(), error) != "anon_inode:[pidfd]")
      continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("Pid:"))
        watched.push_back(static_cast<pid_t>(std::stoi(line.substr(4))));
  }
  return watched;
}

// Only the restarted process's own children are watched, not every process there is: here not
// its sibling, a child of this test that is running when it starts.
TEST(Restart, OnlyTheChildrenOfTheReplacedImageAreWatched) {
  const pid_t sibling = fork();
  ASSERT_GE(sibling, 0);
  if (sibling == 0) {
    pause();
    _exit(0);
  }
  int hold[2], out[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t restarted = fork();
  ASSERT_GE(restarted, 0);
  if (restarted == 0) {
    dup2(out[1], STDOUT_FILENO);
    // The inherited child runs until this test closes its end of `hold`.
    const pid_t helper = fork();
    if (helper == 0) {
      close(hold[1]);
      char byte;
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    std::printf("helper %d\n", static_cast<int>(helper));
    (void)ExecRestarter(probe_launch()).restart();
    _exit(2);
  }
  close(out[1]);
  close(hold[0]);
  const std::vector<std::string> started = LineReader(out[0]).until("watching");
  const bool reported = !started.empty() && started.back() == "watching";
  EXPECT_TRUE(reported) << ::testing::PrintToString(started);
  if (reported) {
    const pid_t helper = static_cast<pid_t>(std::stoi(started.front().substr(std::string("helper ").size())));
    EXPECT_EQ(watched_by(restarted), std::vector<pid_t>{helper}) << "the sibling is " << sibling;
    close(hold[1]);
    EXPECT_TRUE(reaped(helper)) << "left unreaped: " << state_of(helper);
  } else {
    close(hold[1]);
  }
  kill(restarted, SIGKILL);
  waitpid(restarted, nullptr, 0);
  kill(sibling, SIGKILL);
  waitpid(sibling, nullptr, 0);
}

} // namespace
} // namespace webshell
