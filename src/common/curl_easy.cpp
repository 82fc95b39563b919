#include "common/curl_easy.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include "common/blocking_pool.hpp"

namespace common::curl {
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

std::shared_ptr<const CaBundle> CaBundle::system() {
  static CaFile file(built_in_ca_file());
  return file.current();
}

void CaBundle::preload() {
  BlockingPool::global().post([] { (void)system(); });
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
  return curl_easy_perform(get());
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

} // namespace common::curl
