// The strict JSON reader: what it accepts is one document, nested at most max_depth deep; with
// duplicates refused no object holds a key twice; the document written out reads back the same;
// an error text never quotes the input.
#include "check.hpp"
#include "common/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <string_view>

namespace {

namespace json = common::json;

std::size_t depth(const json::Value& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& child : value) deepest = std::max(deepest, depth(child));
  return deepest + 1;
}

bool has_repeated_key(const json::Value& value) {
  if (value.is_object()) {
    std::set<std::string> keys;
    for (const auto& [key, member] : value.items())
      if (!keys.insert(key).second || has_repeated_key(member)) return true;
  } else if (value.is_array()) {
    for (const auto& child : value)
      if (has_repeated_key(child)) return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto kept = json::parse(text);
  const auto refused = json::parse(text, json::Duplicates::refuse);
  if (kept) {
    KT_FUZZ_CHECK(depth(*kept) <= json::max_depth);
    const auto again = json::parse(kept->dump());
    KT_FUZZ_CHECK(again && *again == *kept);
    KT_FUZZ_CHECK(refused.has_value() == !has_repeated_key(*kept));
    (void)json::to_plain(*kept);
    (void)json::describe(*kept);
  } else {
    KT_FUZZ_CHECK(!refused);
    KT_FUZZ_CHECK(kept.error().find("last read") == std::string::npos);
  }
  if (refused) KT_FUZZ_CHECK(!has_repeated_key(*refused));
  // Depth over the limit is refused, whatever is inside.
  if (size < 256) {
    std::string nested(json::max_depth + 1, '[');
    nested += text.empty() ? "0" : "[]";
    nested += std::string(json::max_depth + (text.empty() ? 1 : 2), ']');
    KT_FUZZ_CHECK(!json::parse(nested));
  }
  return 0;
}
