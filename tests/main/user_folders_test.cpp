#include "main/user_folders.hpp"

#include <gtest/gtest.h>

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
    auto lookup = [&](const char* name) -> const char* {
      auto it = row.environment.find(name);
      return it == row.environment.end() ? nullptr : it->second.c_str();
    };
    auto folders = user_folders(lookup);
    EXPECT_TRUE(folders) << row.what << ": " << folders.error();
    if (!folders) continue;
    EXPECT_EQ(folders->data, *row.data) << row.what;
    EXPECT_EQ(folders->cache, *row.cache) << row.what;
  }
}

TEST(UserFolders, ARelativeHomeFallsBackToThePasswordDatabase) {
  auto folders = user_folders([](const char* name) -> const char* {
    return std::string_view(name) == "HOME" ? "relative/home" : nullptr;
  });
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_TRUE(folders->data.is_absolute()) << folders->data;
  EXPECT_NE(folders->data.string().find("/.local/share"), std::string::npos);
}

TEST(UserFolders, RelativeXdgVariablesAreDroppedAndAbsoluteOnesKept) {
  ::setenv("XDG_DATA_HOME", "rel/data", 1);
  ::setenv("XDG_STATE_HOME", "rel/state", 1);
  ::setenv("XDG_CACHE_HOME", "/abs/cache", 1);
  drop_relative_xdg_variables();
  EXPECT_EQ(std::getenv("XDG_DATA_HOME"), nullptr);
  EXPECT_EQ(std::getenv("XDG_STATE_HOME"), nullptr);
  ASSERT_NE(std::getenv("XDG_CACHE_HOME"), nullptr);
  EXPECT_STREQ(std::getenv("XDG_CACHE_HOME"), "/abs/cache");
  ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace app
