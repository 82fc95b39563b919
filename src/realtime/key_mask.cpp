#include "realtime/key_mask.hpp"

#include "common/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace realtime {
namespace {

constexpr std::size_t kShownAtLeast = 4; // fewer characters of the key around a mask reveal nothing
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The length of the mask run at `at`, 0 when there is none.
std::size_t mask_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  if (text[at] == '*') {
    while (end < text.size() && text[end] == '*') ++end;
    return end - at;
  }
  if (text[at] == '.') {
    while (end < text.size() && text[end] == '.') ++end;
    return end - at >= 3 ? end - at : 0;
  }
  while (text.substr(end).starts_with(kEllipsis)) end += kEllipsis.size();
  return end - at;
}

bool has_mask_run(std::string_view data) {
  return data.find('*') != std::string_view::npos || data.find("...") != std::string_view::npos ||
         data.find(kEllipsis) != std::string_view::npos;
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

bool mask_strings(common::json::Value& value, const KeyMask& mask) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    auto masked = mask.apply(text);
    if (masked == text) return false;
    text = std::move(masked);
    return true;
  }
  bool changed = false;
  if (value.is_structured())
    for (auto& item : value) changed = mask_strings(item, mask) || changed;
  return changed;
}

} // namespace

KeyMask::KeyMask(std::string_view key) : key_(key) {
  auto escaped = nlohmann::json(key_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  escaped = escaped.substr(1, escaped.size() - 2);
  if (escaped != key_) escaped_key_ = std::move(escaped);
  for (char c : key_)
    if (alphabet_.find(c) == std::string::npos) alphabet_ += c;
}

std::string KeyMask::apply(std::string_view text) const {
  if (key_.empty()) return std::string(text);
  return mask_forms(replace_all(text, key_, kKeyMaskText));
}

// At each mask run: the longest start of the key just before it and the longest end of the key
// just after it, made of the key's own characters.
std::string KeyMask::mask_forms(std::string_view text) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t run = mask_run(text, at);
    if (run == 0) {
      ++at;
      continue;
    }
    std::size_t start = at;
    while (start > copied && at - start < key_.size() && alphabet_.find(text[start - 1]) != std::string::npos)
      --start;
    while (start < at && !std::string_view(key_).starts_with(text.substr(start, at - start))) ++start;
    std::size_t after = at + run;
    std::size_t end = after;
    while (end < text.size() && end - after < key_.size() && alphabet_.find(text[end]) != std::string::npos)
      ++end;
    while (end > after && !std::string_view(key_).ends_with(text.substr(after, end - after))) --end;
    if ((at - start) + (end - after) < kShownAtLeast) {
      at = after;
      continue;
    }
    out.append(text.substr(copied, start - copied));
    out.append(kKeyMaskText);
    copied = at = end;
  }
  out.append(text.substr(copied));
  return out;
}

bool KeyMask::may_hold_key(std::string_view data) const {
  if (key_.empty()) return false;
  if (data.find(key_) != std::string_view::npos) return true;
  if (!escaped_key_.empty() && data.find(escaped_key_) != std::string_view::npos) return true;
  // Any character may be written as an escape; only the decoded strings tell.
  if (data.find("\\u") != std::string_view::npos) return true;
  if (!has_mask_run(data)) return false;
  std::string_view key(key_);
  auto start = key.substr(0, std::min<std::size_t>(3, key.size()));
  auto end = key.substr(key.size() - std::min<std::size_t>(kShownAtLeast, key.size()));
  return data.find(start) != std::string_view::npos || data.find(end) != std::string_view::npos;
}

void KeyMask::apply(ProviderFrame& frame) const {
  if (frame.kind != ProviderFrame::Kind::text && frame.kind != ProviderFrame::Kind::binary) return;
  if (!may_hold_key(frame.data)) return;
  auto event = common::json::parse(frame.data);
  if (!event || !mask_strings(*event, *this)) return;
  frame.data = event->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace realtime
