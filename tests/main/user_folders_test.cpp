/*
 * Table tests for choosing the data and cache folders from the XDG variables and HOME, for
 * refusing bad folders before they are handed on, and for dropping relative XDG variables.
 * user_folders and check_handed_on_folders read variables through a lookup passed in, so their
 * tests answer from a map or a lambda and leave the real environment alone.
 * drop_relative_xdg_variables takes no lookup and works on the process's environment, so its test
 * has to set real variables first.
 */
#include "main/user_folders.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace app {
namespace {

struct Row {
  const char* what;
  std::map<std::string, std::string> environment;
  std::optional<std::string> data;  // nothing: the lookup fails
  std::optional<std::string> cache;
};

// HOME is absolute in every row, so no row reaches the password database.
TEST(UserFolders, FollowTheXdgRules) {
  // A value counts only when it is an absolute path: "rel/d", "./c" and "~/d" do not begin with a
  // slash, so with HOME at /h the defaults /h/.local/share and /h/.cache are expected. The two
  // variables are judged apart, as the last row shows.
  const Row rows[] = {
      {"both set", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}, "/d", "/c"},
      {"both unset", {{"HOME", "/h"}}, "/h/.local/share", "/h/.cache"},
      {"relative data is ignored", {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/d"}}, "/h/.local/share", "/h/.cache"},
      {"relative cache is ignored", {{"HOME", "/h"}, {"XDG_CACHE_HOME", "./c"}}, "/h/.local/share", "/h/.cache"},
      {"empty is unset", {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}}, "/h/.local/share", "/h/.cache"},
      {"a tilde is not expanded", {{"HOME", "/h"}, {"XDG_DATA_HOME", "~/d"}}, "/h/.local/share", "/h/.cache"},
      {"one set, one not", {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/var/c"}}, "/h/.local/share", "/var/c"},
  };
  for (const Row& row : rows) {
    // Null stands for an unset variable and "" for one set to nothing, a difference the "empty is
    // unset" row depends on. The returned pointer leads into the row's map, which outlives the
    // call.
    auto lookup = [&](const char* name) -> const char* {
      auto it = row.environment.find(name);
      return it == row.environment.end() ? nullptr : it->second.c_str();
    };
    auto folders = user_folders(lookup);
    EXPECT_TRUE(folders) << row.what << ": " << folders.error();
    // EXPECT_TRUE lets the test go on after a failure, so a result without folders must skip the
    // dereferences below; the remaining rows still run.
    if (!folders) continue;
    EXPECT_EQ(folders->data, *row.data) << row.what;
    EXPECT_EQ(folders->cache, *row.cache) << row.what;
  }
}

TEST(UserFolders, ARelativeHomeFallsBackToThePasswordDatabase) {
  auto folders = user_folders([](const char* name) -> const char* {
    // Comparing through string_view compares the characters; a plain == on the two pointers would
    // compare addresses.
    return std::string_view(name) == "HOME" ? "relative/home" : nullptr;
  });
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_TRUE(folders->data.is_absolute()) << folders->data;
  // The home folder comes from the account running the test, so just the fixed part of the path
  // can be checked.
  EXPECT_NE(folders->data.string().find("/.local/share"), std::string::npos);
}

// The folders handed on to the web process sandbox: a regular file in their place, or on their
// path, is refused with the folder's name; a folder, or a missing one, is fine.
TEST(UserFolders, AHandedOnFolderThatIsNoFolderIsRefusedWithItsName) {
  test_support::TempDir dir;
  const std::string root = dir.path().string();
  // The unnamed stream is destroyed at the end of the statement, which closes it, so the file is
  // on disk before the checks run.
  std::ofstream(dir.path() / "file") << "x";
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_directory(dir.path() / "odd-home");
  // With HOME here and XDG_CONFIG_HOME unset, the default configuration folder is this regular
  // file.
  std::ofstream(dir.path() / "odd-home" / ".config") << "x";
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::optional<std::string> error; // nothing: accepted
  };
  // A path that does not exist passes, while one that leads through a regular file fails with "Not
  // a directory". XDG_DATA_DIRS is a colon-separated list: a relative entry is accepted without
  // complaint, and the empty entry in "folder::file" does not stop the check from reaching the
  // file behind it.
  const Case cases[] = {
      {"folders", {{"XDG_CONFIG_HOME", root + "/folder"}, {"XDG_RUNTIME_DIR", root + "/folder"}}, std::nullopt},
      {"missing folders", {{"XDG_CONFIG_HOME", root + "/none/c"}, {"XDG_RUNTIME_DIR", root + "/none/r"}}, std::nullopt},
      {"configuration is a file", {{"XDG_CONFIG_HOME", root + "/file"}},
       "Could not use the configuration folder " + root + "/file: Not a directory"},
      {"configuration under a file", {{"XDG_CONFIG_HOME", root + "/file/c"}},
       "Could not use the configuration folder " + root + "/file/c: Not a directory"},
      {"the home is a file", {{"HOME", root + "/file"}, {"XDG_CONFIG_HOME", root + "/folder"}},
       "Could not use the home folder " + root + "/file: Not a directory"},
      {"the home's configuration is a file", {{"HOME", root + "/odd-home"}},
       "Could not use the configuration folder " + root + "/odd-home/.config: Not a directory"},
      {"runtime is a file", {{"XDG_RUNTIME_DIR", root + "/file"}},
       "Could not use the runtime folder " + root + "/file: Not a directory"},
      {"runtime under a file", {{"XDG_RUNTIME_DIR", root + "/file/r"}},
       "Could not use the runtime folder " + root + "/file/r: Not a directory"},
      {"system data folders", {{"XDG_DATA_DIRS", root + "/folder:" + root + "/none:relative"}}, std::nullopt},
      {"a system data folder is a file", {{"XDG_DATA_DIRS", root + "/folder::" + root + "/file"}},
       "Could not use the system data folder " + root + "/file: Not a directory"},
  };
  for (const Case& c : cases) {
    auto environment = c.environment;
    // try_emplace keeps a HOME the case sets itself. The others get a real folder, so that a
    // refusal can come from the variable under test alone.
    environment.try_emplace("HOME", root + "/folder");
    auto lookup = [&](const char* name) -> const char* {
      auto it = environment.find(name);
      return it == environment.end() ? nullptr : it->second.c_str();
    };
    auto checked = check_handed_on_folders(lookup);
    if (!c.error) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
      continue;
    }
    EXPECT_FALSE(checked) << c.what;
    // error() may be read only when the check refused, so an unexpected success ends the row here.
    if (checked) continue;
    EXPECT_EQ(checked.error(), *c.error) << c.what;
  }
}

TEST(UserFolders, RelativeXdgVariablesAreDroppedAndAbsoluteOnesKept) {
  ::setenv("XDG_DATA_HOME", "rel/data", 1);
  ::setenv("XDG_STATE_HOME", "rel/state", 1);
  ::setenv("XDG_CACHE_HOME", "/abs/cache", 1);
  // The relative values must be gone from the environment itself, so that later getenv calls see
  // them as unset.
  drop_relative_xdg_variables();
  EXPECT_EQ(std::getenv("XDG_DATA_HOME"), nullptr);
  EXPECT_EQ(std::getenv("XDG_STATE_HOME"), nullptr);
  ASSERT_NE(std::getenv("XDG_CACHE_HOME"), nullptr);
  EXPECT_STREQ(std::getenv("XDG_CACHE_HOME"), "/abs/cache");
  ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace app
