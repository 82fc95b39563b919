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
#include <unordered_map>

#include "common/blocking_pool.hpp"
#include "common/oneshot.hpp"
#include "http/transfers.hpp"

namespace http {
namespace {

// Null `bundle`: the system's, so that a handle made before the first connection loads nothing.
extern "C" CURLcode add_bundle_to_context(CURL*, void* ssl_ctx, void* bundle) {
  try {
    if (bundle != nullptr) static_cast<const CaBundle*>(bundle)->add_to(ssl_ctx);
    else CaBundle::system()->add_to(ssl_ctx);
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

void Easy::start(const BodySink& sink, std::move_only_function<void(CURLcode)> done) {
  curl_easy_setopt(get(), CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(get(), CURLOPT_WRITEDATA, &sink);
  sends_ = Sends{get(), trust_};
  retried_ = false;
  curl_easy_setopt(get(), CURLOPT_PREREQFUNCTION, send_once_per_hop);
  curl_easy_setopt(get(), CURLOPT_PREREQDATA, &sends_);
  curl_easy_setopt(get(), CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(get(), CURLOPT_OPENSOCKETDATA, &sends_);
  curl_easy_setopt(get(), CURLOPT_CLOSESOCKETFUNCTION, close_socket);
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

CURLcode Easy::perform(const BodySink& sink) {
  auto ends = common::make_oneshot<CURLcode>();
  start(sink, [sender = std::move(ends.sender)](CURLcode code) mutable { sender.send(code); });
  for (;;) {
    auto ended = ends.receiver.wait_for(std::chrono::hours(1));
    if (ended.has_value()) return *ended.value;
    if (ended.is_closed()) return CURLE_ABORTED_BY_CALLBACK;
  }
}

boost::asio::awaitable<CURLcode> Easy::perform(std::shared_ptr<Easy> easy, BodySink sink) {
  auto ends = common::make_oneshot<CURLcode>();
  auto owned_sink = std::make_shared<BodySink>(std::move(sink));
  Easy& transfer = *easy;
  transfer.start(*owned_sink, [easy = std::move(easy), owned_sink, sender = std::move(ends.sender)](CURLcode code) mutable {
    sender.send(code);
  });
  auto ended = co_await ends.receiver.async_wait();
  co_return ended.has_value() ? *ended.value : CURLE_ABORTED_BY_CALLBACK;
}

long Easy::status() const {
  long status = 0;
  curl_easy_getinfo(get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::uint64_t> Easy::announced_length() const {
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
