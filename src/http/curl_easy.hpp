#pragma once
// One libcurl easy handle, owned, with what both HTTP clients set alike: https only, the peer and
// its host name checked against the system's CA certificates, no signals, and the body handed to
// the caller chunk by chunk. Each client sets its own policy (redirects, time-outs, caps,
// headers, trust) on `get()` before `perform`, which runs the transfer on the process's one
// transfers thread (`Transfers`). Only the clients' own .cpp files include this: libcurl stays
// behind their interfaces.
#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/lookup.hpp"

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
  // Makes `handle` trust these certificates alone: neither its CA file nor its CA directory is
  // read (the system's directory is not what the stamp watches); a CA file, directory or blob set
  // on it later still adds to them. The bundle must outlive the handle's transfers.
  void trust_on(CURL* handle) const;
  // Adds the certificates to the trust store of `ssl_ctx`, an OpenSSL `SSL_CTX`.
  void add_to(void* ssl_ctx) const noexcept;

private:
  struct Certificates;
  explicit CaBundle(std::unique_ptr<Certificates> certificates);
  std::unique_ptr<Certificates> certificates_;
};

// A CA file parsed once, and again only when it has changed (its inode, size or modification
// time to the nanosecond, so that a rewrite in place within a second shows) by the time a
// connection asks: a certificate added to the system's bundle is trusted from the next
// connection on, as when libcurl read the file for every connection.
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

// One chunk of the response body; false stops the transfer with CURLE_WRITE_ERROR. Called on
// the thread that waits for the transfer when it is a plain thread (`perform`), on the transfers'
// thread for a coroutine's: there it must not block.
using BodySink = std::function<bool(std::string_view chunk)>;

// A connection idle for longer than this is not reused (libcurl counts whole seconds, so from
// three seconds of idleness on): the far end may be closing it just as a request goes out. Far
// below common servers' keep-alive (5 s and more), far above the gaps of start-up's burst.
inline constexpr std::chrono::seconds kMaxIdle{2};

class Easy {
public:
  // Nothing when libcurl could not make a handle. The handle trusts `CaBundle::system()` and,
  // until it joins a set of `SharedConnections`, neither takes a kept connection nor leaves one.
  static std::optional<Easy> make(const std::string& url);

  CURL* get() const { return handle_.get(); }

  // The host names the handle's transfers reach are looked up off the transfers' thread (and
  // again once libcurl's cache has let them go), by `resolver`, the system's unless given. While
  // the environment names a proxy, libcurl looks its name up itself.
  void set_resolver(Resolver resolver) { resolver_ = std::move(resolver); }
  // The bounds of a whole `perform`, lookups included: making each connection, and all of it.
  void set_time_outs(std::optional<std::chrono::milliseconds> connect, std::optional<std::chrono::milliseconds> total);
  // Follows up to `most` redirects.
  void follow_redirects(long most);
  // "HOST:PORT:TO-HOST:TO-PORT": the connections for HOST:PORT go to TO-HOST:TO-PORT, whose name is
  // the one looked up. False when libcurl could not take it.
  bool connect_to(const std::string& entry);
  // Trusts `bundle` alone; a handle that joins no set and is given none trusts the system's.
  void trust(std::shared_ptr<const CaBundle> bundle);

  // Runs the transfer and waits for its end; the sink is called on this thread, the transfer held
  // back while it is behind, so that a slow sink holds up no other transfer. Sends the request at
  // most once per hop of a redirect chain. libcurl by itself sends a request again on a new connection when the reused
  // one it went out on closes before any answer; the far end may have acted on the first copy, so
  // that second copy is refused before it leaves and the transfer ends as if libcurl had not
  // tried: CURLE_GOT_NOTHING. A reused connection the far end has closed before the request, or
  // one made under another state of the trusted CA file, is given up before anything is sent,
  // for a fresh one.
  CURLcode perform(const BodySink& sink);
  // The same as a coroutine. A transfer whose coroutine stops waiting runs on to its end, holding
  // `easy` and `sink`.
  static boost::asio::awaitable<CURLcode> perform(std::shared_ptr<Easy> easy, BodySink sink);
  // The status of the response, 0 while none has arrived; in a sink, of the response the chunk is from.
  long status() const;
  // The Content-Length the response announced.
  std::optional<std::uint64_t> announced_length() const;

  // What the callbacks of one transfer see: the redirect hop of its last send.
  struct Sends {
    CURL* handle = nullptr;
    std::uint64_t trust = 0; // the set whose connections it may take
    long hop = -1;
    bool resent = false; // a second send refused
    bool stale = false;  // a stale connection, or one of another trust, refused before the first send
    bool unnamed = false; // stopped before libcurl looked a name up itself
  };

  struct HandOver;

private:
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  explicit Easy(CURL* handle) : handle_(handle) {}
  friend class SharedConnections;
  // Where the next attempt connects, once a name was missing; nothing when none is.
  struct Target {
    std::string host;
    long port = 0;
  };
  // Hands the transfer to the transfers' thread, its body to `write` with `data`; `done` gets
  // its result there. The handle must stay where it is until then.
  void start(curl_write_callback write, void* data, std::move_only_function<void(CURLcode)> done);
  void end(CURLcode result, std::move_only_function<void(CURLcode)>& done);
  CURLcode wait_for_attempt(HandOver& hand_over, const BodySink& sink);
  // Sets the attempt's time-outs to what is left of the bounds; false when nothing is.
  bool arm(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point hop_started);
  std::chrono::steady_clock::time_point lookup_deadline(std::chrono::steady_clock::time_point started) const;
  // After an attempt stopped for a name: the name to look up, the handle turned to go on from the
  // hop it had reached.
  std::optional<Target> missing_name(int lookups_so_far);
  // Hands the addresses of `target` to the next attempt.
  bool pin(const Target& target, const Addresses& addresses);
  static CURLcode lookup_failure(LookupError error);
  void keep_system_trust(std::shared_ptr<const CaBundle> system);

  struct Route {
    std::string host;
    long port = 0;
    Target to;
  };
  struct Seen {
    long status = 0;
    std::optional<std::uint64_t> announced;
  };

  // What the handle's transfers use and must outlive it (declared first: released after it).
  std::shared_ptr<const void> uses_;
  std::uint64_t trust_ = 0; // the set whose connections it takes; 0: none
  Sends sends_;
  bool retried_ = false;
  Resolver resolver_;
  std::optional<std::chrono::milliseconds> connect_timeout_, total_timeout_;
  long redirects_left_ = 0;
  std::optional<Route> route_;
  StringList route_entry_, resolves_;
  std::optional<Seen> seen_; // while a sink of `perform` runs
  std::unique_ptr<CURL, Cleanup> handle_;
};

// The connections and TLS sessions that the handles of one client share, so that requests one
// after another go over one connection, all made under one state of a CA file: once the file has
// been parsed again, the next request neither reuses a connection nor resumes a TLS session made
// under the old one. Requests under way finish as they began. The connections themselves live
// in the transfers' multi handle; a set is what its handles may take from there.
class SharedConnections {
public:
  explicit SharedConnections(CaFile& file, std::chrono::seconds max_idle = kMaxIdle)
      : file_(file), max_idle_(max_idle) {}
  SharedConnections(const SharedConnections&) = delete;
  SharedConnections& operator=(const SharedConnections&) = delete;

  // Makes `easy` trust the file's certificates as they are now and share what was made under them.
  void join(Easy& easy);

private:
  struct Share;
  CaFile& file_;
  const std::chrono::seconds max_idle_;
  std::mutex mutex_;
  std::shared_ptr<Share> share_;
};

} // namespace http
