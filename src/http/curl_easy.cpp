#include "http/curl_easy.hpp"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <unordered_map>

#include "common/blocking_pool.hpp"
#include "common/oneshot.hpp"
#include "http/transfers.hpp"

namespace http {
namespace {

// Null `bundle`: none yet, which a transfer never sees (`perform` gives the system's); nothing is
// read here, on the transfers' thread.
extern "C" CURLcode add_bundle_to_context(CURL*, void* ssl_ctx, void* bundle) {
  try {
    if (bundle != nullptr) static_cast<const CaBundle*>(bundle)->add_to(ssl_ctx);
    return CURLE_OK;
  } catch (...) {
    return CURLE_OUT_OF_MEMORY;
  }
}

// Points new TLS contexts of `handle` at `bundle` (null: the system's) and, once libcurl has
// taken the callback, stops it from reading its CA file and its CA directory: what is trusted is
// what the bundle's stamp watches. A libcurl without the callback keeps reading both.
void trust_bundle(CURL* handle, const CaBundle* bundle) {
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_bundle_to_context) != CURLE_OK) return;
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, bundle);
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  // libcurl would otherwise keep one trust store for all the multi handle's connections, and the
  // certificates the callback adds for one handle would stay trusted for the next.
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

std::string built_in_ca_file() {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return {};
  char* path = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CAINFO, &path);
  std::string file = path != nullptr ? path : "";
  curl_easy_cleanup(handle);
  return file;
}

// No exception may unwind through libcurl: one from the sink stops the transfer like a refusal.
extern "C" size_t write_body(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  try {
    return (*static_cast<const BodySink*>(user))(std::string_view(data, bytes)) ? bytes : CURL_WRITEFUNC_ERROR;
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
}

// The sockets of the transfers' connections, each with the set of shared connections it was made
// for, to look at one that a request is about to reuse: libcurl gives no socket out while it
// picks the connection. Only the transfers' thread opens, closes or looks.
std::unordered_map<curl_socket_t, std::uint64_t>& open_sockets() {
  static auto* const sockets = new std::unordered_map<curl_socket_t, std::uint64_t>();
  return *sockets;
}

int port_of(curl_socket_t socket, int (*name)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (name(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return -1;
}

// The open socket between these ports.
const std::pair<const curl_socket_t, std::uint64_t>* find_socket(int local_port, int peer_port) {
  for (const auto& entry : open_sockets())
    if (port_of(entry.first, ::getsockname) == local_port && port_of(entry.first, ::getpeername) == peer_port)
      return &entry;
  return nullptr;
}

extern "C" curl_socket_t open_socket(void* sends, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  try {
    open_sockets()[socket] = static_cast<const Easy::Sends*>(sends)->trust;
  } catch (...) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

extern "C" int close_socket(void*, curl_socket_t socket) {
  open_sockets().erase(socket);
  return ::close(socket);
}

// A connection taken from the cache that was made for another set, or with something to read
// before anything was asked of it: the far end's close, which libcurl 7.88 takes for a live
// connection when it comes as a TLS close_notify, and which would make it send the request again
// on a new connection.
bool reused_and_unfit(const Easy::Sends& sends, int local_port, int peer_port) {
  long made = 0;
  if (curl_easy_getinfo(sends.handle, CURLINFO_NUM_CONNECTS, &made) != CURLE_OK || made != 0) return false;
  const auto* socket = find_socket(local_port, peer_port);
  if (socket == nullptr) return false;
  if (socket->second != sends.trust) return true;
  pollfd watch{socket->first, POLLIN, 0};
  return ::poll(&watch, 1, 0) != 0;
}

extern "C" int send_once_per_hop(void* user, char*, char*, int peer_port, int local_port) {
  auto* sends = static_cast<Easy::Sends*>(user);
  long hop = 0;
  curl_easy_getinfo(sends->handle, CURLINFO_REDIRECT_COUNT, &hop);
  if (hop == sends->hop) {
    sends->resent = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (sends->hop < 0 && reused_and_unfit(*sends, local_port, peer_port)) {
    sends->stale = true;
    return CURL_PREREQFUNC_ABORT;
  }
  sends->hop = hop;
  return CURL_PREREQFUNC_OK;
}

// libcurl would look the name up itself, on the transfers' thread, and wait there for its lookup
// thread whenever the transfer ends before the answer: the name is looked up elsewhere instead.
extern "C" int refuse_own_lookup(void*, void*, void* sends) {
  static_cast<Easy::Sends*>(sends)->unnamed = true;
  return 1;
}

// A proxy's name is libcurl's to look up, as is which hosts go past it.
bool proxy_in_environment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The host (IPv6 without brackets) and port a URL reaches.
std::optional<std::pair<std::string, long>> host_and_port(const char* url) {
  if (url == nullptr) return std::nullopt;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  char* host = nullptr;
  char* port = nullptr;
  std::optional<std::pair<std::string, long>> found;
  if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    found.emplace(std::move(name), std::strtol(port, nullptr, 10));
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return found;
}

// libcurl's own bound on making a connection when none is set.
constexpr std::chrono::milliseconds kDefaultConnectTimeout{300'000};
// A redirect chain's hops each may name a new host; more lookups than that is a loop.
constexpr int kMostLookups = 12;
// What the transfers' thread holds for a sink that is behind before it pauses the transfer.
constexpr std::size_t kHeldBytes = 1 << 20;

} // namespace

// The body on its way from the transfers' thread to the thread waiting in `perform`.
struct Easy::HandOver {
  explicit HandOver(CURL* transfer) : handle(transfer) {}
  CURL* const handle;
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes; // received, not taken yet
  Seen seen;
  bool paused = false;  // a chunk held back until the waiter has caught up
  bool refused = false; // the sink said stop; written by the waiter only
  std::optional<CURLcode> ended;
};

namespace {

extern "C" size_t hand_over_body(char* data, size_t size, size_t count, void* user) {
  auto& hand_over = *static_cast<Easy::HandOver*>(user);
  const size_t bytes = size * count;
  long status = 0;
  curl_off_t announced = -1;
  curl_easy_getinfo(hand_over.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(hand_over.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  try {
    std::lock_guard lock(hand_over.mutex);
    if (hand_over.refused) return CURL_WRITEFUNC_ERROR;
    if (!hand_over.bytes.empty() && hand_over.bytes.size() + bytes > kHeldBytes) {
      hand_over.paused = true;
      return CURL_WRITEFUNC_PAUSE; // libcurl keeps the chunk and offers it again once resumed
    }
    hand_over.bytes.append(data, bytes);
    hand_over.seen.status = status;
    hand_over.seen.announced = announced < 0 ? std::nullopt : std::optional<std::uint64_t>(announced);
    hand_over.changed.notify_one();
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

} // namespace

struct CaBundle::Certificates {
  struct Free {
    void operator()(STACK_OF(X509) * certificates) const { sk_X509_pop_free(certificates, X509_free); }
  };
  std::unique_ptr<STACK_OF(X509), Free> list;
};

CaBundle::CaBundle(std::unique_ptr<Certificates> certificates) : certificates_(std::move(certificates)) {}
CaBundle::~CaBundle() = default;

std::shared_ptr<const CaBundle> CaBundle::load(const std::string& path) {
  auto certificates = std::make_unique<Certificates>();
  X509_STORE* parsed = X509_STORE_new();
  if (parsed != nullptr && !path.empty() && X509_STORE_load_file(parsed, path.c_str()) == 1)
    certificates->list.reset(X509_STORE_get1_all_certs(parsed));
  X509_STORE_free(parsed);
  // OpenSSL fills a certificate's cached extensions (its key identifiers, its purposes) at first
  // use; done here, before any TLS context holds it, the certificates are only read afterwards.
  if (certificates->list)
    for (int i = 0; i < sk_X509_num(certificates->list.get()); ++i)
      (void)X509_check_purpose(sk_X509_value(certificates->list.get(), i), -1, 0);
  return std::shared_ptr<const CaBundle>(new CaBundle(std::move(certificates)));
}

std::shared_ptr<const CaBundle> CaBundle::system() { return CaFile::system().current(); }

void CaBundle::preload() {
  common::BlockingPool::global().post([] { (void)system(); });
}

std::size_t CaBundle::size() const {
  const int count = certificates_->list ? sk_X509_num(certificates_->list.get()) : 0;
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

void CaBundle::trust_on(CURL* handle) const { trust_bundle(handle, this); }

void CaBundle::add_to(void* ssl_ctx) const noexcept {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || !certificates_->list) return;
  // The store takes its own reference to each certificate, which nothing changes afterwards: its
  // cached fields were filled when the bundle was loaded.
  for (int i = 0; i < sk_X509_num(certificates_->list.get()); ++i)
    X509_STORE_add_cert(store, sk_X509_value(certificates_->list.get(), i));
}

CaFile::Stamp CaFile::stamp() const {
  struct stat info {};
  if (path_.empty() || ::stat(path_.c_str(), &info) != 0) return {};
  return {true, static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
          static_cast<unsigned long long>(info.st_size),
          static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

CaFile& CaFile::system() {
  static CaFile file(built_in_ca_file());
  return file;
}

std::shared_ptr<const CaBundle> CaFile::current() {
  // Connections that start together wait for one parse instead of each making its own.
  std::lock_guard lock(mutex_);
  const Stamp now = stamp();
  if (!bundle_ || now != parsed_) {
    bundle_ = CaBundle::load(now.exists ? path_ : std::string());
    parsed_ = now;
  }
  return bundle_;
}

std::expected<void, std::string> start() {
  // Once per process; thread-safe in this libcurl, so a late first call is harmless.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  if (!Easy::make(std::string())) return std::unexpected(std::string("the HTTP library could not be started"));
  return {};
}

bool StringList::append(const std::string& line) {
  curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list_.release();
  list_.reset(grown);
  return true;
}

std::optional<Easy> Easy::make(const std::string& url) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return std::nullopt;
  Easy easy(handle);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  trust_bundle(handle, nullptr);
  return easy;
}

void Easy::set_time_outs(std::optional<std::chrono::milliseconds> connect,
                         std::optional<std::chrono::milliseconds> total) {
  connect_timeout_ = connect;
  total_timeout_ = total;
}

void Easy::follow_redirects(long most) {
  redirects_left_ = most;
  curl_easy_setopt(get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(get(), CURLOPT_MAXREDIRS, most);
}

bool Easy::connect_to(const std::string& entry) {
  std::array<std::string, 4> parts;
  std::size_t from = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t colon = i + 1 < parts.size() ? entry.find(':', from) : entry.size();
    if (colon == std::string::npos) return false;
    parts[i] = entry.substr(from, colon - from);
    from = colon + 1;
  }
  route_ = Route{parts[0], std::strtol(parts[1].c_str(), nullptr, 10),
                 Target{parts[2], std::strtol(parts[3].c_str(), nullptr, 10)}};
  if (!route_entry_.append(entry)) return false;
  return curl_easy_setopt(get(), CURLOPT_CONNECT_TO, route_entry_.get()) == CURLE_OK;
}

void Easy::trust(std::shared_ptr<const CaBundle> bundle) {
  bundle->trust_on(get());
  uses_ = std::move(bundle);
}

void Easy::start(curl_write_callback write, void* data, std::move_only_function<void(CURLcode)> done) {
  curl_easy_setopt(get(), CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(get(), CURLOPT_WRITEDATA, data);
  sends_ = Sends{get(), trust_};
  retried_ = false;
  curl_easy_setopt(get(), CURLOPT_PREREQFUNCTION, send_once_per_hop);
  curl_easy_setopt(get(), CURLOPT_PREREQDATA, &sends_);
  curl_easy_setopt(get(), CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(get(), CURLOPT_OPENSOCKETDATA, &sends_);
  curl_easy_setopt(get(), CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  const bool own_lookups = !proxy_in_environment();
  curl_easy_setopt(get(), CURLOPT_RESOLVER_START_FUNCTION, own_lookups ? refuse_own_lookup : nullptr);
  curl_easy_setopt(get(), CURLOPT_RESOLVER_START_DATA, &sends_);
  Transfers::global().start(get(), [this, done = std::move(done)](CURLcode result) mutable { end(result, done); });
}

void Easy::end(CURLcode result, std::move_only_function<void(CURLcode)>& done) {
  if (sends_.stale && !retried_) {
    // Nothing was sent, so the request goes out once still, on a connection of its own: another
    // idle one may be as unfit as the first.
    sends_ = Sends{get(), trust_};
    retried_ = true;
    curl_easy_setopt(get(), CURLOPT_FRESH_CONNECT, 1L);
    Transfers::global().start(get(), [this, done = std::move(done)](CURLcode again) mutable { end(again, done); });
    return;
  }
  done(sends_.resent ? CURLE_GOT_NOTHING : result);
}

bool Easy::arm(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point hop_started) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  const auto left = [&](milliseconds bound, std::chrono::steady_clock::time_point from) {
    return bound - std::chrono::duration_cast<milliseconds>(now - from);
  };
  if (connect_timeout_) {
    const milliseconds connect = left(*connect_timeout_, hop_started);
    if (connect <= milliseconds::zero()) return false;
    curl_easy_setopt(get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  }
  if (total_timeout_) {
    const milliseconds total = left(*total_timeout_, started);
    if (total <= milliseconds::zero()) return false;
    curl_easy_setopt(get(), CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  }
  return true;
}

std::chrono::steady_clock::time_point Easy::lookup_deadline(std::chrono::steady_clock::time_point started) const {
  const auto now = std::chrono::steady_clock::now();
  auto deadline = now + connect_timeout_.value_or(kDefaultConnectTimeout);
  if (total_timeout_) deadline = std::min(deadline, started + *total_timeout_);
  return deadline;
}

std::optional<Easy::Target> Easy::missing_name(int lookups_so_far) {
  if (!sends_.unnamed || lookups_so_far >= kMostLookups) return std::nullopt;
  char* url = nullptr;
  long redirects = 0;
  curl_easy_getinfo(get(), CURLINFO_EFFECTIVE_URL, &url);
  curl_easy_getinfo(get(), CURLINFO_REDIRECT_COUNT, &redirects);
  auto reached = host_and_port(url);
  if (!reached) return std::nullopt;
  if (redirects > 0) {
    // On from the hop the chain had reached, without asking the ones before it again.
    const std::string next = url;
    curl_easy_setopt(get(), CURLOPT_URL, next.c_str());
    redirects_left_ = std::max(0L, redirects_left_ - redirects);
    curl_easy_setopt(get(), CURLOPT_MAXREDIRS, redirects_left_);
  }
  Target target{std::move(reached->first), reached->second};
  if (route_ && (route_->host.empty() || route_->host == target.host) && (route_->port == 0 || route_->port == target.port))
    return route_->to;
  return target;
}

bool Easy::pin(const Target& target, const Addresses& addresses) {
  // "+": the answer ages out of libcurl's cache like one of its own, to be looked up afresh.
  std::string entry = "+" + target.host + ":" + std::to_string(target.port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ",";
    entry += addresses[i].find(':') == std::string::npos ? addresses[i] : "[" + addresses[i] + "]";
  }
  return resolves_.append(entry) && curl_easy_setopt(get(), CURLOPT_RESOLVE, resolves_.get()) == CURLE_OK;
}

CURLcode Easy::lookup_failure(LookupError error) {
  return error == LookupError::timed_out ? CURLE_OPERATION_TIMEDOUT : CURLE_COULDNT_RESOLVE_HOST;
}

CURLcode Easy::wait_for_attempt(HandOver& hand_over, const BodySink& sink) {
  for (;;) {
    std::string bytes;
    Seen seen;
    bool resume = false;
    std::optional<CURLcode> ended;
    {
      std::unique_lock lock(hand_over.mutex);
      hand_over.changed.wait(lock, [&] { return !hand_over.bytes.empty() || hand_over.ended; });
      bytes.swap(hand_over.bytes);
      seen = hand_over.seen;
      resume = std::exchange(hand_over.paused, false);
      if (bytes.empty()) ended = hand_over.ended;
    }
    if (ended) return hand_over.refused ? CURLE_WRITE_ERROR : *ended;
    // The transfer goes on while this thread hands the bytes on.
    if (resume) Transfers::global().resume(get());
    if (hand_over.refused) continue;
    bool taken = false;
    seen_ = seen;
    try {
      taken = sink(bytes);
    } catch (...) {
      taken = false;
    }
    seen_.reset();
    if (taken) continue;
    {
      std::lock_guard lock(hand_over.mutex);
      hand_over.refused = true;
    }
    // A paused transfer meets the refusal once it is offered its next chunk.
    Transfers::global().resume(get());
  }
}

void Easy::keep_system_trust(std::shared_ptr<const CaBundle> system) {
  // Loaded here, not by the TLS context's callback on the transfers' thread, which would wait for
  // the file and for another thread's parse of it.
  curl_easy_setopt(get(), CURLOPT_SSL_CTX_DATA, system.get());
  uses_ = std::move(system);
}

CURLcode Easy::perform(const BodySink& sink) {
  if (!uses_) keep_system_trust(CaBundle::system());
  const auto started = std::chrono::steady_clock::now();
  auto hop_started = started;
  for (int lookups = 0;; ++lookups) {
    if (!arm(started, hop_started)) return CURLE_OPERATION_TIMEDOUT;
    auto hand_over = std::make_shared<HandOver>(get());
    start(hand_over_body, hand_over.get(), [hand_over](CURLcode code) {
      std::lock_guard lock(hand_over->mutex);
      hand_over->ended = code;
      hand_over->changed.notify_one();
    });
    const CURLcode result = wait_for_attempt(*hand_over, sink);
    const auto target = missing_name(lookups);
    if (!target) return result;
    hop_started = std::chrono::steady_clock::now();
    const auto addresses = look_up(resolver_, target->host, lookup_deadline(started));
    if (!addresses) return lookup_failure(addresses.error());
    if (!pin(*target, *addresses)) return CURLE_OUT_OF_MEMORY;
  }
}

boost::asio::awaitable<CURLcode> Easy::perform(std::shared_ptr<Easy> easy, BodySink sink) {
  if (!easy->uses_) {
    auto load = [] { return CaBundle::system(); };
    easy->keep_system_trust(co_await common::run_blocking(std::move(load)));
  }
  auto owned_sink = std::make_shared<BodySink>(std::move(sink));
  const auto started = std::chrono::steady_clock::now();
  auto hop_started = started;
  for (int lookups = 0;; ++lookups) {
    if (!easy->arm(started, hop_started)) co_return CURLE_OPERATION_TIMEDOUT;
    auto ends = common::make_oneshot<CURLcode>();
    easy->start(write_body, owned_sink.get(),
                [easy, owned_sink, sender = std::move(ends.sender)](CURLcode code) mutable { sender.send(code); });
    auto ended = co_await ends.receiver.async_wait();
    if (!ended.has_value()) co_return CURLE_ABORTED_BY_CALLBACK;
    const auto target = easy->missing_name(lookups);
    if (!target) co_return *ended.value;
    hop_started = std::chrono::steady_clock::now();
    auto lookup = [resolver = easy->resolver_, host = target->host, deadline = easy->lookup_deadline(started)] {
      return look_up(resolver, host, deadline);
    };
    auto addresses = co_await common::run_blocking(std::move(lookup));
    if (!addresses) co_return lookup_failure(addresses.error());
    if (!easy->pin(*target, *addresses)) co_return CURLE_OUT_OF_MEMORY;
  }
}

long Easy::status() const {
  if (seen_) return seen_->status;
  long status = 0;
  curl_easy_getinfo(get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::uint64_t> Easy::announced_length() const {
  if (seen_) return seen_->announced;
  curl_off_t announced = -1;
  curl_easy_getinfo(get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced < 0) return std::nullopt;
  return static_cast<std::uint64_t>(announced);
}

// The TLS sessions of one set, for handles that trust `bundle`; the handles join it from any
// thread, so the share has its locks.
struct SharedConnections::Share {
  explicit Share(std::shared_ptr<const CaBundle> trusted) : bundle(std::move(trusted)), handle(curl_share_init()) {
    if (handle == nullptr) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(handle); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks.at(data).unlock(); }

  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
  }

  const std::shared_ptr<const CaBundle> bundle;
  const std::uint64_t id = next_id();
  CURLSH* const handle; // null when it could not be made: each new connection then has a full handshake
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void SharedConnections::join(Easy& easy) {
  std::shared_ptr<Share> share;
  {
    // Requests that start together wait for one parse and one new set.
    std::lock_guard lock(mutex_);
    auto bundle = file_.current();
    if (!share_ || share_->bundle != bundle) share_ = std::make_shared<Share>(std::move(bundle));
    share = share_;
  }
  share->bundle->trust_on(easy.get());
  if (share->handle != nullptr) curl_easy_setopt(easy.get(), CURLOPT_SHARE, share->handle);
  curl_easy_setopt(easy.get(), CURLOPT_FRESH_CONNECT, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_MAXAGE_CONN, static_cast<long>(max_idle_.count()));
  easy.trust_ = share->id;
  easy.uses_ = std::move(share);
}

} // namespace http
