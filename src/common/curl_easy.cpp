#include "common/curl_easy.hpp"

namespace common::curl {
namespace {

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
