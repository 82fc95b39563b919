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

TEST(SchemeRegistration, ExecArgumentSurvivesEveryAwkwardPath) {
  const char* paths[] = {
      "/usr/bin/kelvara-tolkaro",
      "/opt/My Apps/kelvara tolkaro",
      "/tmp/100%/app %u",
      "/tmp/quote\"d/back\\slash",
      "/tmp/$HOME/`id`/app",
      "/tmp/semi;colon&amp|pipe>redirect",
      "/tmp/'single'/app",
  };
  for (const char* path : paths) {
    auto exec = desktop_exec_argument(path);
    EXPECT_TRUE(exec) << path;
    if (!exec) continue;
    EXPECT_EQ(exec_arguments(*exec), std::vector<std::string>{path}) << *exec;
  }
  EXPECT_FALSE(desktop_exec_argument("/tmp/line\nbreak"));
}

TEST(SchemeRegistration, EntryHandlesTheSchemeWithTheLinkAsArgument) {
  const std::string_view schemes[] = {"com.kelvara.tolkaro"};
  auto entry = desktop_entry("Kelvara Tolkaro", "/opt/Kelvara Tolkaro/app", schemes);
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("\nExec=\"/opt/Kelvara Tolkaro/app\" %u\n"), std::string::npos) << *entry;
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
