#pragma once
// What the window learns of updates: the check's snapshot ("update:available" and the answer
// of check_app_update) and the download's progress ("update:progress"), each written as one
// compact JSON object with every key present, in a fixed order.
#include <cstdint>
#include <optional>
#include <string>

namespace update {

inline constexpr const char* available_event = "update:available";
inline constexpr const char* progress_event = "update:progress";
inline constexpr const char* error_event = "update:error";

struct UpdateSnapshot {
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> notes;

  friend bool operator==(const UpdateSnapshot&, const UpdateSnapshot&) = default;
};

std::string to_json(const UpdateSnapshot& snapshot);

struct UpdateProgress {
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> percent;

  friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

std::string to_json(const UpdateProgress& progress);

// The event for a chunk that brought the count to `downloaded`, with the announced total.
// The percentage saturates instead of overflowing and never passes 100.
UpdateProgress chunk_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total);
// The event once the whole body has arrived: no total, 100 percent.
UpdateProgress final_progress(std::uint64_t downloaded);
// a + b, held at the largest count.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

} // namespace update
