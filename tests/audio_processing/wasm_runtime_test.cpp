// The module runtime's guard pages: an access beyond a memory's size traps to the guarded call,
// and every fault that is not the guarded module's goes to the handler that was there before.
#include "audio_processing/rnnoise/wasm_runtime.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t page = 65536;

struct Memory {
  wasm_rt_memory_t memory{};
  Memory(std::uint32_t pages, std::uint32_t max_pages) { wasm_rt_allocate_memory(&memory, pages, max_pages); }
  ~Memory() { wasm_rt_free_memory(&memory); }
};

// Reads one byte under a guard over `memory`: the byte, or minus the trap code.
int guarded_read(const wasm_rt_memory_t& memory, std::uint64_t address) {
  jmp_buf target;
  const kt_wasm_guard outer = kt_wasm_swap_guard({&target, &memory});
  volatile int result = 0;
  const int trap = setjmp(target);
  if (trap == 0) {
    result = *static_cast<volatile std::uint8_t*>(memory.data + address);
  } else {
    result = -trap;
  }
  kt_wasm_swap_guard(outer);
  return result;
}

TEST(WasmRuntime, AccessesBeyondTheSizeTrapUntilTheMemoryGrows) {
  Memory m(1, 4);
  m.memory.data[page - 1] = 7;
  EXPECT_EQ(guarded_read(m.memory, page - 1), 7);
  struct Row {
    const char* what;
    std::uint64_t address;
  } rows[] = {
      {"first byte past the size", page},
      {"again, after the first trap", page + 8},
      {"the highest address a load can form", 0xffffffffull + 0xffffffffull + 7},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(guarded_read(m.memory, row.address), -WASM_RT_TRAP_OOB) << row.what;
  }
  EXPECT_EQ(wasm_rt_grow_memory(&m.memory, 1), 1u);
  EXPECT_EQ(m.memory.size, 2 * page);
  EXPECT_EQ(guarded_read(m.memory, page + 8), 0) << "grown pages are zero";
  EXPECT_EQ(guarded_read(m.memory, page - 1), 7) << "the memory stayed in place";
  EXPECT_EQ(wasm_rt_grow_memory(&m.memory, 3), UINT32_MAX) << "beyond the maximum";
}

[[noreturn]] void exit_42(int) { _exit(42); }

void install_exit_42() {
  struct sigaction action{};
  action.sa_handler = exit_42;
  sigaction(SIGSEGV, &action, nullptr);
}

// The kind the web engine installs in the same process: one that reads the fault's details.
[[noreturn]] void exit_43(int, siginfo_t*, void*) { _exit(43); }

void install_exit_43_with_details() {
  struct sigaction action{};
  action.sa_sigaction = exit_43;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
}

std::uint8_t* inaccessible_page() {
  return static_cast<std::uint8_t*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
}

// The runtime installs its handler with the first memory of the process, so each case runs in a
// fresh process that sets up the handler before that.
class WasmRuntimeFaults : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void fault_outside_every_memory() {
  install_exit_42();
  Memory m(1, 1);
  *static_cast<volatile std::uint8_t*>(inaccessible_page());
}

void fault_in_a_memory_with_no_guarded_call() {
  install_exit_42();
  Memory m(1, 1);
  *static_cast<volatile std::uint8_t*>(m.memory.data + page);
}

void fault_in_another_memory_than_the_guarded_calls() {
  install_exit_42();
  Memory guarded(1, 1);
  Memory other(1, 1);
  jmp_buf target;
  kt_wasm_swap_guard({&target, &guarded.memory});
  if (setjmp(target) == 0) {
    *static_cast<volatile std::uint8_t*>(other.memory.data + page);
  }
  _exit(1);
}

void fault_outside_every_memory_with_a_detailed_handler() {
  install_exit_43_with_details();
  Memory m(1, 1);
  *static_cast<volatile std::uint8_t*>(inaccessible_page());
}

TEST_F(WasmRuntimeFaults, OtherFaultsGoToTheHandlerThatWasThereBefore) {
  EXPECT_EXIT(fault_outside_every_memory(), ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(fault_in_a_memory_with_no_guarded_call(), ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(fault_in_another_memory_than_the_guarded_calls(), ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(fault_outside_every_memory_with_a_detailed_handler(), ::testing::ExitedWithCode(43), "");
}

TEST_F(WasmRuntimeFaults, OtherFaultsStillEndTheProcessWithoutAHandlerBefore) {
  const auto fault = [] {
    Memory m(1, 1);
    *static_cast<volatile std::uint8_t*>(inaccessible_page());
  };
  EXPECT_EXIT(fault(), ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
