/*
 * Builds the progress values and writes snapshots and progress as JSON text. Absent optionals
 * become null instead of being left out, and the order of the assignments is the order of the
 * keys.
 */
#include "update/payloads.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace update {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string dump(const nlohmann::ordered_json& value) {
  // Indent -1 keeps the text on one line. With the replace handler, invalid UTF-8 becomes U+FFFD
  // where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string to_json(const UpdateSnapshot& snapshot) {
  nlohmann::ordered_json json;
  json["available"] = snapshot.available;
  json["currentVersion"] = snapshot.current_version;
  json["version"] = or_null(snapshot.version);
  json["notes"] = or_null(snapshot.notes);
  return dump(json);
}

std::string to_json(const UpdateProgress& progress) {
  nlohmann::ordered_json json;
  json["downloadedBytes"] = progress.downloaded_bytes;
  json["totalBytes"] = or_null(progress.total_bytes);
  json["percent"] = or_null(progress.percent);
  return dump(json);
}

// Comparing with kMax - a avoids the wrap that testing a + b would suffer.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

UpdateProgress chunk_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  UpdateProgress progress{downloaded, total, std::nullopt};
  if (total && *total > 0) {
    // 50 of 200 gives 5000 / 200 = 25; 300 of 200 gives 150, held at 100. An unknown or zero total
    // leaves the percentage empty, which also avoids dividing by zero.
    const std::uint64_t scaled = downloaded > kMax / 100 ? kMax : downloaded * 100;
    progress.percent = std::min<std::uint64_t>(scaled / *total, 100);
  }
  return progress;
}

UpdateProgress final_progress(std::uint64_t downloaded) { return {downloaded, std::nullopt, 100}; }

} // namespace update
