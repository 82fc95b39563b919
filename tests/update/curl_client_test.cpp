// The updater's libcurl client while its download's sink is slow, as a slow disk under the
// program's folder makes it: the sink runs on the downloading thread, and every other request of
// the process goes on meanwhile.
#include "update/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "test_support/gate.hpp"
#include "update_rig/https_server.hpp"
#include "update_rig/loopback_route.hpp"

namespace update {
namespace {

using namespace std::chrono_literals;

// The download's sink is stopped at a gate while twenty feed requests run on the same client; each
// must finish, and the download must still deliver everything once the gate opens.
TEST(UpdateCurlClient, ADownloadWhoseSinkIsBehindHoldsUpNoOtherRequestAndArrivesWhole) {
  const auto certificate = test_support::TestCertificate::make("downloads.test");
  test_support::HttpsServer server(certificate);
  // 24 MiB, so that plenty of the body is still to come while the sink waits.
  const std::string package(24 << 20, 'p');
  server.set("/package", test_support::answer(200, package));
  server.set("/feed", test_support::answer(200, "{}"));
  const auto client = test_support::loopback_client(certificate.cert_file(),
                                                    "downloads.test:" + std::to_string(server.port()) + ":127.0.0.1");
  const std::string base = "https://downloads.test:" + std::to_string(server.port());

  ::test_support::Gate disk;
  // The sink writes these without a lock; the test reads them after downloaded.get(), when the
  // sink has ended.
  std::size_t received = 0;
  std::optional<std::uint64_t> announced;
  bool on_the_downloading_thread = true;
  auto downloaded = std::async(std::launch::async, [&] {
    const auto downloading = std::this_thread::get_id();
    return client->download(base + "/package", 120s, [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) {
      on_the_downloading_thread = on_the_downloading_thread && std::this_thread::get_id() == downloading;
      announced = total;
      received += chunk.size();
      // `received` already counts this chunk: a first one of 16000 bytes gives 16000 > 16000,
      // false, and goes to the gate; the next gives 32000 > 16000 and passes it by.
      return received > chunk.size() || disk.pass();
    });
  });
  ASSERT_TRUE(disk.wait_for_someone(30s)) << "no body arrived";

  std::chrono::microseconds worst{0};
  for (int i = 0; i < 20; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    // On a thread of its own, so a request that hangs fails the wait below with its number.
    auto feed = std::async(std::launch::async, [&] { return client->get(base + "/feed", 10s, 1024); });
    ASSERT_EQ(feed.wait_for(30s), std::future_status::ready) << "feed request " << i << " still under way";
    EXPECT_EQ(feed.get(), std::string("{}")) << "feed request " << i;
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked));
  }
  disk.open();
  const auto done = downloaded.get();
  EXPECT_TRUE(done) << done.error();
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(announced, package.size());
  EXPECT_TRUE(on_the_downloading_thread);
  // Printed for the record; the test sets no limit on it.
  std::printf("[ figure ] worst of the feed requests while a download's sink is held: %.1f ms\n", worst.count() / 1000.0);
}

} // namespace
} // namespace update
