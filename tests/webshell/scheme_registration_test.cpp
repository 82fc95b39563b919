// Registering the application as the handler of its URL scheme: the Exec line stays one
// argument whatever the path holds, and GIO then names the application as the handler.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fstream>

#include "webshell/scheme_registration.hpp"

namespace webshell {
namespace {

// Reads an Exec value back the way the desktop does: the file's string escapes, then the quoting.
std::vector<std::string> exec_arguments(const std::string& exec_value) {
  const std::string file = "[Desktop Entry]\nType=Application\nName=t\nExec=" + exec_value + "\n";
  GKeyFile* key_file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(key_file, file.data(), file.size(), G_KEY_FILE_NONE, nullptr));
  gchar* unescaped = g_key_file_get_string(key_file, "Desktop Entry", "Exec", nullptr);
  g_key_file_unref(key_file);
  // Field codes: "%%" is a literal "%".
  std::string command;
  for (const char* c = unescaped; *c != 0; ++c) {
    command += *c;
    if (c[0] == '%' && c[1] == '%')
      ++c;
  }
  g_free(unescaped);
  gint argc = 0;
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) << command;
  std::vector<std::string> arguments(argv, argv + argc);
  g_strfreev(argv);
  return arguments;
}

// Each path gives the Exec text of its row, and the desktop reads that text back as the path
// alone. Only paths holding a reserved character are quoted.
TEST(SchemeRegistration, ExecArgumentIsQuotedOnlyWhenThePathNeedsIt) {
  struct Row {
    const char* what;
    std::string path;
    std::string exec;
  };
  const Row rows[] = {
      {"a plain path", "/usr/bin/kelvara-tolkaro", "/usr/bin/kelvara-tolkaro"},
      {"dots, dashes, plus, comma, at, equals", "/opt/k-t_1.2+b,c@d=e/app", "/opt/k-t_1.2+b,c@d=e/app"},
      {"non-ASCII", "/home/zoë/bin/app", "/home/zoë/bin/app"},
      {"a percent sign alone", "/tmp/100%/app", "/tmp/100%%/app"},
      {"a space", "/opt/My Apps/kelvara tolkaro", "\"/opt/My Apps/kelvara tolkaro\""},
      {"a space and a field code", "/tmp/100%/app %u", "\"/tmp/100%%/app %%u\""},
      {"a tab", "/tmp/a\tb", "\"/tmp/a\\tb\""},
      {"a line break", "/tmp/line\nbreak", "\"/tmp/line\\nbreak\""},
      {"a double quote", "/tmp/quote\"d", "\"/tmp/quote\\\\\"d\""},
      {"a single quote", "/tmp/'single'/app", "\"/tmp/'single'/app\""},
      {"a backslash", "/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\""},
      {"greater and less than", "/tmp/a>b<c", "\"/tmp/a>b<c\""},
      {"a tilde", "/tmp/~user/app", "\"/tmp/~user/app\""},
      {"a pipe", "/tmp/a|b", "\"/tmp/a|b\""},
      {"an ampersand", "/tmp/a&b", "\"/tmp/a&b\""},
      {"a semicolon", "/tmp/a;b", "\"/tmp/a;b\""},
      {"a dollar sign", "/tmp/$HOME/app", "\"/tmp/\\\\$HOME/app\""},
      {"an asterisk", "/tmp/a*b", "\"/tmp/a*b\""},
      {"a question mark", "/tmp/a?b", "\"/tmp/a?b\""},
      {"a hash mark", "/tmp/a#b", "\"/tmp/a#b\""},
      {"parentheses", "/tmp/(a)/app", "\"/tmp/(a)/app\""},
      {"a backtick", "/tmp/`id`/app", "\"/tmp/\\\\`id\\\\`/app\""},
  };
  for (const Row& row : rows) {
    auto exec = desktop_exec_argument(row.path);
    EXPECT_TRUE(exec) << row.what;
    if (!exec)
      continue;
    EXPECT_EQ(*exec, row.exec) << row.what;
    EXPECT_EQ(exec_arguments(*exec), std::vector<std::string>{row.path}) << row.what << ": " << *exec;
  }
  EXPECT_FALSE(desktop_exec_argument("/tmp/carriage\rreturn"));
  EXPECT_FALSE(desktop_exec_argument(std::string("/tmp/\x01/app")));
}

TEST(SchemeRegistration, EntryHandlesTheSchemeWithTheLinkAsArgument) {
  const std::string_view schemes[] = {"com.kelvara.tolkaro"};
  auto entry = desktop_entry("Kelvara Tolkaro", "/opt/Kelvara Tolkaro/app", schemes);
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("\nExec=\"/opt/Kelvara Tolkaro/app\" %u\n"), std::string::npos) << *entry;
  entry = desktop_entry("Kelvara Tolkaro", "/opt/kelvara-tolkaro/app", schemes);
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("\nExec=/opt/kelvara-tolkaro/app %u\n"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/com.kelvara.tolkaro;\n"), std::string::npos);
}

TEST(SchemeRegistration, GioNamesTheApplicationAsTheSchemeHandler) {
  // The launcher gives this process private XDG directories.
  // GIO only accepts an entry whose program exists; put one under a path with a blank.
  const std::filesystem::path program = std::filesystem::path(g_get_user_data_dir()) / "My Apps" / "kelvara tolkaro";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file("/bin/true", program, std::filesystem::copy_options::overwrite_existing);
  const std::string_view schemes[] = {"com.kelvara.tolkaro"};
  auto registered = register_scheme_handler(std::filesystem::path(g_get_user_data_dir()) / "applications",
                                            "com.kelvara.tolkaro.desktop", "Kelvara Tolkaro", program, schemes);
  ASSERT_TRUE(registered) << registered.error();
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("com.kelvara.tolkaro");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "com.kelvara.tolkaro.desktop");
  g_object_unref(handler);
}

TEST(SchemeRegistration, LaunchArgumentsOfTheSchemeAreLinks) {
  const std::string_view schemes[] = {"com.kelvara.tolkaro"};
  const std::vector<std::string> arguments = {
      "--flag", "com.kelvara.tolkaro://oauth/callback?code=1", "https://example.com/",
      "COM.KELVARA.TOLKARO://oauth/callback", "com.kelvara.tolkaro", "com.kelvara.tolkaroX:y"};
  EXPECT_EQ(links_in_arguments(arguments, schemes),
            (std::vector<std::string>{"com.kelvara.tolkaro://oauth/callback?code=1",
                                      "COM.KELVARA.TOLKARO://oauth/callback"}));
}

} // namespace
} // namespace webshell
