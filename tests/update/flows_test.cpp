// The check and the install end to end: the real updater on libcurl against a loopback HTTPS
// server, real minisign signatures, and the real installer in a private folder. Only the event
// sink and the restart are recorded.
#include "update/flows.hpp"

#include "common/base64.hpp"
#include "update_rig/https_server.hpp"
#include "update_rig/loopback_route.hpp"
#include "update_rig/signing.hpp"

#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace update {
namespace {

using namespace std::chrono_literals;
using test_support::HttpsServer;
using test_support::Route;
using test_support::answer;
using test_support::redirect;
using test_support::stalled;

constexpr const char* kHost = "updates.test";
constexpr const char* kFeedPath = "/kelvara-releases/kelvara-tolkaro/latest.json";
// publish() puts each package here whatever version its feed offers, so a later package replaces
// the earlier one.
constexpr const char* kPackagePath = "/kelvara-releases/kelvara-tolkaro/kelvara-tolkaro-0.2.0-x86_64";
constexpr auto kPatience = 20s;

struct Event {
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

// Events come in on the runtime's threads and are read from the test's, so each access takes the
// mutex. The list of events and the standing announcements are kept apart: clear() empties the
// first and leaves the second.
class RecordingSink final : public common::EventSink {
public:
  void emit_to(std::string_view, std::string_view event, std::string payload) override { emit_all(event, payload); }
  void emit_all(std::string_view event, std::string payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(payload)});
    }
    changed_.notify_all();
  }
  // What stands is recorded besides: a window that listens later is handed it.
  void announce_all(std::string_view event, std::optional<std::string> payload) override {
    {
      std::lock_guard lock(mutex_);
      // A withdrawal is stored as an empty optional under the event's name. The copy must be made
      // before the payload is moved out below.
      standing_[std::string(event)] = payload;
    }
    // Outside the lock, because emit_all() takes the same mutex and would block forever. A
    // withdrawal adds no event.
    if (payload) emit_all(event, std::move(*payload));
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<std::string> standing(const std::string& event) const {
    std::lock_guard lock(mutex_);
    const auto found = standing_.find(event);
    return found == standing_.end() ? std::nullopt : found->second;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Counts what has been recorded since the last clear(), and gives false once the patience is
  // spent.
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::map<std::string, std::optional<std::string>> standing_;
};

// Counts restarts instead of ending the process. With the text it returns, the install carries on
// as after a restart that failed, which lets a test look at the state left behind.
class RecordingRestarter final : public common::Restarter {
public:
  std::string restart() override {
    ++calls;
    return "recorded";
  }
  std::atomic<int> calls = 0;
};

// A test name from a row's words: "the feed's JSON" gives "TheFeedsJSON".
std::string test_name(std::string_view words) {
  // GoogleTest takes letters, digits and underscores in such names and no two alike in a suite, so
  // rows must differ in more than punctuation.
  std::string name;
  bool word_start = true;
  for (const char c : words) {
    if (c == '\'') continue; // "feed's" stays one word
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
    // Digits count as letters here: "package missing (404)" gives "PackageMissing404".
    if (letter) name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = !letter;
  }
  return name;
}

// The payload is a JSON string made by adding quotes alone, so `text` must hold nothing that JSON
// would escape.
Event error_event_of(std::string_view text) { return {"update:error", "\"" + std::string(text) + "\""}; }

std::string progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  return to_json(chunk_progress(downloaded, total));
}

// A package large enough to arrive in several chunks.
std::string make_package(char seed) {
  std::string content = "#!/bin/sh\necho new build\n";
  // The bytes step by 13 from the seed and repeat after 256, since 13 is odd; packages of two
  // different seeds differ at each place after the header. Growth stops at 300 KiB, 307200 bytes.
  for (int i = 0; content.size() < 300 * 1024; ++i) content += static_cast<char>(seed + i * 13);
  return content;
}

// Everything an end-to-end run needs. Keys and certificates are shared by a suite; the folder,
// server, runtime, sink and manager are new for each test. app() reads the fields when it is
// called, so a test steers a check or an install by changing port_, trusted_ca_, program_,
// installer_ or a time-out beforehand.
class UpdateFlows : public ::testing::Test {
public:
  // Each class derived from this fixture is a suite of its own to GoogleTest, so this pair runs
  // once for each of them and the teardown has to free what was made.
  static void SetUpTestSuite() {
    keys_dir_ = new test_support::TempDir;
    key_ = new test_support::SigningKey(test_support::make_signing_key(keys_dir_->path(), "release"));
    other_key_ = new test_support::SigningKey(test_support::make_signing_key(keys_dir_->path(), "other"));
    ca_ = new test_support::TestCertificate(test_support::TestCertificate::make(kHost));
    elsewhere_ = new test_support::TestCertificate(test_support::TestCertificate::make("elsewhere.test"));
  }
  static void TearDownTestSuite() {
    delete elsewhere_;
    delete ca_;
    delete other_key_;
    delete key_;
    delete keys_dir_;
  }

  void SetUp() override {
    program_ = dir_.path() / "kelvara-tolkaro";
    // Failed installs are recognised by this text still being there, and a good one also by the
    // mode 0755 having been carried over.
    test_support::write_file(program_, "old build");
    ::chmod(program_.c_str(), 0755);
    server_ = std::make_unique<HttpsServer>(*ca_);
    port_ = server_->port();
    trusted_ca_ = ca_->cert_file();
    stall_timeout_ = kStallTimeout;
    max_package_bytes_ = kMaxPackageBytes;
    installer_.reset();
  }

  std::string base() const { return std::string("https://") + kHost + ":" + std::to_string(port_); }

  // An app whose updater reaches `port` (the server unless a test points it elsewhere).
  UpdateApp app(std::string public_key = "") {
    // An empty argument stands for the key that publish() signs with by default.
    if (public_key.empty()) public_key = key_->public_key_setting();
    UpdaterSettings settings{base() + kFeedPath, public_key, "0.1.5", request_timeout_, max_package_bytes_};
    auto http = test_support::loopback_client(trusted_ca_, std::string(kHost) + ":" + std::to_string(port_) + ":127.0.0.1",
                                         stall_timeout_);
    auto installer = installer_ ? installer_ : make_file_installer(program_);
    // The factory holds copies, so an app already built isn't touched by later changes to the
    // fixture. Updater::create() runs when the factory is called, and its refusal is passed on as
    // the factory's error.
    UpdaterFactory factory = [settings, http, installer]() -> std::expected<std::shared_ptr<const Updater>, std::string> {
      auto updater = Updater::create(settings, http, installer);
      if (!updater) return std::unexpected(updater.error());
      return std::make_shared<const Updater>(std::move(*updater));
    };
    return UpdateApp{"0.1.5", factory, events_, restarter_, Timings{10ms, download_timeout_}};
  }

  // Signs `content` and publishes it with a feed offering `feed_version`.
  void publish(const std::string& feed_version, const std::string& content, Route package = {},
               const test_support::SigningKey* key = nullptr, std::string comment = "", bool legacy = false,
               std::string notes = "\"notes\":\"Faster start\",") {
    // minisign signs files, so the content passes through one in the install folder. It and its
    // signature are deleted below, or leftovers() would report them.
    const auto file = dir_.path() / "upload";
    test_support::write_file(file, content);
    // The default comment names the release, as "kelvara-tolkaro 0.2.0"; tests of the comment's
    // check pass another.
    if (comment.empty()) comment = "kelvara-tolkaro " + feed_version;
    const std::string signature = test_support::sign_file(key ? *key : *key_, file, comment, legacy);
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + ".minisig");
    // `notes` is a piece of JSON with its own trailing comma; an empty string leaves the key out.
    last_feed_ = R"({"version":")" + feed_version + R"(",)" + notes + R"("platforms":{"linux-x86_64":{"url":")" + base() +
             kPackagePath + R"(","signature":")" + common::base64::encode(signature) + R"("}}})";
    set_feed(last_feed_);
    package.body = content;
    // The caller's route settles how the package travels, whole, chunked or stalled; its body has
    // just been replaced by the signed content.
    server_->set(kPackagePath, package);
  }

  void set_feed(std::string json, const std::string& path = kFeedPath) { server_->set(path, answer(200, std::move(json))); }

  // Runs a task on the runtime's threads and blocks the test's thread for its result; an exception
  // in the task comes out of get(). A task that hangs raises an error once kPatience is over.
  template <class T>
  T run(common::Awaitable<T> task) {
    auto future = boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future);
    if (future.wait_for(kPatience) != std::future_status::ready) throw std::runtime_error("task hung");
    return future.get();
  }

  // `emit_errors` is true for a check asked for by command and false for the background one.
  std::expected<UpdateSnapshot, std::string> check(bool emit_errors = true, std::string key = "") {
    return run(check_for_update(app(std::move(key)), manager_, emit_errors));
  }
  std::expected<void, std::string> install() { return run(install_update(app(), manager_)); }
  // Installs, expecting the install's failure and its error event last; answers the events before it.
  std::vector<Event> failed_install_events() {
    EXPECT_EQ(install(), std::unexpected(std::string(install_failed_text)));
    auto events = events_->events();
    EXPECT_FALSE(events.empty());
    if (events.empty()) return events;
    EXPECT_EQ(events.back(), error_event_of(install_failed_text));
    events.pop_back();
    return events;
  }

  bool has_pending() { return manager_->lock_pending()->has_value(); }

  // Files of the install folder other than the program: a temporary file left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path() != program_) names.push_back(entry.path().filename().string());
    return names;
  }

  // Descriptors of this process still open on a file of the install folder (an unnamed file
  // shows there only), as their links under /proc/self/fd.
  std::vector<std::filesystem::path> held_open() const {
    std::vector<std::filesystem::path> links;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      // Reading a link can fail, as a descriptor may have closed since it was listed; such an
      // entry is skipped.
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      // The slash keeps out the folder itself and a neighbour whose name starts the same. An
      // unnamed file reads as a path in the folder with " (deleted)" after it, so it matches.
      if (!error && target.starts_with(dir_.path().string() + "/")) links.push_back(entry.path());
    }
    return links;
  }

  // Whether the file behind a descriptor link is under an install's lock: opened afresh, it is
  // refused the exclusive lock.
  static bool locked_by_an_install(const std::filesystem::path& link) {
    const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // flock() locks belong to an open file, not to a process, so this second opening is refused
    // even though the holder is this same process. If the lock is granted, closing gives it back.
    const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
  }

  static inline test_support::TempDir* keys_dir_ = nullptr;
  static inline test_support::SigningKey* key_ = nullptr;
  static inline test_support::SigningKey* other_key_ = nullptr;
  static inline test_support::TestCertificate* ca_ = nullptr;
  static inline test_support::TestCertificate* elsewhere_ = nullptr; // for another host

  test_support::TempDir dir_;
  std::string last_feed_;
  std::filesystem::path program_;
  std::unique_ptr<HttpsServer> server_;
  std::uint16_t port_ = 0;
  std::string trusted_ca_; // beside the system's
  std::chrono::milliseconds request_timeout_ = 20s;
  std::chrono::milliseconds download_timeout_ = 60s;
  std::chrono::seconds stall_timeout_ = kStallTimeout;
  std::uint64_t max_package_bytes_ = kMaxPackageBytes;
  std::shared_ptr<Installer> installer_; // the real one beside program_ when empty
  // Declared after dir_ and server_, so it is destroyed before them.
  common::Runtime runtime_{2};
  std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingRestarter> restarter_ = std::make_shared<RecordingRestarter>();
  std::shared_ptr<UpdateManager> manager_ = std::make_shared<UpdateManager>();
};

// Compared as text, so the order of the keys and the missing spaces count.
const std::string kAvailable =
    R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","notes":"Faster start"})";

// --- the check --------------------------------------------------------------------------------

TEST_F(UpdateFlows, NewerVersionIsStoredAndAnnouncedOnEveryFind) {
  publish("0.2.0", make_package('a'));
  for (int round = 0; round < 2; ++round) {
    // The second round finds a version already pending with emit_errors off, and must announce it
    // all the same: the flag concerns failures.
    auto snapshot = check(round == 0);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(to_json(*snapshot), kAvailable);
  }
  EXPECT_EQ(events_->events(), (std::vector<Event>{{"update:available", kAvailable}, {"update:available", kAvailable}}));
  EXPECT_EQ(events_->standing("update:available"), kAvailable) << "a page that listens later is offered it";
  EXPECT_TRUE(has_pending());
  EXPECT_EQ((*manager_->lock_pending())->release.version_text, "0.2.0");
}

TEST_F(UpdateFlows, ANewerFindReplacesThePendingRecord) {
  // The last argument drops the notes from the feed, which the event must show as null.
  publish("0.2.0", make_package('a'), {}, nullptr, "", false, "");
  ASSERT_TRUE(check());
  publish("0.3.0", make_package('b'));
  ASSERT_TRUE(check());
  EXPECT_EQ((*manager_->lock_pending())->release.version_text, "0.3.0");
  EXPECT_EQ(events_->events().front().payload,
            R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","notes":null})");
}

TEST_F(UpdateFlows, EqualOrLowerVersionClearsThePendingRecordSilently) {
  // Build metadata doesn't count when versions are compared, and a pre-release comes before its
  // release, so "0.1.5+other-build" equals the running 0.1.5 and "0.1.5-rc.1" is older.
  for (const char* version : {"0.1.5", "0.1.4", "0.1.5+other-build", "0.1.5-rc.1", "0.0.9"}) {
    SCOPED_TRACE(version);
    publish("0.2.0", make_package('a'));
    EXPECT_TRUE(check());
    EXPECT_TRUE(has_pending());
    events_->clear();

    publish(version, make_package('a'));
    auto snapshot = check();
    EXPECT_TRUE(snapshot) << snapshot.error();
    if (!snapshot) continue;
    EXPECT_EQ(to_json(*snapshot), R"({"available":false,"currentVersion":"0.1.5","version":null,"notes":null})");
    EXPECT_TRUE(events_->events().empty());
    EXPECT_EQ(events_->standing("update:available"), std::nullopt) << "withdrawn, without a word";
    EXPECT_FALSE(has_pending());
  }
  events_->clear();
  EXPECT_EQ(install(), std::unexpected(std::string(nothing_pending_text)));
  EXPECT_TRUE(events_->events().empty());
}

// One way for a check to fail. `arrange` runs after a first check has succeeded, so it can break
// the server, the certificate or the feed under a record that is already pending.
struct FailedCheck {
  const char* covers;
  std::function<void(UpdateFlows&)> arrange;
  // GoogleTest prints a row through this; it would otherwise dump its bytes.
  friend void PrintTo(const FailedCheck& row, std::ostream* out) { *out << row.covers; }
};
const FailedCheck kFailedChecks[] = {
    {"server down", [](UpdateFlows& t) { t.port_ = test_support::closed_port(); }},
    {"server silent past the request time-out",
     [](UpdateFlows& t) {
       t.server_ = std::make_unique<HttpsServer>(*t.ca_, HttpsServer::Mode::silent);
       t.port_ = t.server_->port();
       t.request_timeout_ = 300ms;
     }},
    {"feed stalls past the request time-out",
     [](UpdateFlows& t) {
       // Ten of 1000 announced bytes arrive, so the transfer starts and then hangs until the 300
       // ms are over.
       t.server_->set(kFeedPath, stalled(10, std::string(1000, ' ')));
       t.request_timeout_ = 300ms;
     }},
    {"a trusted certificate for another host",
     [](UpdateFlows& t) {
       t.server_ = std::make_unique<HttpsServer>(*t.elsewhere_);
       t.port_ = t.server_->port();
       // The certificate is trusted, so the host name in it is the one thing left to refuse. The
       // fresh server has no routes, hence the feed is set again; without it a 404 would fail the
       // check for another reason.
       t.trusted_ca_ = t.elsewhere_->cert_file();
       t.set_feed(t.last_feed_);
     }},
    {"feed missing", [](UpdateFlows& t) { t.server_->set(kFeedPath, answer(404, "not here")); }},
    {"feed not JSON", [](UpdateFlows& t) { t.set_feed("<html>"); }},
    {"no package for this platform", [](UpdateFlows& t) { t.set_feed(R"({"version":"0.3.0","platforms":{}})"); }},
    {"feed redirected to http",
     [](UpdateFlows& t) { t.server_->set(kFeedPath, redirect("http://updates.test/latest.json")); }},
    {"feed too large", [](UpdateFlows& t) { t.set_feed(std::string(kMaxFeedBytes + 1, ' ')); }},
};

// Nine rows with the flag on and off make 18 tests.
class AFailedCheck : public UpdateFlows, public ::testing::WithParamInterface<std::tuple<FailedCheck, bool>> {};

TEST_P(AFailedCheck, KeepsThePendingRecordAndAnnouncesOnlyWhenAsked) {
  const auto& [row, emit_errors] = GetParam();
  publish("0.2.0", make_package('a'));
  ASSERT_TRUE(check());
  events_->clear();

  row.arrange(*this);
  EXPECT_EQ(check(emit_errors), std::unexpected(std::string(check_failed_text)));
  EXPECT_EQ(events_->events(), emit_errors ? std::vector<Event>{error_event_of(check_failed_text)}
                                           : std::vector<Event>{});
  EXPECT_TRUE(has_pending());
}

INSTANTIATE_TEST_SUITE_P(UpdateFlows, AFailedCheck, ::testing::Combine(::testing::ValuesIn(kFailedChecks), ::testing::Bool()),
                         [](const auto& info) {
                           return test_name(std::get<0>(info.param).covers) +
                                  (std::get<1>(info.param) ? "FromTheCommand" : "InTheBackground");
                         });

TEST_F(UpdateFlows, AFeedRedirectedToHttpsIsFollowed) {
  publish("0.2.0", make_package('a'));
  set_feed(last_feed_, "/moved/latest.json");
  server_->set(kFeedPath, redirect(base() + "/moved/latest.json"));
  auto snapshot = check();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(snapshot->available);
  // One request for the redirect and one for the moved feed.
  EXPECT_EQ(server_->requests().size(), 2u);
}

// Setups that can't give an updater: two bad keys and a factory that fails. This must come back as
// its own error text and stay silent even with emit_errors on, unlike a failed check.
TEST_F(UpdateFlows, AnUnusableSetupIsNotInitializedAndNeverAnnounced) {
  publish("0.2.0", make_package('a'));
  ASSERT_TRUE(check());
  events_->clear();
  const std::string bad_keys[] = {"not a key", common::base64::encode(std::string_view("untrusted comment: x\n"))};
  for (const auto& key : bad_keys) {
    for (bool emit_errors : {true, false}) {
      EXPECT_EQ(check(emit_errors, key), std::unexpected(std::string(not_initialized_text)));
    }
  }
  UpdateApp no_key = app();
  no_key.updater = [] { return std::expected<std::shared_ptr<const Updater>, std::string>(std::unexpected("no key")); };
  EXPECT_EQ(run(check_for_update(no_key, manager_, true)), std::unexpected(std::string(not_initialized_text)));
  EXPECT_TRUE(events_->events().empty());
  EXPECT_TRUE(has_pending());
  EXPECT_TRUE(server_->requests().size() == 1) << "only the first check reached the feed";
}

TEST_F(UpdateFlows, TheBackgroundCheckAnnouncesAFindAndNothingElse) {
  publish("0.2.0", make_package('a'));
  start_background_check(runtime_.executor(), app(), [this] { return manager_; });
  ASSERT_TRUE(events_->wait_for_count(1));
  EXPECT_EQ(events_->events(), (std::vector<Event>{{"update:available", kAvailable}}));

  events_->clear();
  // A missing feed fails this second check, and a background failure must not be announced.
  server_->set(kFeedPath, answer(404, ""));
  start_background_check(runtime_.executor(), app(), [this] { return manager_; });
  // It has run once the feed has been asked twice in all; it then stays silent.
  for (int i = 0; i < 2000 && server_->requests().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server_->requests().size(), 2u);
  // Waiting for the request isn't enough: the server records it before answering, so the check may
  // still be at work.
  auto idle = run(manager_->check_lock.acquire()); // the check has ended once the lock is free
  EXPECT_TRUE(events_->events().empty());
  EXPECT_TRUE(has_pending());
}

// The check owns its look-up until it ends, so the look-up's captures going tell that it has.
TEST_F(UpdateFlows, TheBackgroundCheckWithoutAManagerDoesNothing) {
  publish("0.2.0", make_package('a'));
  std::promise<void> looked_up;
  auto held = std::make_shared<int>(0);
  // The look-up below takes over the owning pointer, so this one expires when the check drops its
  // look-up. A copy kept in the test would hold it alive.
  const std::weak_ptr<int> check_running = held;
  start_background_check(runtime_.executor(), app(), [&, held = std::move(held)]() -> std::shared_ptr<UpdateManager> {
    looked_up.set_value();
    return nullptr;
  });
  ASSERT_EQ(looked_up.get_future().wait_for(kPatience), std::future_status::ready);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!check_running.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(check_running.expired()) << "the check has ended";
  EXPECT_TRUE(server_->requests().empty());
}

// --- the install ------------------------------------------------------------------------------

// The progress events a download of `size` bytes gives, read from what was recorded: every
// chunk event before the last carries the announced total and a count that only grows.
void expect_progress_in_order(const std::vector<Event>& events, std::uint64_t size, std::optional<std::uint64_t> total) {
  ASSERT_GE(events.size(), 2u);
  std::uint64_t previous = 0;
  // The last event is the final progress and is checked apart, so the loop stops one short.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "update:progress");
    const auto json = nlohmann::json::parse(events[i].payload);
    const std::uint64_t downloaded = json["downloadedBytes"];
    EXPECT_GT(downloaded, previous);
    previous = downloaded;
    EXPECT_EQ(events[i].payload, progress_json(downloaded, total));
  }
  EXPECT_EQ(previous, size);
  EXPECT_EQ(events.back(), (Event{"update:progress", to_json(final_progress(size))}));
}

// The real installer where the folder's file system has no unnamed files: every open of one on
// the thread that stages fails as it does there. The refusal is a seccomp filter, which stays with
// its thread, so the staging runs on a thread of its own.
class WithoutUnnamedFiles final : public Installer {
public:
  WithoutUnnamedFiles(std::shared_ptr<Installer> real, std::filesystem::path folder)
      : real_(std::move(real)), folder_(std::move(folder)) {}
  std::expected<std::unique_ptr<StagedPackage>, std::string> stage() override {
    std::expected<std::unique_ptr<StagedPackage>, std::string> staged = std::unexpected("not staged");
    // The filter can't be taken off a thread again, so it dies with this one. join() comes before
    // `staged` is returned, so the captured reference stays good.
    std::thread([&] {
      if (!refuse_unnamed_files_on_this_thread()) {
        staged = std::unexpected("unnamed files could not be refused");
        return;
      }
      // A probe, so that the test fails if the filter has no effect, where it would otherwise pass
      // on the ordinary path. The wanted error is EOPNOTSUPP itself: another failure would not
      // prove the filter.
      const int probe = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (probe >= 0 || errno != EOPNOTSUPP) {
        if (probe >= 0) ::close(probe);
        staged = std::unexpected("unnamed files are still available");
        return;
      }
      staged = real_->stage();
    }).join();
    return staged;
  }
  void remove_leftovers() override { real_->remove_leftovers(); }

private:
  // open and openat with O_TMPFILE fail with EOPNOTSUPP on this thread from now on.
  static bool refuse_unnamed_files_on_this_thread() {
#if defined(__x86_64__)
    // O_TMPFILE contains the O_DIRECTORY bit, and the filter's test is met by a single common bit;
    // with that bit left in, plain openings of a folder would be refused too.
    constexpr std::uint32_t unnamed = O_TMPFILE & ~O_DIRECTORY;
    // A jump's two numbers tell how many instructions to skip when its test holds and when it
    // doesn't. For openat, 2 skips the test for open and the ALLOW and lands on the load of
    // args[2]; the jump of 1 after that skips the load of args[1]. For open, 3 leads to that load.
    // Both meet at the flag test. Another architecture numbers its calls differently, so it is let
    // through first. Adding an instruction shifts these counts.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 3, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])), // openat's flags
        BPF_STMT(BPF_JMP | BPF_JA, 1),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])), // open's flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // PR_SET_NO_NEW_PRIVS is what allows a process without privileges to install a filter, so it
    // has to come first.
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Without flags the filter applies to the calling thread only.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
#else
    // On another architecture stage() then gives an error, and the tests that use this installer
    // fail.
    return false;
#endif
  }

  std::shared_ptr<Installer> real_;
  std::filesystem::path folder_;
};

const std::string& new_build() {
  static const std::string package = make_package('n');
  return package;
}

// One good install. The defaults are the plain case, and each later row in the table switches one
// of them.
struct Install {
  const char* covers;
  bool content_length = true;
  bool legacy = false;
  bool unnamed_files = true;
  friend void PrintTo(const Install& row, std::ostream* out) { *out << row.covers; }
};
const Install kInstalls[] = {
    {"Content-Length, pre-hashed signature"},
    {"chunked, no Content-Length", false},
    {"legacy signature", true, true},
    {"a folder without unnamed files", true, false, false},
};

class AnInstall : public UpdateFlows, public ::testing::WithParamInterface<Install> {};

TEST_P(AnInstall, ReplacesTheProgramAndRestarts) {
  const Install& row = GetParam();
  if (!row.unnamed_files) installer_ = std::make_shared<WithoutUnnamedFiles>(make_file_installer(program_), dir_.path());
  publish("0.2.0", new_build(), row.content_length ? Route{} : test_support::chunked(), nullptr, "", row.legacy);
  ASSERT_TRUE(check());
  events_->clear();
  struct stat before{};
  ::stat(program_.c_str(), &before);

  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  // Without a Content-Length the chunk events carry no total; the final event is the same either
  // way.
  expect_progress_in_order(events_->events(), new_build().size(),
                           row.content_length ? std::optional<std::uint64_t>(new_build().size()) : std::nullopt);
  EXPECT_EQ(test_support::read_file(program_), new_build());
  struct stat after{};
  ::stat(program_.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(restarter_->calls, 1);
  EXPECT_FALSE(has_pending());
  EXPECT_EQ(events_->standing("update:available"), std::nullopt) << "a page loaded now is offered nothing";
  EXPECT_FALSE(manager_->check_lock.is_locked()) << "the recorded restart failed: the process runs on";
  // The signature and the byte counts are about the package as published, so the client mustn't
  // offer to take it compressed.
  for (const std::string& request : server_->requests())
    EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
}

INSTANTIATE_TEST_SUITE_P(UpdateFlows, AnInstall, ::testing::ValuesIn(kInstalls),
                         [](const auto& info) { return test_name(info.param.covers); });

// Publishes the new build, then serves it with one byte changed.
void publish_tampered(UpdateFlows& t) {
  t.publish("0.2.0", new_build());
  std::string package = new_build();
  package[200 * 1024] ^= 0x20;
  // One bit differs at offset 204800 and the length is unchanged, so the download runs to its end
  // and it is the signature that fails.
  t.server_->set(kPackagePath, answer(200, package));
}

// One way for an install to fail. `reaches_final_progress` divides them: false where the transfer
// breaks off, true where the whole package arrives and is then refused. Unlike a FailedCheck,
// `arrange` runs before the check, so the feed it publishes must be good enough to be found.
struct FailedInstall {
  const char* covers;
  bool reaches_final_progress;
  std::function<void(UpdateFlows&)> arrange;
  bool unnamed_files = true;
  friend void PrintTo(const FailedInstall& row, std::ostream* out) { *out << row.covers; }
};
const FailedInstall kFailedInstalls[] = {
    {"package missing (404)", false,
     [](UpdateFlows& t) {
       t.publish("0.2.0", new_build());
       t.server_->set(kPackagePath, answer(404, "gone"));
     }},
    {"download stalls past its time-out", false,
     [](UpdateFlows& t) {
       // 100 KiB of 300 arrive, then nothing; the limit of 500 ms on the whole download ends it.
       t.download_timeout_ = 500ms;
       t.publish("0.2.0", new_build(), stalled(100 * 1024));
     }},
    {"download receives nothing for the stall time, well within its time-out", false,
     [](UpdateFlows& t) {
       // The limit on the whole download stays at 60 s, so the 1 s without data must end this.
       t.stall_timeout_ = 1s;
       t.publish("0.2.0", new_build(), stalled(100 * 1024));
     }},
    {"package redirected to http", false,
     [](UpdateFlows& t) {
       t.publish("0.2.0", new_build());
       t.server_->set(kPackagePath, redirect("http://updates.test/package"));
     }},
    {"a tampered byte", true, publish_tampered},
    {"a tampered byte, in a folder without unnamed files", true, publish_tampered, false},
    {"a trusted comment that names no release", true,
     [](UpdateFlows& t) { t.publish("0.2.0", new_build(), {}, nullptr, "timestamp:1 file:kelvara-tolkaro"); }},
    {"an older signed build under a newer feed number", true,
     [](UpdateFlows& t) { t.publish("0.2.0", new_build(), {}, nullptr, "kelvara-tolkaro 0.1.4"); }},
    {"a version that only starts like the feed's", true,
     [](UpdateFlows& t) { t.publish("0.2.0", new_build(), {}, nullptr, "kelvara-tolkaro 0.2.0-rc.1"); }},
};

class AFailedInstall : public UpdateFlows, public ::testing::WithParamInterface<FailedInstall> {};

TEST_P(AFailedInstall, ReportsAfterItsProgressAndChangesNothing) {
  const FailedInstall& row = GetParam();
  if (!row.unnamed_files) installer_ = std::make_shared<WithoutUnnamedFiles>(make_file_installer(program_), dir_.path());
  row.arrange(*this);
  ASSERT_TRUE(check());
  events_->clear();

  const auto events = failed_install_events();
  if (row.reaches_final_progress) {
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{"update:progress", to_json(final_progress(new_build().size()))}));
  }
  for (const Event& event : events) EXPECT_EQ(event.name, "update:progress");
  EXPECT_EQ(test_support::read_file(program_), "old build");
  // The text after << is built on a failure alone, so front() isn't called on an empty list.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  EXPECT_TRUE(has_pending());
  EXPECT_FALSE(manager_->check_lock.is_locked());
  EXPECT_EQ(restarter_->calls, 0);
}

INSTANTIATE_TEST_SUITE_P(UpdateFlows, AFailedInstall, ::testing::ValuesIn(kFailedInstalls),
                         [](const auto& info) { return test_name(info.param.covers); });

TEST_F(UpdateFlows, ASecondTryDownloadsAgainFromTheFirstByte) {
  const std::string package = make_package('n');
  publish("0.2.0", package);
  ASSERT_TRUE(check());
  server_->set(kPackagePath, answer(404, ""));
  ASSERT_FALSE(install());
  server_->set(kPackagePath, answer(200, package));
  events_->clear();
  // The failed try kept the pending record, so no new check is needed.
  ASSERT_TRUE(install());
  expect_progress_in_order(events_->events(), package.size(), package.size());
}

TEST_F(UpdateFlows, AnInstallThatCannotWriteBesideTheProgramChangesNothing) {
  publish("0.2.0", make_package('n'));
  ASSERT_TRUE(check());
  events_->clear();
  // Moved after the check; install() builds a new app, whose installer gets the missing folder.
  // That the error is the sole event shows the failure came before any progress was announced.
  program_ = dir_.path() / "missing-folder" / "kelvara-tolkaro";
  EXPECT_EQ(install(), std::unexpected(std::string(install_failed_text)));
  EXPECT_EQ(events_->events(), std::vector<Event>{error_event_of(install_failed_text)});
  EXPECT_TRUE(has_pending());
}

TEST_F(UpdateFlows, ChecksAndInstallsWaitForAnInstallThatHoldsTheLock) {
  const std::string package = make_package('n');
  // Long enough for two more tasks to queue up behind the stalled download, short enough that it
  // ends soon.
  download_timeout_ = 1500ms;
  publish("0.2.0", package, stalled(64 * 1024));
  ASSERT_TRUE(check());
  events_->clear();

  // Spawned by hand, since install() would block this thread until the end.
  auto first = boost::asio::co_spawn(runtime_.executor(), install_update(app(), manager_), boost::asio::use_future);
  ASSERT_TRUE(events_->wait_for_count(1)) << "the download has started";
  auto queued_check =
      boost::asio::co_spawn(runtime_.executor(), check_for_update(app(), manager_, true), boost::asio::use_future);
  auto queued_install = boost::asio::co_spawn(runtime_.executor(), install_update(app(), manager_), boost::asio::use_future);
  for (int i = 0; i < 2000 && manager_->check_lock.waiting() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(manager_->check_lock.waiting(), 2u);
  EXPECT_EQ(queued_check.wait_for(0s), std::future_status::timeout);

  ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(first.get()) << "the stalled download failed";
  ASSERT_EQ(queued_check.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(queued_check.get()) << "the check ran after it";
  ASSERT_EQ(queued_install.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(queued_install.get()) << "the second install downloaded afresh and stalled too";
}

// --- the package's bounds and its temporary file ------------------------------------------------

TEST_F(UpdateFlows, APackageSignedWithAnotherKeyIsNeverDownloaded) {
  // The signature is sound but made with a key the app doesn't hold. It comes with the feed, so
  // the install can refuse before asking for the package.
  publish("0.2.0", make_package('n'), {}, other_key_);
  ASSERT_TRUE(check());
  events_->clear();

  EXPECT_EQ(install(), std::unexpected(std::string(install_failed_text)));
  EXPECT_EQ(events_->events(), std::vector<Event>{error_event_of(install_failed_text)});
  for (const std::string& request : server_->requests())
    EXPECT_EQ(request.find(kPackagePath), std::string::npos) << "the package was asked for: " << request;
  EXPECT_EQ(test_support::read_file(program_), "old build");
  EXPECT_TRUE(has_pending());
}

struct OverTheCap {
  const char* covers;
  Route route;
  friend void PrintTo(const OverTheCap& row, std::ostream* out) { *out << row.covers; }
};

class APackageOverTheCap : public UpdateFlows, public ::testing::WithParamInterface<OverTheCap> {};

TEST_P(APackageOverTheCap, IsRefusedAsItArrives) {
  const OverTheCap& row = GetParam();
  max_package_bytes_ = 64 * 1024;
  publish("0.2.0", make_package('n'), row.route); // 300 KiB
  ASSERT_TRUE(check());
  events_->clear();

  const auto events = failed_install_events();
  // An announced length of 307200 is over the cap before a byte is taken; without one, chunks are
  // taken up to 65536.
  if (row.route.content_length) {
    EXPECT_TRUE(events.empty()) << "refused at the announced length";
  }
  for (const Event& event : events) {
    EXPECT_EQ(event.name, "update:progress");
    if (event.name != "update:progress") continue;
    EXPECT_LE(nlohmann::json::parse(event.payload)["downloadedBytes"].get<std::uint64_t>(), max_package_bytes_)
        << "received past the cap: " << event.payload;
  }
  EXPECT_EQ(test_support::read_file(program_), "old build");
  EXPECT_TRUE(leftovers().empty());
  // An unnamed file wouldn't show in leftovers(), so a staged package not yet closed is looked for
  // here.
  EXPECT_TRUE(held_open().empty());
  EXPECT_TRUE(has_pending());
}

INSTANTIATE_TEST_SUITE_P(UpdateFlows, APackageOverTheCap,
                         ::testing::Values(OverTheCap{"announced larger than the cap", Route{}},
                                           OverTheCap{"no length announced, streamed past the cap", test_support::chunked()}),
                         [](const auto& info) { return test_name(info.param.covers); });

// The real installer, writing every package with one byte changed: what lies on disk is not what
// arrived.
class CorruptingInstaller final : public Installer {
public:
  explicit CorruptingInstaller(std::shared_ptr<Installer> real) : real_(std::move(real)) {}
  std::expected<std::unique_ptr<StagedPackage>, std::string> stage() override {
    auto staged = real_->stage();
    if (!staged) return std::unexpected(staged.error());
    return std::make_unique<Staged>(std::move(*staged));
  }
  void remove_leftovers() override { real_->remove_leftovers(); }

private:
  class Staged final : public StagedPackage {
  public:
    explicit Staged(std::unique_ptr<StagedPackage> real) : real_(std::move(real)) {}
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
      std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
      // The bytes come in chunks of any size, so the place to change is found from the running
      // offset. With chunks of 600, the second starts at 600 and covers 1000, so copy[400] is
      // changed. Working on a copy leaves the caller's bytes genuine.
      if (offset_ <= kAt && kAt < offset_ + copy.size()) copy[kAt - offset_] ^= 0x01;
      offset_ += copy.size();
      return real_->write(copy);
    }
    // The changed bytes come back here from the real staged package, so a check of this must fail
    // while one of the bytes in transit would pass.
    std::expected<std::span<const std::uint8_t>, std::string> contents() override { return real_->contents(); }
    std::expected<void, std::string> commit() override { return real_->commit(); }

  private:
    static constexpr std::size_t kAt = 1000;
    std::unique_ptr<StagedPackage> real_;
    std::size_t offset_ = 0;
  };
  std::shared_ptr<Installer> real_;
};

class BothSignatureForms : public UpdateFlows, public ::testing::WithParamInterface<bool> {};

// A pre-hashed signature could be checked against a hash taken while downloading, which would miss
// the changed byte; the install has to fail in both forms.
TEST_P(BothSignatureForms, AreVerifiedFromTheStagedFile) {
  const bool legacy = GetParam();
  installer_ = std::make_shared<CorruptingInstaller>(make_file_installer(program_));
  publish("0.2.0", make_package('n'), {}, nullptr, "", legacy);
  ASSERT_TRUE(check());

  EXPECT_EQ(install(), std::unexpected(std::string(install_failed_text)))
      << "the downloaded bytes were genuine, the file was not";
  EXPECT_EQ(test_support::read_file(program_), "old build");
  EXPECT_EQ(restarter_->calls, 0);
}

INSTANTIATE_TEST_SUITE_P(UpdateFlows, BothSignatureForms, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "EdLegacy" : "EDPreHashed"); });

// The process ends with _Exit, so no destructor removes a temporary file: while the package
// arrives, nothing that a quit could leave carries a name beside the program.
TEST_F(UpdateFlows, ADownloadUnderWayLeavesNothingNamedBesideTheProgram) {
  publish("0.2.0", make_package('n'), stalled(64 * 1024));
  ASSERT_TRUE(check());
  events_->clear();

  auto running = boost::asio::co_spawn(runtime_.executor(), install_update(app(), manager_), boost::asio::use_future);
  ASSERT_TRUE(events_->wait_for_count(1)) << "the download has started";
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  // One file, seen through its descriptor alone: it is unnamed while the package arrives.
  const auto held = held_open();
  EXPECT_EQ(held.size(), 1u) << "the package is being written to a file of the folder";
  for (const auto& link : held) EXPECT_TRUE(locked_by_an_install(link)) << "its name at commit is never a leftover";
  // Its destructor shuts the sockets, which ends the download long before the 60 s limit.
  server_.reset(); // the server ends, and the download with it
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(running.get());
  EXPECT_TRUE(held_open().empty());
}

// A staged file is held under an exclusive flock for as long as its install runs: the one of
// another running instance stays, the one of an ended process goes, at start and before an
// install.
class Leftovers : public UpdateFlows, public ::testing::WithParamInterface<bool> {};

TEST_P(Leftovers, OfEndedInstallsAreRemovedAndARunningOneIsKept) {
  const bool at_start = GetParam();
  publish("0.2.0", make_package('n'));
  // Three files that differ in name and lock alone: one with an update name that nobody holds, one
  // that is locked, and one whose name lacks the leading dot.
  const auto orphan = dir_.path() / ".kelvara-tolkaro.update-0123456789abcdef";
  const auto running = dir_.path() / ".kelvara-tolkaro.update-fedcba9876543210";
  const auto unrelated = dir_.path() / "kelvara-tolkaro.update-notes";
  for (const auto& file : {orphan, running, unrelated}) test_support::write_file(file, "half a package");
  // This descriptor plays the other instance. Its lock belongs to this opening, so the cleanup's
  // own opening of the file meets it even within one process, and it must stay open until the
  // checks are done.
  const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  if (at_start) {
    start_background_check(runtime_.executor(), app(), [this] { return manager_; });
    // The cleanup has to be over when the find is announced, for the files are looked at right
    // after.
    ASSERT_TRUE(events_->wait_for_count(1)) << "the background check ran";
  } else {
    ASSERT_TRUE(check());
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
  }
  EXPECT_FALSE(std::filesystem::exists(orphan));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_TRUE(std::filesystem::exists(unrelated));
  ::close(held);
}

INSTANTIATE_TEST_SUITE_P(UpdateFlows, Leftovers, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "AtStart" : "BeforeAnInstall"); });

} // namespace
} // namespace update
