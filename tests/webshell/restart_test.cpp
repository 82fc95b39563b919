// Restarting replaces the process with a fresh start of the same program and arguments: the new
// image holds what a fresh start holds, and reaps the children the old one left, and only those.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "webshell/desktop_services.hpp"

namespace webshell {
namespace {

// Everything the writer sends until it closes its end; `fd` is closed afterwards.
std::string read_to_end(int fd) {
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return output;
}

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
    _exit(2); // reached only when the exec failed
  }
  close(out[1]);
  const std::string output = read_to_end(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("ExecsTheRunningProgramWithTheGivenArguments"), std::string::npos) << output;
}

// What a restart that failed left: its message, and whether the process ran on with its
// descriptors as they were.
struct FailedRestart {
  bool ran_on = false;
  bool inheritable_stays_inheritable = false;
  bool close_on_exec_stays = false;
  std::string message;
};

// Restarts into `launch` in a child that holds one inheritable descriptor and one closed on exec,
// and reports what it holds afterwards.
FailedRestart restart_that_fails(Launch launch) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return {};
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return {};
  }
  if (child == 0) {
    int inheritable[2];
    const int closing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (pipe(inheritable) != 0 || closing < 0)
      _exit(3);
    const std::string message = ExecRestarter(std::move(launch)).restart();
    const bool kept = (fcntl(inheritable[0], F_GETFD) & FD_CLOEXEC) == 0 &&
                      (fcntl(inheritable[1], F_GETFD) & FD_CLOEXEC) == 0;
    const bool closes = (fcntl(closing, F_GETFD) & FD_CLOEXEC) != 0;
    const std::string line = std::string(kept ? "1" : "0") + (closes ? "1" : "0") + message;
    _exit(write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 4);
  }
  close(report[1]);
  const std::string output = read_to_end(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  FailedRestart outcome;
  outcome.ran_on = WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.size() >= 2;
  if (!outcome.ran_on)
    return outcome;
  outcome.inheritable_stays_inheritable = output[0] == '1';
  outcome.close_on_exec_stays = output[1] == '1';
  outcome.message = output.substr(2);
  return outcome;
}

struct UnstartableImage {
  const char* covers;
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  const char* reason;
  friend void PrintTo(const UnstartableImage& row, std::ostream* out) { *out << row.covers; }
};

std::filesystem::path file_in(const std::filesystem::path& dir, const char* content, std::filesystem::perms mode) {
  const std::filesystem::path file = dir / "kelvara-tolkaro";
  std::ofstream(file) << content;
  std::filesystem::permissions(file, mode);
  return file;
}

const UnstartableImage kUnstartableImages[] = {
    {"a missing file", [](const auto& dir) { return dir / "missing" / "kelvara-tolkaro"; }, "No such file or directory"},
    {"a file without execute permission",
     [](const auto& dir) { return file_in(dir, "#!/bin/sh\n", std::filesystem::perms::owner_read); },
     "Permission denied"},
    {"a folder", [](const auto& dir) { return dir; }, "Permission denied"},
    {"an executable of no known format",
     [](const auto& dir) { return file_in(dir, "\x01\x02 not a program", std::filesystem::perms::owner_all); },
     "Exec format error"},
    {"no program at all", [](const auto&) { return std::filesystem::path(); },
     "The program this process was started from is unknown"},
};

class AFailedRestart : public ::testing::TestWithParam<UnstartableImage> {};

// After an install the process must stay to say that the update waits for a new start: a failed
// exec is a message, and the process runs on holding what it held.
TEST_P(AFailedRestart, ReturnsItsReasonAndTheProcessRunsOnAsItWas) {
  char folder[] = "/tmp/kt-restart-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path image = GetParam().make(folder);
  const FailedRestart outcome = restart_that_fails(Launch{image, {"kelvara-tolkaro"}});
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(outcome.ran_on) << "the process ended";
  EXPECT_NE(outcome.message.find(GetParam().reason), std::string::npos) << outcome.message;
  EXPECT_TRUE(outcome.inheritable_stays_inheritable);
  EXPECT_TRUE(outcome.close_on_exec_stays);
}

INSTANTIATE_TEST_SUITE_P(Restart, AFailedRestart, ::testing::ValuesIn(kUnstartableImages), [](const auto& info) {
  std::string name;
  bool word_start = true;
  for (const char c : std::string_view(info.param.covers)) {
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (letter)
      name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = !letter;
  }
  return name;
});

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
