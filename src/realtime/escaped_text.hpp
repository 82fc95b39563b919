#pragma once
// The decoding the key mask reads through: the contents of a JSON string inside a frame as they
// stand in the frame, and "%XX" and "\uXXXX" written inside a text, each round of decoding a view
// whose bytes say which bytes of the original text they stand for. Made for the mask's one pass
// over every frame: nothing is copied for a text without an escape.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace realtime::escaped_text {

// A text once more decoded, each of its bytes with the bytes [from, to) of the original text it
// stands for.
struct View {
  std::string text;
  std::vector<std::uint32_t> from;
  std::vector<std::uint32_t> to;
};

// One round of decoding "%XX" and "\uXXXX" in `text`, whose bytes stand for `source`'s (none:
// for themselves). None when there is nothing to decode.
std::optional<View> decode_round(std::string_view text, const View* source);

// The closing quote of the JSON string whose contents begin at `begin`; none when it is not closed.
std::optional<std::size_t> json_string_end(std::string_view data, std::size_t begin);

// The text a JSON string's contents stand for, into `out`; false for an escape JSON does not have.
bool unescape_json(std::string_view raw, std::string& out);

// `text` as the contents of a JSON string.
void append_json_string(std::string& out, std::string_view text);

} // namespace realtime::escaped_text
