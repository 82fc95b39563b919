// The easy handle both HTTP clients share: https only, the body handed to the caller's sink, and
// a sink that refuses or throws stopping the transfer. The update rig's loopback HTTPS server
// stands for the far end.
#include "http/curl_easy.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake_account/fake_account_service.hpp"
#include "test_support/gate.hpp"
#include "update_rig/https_server.hpp"

namespace http {
namespace {

namespace rig = update::test_support;
using ::test_support::Gate;
using ::test_support::held_at;
using namespace std::chrono_literals;
constexpr const char* kHost = "curl.test";


class CurlEasy : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ca_ = new test_support::TestCertificate(test_support::TestCertificate::make(kHost));
  }
  static void TearDownTestSuite() { delete ca_; }

  // A handle for `path` on `server` (the test's own unless given) that finds its host on loopback
  // and trusts the system's certificates.
  Easy routed(const std::string& path, const rig::HttpsServer* server = nullptr) {
    return routed_to((server != nullptr ? *server : server_).port(), path);
  }
  Easy routed_to(std::uint16_t at, const std::string& path) {
    const std::string port = std::to_string(at);
    auto made = Easy::make(std::string("https://") + kHost + ":" + port + path);
    if (!made) throw std::runtime_error("no curl handle");
    StringList& resolve = resolves_[port];
    if (!resolve.get() && !resolve.append(std::string(kHost) + ":" + port + ":127.0.0.1"))
      throw std::runtime_error("no resolve entry");
    curl_easy_setopt(made->get(), CURLOPT_RESOLVE, resolve.get());
    return std::move(*made);
  }

  // The same that trusts the server's certificate too, from a CA file libcurl reads.
  Easy easy(const std::string& path, std::optional<std::uint16_t> port = std::nullopt) {
    Easy made = routed_to(port.value_or(server_.port()), path);
    curl_easy_setopt(made.get(), CURLOPT_CAINFO, ca_->cert_file().c_str());
    return made;
  }

  static inline test_support::TestCertificate* ca_ = nullptr;
  rig::HttpsServer server_{*ca_};
  std::map<std::string, StringList> resolves_; // by port
};

TEST_F(CurlEasy, HandsTheBodyToTheSinkWithItsStatusAndAnnouncedLength) {
  const std::string body(100 * 1024, 'b');
  server_.set("/sized", rig::answer(200, body));
  rig::Route unsized = rig::chunked();
  unsized.body = body;
  server_.set("/chunked", unsized);
  struct Case {
    const char* what;
    const char* path;
    std::optional<std::uint64_t> announced;
  };
  const Case cases[] = {
      {"with Content-Length", "/sized", body.size()},
      {"chunked: nothing announced", "/chunked", std::nullopt},
  };
  for (const Case& c : cases) {
    auto handle = easy(c.path);
    std::string received;
    std::optional<std::uint64_t> announced_during;
    const CURLcode result = handle.perform([&](std::string_view chunk) {
      received.append(chunk);
      announced_during = handle.announced_length();
      return true;
    });
    EXPECT_EQ(result, CURLE_OK) << c.what;
    EXPECT_EQ(received, body) << c.what;
    EXPECT_EQ(handle.status(), 200) << c.what;
    EXPECT_EQ(announced_during, c.announced) << c.what;
  }
}

// libcurl does not support connections used by threads at the same time: whichever threads ask,
// the transfers, and with them every callback of libcurl's, run on one thread of their own. The
// body alone reaches each asker's own thread.
extern "C" size_t note_header_thread(char*, size_t size, size_t count, void* user) {
  auto& seen = *static_cast<std::pair<std::mutex, std::set<std::thread::id>>*>(user);
  std::lock_guard lock(seen.first);
  seen.second.insert(std::this_thread::get_id());
  return size * count;
}

TEST_F(CurlEasy, RequestsFromManyThreadsAtOnceAreTransfersOfOneThread) {
  server_.set("/doc", rig::answer(200, std::string(64 * 1024, 'd')));
  constexpr int kAtOnce = 8;
  std::pair<std::mutex, std::set<std::thread::id>> callback_threads;
  std::vector<CURLcode> results(kAtOnce, CURLE_FAILED_INIT);
  std::vector<char> sink_on_asker(kAtOnce, 0); // not vector<bool>: its elements share bytes
  std::set<std::thread::id> askers_ids;
  {
    std::vector<std::jthread> askers;
    for (int i = 0; i < kAtOnce; ++i) {
      auto handle = std::make_shared<Easy>(easy("/doc"));
      curl_easy_setopt(handle->get(), CURLOPT_HEADERFUNCTION, note_header_thread);
      curl_easy_setopt(handle->get(), CURLOPT_HEADERDATA, &callback_threads);
      askers.emplace_back([&, handle, i] {
        const auto asker = std::this_thread::get_id();
        bool elsewhere = false;
        results[i] = handle->perform([&](std::string_view) {
          elsewhere = elsewhere || std::this_thread::get_id() != asker;
          return true;
        });
        sink_on_asker[i] = !elsewhere;
      });
      askers_ids.insert(askers.back().get_id());
    }
  }
  for (int i = 0; i < kAtOnce; ++i) {
    EXPECT_EQ(results[i], CURLE_OK) << "request " << i;
    EXPECT_TRUE(sink_on_asker[i]) << "request " << i << ": the body on the asker's thread";
  }
  ASSERT_EQ(callback_threads.second.size(), 1u);
  EXPECT_NE(*callback_threads.second.begin(), std::this_thread::get_id());
  EXPECT_FALSE(askers_ids.contains(*callback_threads.second.begin()));
}

TEST_F(CurlEasy, ASinkThatRefusesOrThrowsStopsTheTransfer) {
  server_.set("/doc", rig::answer(200, std::string(64 * 1024, 'd')));
  struct Case {
    const char* what;
    BodySink sink;
  };
  const Case cases[] = {
      {"refuses", [](std::string_view) { return false; }},
      {"throws", [](std::string_view) -> bool { throw std::runtime_error("sink failed"); }},
  };
  for (const Case& c : cases) {
    auto handle = easy("/doc");
    EXPECT_EQ(handle.perform(c.sink), CURLE_WRITE_ERROR) << c.what;
  }
}

TEST_F(CurlEasy, ANewConnectionTrustsTheBundleItWasGiven) {
  server_.set("/doc", rig::answer(200, "doc"));
  const auto server_ca = CaBundle::load(ca_->cert_file());
  const auto nothing = CaBundle::load("/nonexistent/ca.pem");
  struct Case {
    const char* what;
    std::shared_ptr<const CaBundle> bundle; // null: the system's, which the handle trusts unasked
    CURLcode result;
  };
  const Case cases[] = {
      {"the server's CA", server_ca, CURLE_OK},
      {"the system's", nullptr, CURLE_PEER_FAILED_VERIFICATION},
      {"a bundle that could not be read", nothing, CURLE_PEER_FAILED_VERIFICATION},
  };
  EXPECT_EQ(server_ca->size(), 1u);
  EXPECT_EQ(nothing->size(), 0u);
  for (const Case& c : cases) {
    // Two handles, so that the second makes a connection of its own from the same bundle.
    for (int handle = 0; handle < 2; ++handle) {
      Easy easy = routed("/doc");
      curl_easy_setopt(easy.get(), CURLOPT_FORBID_REUSE, 1L);
      if (c.bundle != nullptr) easy.trust(c.bundle);
      EXPECT_EQ(easy.perform([](std::string_view) { return true; }), c.result) << c.what << ", handle " << handle;
    }
  }
}

// The server's CA taken out of the trusted file between two requests of one client: the second is
// refused, whether it would have gone over the first one's idle connection or resumed its TLS
// session on a new one.
TEST_F(CurlEasy, ACaTakenOutOfTheFileIsNotTrustedByTheNextRequest) {
  const auto other = test_support::TestCertificate::make("other.test");
  struct Case {
    const char* what;
    rig::HttpsServer::Mode mode;
  };
  const Case cases[] = {
      {"the idle connection kept", rig::HttpsServer::Mode::keep_alive},
      {"the TLS session cached", rig::HttpsServer::Mode::answer},
  };
  for (const Case& c : cases) {
    rig::HttpsServer server(*ca_, c.mode);
    server.set("/doc", rig::answer(200, "doc"));
    const std::string path = ca_->cert_file() + ".trusted";
    // Replaced whole, as package managers do, so that the change shows in the inode.
    const auto trust = [&](const std::string& pem) {
      std::ofstream(path + ".new") << pem;
      std::filesystem::rename(path + ".new", path);
    };
    trust(ca_->pem());
    CaFile file(path);
    SharedConnections shared(file);
    const auto send = [&] {
      Easy easy = routed("/doc", &server);
      shared.join(easy);
      return easy.perform([](std::string_view) { return true; });
    };

    EXPECT_EQ(send(), CURLE_OK) << c.what;
    EXPECT_EQ(send(), CURLE_OK) << c.what << ": the file unchanged";
    EXPECT_EQ(server.handshakes() - server.resumed(), 1u) << c.what << ": one full handshake so far";
    trust(other.pem());
    EXPECT_EQ(send(), CURLE_PEER_FAILED_VERIFICATION) << c.what << ": the CA taken out";
    trust(other.pem() + ca_->pem());
    EXPECT_EQ(send(), CURLE_OK) << c.what << ": the CA back";
    std::remove(path.c_str());
  }
}

// A CA directory of OpenSSL's shape (`<subject hash>.0`) holding the certificate of `pem`.
std::filesystem::path ca_directory_with(const std::string& pem, const std::string& beside) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (certificate == nullptr) throw std::runtime_error("unreadable PEM");
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
  X509_free(certificate);
  const std::filesystem::path directory = beside + ".d";
  std::filesystem::create_directories(directory);
  std::ofstream(directory / name) << pem;
  return directory;
}

// The system's CA directory is libcurl's default: a CA that is only there is not what the
// stamped bundle holds, so a handle that joined a set does not trust it. One set on the handle
// afterwards still adds to the bundle, which shows that the directory itself is sound.
TEST_F(CurlEasy, ACaInTheCaDirectoryAloneIsNotTrusted) {
  server_.set("/doc", rig::answer(200, "doc"));
  const auto other = test_support::TestCertificate::make("other.test");
  const std::string bundle = ca_->cert_file() + ".others";
  std::ofstream(bundle) << other.pem();
  const std::filesystem::path directory = ca_directory_with(ca_->pem(), ca_->cert_file());
  struct Case {
    const char* what;
    bool directory_after_join;
    CURLcode result;
  };
  const Case cases[] = {
      {"the directory in place before the handle joins, as the system's is", false, CURLE_PEER_FAILED_VERIFICATION},
      {"the directory set after it joins", true, CURLE_OK},
  };
  for (const Case& c : cases) {
    CaFile file(bundle);
    SharedConnections shared(file);
    Easy easy = routed("/doc");
    if (!c.directory_after_join) curl_easy_setopt(easy.get(), CURLOPT_CAPATH, directory.c_str());
    shared.join(easy);
    if (c.directory_after_join) curl_easy_setopt(easy.get(), CURLOPT_CAPATH, directory.c_str());
    EXPECT_EQ(easy.perform([](std::string_view) { return true; }), c.result) << c.what;
  }
  std::filesystem::remove_all(directory);
  std::remove(bundle.c_str());
}

// The transfers' thread serves every transfer: one that stalls, however, holds up no other.
class OneThreadForAll : public CurlEasy {
protected:
  // Healthy requests to the test's server one after another, each waited for generously: the
  // worst of their times, or nothing when one did not end in time or failed.
  std::optional<std::chrono::microseconds> healthy_requests(int count) {
    server_.set("/doc", rig::answer(200, "doc"));
    std::chrono::microseconds worst{0};
    for (int i = 0; i < count; ++i) {
      auto handle = std::make_shared<Easy>(easy("/doc"));
      const auto asked = std::chrono::steady_clock::now();
      auto answered = std::async(std::launch::async, [handle] { return handle->perform([](std::string_view) { return true; }); });
      if (answered.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "healthy request " << i << " still under way";
        return std::nullopt;
      }
      const CURLcode result = answered.get();
      if (result != CURLE_OK) {
        ADD_FAILURE() << "healthy request " << i << ": " << curl_easy_strerror(result);
        return std::nullopt;
      }
      worst = std::max(worst, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked));
    }
    return worst;
  }

  static void report(const char* stall, std::chrono::microseconds worst) {
    std::printf("[ figure ] worst of the healthy requests while %s: %.1f ms\n", stall, worst.count() / 1000.0);
  }

  static constexpr int kHealthy = 20;
};

TEST_F(OneThreadForAll, ALookupThatNeverAnswersEndsAtTheConnectTimeOutAndHoldsUpNoOtherTransfer) {
  const auto lookup = std::make_shared<Gate>();
  auto stalled = Easy::make("https://unanswered.test:" + std::to_string(server_.port()) + "/doc");
  ASSERT_TRUE(stalled);
  stalled->set_resolver(held_at(lookup));
  stalled->set_time_outs(1500ms, 60s);
  auto ended = std::async(std::launch::async, [&] { return stalled->perform([](std::string_view) { return true; }); });
  ASSERT_TRUE(lookup->wait_for_someone(30s)) << "the lookup never started";

  const auto worst = healthy_requests(kHealthy);
  ASSERT_TRUE(worst);
  EXPECT_EQ(ended.get(), CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(lookup->someone_waiting()) << "it ended at its own bound, the lookup still unanswered";
  report("a lookup never answers", *worst);
  lookup->open();
  EXPECT_TRUE(lookup->wait_empty(30s));
}

TEST_F(OneThreadForAll, ASinkThatBlocksEndsAtItsTimeOutAndHoldsUpNoOtherTransfer) {
  auth::test_support::FakeAccountService far(*ca_);
  far.set_fault("/big", auth::test_support::Fault::chunked(32 << 20));
  Easy stalled = easy("/big", far.port());
  stalled.set_time_outs(std::nullopt, 3s);
  Gate disk;
  auto ended = std::async(std::launch::async, [&] { return stalled.perform([&](std::string_view) { return disk.pass(); }); });
  ASSERT_TRUE(disk.wait_for_someone(30s)) << "no body arrived";

  const auto worst = healthy_requests(kHealthy);
  ASSERT_TRUE(worst);
  EXPECT_TRUE(far.wait_closed(1, 60s)) << "the stalled transfer ended at its time-out, its sink still held";
  disk.open();
  EXPECT_EQ(ended.get(), CURLE_OPERATION_TIMEDOUT) << "held back, not received whole";
  report("a sink blocks", *worst);
}

// A sink that falls behind holds the transfer back, which goes on once the sink has caught up.
TEST_F(OneThreadForAll, ASinkThatFallsBehindStillGetsTheWholeBody) {
  auth::test_support::FakeAccountService far(*ca_);
  constexpr std::size_t kLength = 8 << 20;
  far.set_fault("/big", auth::test_support::Fault::chunked(kLength));
  auto made = std::make_shared<Easy>(easy("/big", far.port()));
  made->set_time_outs(std::nullopt, 60s);
  Gate disk;
  std::size_t received = 0;
  auto ended = std::async(std::launch::async, [&] {
    return made->perform([&](std::string_view chunk) {
      received += chunk.size();
      return received > chunk.size() || disk.pass();
    });
  });
  ASSERT_TRUE(disk.wait_for_someone(30s));
  // Long enough behind for the transfer to be held back in every run but a starved one.
  ASSERT_TRUE(healthy_requests(3));
  disk.open();
  EXPECT_EQ(ended.get(), CURLE_OK);
  EXPECT_EQ(received, kLength);
}

// The answer of a lookup off the thread only says where to connect: the certificate is still
// checked for the URL's host, and the server is told that host's name.
TEST_F(CurlEasy, ANameLookedUpOffTheThreadIsStillTheNameTheCertificateIsCheckedFor) {
  server_.set("/doc", rig::answer(200, "doc"));
  struct Case {
    const char* what;
    const char* host;
    CURLcode result;
  };
  const Case cases[] = {
      {"the certificate's host", kHost, CURLE_OK},
      {"another host at the same address", "elsewhere.test", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    auto asked = std::make_shared<std::vector<std::string>>();
    auto easy = Easy::make(std::string("https://") + c.host + ":" + std::to_string(server_.port()) + "/doc");
    ASSERT_TRUE(easy);
    curl_easy_setopt(easy->get(), CURLOPT_CAINFO, ca_->cert_file().c_str());
    easy->set_resolver([asked](const std::string& host) -> std::optional<Addresses> {
      asked->push_back(host);
      return Addresses{"127.0.0.1"};
    });
    EXPECT_EQ(easy->perform([](std::string_view) { return true; }), c.result) << c.what;
    EXPECT_EQ(*asked, std::vector<std::string>{c.host}) << c.what;
  }
}

// A redirect to a host:port libcurl has no address for: looked up off the thread too, and the
// chain goes on from that hop without asking the first one again.
TEST_F(CurlEasy, ARedirectToANameNotLookedUpYetGoesOnFromItsHop) {
  rig::HttpsServer second(*ca_);
  second.set("/doc", rig::answer(200, "doc"));
  const std::string first_port = std::to_string(server_.port());
  const std::string second_port = std::to_string(second.port());
  server_.set("/start", rig::redirect(std::string("https://") + kHost + ":" + second_port + "/doc"));
  auto easy = Easy::make(std::string("https://") + kHost + ":" + first_port + "/start");
  ASSERT_TRUE(easy);
  curl_easy_setopt(easy->get(), CURLOPT_CAINFO, ca_->cert_file().c_str());
  easy->follow_redirects(3);
  auto asked = std::make_shared<std::vector<std::string>>();
  easy->set_resolver([asked](const std::string& host) -> std::optional<Addresses> {
    asked->push_back(host);
    return Addresses{"127.0.0.1"};
  });
  std::string body;
  EXPECT_EQ(easy->perform([&](std::string_view chunk) {
    body.append(chunk);
    return true;
  }), CURLE_OK);
  EXPECT_EQ(body, "doc");
  EXPECT_EQ(easy->status(), 200);
  EXPECT_EQ(*asked, (std::vector<std::string>{kHost, kHost})) << "one lookup for each port's connection";
  EXPECT_EQ(server_.requests().size(), 1u) << "the first hop asked once";
  EXPECT_EQ(second.requests().size(), 1u);
}

TEST(CaBundleSystem, HoldsEveryCertificateOfLibcurlsCaFile) {
  CURL* probe = curl_easy_init();
  ASSERT_NE(probe, nullptr);
  char* path = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &path);
  const std::string file = path != nullptr ? path : "";
  curl_easy_cleanup(probe);
  std::ifstream in(file);
  ASSERT_TRUE(in) << "no CA file at '" << file << "'";
  std::size_t blocks = 0;
  for (std::string line; std::getline(in, line);) blocks += line == "-----BEGIN CERTIFICATE-----";
  EXPECT_GT(blocks, 0u);
  EXPECT_EQ(CaBundle::system()->size(), blocks);
}

TEST(CaFile, IsParsedAgainOnlyOnceItHasChanged) {
  const auto first = test_support::TestCertificate::make("first.test");
  const auto second = test_support::TestCertificate::make("second.test");
  const std::string path = first.cert_file() + ".bundle";
  std::ofstream(path) << first.pem();
  CaFile file(path);
  const auto parsed = file.current();
  EXPECT_EQ(parsed->size(), 1u);
  EXPECT_EQ(file.current(), parsed) << "unchanged: the same certificates, not parsed again";
  std::ofstream(path, std::ios::app) << second.pem();
  EXPECT_EQ(file.current()->size(), 2u) << "a certificate added to the file";
  std::remove(path.c_str());
  EXPECT_EQ(file.current()->size(), 0u) << "the file gone";
  std::ofstream(path) << second.pem();
  EXPECT_EQ(file.current()->size(), 1u) << "the file back";
  std::remove(path.c_str());
}

// What a package manager that rewrites the file in place leaves: the same inode, the same size
// and a modification time in the same second as before. The certificates still change.
TEST(CaFile, ARewriteInPlaceToTheSameSizeWithinOneSecondIsParsedAgain) {
  const auto first = test_support::TestCertificate::make("first.test");
  const auto second = test_support::TestCertificate::make("second.test");
  const std::string path = first.cert_file() + ".same-size";
  const auto write_at = [&](const std::string& text, long nanoseconds) {
    std::ofstream(path, std::ios::trunc) << text;
    const timespec times[2] = {{1'700'000'000, nanoseconds}, {1'700'000'000, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto inode_and_size = [&] {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return std::pair(info.st_ino, info.st_size);
  };
  write_at(first.pem() + second.pem(), 100);
  CaFile file(path);
  EXPECT_EQ(file.current()->size(), 2u);
  const auto before = inode_and_size();
  write_at(first.pem() + std::string(second.pem().size(), '#'), 200);
  ASSERT_EQ(inode_and_size(), before) << "rewritten in place to the same size";
  EXPECT_EQ(file.current()->size(), 1u) << "the second certificate overwritten";
  std::remove(path.c_str());
}

TEST(CurlEasyProtocols, SpeaksHttpsOnly) {
  const char* urls[] = {"http://127.0.0.1:9/", "ftp://127.0.0.1:9/", "file:///etc/hostname"};
  for (const char* url : urls) {
    auto handle = Easy::make(url);
    EXPECT_TRUE(handle) << url;
    if (!handle) continue;
    bool called = false;
    EXPECT_EQ(handle->perform([&](std::string_view) { return called = true; }), CURLE_UNSUPPORTED_PROTOCOL) << url;
    EXPECT_FALSE(called) << url;
    EXPECT_EQ(handle->status(), 0) << url;
  }
}

TEST(CurlStringList, KeepsTheLinesInOrder) {
  StringList list;
  EXPECT_EQ(list.get(), nullptr);
  ASSERT_TRUE(list.append("Accept: application/json"));
  ASSERT_TRUE(list.append("Expect:"));
  ASSERT_NE(list.get(), nullptr);
  EXPECT_STREQ(list.get()->data, "Accept: application/json");
  ASSERT_NE(list.get()->next, nullptr);
  EXPECT_STREQ(list.get()->next->data, "Expect:");
  EXPECT_EQ(list.get()->next->next, nullptr);
}

} // namespace
} // namespace http
