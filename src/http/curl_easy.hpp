#pragma once
// One libcurl easy handle, owned, with what both HTTP clients set alike: https only, the peer and
// its host name checked against the system's CA certificates, no signals (requests run on the
// blocking pool's threads), and the body handed to the caller chunk by chunk. Each client sets
// its own policy (redirects, time-outs, caps, headers, trust) on `get()` before `perform`. Only
// the clients' own .cpp files include this: libcurl stays behind their interfaces.
#include <curl/curl.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// libcurl's process-wide set-up, once, and a first handle to prove it can make one. The error
// text is for "Could not initialize the HTTP client: {}".
std::expected<void, std::string> start();

// An owned curl string list: request headers, a connect-to or resolve entry.
class StringList {
public:
  // False when libcurl could not grow the list; the entries already in it stay.
  bool append(const std::string& line);
  curl_slist* get() const { return list_.get(); }

private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
};

// CA certificates parsed ahead and added to each new TLS context of the handles that trust them,
// in place of libcurl reading and parsing its CA file for every connection: OpenSSL 3.0 takes
// about 20 ms over the system bundle, several times that when connections start together, as the
// account requests at start-up do.
class CaBundle {
public:
  // The certificates of the PEM file at `path`; none when it cannot be read.
  static std::shared_ptr<const CaBundle> load(const std::string& path);
  // libcurl's built-in CA file, as `CaFile` keeps it.
  static std::shared_ptr<const CaBundle> system();
  // Starts loading `system()` on the blocking pool, so that the first connection finds it ready.
  // Only for a process that leaves by std::_Exit: OpenSSL's exit handlers must not run while the
  // job may still be parsing.
  static void preload();

  CaBundle(const CaBundle&) = delete;
  CaBundle& operator=(const CaBundle&) = delete;
  ~CaBundle();

  std::size_t size() const;
  // Makes `handle` trust these certificates instead of reading its CA file; a CA directory it
  // has, or a CA file or blob set on it later, still adds to them. The bundle must outlive the
  // handle's transfers.
  void trust_on(CURL* handle) const;
  // Adds the certificates to the trust store of `ssl_ctx`, an OpenSSL `SSL_CTX`.
  void add_to(void* ssl_ctx) const noexcept;

private:
  struct Certificates;
  explicit CaBundle(std::unique_ptr<Certificates> certificates);
  std::unique_ptr<Certificates> certificates_;
};

// A CA file parsed once, and again only when it has changed (its inode, size or modification
// time) by the time a connection asks: a certificate added to the system's bundle is trusted from
// the next connection on, as when libcurl read the file for every connection.
class CaFile {
public:
  explicit CaFile(std::string path) : path_(std::move(path)) {}
  // libcurl's built-in CA file.
  static CaFile& system();
  std::shared_ptr<const CaBundle> current();

private:
  struct Stamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp() const;

  const std::string path_;
  std::mutex mutex_;
  Stamp parsed_;
  std::shared_ptr<const CaBundle> bundle_;
};

// One chunk of the response body; false stops the transfer with CURLE_WRITE_ERROR.
using BodySink = std::function<bool(std::string_view chunk)>;

class Easy {
public:
  // Nothing when libcurl could not make a handle. The handle trusts `CaBundle::system()`.
  static std::optional<Easy> make(const std::string& url);

  CURL* get() const { return handle_.get(); }
  // Sends the request at most once per hop of a redirect chain. libcurl by itself sends a request
  // again on a new connection when the reused one it went out on closes before any answer; the
  // far end may have acted on the first copy, so that second copy is refused before it leaves and
  // the transfer ends as if libcurl had not tried: CURLE_GOT_NOTHING. A reused connection the far
  // end has closed before the request is given up before anything is sent, for a fresh one.
  CURLcode perform(const BodySink& sink);
  // The status of the response, 0 while none has arrived.
  long status() const;
  // The Content-Length the response announced.
  std::optional<std::uint64_t> announced_length() const;

private:
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  explicit Easy(CURL* handle) : handle_(handle) {}
  friend class SharedConnections;
  // What the handle's transfers use and must outlive it (declared first: released after it).
  std::shared_ptr<const void> uses_;
  void* sockets_ = nullptr; // of the connections it shares, when it shares them
  std::unique_ptr<CURL, Cleanup> handle_;
};

// The connections, TLS sessions and DNS answers that the handles of one client share, so that
// requests one after another go over one connection, all made under one state of a CA file: once
// the file has been parsed again, the next request starts a new set, and nothing is reused or
// resumed on the strength of what the old file trusted. Requests under way finish on their set.
class SharedConnections {
public:
  explicit SharedConnections(CaFile& file) : file_(file) {}
  SharedConnections(const SharedConnections&) = delete;
  SharedConnections& operator=(const SharedConnections&) = delete;

  // Makes `easy` trust the file's certificates as they are now and share what was made under them.
  void join(Easy& easy);

private:
  struct Share;
  CaFile& file_;
  std::mutex mutex_;
  std::shared_ptr<Share> share_;
};

} // namespace http
