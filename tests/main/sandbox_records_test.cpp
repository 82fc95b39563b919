#include "main/sandbox_records.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr pid_t kThis = 4242;

void write(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{\"child-pid\": 7}\n";
}

std::set<std::string> left_under(const fs::path& folder) {
  std::set<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    left.insert(fs::relative(entry.path(), folder).string());
  return left;
}

TEST(SandboxRecords, OnlyThisProcesssRecordsGo) {
  test_support::TempDir runtime;
  const fs::path records = runtime.path() / ".flatpak";
  write(records / "webkit-4242-4" / "bwrapinfo.json");
  write(records / "webkit-4242-15" / "bwrapinfo.json");
  write(records / "webkit-42421-4" / "bwrapinfo.json");           // another process whose pid starts alike
  write(records / "webkit-424-24" / "bwrapinfo.json");            // and one that is a prefix of it
  write(records / "webkit-4242-x" / "bwrapinfo.json");            // not an index
  write(records / "webkit-4242-" / "bwrapinfo.json");             // no index
  write(records / "webkit-4242-7" / "bwrapinfo.json");
  write(records / "webkit-4242-7" / "other");                     // something besides the record
  fs::create_directories(records / "webkit-4242-9");              // no record
  write(records / "com.example.App" / "bwrapinfo.json");          // a sandboxed application's
  write(runtime.path() / "webkit-4242-3" / "bwrapinfo.json");     // not under .flatpak

  remove_sandbox_records(runtime.path(), kThis);

  EXPECT_EQ(left_under(runtime.path()), (std::set<std::string>{
      ".flatpak",
      ".flatpak/webkit-42421-4", ".flatpak/webkit-42421-4/bwrapinfo.json",
      ".flatpak/webkit-424-24", ".flatpak/webkit-424-24/bwrapinfo.json",
      ".flatpak/webkit-4242-x", ".flatpak/webkit-4242-x/bwrapinfo.json",
      ".flatpak/webkit-4242-", ".flatpak/webkit-4242-/bwrapinfo.json",
      ".flatpak/webkit-4242-7", ".flatpak/webkit-4242-7/bwrapinfo.json", ".flatpak/webkit-4242-7/other",
      ".flatpak/webkit-4242-9",
      ".flatpak/com.example.App", ".flatpak/com.example.App/bwrapinfo.json",
      "webkit-4242-3", "webkit-4242-3/bwrapinfo.json",
  }));
}

TEST(SandboxRecords, AFolderWithoutRecordsIsLeftAlone) {
  test_support::TempDir runtime;
  remove_sandbox_records(runtime.path(), kThis);
  remove_sandbox_records(runtime.path() / "missing", kThis);
  EXPECT_TRUE(left_under(runtime.path()).empty());
}

} // namespace
} // namespace app
