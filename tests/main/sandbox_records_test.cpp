/*
 * Runs remove_sandbox_records on real directory trees and compares everything left afterwards with
 * an exact set of paths, so that deleting too much and deleting too little both fail. Each test
 * builds its tree in a fresh temporary directory, passes the same made-up process id and lists the
 * result. The cases go from near-miss folder names, through symbolic links put in place of folders
 * and files, to directories that are empty or missing.
 */
#include "main/sandbox_records.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace app {
namespace {

namespace fs = std::filesystem;

// Only an argument, so no such process has to exist. The near misses 42421 and 424 are built
// around it.
constexpr pid_t kThis = 4242;

// Creates missing parents, so one call makes a whole record. The temporary stream closes at the
// end of its statement, so the file is complete on return.
void write(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{\"child-pid\": 7}\n";
}

// Folders count as entries of their own. The iterator does not enter linked directories by default
// and the relative path is worked out on the text alone, so a link appears under its own name.
std::set<std::string> left_under(const fs::path& folder) {
  std::set<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    left.insert(entry.path().lexically_relative(folder).string()); // links as links
  return left;
}

// A folder goes when its name is webkit, this process id and a number, and the record is all it
// holds. Here that fits only the folders ending in 4 and 15.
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

  // The folder ending in 7 keeps its record too: a folder with something else in it is left whole,
  // not half emptied.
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

// A link is never followed, so what it points at stays whoever it belongs to, while this
// process's own records beside it still go.
struct Linked {
  // Labels the row in failure output and, stripped to letters and digits, names the test.
  const char* covers;
  std::function<void(const fs::path& runtime)> arrange;
  std::set<std::string> left;
  // GoogleTest finds this by argument-dependent lookup and prints the label in place of the
  // object's bytes.
  friend void PrintTo(const Linked& row, std::ostream* out) { *out << row.covers; }
};
const Linked kLinked[] = {
    {"'.flatpak' a link to another folder",
     [](const fs::path& runtime) {
       write(runtime / "shared" / "webkit-4242-4" / "bwrapinfo.json");
       // A relative target is resolved from the folder holding the link, so this leads to the
       // "shared" folder beside it.
       fs::create_directory_symlink("shared", runtime / ".flatpak");
     },
     {".flatpak", "shared", "shared/webkit-4242-4", "shared/webkit-4242-4/bwrapinfo.json"}},
    {"a record folder a link to another process's",
     [](const fs::path& runtime) {
       write(runtime / ".flatpak" / "webkit-999-1" / "bwrapinfo.json");
       // The link's name fits this process, so only its being a link can save it. The real folder
       // ending in 6 must still go.
       fs::create_directory_symlink("webkit-999-1", runtime / ".flatpak" / "webkit-4242-5");
       write(runtime / ".flatpak" / "webkit-4242-6" / "bwrapinfo.json");
     },
     {".flatpak", ".flatpak/webkit-999-1", ".flatpak/webkit-999-1/bwrapinfo.json", ".flatpak/webkit-4242-5"}},
    {"a record folder a link out of '.flatpak'",
     [](const fs::path& runtime) {
       write(runtime / "elsewhere" / "bwrapinfo.json");
       // Creating a link does not create its parent, so the folder is made first.
       fs::create_directories(runtime / ".flatpak");
       fs::create_directory_symlink(runtime / "elsewhere", runtime / ".flatpak" / "webkit-4242-5");
     },
     {".flatpak", ".flatpak/webkit-4242-5", "elsewhere", "elsewhere/bwrapinfo.json"}},
    {"a record a link to a file",
     [](const fs::path& runtime) {
       write(runtime / "kept.json");
       fs::create_directories(runtime / ".flatpak" / "webkit-4242-7");
       // Two levels up from the record folder is the runtime directory, where kept.json lies. The
       // link and the folder around it both stay.
       fs::create_symlink("../../kept.json", runtime / ".flatpak" / "webkit-4242-7" / "bwrapinfo.json");
     },
     {".flatpak", ".flatpak/webkit-4242-7", ".flatpak/webkit-4242-7/bwrapinfo.json", "kept.json"}},
};

class ALink : public ::testing::TestWithParam<Linked> {};

TEST_P(ALink, IsNotFollowed) {
  test_support::TempDir runtime;
  GetParam().arrange(runtime.path());
  remove_sandbox_records(runtime.path(), kThis);
  EXPECT_EQ(left_under(runtime.path()), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(SandboxRecords, ALink, ::testing::ValuesIn(kLinked), [](const auto& info) {
  std::string name;
  // Test names allow no spaces or punctuation and must be unique, so two labels may not differ in
  // those alone. The cast is needed because isalnum is undefined for negative char values.
  for (const char c : std::string_view(info.param.covers))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
});

TEST(SandboxRecords, AFolderWithoutRecordsIsLeftAlone) {
  test_support::TempDir runtime;
  remove_sandbox_records(runtime.path(), kThis);
  // A missing directory must cause no exception and must not be created, or it would show up in
  // the listing below.
  remove_sandbox_records(runtime.path() / "missing", kThis);
  EXPECT_TRUE(left_under(runtime.path()).empty());
}

} // namespace
} // namespace app
