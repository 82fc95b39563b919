// Healthy requests over the process's one transfers thread while another transfer stalls, beside
// the same requests while nothing stalls: each a fresh TLS connection to a local server through
// the product's client. The stalls are the two that used to hold that thread: a name lookup that
// never answers, and a download whose sink (the disk) does not take its bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "http/curl_easy.hpp"
#include "test_support/gate.hpp"
#include "update_rig/https_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace rig = update::test_support;
constexpr const char* kHost = "bench.test";
constexpr int kRequests = 50;

struct Figures {
  double median_ms = 0;
  double worst_ms = 0;
};

class Bench {
public:
  Bench() : ca_(test_support::TestCertificate::make(kHost)), server_(ca_) {
    server_.set("/doc", rig::answer(200, "doc"));
    server_.set("/big", rig::answer(200, std::string(64 << 20, 'b')));
  }

  // A handle for `path` at `host` that finds the server on loopback and trusts its certificate.
  std::shared_ptr<http::Easy> handle(const std::string& path, const std::string& host = kHost) {
    const std::string port = std::to_string(server_.port());
    auto made = http::Easy::make("https://" + host + ":" + port + path);
    if (!made) return nullptr;
    auto easy = std::make_shared<http::Easy>(std::move(*made));
    easy->set_resolver([](const std::string&) { return std::optional<http::Addresses>({"127.0.0.1"}); });
    curl_easy_setopt(easy->get(), CURLOPT_CAINFO, ca_.cert_file().c_str());
    return easy;
  }

  std::optional<Figures> healthy() {
    std::vector<double> times;
    for (int i = 0; i < kRequests; ++i) {
      auto easy = handle("/doc");
      if (!easy) return std::nullopt;
      const auto asked = Clock::now();
      if (easy->perform([](std::string_view) { return true; }) != CURLE_OK) return std::nullopt;
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    std::sort(times.begin(), times.end());
    return Figures{times[times.size() / 2], times.back()};
  }

private:
  test_support::TestCertificate ca_;
  rig::HttpsServer server_;
};

void print(const char* stall, const Figures& ours, const Figures& reference) {
  std::printf("%-28s median %6.2f ms  worst %6.2f ms   nothing stalled: median %6.2f ms  worst %6.2f ms   "
              "ratio %.2f (worst %.2f)\n",
              stall, ours.median_ms, ours.worst_ms, reference.median_ms, reference.worst_ms,
              ours.median_ms / reference.median_ms, ours.worst_ms / reference.worst_ms);
}

// The healthy requests while `stalled` runs, held at `gate` until they are done.
std::optional<Figures> while_stalled(Bench& bench, std::shared_ptr<http::Easy> stalled, http::BodySink sink,
                                     test_support::Gate& gate) {
  auto ended = std::async(std::launch::async, [stalled, sink] { return stalled->perform(sink); });
  if (!gate.wait_for_someone(30s)) return std::nullopt;
  auto figures = bench.healthy();
  gate.open();
  ended.wait();
  return figures;
}

} // namespace

int main() {
  Bench bench;
  (void)bench.healthy(); // the first handshakes, the trust store loaded
  const auto reference = bench.healthy();

  auto lookup = std::make_shared<test_support::Gate>();
  // A name of its own: the healthy requests' answers stand in the transfers' shared name cache.
  auto unanswered = bench.handle("/doc", "unanswered.test");
  unanswered->set_resolver(test_support::held_at(lookup));
  unanswered->set_time_outs(60s, 60s);
  const auto lookup_stalled = while_stalled(bench, unanswered, [](std::string_view) { return true; }, *lookup);

  test_support::Gate disk;
  auto download = bench.handle("/big");
  const auto sink_stalled = while_stalled(bench, download, [&](std::string_view) { return disk.pass() && false; }, disk);

  if (!reference || !lookup_stalled || !sink_stalled) {
    std::fprintf(stderr, "a request failed, or a stall never began\n");
    return 1;
  }
  print("a lookup never answers", *lookup_stalled, *reference);
  print("a download's sink blocks", *sink_stalled, *reference);
  return 0;
}
