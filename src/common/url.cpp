/*
 * Turns a byte string into a normalised Url and back into text, and codes percent-escapes and form
 * data. parse_url refuses invalid UTF-8, tidies the input and hands it to Parser, a state machine
 * that reads one byte at a time and gathers the current component in a buffer until a delimiter
 * ends it. A finished host goes through parse_host, which picks IPv6, opaque, domain or IPv4
 * handling and yields one canonical spelling. Escaping happens while components are stored, so the
 * Url methods at the end merely join stored strings. Failure travels as an empty optional or a
 * false step, and abandons the whole parse.
 */
#include "common/url.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include <idn2.h>

#include "common/text.hpp"

namespace common {
namespace {

// ---- Character classes -------------------------------------------------------------------

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// These tests take an int so that the end marker -1, or a negative char from a byte above 0x7F,
// can be passed in and simply fails the range checks.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Requires is_hex(c). The letter branch trusts this: 'B' lowers to 'b' and gives 1 + 10 = 11,
// while another character would give a meaningless number.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return to_lower(static_cast<char>(c)) - 'a' + 10;
}

// Changes A to Z and nothing else, so the bytes of multi-byte UTF-8 sequences pass through
// untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// ---- Percent-encode sets -----------------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, form };

// The range test settles controls, DEL and non-ASCII for every set, so the lists below name
// printable characters alone. '%' is listed just for form: elsewhere an escape already in the
// input survives, and "a%20b c" in a path becomes "a%20b%20c", not "a%2520b%20c".
bool in_encode_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  auto any_of = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
  switch (set) {
  case EncodeSet::c0_control: return false;
  case EncodeSet::fragment: return any_of(" \"<>`");
  case EncodeSet::query: return any_of(" \"#<>");
  case EncodeSet::special_query: return any_of(" \"#<>'");
  case EncodeSet::path: return any_of(" \"#<>?`{}");
  case EncodeSet::userinfo: return any_of(" \"#<>?`{}/:;=@[\\]^|");
  case EncodeSet::form: return any_of(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  return true;
}

void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[b >> 4];
  out += digits[b & 0xF];
}

// Every set holds all bytes above 0x7E, so encoding UTF-8 byte by byte is the same as encoding
// each code point's UTF-8 form.
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  if (in_encode_set(b, set)) percent_encode_byte(out, b);
  else out += static_cast<char>(b);
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (unsigned char b : text) append_encoded(out, b, set);
  return out;
}

// ---- IPv4 --------------------------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    // The cap below bounds this product at 2^40 * 16 + 15, so 64 bits cannot overflow. With a
    // radix of at least 8, a capped value hits the cap again on each later digit, yet those digits
    // are still checked.
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    if (value > (1ULL << 40)) value = 1ULL << 40; // saturate: anything this large fails anyway
  }
  return value;
}

// Empty parts are kept: "a..b" gives "a", "" and "b". There is at least one part even for empty
// text, which is why callers may use back() unchecked. The views point into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t rest = 5 - numbers.size();
  if (numbers.back() >= (1ULL << (8 * rest))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 --------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t k) -> int { return k < input.size() ? static_cast<unsigned char>(input[k]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" uses up one slot itself, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Guards the array: any further text would write a ninth piece.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hex, so step back and read them again as decimal.
      // The tail fills two pieces, hence the limit of 6 on the next line.
      p -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal bytes share a piece, high byte first: 1 then 2 gives 0x0102. The slot
        // advances after the second and fourth byte.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is refused. In "1::" the second colon is still
      // there and the next round takes it as the compression.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end of the array, last one first. For "1::2" the 2
    // sits in slot 2 with compress = 2 and piece = 3, so one swap exchanges slots 7 and 2 and
    // leaves zeros between. "::" at the very end needs no swap.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of equal runs. 1:0:0:2:0:0:0:3 becomes "[1:0:0:2::3]".
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so a single one completes the "::";
      // at the start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    // Tests for the end after writing a digit, so zero still prints "0" and no leading zeros
    // appear.
    for (unsigned v = address[i];; v >>= 4) {
      hex.insert(hex.begin(), digits[v & 0xF]);
      if (v < 16) break;
    }
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- Hosts -------------------------------------------------------------------------------

bool is_forbidden_host_byte(unsigned char b) {
  // NUL is tested apart because a string_view built from a literal stops at the first NUL and
  // could not list it.
  return b == 0 || std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(b)) != std::string_view::npos;
}

bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// One label through UTS 46 (non-transitional, no STD3 or hyphen rules, as the URL Standard
// asks): ASCII labels only lower-case, unless they claim to be Punycode.
std::optional<std::string> label_to_ascii(std::string_view label) {
  const bool ascii = std::all_of(label.begin(), label.end(), [](unsigned char b) { return b < 0x80; });
  if (ascii && !(label.size() >= 4 && iequals(label.substr(0, 4), "xn--"))) return lower(label);
  // libidn2 reads a C string: a NUL would end the label early and let the rest pass unseen.
  if (label.find('\0') != std::string_view::npos) return std::nullopt;
  char* converted = nullptr;
  // The view need not end in a NUL, so libidn2 gets a terminated copy.
  const std::string input(label);
  const int rc = idn2_to_ascii_8z(input.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Takes over the library's buffer before the result is checked, so each return path frees it;
  // freeing null does nothing.
  std::unique_ptr<char, decltype(&std::free)> owned(converted, &std::free);
  if (rc != IDN2_OK || converted == nullptr) return std::nullopt;
  return lower(converted);
}

// The label separators of UTS 46: ".", and the ideographic and full-width full stops.
std::vector<std::string_view> split_labels(std::string_view domain) {
  static constexpr std::string_view dots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i < domain.size();) {
    std::size_t width = 0;
    if (domain[i] == '.') width = 1;
    for (auto dot : dots)
      if (domain.substr(i, dot.size()) == dot) width = dot.size();
    if (width == 0) {
      ++i;
      continue;
    }
    labels.push_back(domain.substr(start, i - start));
    i += width;
    start = i;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

// Joins with "." whatever separator was read, so all spellings of a domain end up alike. One bad
// label refuses the whole domain, and so does an empty result.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  bool first = true;
  for (auto label : split_labels(domain)) {
    auto ascii = label_to_ascii(label);
    if (!ascii) return std::nullopt;
    if (!first) out += '.';
    out += *ascii;
    first = false;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Hosts of non-special schemes are not decoded, lower-cased or read as IPv4. An empty host is
// accepted here; the parser refuses it where one is required.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char b : input)
    if (is_forbidden_host_byte(b)) return std::nullopt;
  return encode(input, EncodeSet::c0_control);
}

// The bracket test comes before the opaque one, so IPv6 works for every scheme that has a host. A
// domain is percent-decoded first, so that "%41.com" and "a.com" give the same host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    return serialize_ipv6(*pieces);
  }
  if (is_opaque) return parse_opaque_host(input);
  const std::string domain = percent_decode(input);
  if (!text::is_valid_utf8(domain)) return std::nullopt; // U+FFFD would be refused by IDNA anyway
  // Every forbidden domain code point is ASCII and IDNA keeps ASCII as it is, so refusing them
  // before the conversion changes no answer; it keeps a NUL, raw or escaped, away from libidn2.
  for (unsigned char b : domain)
    if (is_forbidden_domain_byte(b)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Checked a second time because the IDNA mapping can turn non-ASCII characters into ASCII ones:
  // a full-width solidus, for instance, maps to "/", which would end the host once the URL is
  // written out and read again.
  for (unsigned char b : *ascii)
    if (is_forbidden_domain_byte(b)) return std::nullopt;
  // A host that looks numeric but fails as IPv4 is refused, not kept as a domain.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- Schemes and paths -------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// The path encode set leaves '%' alone, so escaped dots reach this test still escaped and must be
// matched in that form too.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string clean_input(std::string_view input) {
  const auto strip = [](unsigned char b) { return b <= 0x20; };
  while (!input.empty() && strip(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
  while (!input.empty() && strip(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// ---- The basic URL parser ----------------------------------------------------------------

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
  relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
  port, path_start, path, opaque_path, query, fragment,
};

constexpr int eof = -1;

// Good for one run, since its flags, buffer and result are never reset. `base_` is not copied and
// must stay alive during run().
class Parser {
public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run() {
    // A state that looks at the end again moves the pointer back, so the end is seen once more.
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      // Each step sees the byte at the pointer, or eof past the end, and the loop then advances. A
      // step that calls again() cancels that advance, so the next state receives the same byte;
      // false abandons the parse.
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= end) return url_;
    }
  }

private:
  int at(std::ptrdiff_t k) const {
    return (k >= 0 && static_cast<std::size_t>(k) < input_.size()) ? static_cast<unsigned char>(input_[k]) : eof;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    // At the end of input the pointer's successor lies one past the size, where substr would
    // throw, so that case returns an empty view.
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  // A backslash counts as a slash in special schemes alone, so the answer depends on url_.scheme
  // being set already.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_component(int c) const { return c == eof || c == '?' || c == '#' || is_slash(c); }
  void again() { --pointer_; } // look at this code point again in the next state

  // Does nothing on an empty path, so extra ".." segments stop at the root: "/../../a" gives "/a".
  void shorten_path() {
    if (!url_.path.empty()) url_.path.pop_back();
  }

  bool step(int c) {
    switch (state_) {
    case State::scheme_start: return scheme_start(c);
    case State::scheme: return scheme(c);
    case State::no_scheme: return no_scheme(c);
    case State::special_relative_or_authority:
      if (c == '/' && remaining().starts_with("/")) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        again();
      }
      return true;
    case State::path_or_authority:
      if (c == '/') state_ = State::authority;
      else {
        state_ = State::path;
        again();
      }
      return true;
    case State::relative: return relative(c);
    case State::relative_slash: return relative_slash(c);
    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && remaining().starts_with("/")) ++pointer_;
      else again();
      return true;
    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        again();
      }
      return true;
    case State::authority: return authority(c);
    case State::host: return host(c);
    case State::port: return port(c);
    case State::path_start: return path_start(c);
    case State::path: return path(c);
    case State::opaque_path: return opaque_path(c);
    case State::query: return query(c);
    case State::fragment:
      if (c != eof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
      return true;
    }
    return false;
  }

  bool scheme_start(int c) {
    if (is_alpha(c)) {
      buffer_ += to_lower(static_cast<char>(c));
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      again();
    }
    return true;
  }

  bool scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += to_lower(static_cast<char>(c));
      return true;
    }
    if (c != ':') {
      buffer_.clear();
      state_ = State::no_scheme;
      // Text such as "a/b" looks like a scheme until the slash. The loop's increment brings the
      // pointer to 0, and the cleared buffer lets the same text be read as a relative reference.
      pointer_ = -1; // start over from the first code point
      return true;
    }
    url_.scheme = std::exchange(buffer_, {});
    if (url_.scheme == "file") return false;
    // With a base of the same scheme, "http:x" is relative to that base; only "//" after the colon
    // begins a new authority.
    if (special() && base_ && base_->scheme == url_.scheme) state_ = State::special_relative_or_authority;
    else if (special()) state_ = State::special_authority_slashes;
    else if (remaining().starts_with("/")) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.opaque_path = "";
      state_ = State::opaque_path;
    }
    return true;
  }

  bool no_scheme(int c) {
    // Without a base a relative reference has no meaning, and a base with an opaque path has no
    // segments to resolve against, so it accepts nothing but a fragment.
    if (!base_ || (base_->has_opaque_path() && c != '#')) return false;
    if (base_->has_opaque_path()) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      url_.fragment = "";
      state_ = State::fragment;
      return true;
    }
    if (base_->scheme == "file") return false;
    state_ = State::relative;
    again();
    return true;
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  bool relative(int c) {
    // Must come before is_slash, which asks whether the scheme is special. base_ is not null here:
    // both routes into this state have checked it.
    url_.scheme = base_->scheme;
    if (is_slash(c)) {
      state_ = State::relative_slash;
      return true;
    }
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != eof) {
      // A reference with its own path drops the base's query and last segment: "c" against
      // "/a/b?q" gives "/a/c". An empty reference keeps both.
      url_.query.reset();
      shorten_path();
      state_ = State::path;
      again();
    }
    return true;
  }

  bool relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) state_ = State::special_authority_ignore_slashes;
    else if (c == '/') state_ = State::authority;
    else {
      copy_authority_from_base();
      state_ = State::path;
      again();
    }
    return true;
  }

  // User info cannot be told from a host until an '@' turns up, so everything is buffered first. A
  // further '@' shows that the earlier one was part of the user info: in "a@b@h" it is put back as
  // "%40" and the user name becomes "a%40b".
  bool authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (unsigned char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::userinfo);
      }
      buffer_.clear();
      return true;
    }
    if (ends_component(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      // Goes back to the first byte of the host. For "h:8/" the buffer holds 3 bytes at the slash,
      // so the pointer drops by 4 and the loop's increment lands on 'h'. This works because the
      // buffer holds raw input bytes, with "%40" never left in it.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
      return true;
    }
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool host(int c) {
    // Colons between brackets belong to an IPv6 address; others end the host and start the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      if (!take_host()) return false;
      state_ = State::port;
      return true;
    }
    if (ends_component(c)) {
      again();
      if (special() && buffer_.empty()) return false;
      if (!take_host()) return false;
      state_ = State::path_start;
      return true;
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool take_host() {
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return false;
    url_.host = std::move(*parsed);
    buffer_.clear();
    return true;
  }

  bool port(int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!ends_component(c)) return false;
    if (!buffer_.empty()) {
      unsigned long value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<unsigned long>(d - '0');
        // Tested after each digit, so a long run of digits fails before the value can overflow.
        // Leading zeros are harmless: "00080" is 80.
        if (value > 65535) return false;
      }
      const auto number = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme) == number) url_.port.reset();
      else url_.port = number;
      buffer_.clear();
    }
    state_ = State::path_start;
    again();
    return true;
  }

  bool path_start(int c) {
    if (special()) {
      state_ = State::path;
      if (c != '/' && c != '\\') again();
    } else if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != eof) {
      state_ = State::path;
      if (c != '/') again();
    }
    return true;
  }

  bool path(int c) {
    if (!(ends_component(c))) {
      append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
      return true;
    }
    const bool slash = is_slash(c);
    if (is_double_dot(buffer_)) {
      shorten_path();
      // When dots end the path, an empty segment keeps the trailing slash: "/a/.." becomes "/",
      // and "/a/." becomes "/a/". If a slash follows, the next segment takes that role.
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
    return true;
  }

  bool opaque_path(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != eof) {
      append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
    }
    return true;
  }

  // Needs url_.query to hold a value, which each move into this state sets first. That also keeps
  // "x?" with an empty query distinct from "x" with none.
  bool query(int c) {
    if (c != '#' && c != eof) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    *url_.query += encode(buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
    buffer_.clear();
    if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
    return true;
  }

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

} // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// Each segment brings its own leading slash, so a single empty segment reads "/" and no segments
// read as an empty string.
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  // Keeps "x:/.//y" from reading back as a URL with a host.
  if (!host && !opaque_path && path.size() > 1 && path.front().empty()) out += "/.";
  out += pathname();
  if (query) out += "?" + *query;
  if (!exclude_fragment && fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  // Schemes without a default port, "file" among them, give the literal text "null". Two such
  // origins compare equal as strings although they do not denote a shared origin.
  if (!default_port(scheme) || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// `base` may be null, in which case relative input fails. Its fields are copied into the result,
// so it need not outlive the call.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
  if (!text::is_valid_utf8(input)) return std::nullopt;
  return Parser(clean_input(input), base).run();
}

// Makes a single pass, so "%2541" gives "%41" and not "A". Incomplete or non-hex escapes are
// copied as they stand. The result can hold any byte, NUL and invalid UTF-8 included, so callers
// check or repair it.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair with empty name and value writes "=", so non-empty output reliably means that a
    // pair came before.
    if (!out.empty()) out += '&';
    for (const auto* part : {&name, &value}) {
      if (part == &value) out += '=';
      for (unsigned char b : *part) {
        if (b == ' ') out += '+';
        else append_encoded(out, b, EncodeSet::form);
      }
    }
  }
  return out;
}

FormPairs form_urldecode(std::string_view query) {
  FormPairs pairs;
  for (auto piece : split(query, '&')) {
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Plus signs must turn into spaces before the percent-decoding, or an escaped plus would be
    // lost too: "1%2B1+2" gives "1+1 2".
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    // UTF-8 is repaired after decoding, since the escapes may spell out invalid bytes. A piece
    // without "=" becomes a name with an empty value, and repeated names stay as separate pairs in
    // order.
    pairs.emplace_back(text::replace_invalid_utf8(percent_decode(name)), text::replace_invalid_utf8(percent_decode(value)));
  }
  return pairs;
}

} // namespace common
