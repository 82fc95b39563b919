#include "http/curl_easy.hpp"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <set>

#include "common/blocking_pool.hpp"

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
// taken the callback, stops it from reading its CA file. A libcurl without the callback keeps
// reading the file.
void trust_bundle(CURL* handle, const CaBundle* bundle) {
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_bundle_to_context) != CURLE_OK) return;
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, bundle);
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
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

// The sockets of the connections a share holds, to look at one that a request is about to reuse:
// libcurl gives no socket out while it picks the connection.
struct SharedSockets {
  std::mutex mutex;
  std::set<curl_socket_t> open;

  // The socket between these ports, if it is one of these.
  curl_socket_t find(int local_port, int peer_port) {
    std::lock_guard lock(mutex);
    for (curl_socket_t socket : open)
      if (port_of(socket, ::getsockname) == local_port && port_of(socket, ::getpeername) == peer_port) return socket;
    return CURL_SOCKET_BAD;
  }

  static int port_of(curl_socket_t socket, int (*name)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (name(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return -1;
  }
};

extern "C" curl_socket_t open_shared_socket(void* sockets, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  auto* shared = static_cast<SharedSockets*>(sockets);
  try {
    std::lock_guard lock(shared->mutex);
    shared->open.insert(socket);
  } catch (...) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

extern "C" int close_shared_socket(void* sockets, curl_socket_t socket) {
  auto* shared = static_cast<SharedSockets*>(sockets);
  {
    std::lock_guard lock(shared->mutex);
    shared->open.erase(socket);
  }
  return ::close(socket);
}

// A connection taken from the cache with something to read before anything was asked of it: the
// far end's close, which libcurl 7.88 takes for a live connection when it comes as a TLS
// close_notify, and which would make it send the request again on a new connection.
bool reused_and_stale(CURL* handle, SharedSockets* sockets, int local_port, int peer_port) {
  long made = 0;
  if (sockets == nullptr || curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &made) != CURLE_OK || made != 0)
    return false;
  const curl_socket_t socket = sockets->find(local_port, peer_port);
  if (socket == CURL_SOCKET_BAD) return false;
  pollfd watch{socket, POLLIN, 0};
  return ::poll(&watch, 1, 0) != 0;
}

// The sends of one transfer: the redirect hop of the last one.
struct Sends {
  CURL* handle;
  SharedSockets* sockets; // null: the handle reuses only its own connections
  long hop = -1;
  bool resent = false; // a second send refused
  bool stale = false;  // a stale connection refused before the first send
};

extern "C" int send_once_per_hop(void* user, char*, char*, int peer_port, int local_port) {
  auto* sends = static_cast<Sends*>(user);
  long hop = 0;
  curl_easy_getinfo(sends->handle, CURLINFO_REDIRECT_COUNT, &hop);
  if (hop == sends->hop) {
    sends->resent = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (sends->hop < 0 && reused_and_stale(sends->handle, sends->sockets, local_port, peer_port)) {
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
  // The store takes its own reference to each certificate, which nothing changes afterwards.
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
  trust_bundle(handle, nullptr);
  return easy;
}

CURLcode Easy::perform(const BodySink& sink) {
  curl_easy_setopt(get(), CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(get(), CURLOPT_WRITEDATA, &sink);
  Sends sends{get(), static_cast<SharedSockets*>(sockets_)};
  curl_easy_setopt(get(), CURLOPT_PREREQFUNCTION, send_once_per_hop);
  curl_easy_setopt(get(), CURLOPT_PREREQDATA, &sends);
  CURLcode result = curl_easy_perform(get());
  if (sends.stale) {
    // Nothing was sent, so the request goes out once still.
    sends = Sends{get(), static_cast<SharedSockets*>(sockets_)};
    curl_easy_setopt(get(), CURLOPT_FRESH_CONNECT, 1L);
    result = curl_easy_perform(get());
  }
  return sends.resent ? CURLE_GOT_NOTHING : result;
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

// One curl share of the three caches, for handles that trust `bundle`. Requests run on the
// blocking pool's threads, so each cache has a lock.
struct SharedConnections::Share {
  explicit Share(std::shared_ptr<const CaBundle> trusted) : bundle(std::move(trusted)), handle(curl_share_init()) {
    if (handle == nullptr) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      curl_share_setopt(handle, CURLSHOPT_SHARE, data);
  }
  // Closes the set's idle connections; the last handle that used it is gone.
  ~Share() { curl_share_cleanup(handle); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks.at(data).unlock(); }

  const std::shared_ptr<const CaBundle> bundle;
  CURLSH* const handle; // null when it could not be made: each request then connects on its own
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  SharedSockets sockets;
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
  if (share->handle != nullptr) {
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, share->handle);
    curl_easy_setopt(easy.get(), CURLOPT_OPENSOCKETFUNCTION, open_shared_socket);
    curl_easy_setopt(easy.get(), CURLOPT_OPENSOCKETDATA, &share->sockets);
    curl_easy_setopt(easy.get(), CURLOPT_CLOSESOCKETFUNCTION, close_shared_socket);
    curl_easy_setopt(easy.get(), CURLOPT_CLOSESOCKETDATA, &share->sockets);
    easy.sockets_ = &share->sockets;
  }
  easy.uses_ = std::move(share);
}

} // namespace http
