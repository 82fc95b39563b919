// Restarting replaces the process with a fresh start of the same program and arguments.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

} // namespace
} // namespace webshell
