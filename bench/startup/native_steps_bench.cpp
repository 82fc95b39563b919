// The native steps of start-up, each beside a reference, in alternating rounds (medians):
// - the account requests the page makes at start (legal documents, methods, refresh, profile)
//   one after another, against the local fake account service keeping its connections open as
//   the real one does: the application's client, whose requests share connections, beside a
//   fresh client per request (a TLS connection each, as before they were shared);
// - a device listing through ALSA to the sound server (run under tests/support/with-pulseaudio):
//   its time and its connections to the server beside the floor of any ALSA listing (one
//   device-name enumeration, "default" and "pulse" opened once per direction).
// Loopback has no network delay, so a saved connection here is a TLS handshake only; over the
// internet each is also a round trip or two.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/alsa_host.hpp"
#include "audio/device_listing.hpp"
#include "test_support/account_rig.hpp"
#include "test_support/sound_server_clients.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 15;

double milliseconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

void print_step(const char* step, double ours, const char* reference_name, double reference) {
  std::printf("%-44s %8.1f ms   %-34s %8.1f ms   ratio %.2f\n", step, ours, reference_name, reference, ours / reference);
}

// The four requests, each on the client `client_for` gives it.
void start_up_requests(const std::function<auth::AccountClient&()>& client_for, common::Runtime& runtime) {
  using auth::test_support::run_sync;
  auto* client = &client_for();
  (void)run_sync(runtime, client->get_json(client->get("legal/registration-documents/?language=en")));
  client = &client_for();
  (void)run_sync(runtime, client->get_json(client->get("auth/methods/")));
  client = &client_for();
  (void)run_sync(runtime, client->get_json(client->post_json("auth/token/refresh/", {{"refresh", "r-1"}})));
  client = &client_for();
  (void)run_sync(runtime, client->get_json(client->get("auth/me/", std::string("tok-1"))));
}

void account_requests() {
  using namespace auth::test_support;
  common::Runtime runtime{2};
  FakeAccountService service{account_certificate(), {.keep_alive = true}};
  const auto settings = test_settings(service.port());
  std::vector<double> shared, separate;
  std::size_t shared_connections = 0, separate_connections = 0;
  for (int round = 0; round < rounds; ++round) {
    std::size_t before = service.connection_count();
    shared.push_back(milliseconds_of([&] {
      auth::AccountClient client(default_auth_config(), test_client(settings));
      start_up_requests([&]() -> auth::AccountClient& { return client; }, runtime);
    }));
    shared_connections = service.connection_count() - before;
    before = service.connection_count();
    separate.push_back(milliseconds_of([&] {
      std::vector<std::unique_ptr<auth::AccountClient>> clients;
      start_up_requests(
          [&]() -> auth::AccountClient& {
            clients.push_back(std::make_unique<auth::AccountClient>(default_auth_config(), test_client(settings)));
            return *clients.back();
          },
          runtime);
    }));
    separate_connections = service.connection_count() - before;
  }
  print_step("Account requests at start (4, in turn)", median(shared), "a connection per request", median(separate));
  std::printf("%-44s %8zu      %-34s %8zu\n", "  TLS connections", shared_connections, "", separate_connections);
}

std::optional<long> connections_of(const std::function<void()>& work) {
  return test_support::sound_server_connections_made_by(work);
}

void alsa_floor() {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) == 0) snd_device_name_free_hint(hints);
  for (const char* name : {"default", "pulse"}) {
    for (snd_pcm_stream_t direction : {SND_PCM_STREAM_CAPTURE, SND_PCM_STREAM_PLAYBACK}) {
      snd_pcm_t* pcm = nullptr;
      if (snd_pcm_open(&pcm, name, direction, SND_PCM_NONBLOCK) == 0) snd_pcm_close(pcm);
    }
  }
}

void device_listing() {
  auto host = audio::make_alsa_host();
  if (!connections_of([] {})) {
    std::printf("Device listing: no sound server (run under tests/support/with-pulseaudio)\n");
    return;
  }
  (void)audio::list_audio_devices(*host);  // ALSA reads its configuration once per process
  std::vector<double> listing, floor;
  for (int round = 0; round < rounds; ++round) {
    listing.push_back(milliseconds_of([&] { (void)audio::list_audio_devices(*host); }));
    floor.push_back(milliseconds_of(alsa_floor));
  }
  print_step("Device listing", median(listing), "the floor of an ALSA listing", median(floor));
  const auto ours = connections_of([&] { (void)audio::list_audio_devices(*host); });
  const auto least = connections_of(alsa_floor);
  std::printf("%-44s %8ld      %-34s %8ld\n", "  sound-server connections", ours.value_or(-1), "", least.value_or(-1));
}

}  // namespace

int main() {
  std::printf("Native start-up steps, medians of %d alternating rounds\n", rounds);
  account_requests();
  device_listing();
  return 0;
}
