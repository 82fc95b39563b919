// Restarting replaces the process with a fresh start of the same program and arguments, and the
// new image reaps the children the old one left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "update/restart.hpp"
#include "webshell/desktop_services.hpp"

namespace webshell {
namespace {

TEST(Restart, ExecsTheRunningProgramWithTheGivenArguments) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    // This test program again, asked only to list its tests.
    ExecRestarter restarter({"test_webshell", "--gtest_list_tests", "--gtest_filter=Restart.*"});
    const std::string error = restarter.restart();
    _exit(error.empty() ? 3 : 2); // reached only when the exec failed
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

// A child that ends once the exec closes its pipe, as the old web view's processes do: the image
// the update's restart execs into reaps it, so it does not stay a zombie.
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
    update::ExecRestarter restarter(update::Launch{KT_RESTART_PROBE, {"restart_probe"}});
    (void)restarter.restart();
    _exit(2);
  }
  close(report[1]);
  pid_t helper = 0;
  ASSERT_EQ(read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  close(report[0]);

  // The helper ends when the exec closes its pipe; once reaped, its /proc entry goes.
  const std::filesystem::path entry = "/proc/" + std::to_string(helper);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string state;
  if (std::ifstream stat(entry / "stat"); stat)
    std::getline(stat, state);
  EXPECT_FALSE(std::filesystem::exists(entry)) << "left unreaped: " << state;
  kill(restarted, SIGKILL);
  waitpid(restarted, nullptr, 0);
}

} // namespace
} // namespace webshell
