#include "webshell/origin.hpp"

#include <gtest/gtest.h>

namespace webshell {
namespace {

struct Row {
  const char* uri;
  const char* origin;
  bool same;
};

TEST(Origin, SchemeHostAndPortDecide) {
  const Row rows[] = {
      {"kelvara://localhost/index.html", "kelvara://localhost", true},
      {"kelvara://localhost", "kelvara://localhost", true},
      {"KELVARA://localhost/a?b#c", "kelvara://localhost", true},
      {"kelvara://localhost.evil/", "kelvara://localhost", false},
      {"kelvara://localhost@evil/", "kelvara://localhost", false},
      {"kelvara://localhost:8080/", "kelvara://localhost", false},
      {"kelvara:/localhost/", "kelvara://localhost", false},
      {"kelvara:localhost", "kelvara://localhost", false},
      {"kelvara-test://localhost/", "kelvara://localhost", false},
      {"https://localhost/", "kelvara://localhost", false},
      {"http://localhost:1420/", "http://localhost:1420", true},
      {"http://LOCALHOST:1420/src/main.tsx", "http://localhost:1420", true},
      {"http://localhost:14200/", "http://localhost:1420", false},
      {"http://localhost:1420@evil.example/", "http://localhost:1420", false},
      {"http://localhost/", "http://localhost:1420", false},
      {"not a url", "kelvara://localhost", false},
      {"", "kelvara://localhost", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(same_origin(row.uri, row.origin), row.same) << row.uri << " on " << row.origin;
}

} // namespace
} // namespace webshell
