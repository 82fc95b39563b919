#pragma once
// What this process holds in memory, for the tests that bound what delivering a flood of events
// costs the UI process.
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace test_support {

// Resident memory of this process, after handing freed heap back to the system.
inline std::size_t resident_bytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace test_support
