// The link opener hands web links to the desktop's default browser and refuses anything else.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "webshell/desktop_services.hpp"
#include "webshell/scheme_registration.hpp"

namespace webshell {
namespace {

// A stand-in browser in the private XDG directories that writes the URL it was given to a file.
class FakeBrowser : public ::testing::Test {
protected:
  void SetUp() override {
    const std::filesystem::path data = g_get_user_data_dir();
    opened_ = data / "opened-url.txt";
    std::filesystem::remove(opened_);
    const std::filesystem::path script = data / "fake-browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << opened_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories((std::filesystem::path(g_get_user_data_dir()) / "applications"));
    std::ofstream((std::filesystem::path(g_get_user_data_dir()) / "applications") / "fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/file;\n";
    GDesktopAppInfo* info = g_desktop_app_info_new("fake-browser.desktop");
    ASSERT_NE(info, nullptr);
    for (const char* type : {"x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/file"})
      ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(info), type, nullptr));
    g_object_unref(info);
  }

  std::string opened_url(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(opened_);
      std::string line;
      if (std::getline(in, line))
        return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  std::filesystem::path opened_;
};

TEST_F(FakeBrowser, OpensWebLinksInTheDefaultBrowser) {
  SystemLinkOpener opener;
  ASSERT_TRUE(opener.open_url("https://account.example.com/legal/terms?x=1"));
  EXPECT_EQ(opened_url(), "https://account.example.com/legal/terms?x=1");
}

TEST_F(FakeBrowser, RefusesEverythingButWebLinks) {
  SystemLinkOpener opener;
  for (const char* url : {"file:///etc/passwd", "com.kelvara.tolkaro://oauth/callback", "javascript:alert(1)", "", "/etc/passwd"}) {
    auto result = opener.open_url(url);
    EXPECT_FALSE(result) << url;
    if (result) continue;
    EXPECT_EQ(result.error(), "Only web links can be opened");
  }
  EXPECT_EQ(opened_url(std::chrono::milliseconds(300)), "");
}

} // namespace
} // namespace webshell
