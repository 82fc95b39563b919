// The key in use, whole, cut short or masked as providers print it, in any case or encoding,
// never survives a provider message.
#include "realtime/key_mask.hpp"
#include "char_escapes.hpp"

#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace realtime {
namespace {

// The cases below lean on its parts: the prefix "sk-proj-" (8 characters), the start "abc123", and
// the last four, "wxyz".
constexpr std::string_view kKey = "sk-proj-abc123DEF456ghi789JKL0mnoPQRstuVWXwxyz";
const std::string kHidden(kKeyMaskText);
const std::string key(kKey);

// Every character as "%XX", or as "\uXXXX" written out.
std::string encoded(std::string_view text, const char* format) { return realtime::test::each_char(text, format); }
// "%%" prints one percent sign and "%02X" the byte as two hex digits, so 's' (0x73) becomes "%73".
std::string percent(std::string_view text) { return encoded(text, "%%%02X"); }
std::string literal_u(std::string_view text) { return encoded(text, "\\u%04x"); }

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// `text` as the window reads it from a frame that carried it, once the frame is masked.
std::string masked(const KeyMask& mask, std::string_view text) {
  // The text makes the whole trip: dump() escapes it into a frame, apply() rewrites the frame in
  // place, and the parsed result gives the text back decoded. The expected values can thus be
  // written as plain text.
  ProviderFrame frame{ProviderFrame::Kind::text, nlohmann::json{{"m", text}}.dump()};
  mask.apply(frame);
  auto read = common::json::parse(frame.data);
  // Returning the broken frame, not just a marker, puts it into the failure message.
  if (!read) return "<not JSON: " + frame.data + ">";
  return common::json::find_member(*read, "m")->get<std::string>();
}

TEST(KeyMask, HidesTheKeyInEveryFormItTakesInAText) {
  std::string controls;
  // The 32 bytes from 0x00 to 0x1F. Added one by one, since a literal would end at the zero byte
  // when made into a string.
  for (char byte = 0; byte < 0x20; ++byte) controls += byte;
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Two measures decide. A bare piece of the key is hidden from ten characters on: "sk-proj-ab"
  // goes, "sk-proj-a" stays. A form with stars, dots or an ellipsis is hidden when it shows four
  // characters beyond the common prefix, counting both ends: "****wxyz" shows four, and
  // "sk-proj-a*****xyz" one and three. Encodings are undone in layers before measuring; in the
  // nested case 12 characters become 72, then 216, then 648, and still count as 12.
  const Case cases[] = {
      {"whole", "Incorrect API key provided: " + key + ".", "Incorrect API key provided: " + kHidden + "."},
      {"twice, glued to other text", "a" + key + key + "b", "a" + kHidden + kHidden + "b"},
      {"upper case", "key " + upper(key) + ".", "key " + kHidden + "."},
      {"percent-encoded", "key=" + percent(key) + "&x=1", "key=" + kHidden + "&x=1"},
      {"percent-encoded in part, lower-case hex", "key=sk%2dproj%2Dabc123DEF456ghi789JKL0mnoPQRstuVWXwxyz&x",
       "key=" + kHidden + "&x"},
      {"\\u escapes as text", "key \"" + literal_u(key) + "\"", "key \"" + kHidden + "\""},
      {"\\u escapes percent-encoded", "key " + percent(literal_u(key.substr(0, 12))), "key " + kHidden},
      {"three encodings nested", "key " + percent(percent(literal_u(key.substr(0, 12)))), "key " + kHidden},
      {"a 13-character fragment", "key sk-proj-abc12 given", "key " + kHidden + " given"},
      {"a fragment from the middle, upper case", "DEF456GHI789JKL", kHidden},
      {"an encoded fragment keeps the text around it", "see:" + percent("sk-proj-ab") + " ok",
       "see:" + kHidden + " ok"},
      {"starred middle", "Incorrect API key provided: sk-proj-**************************wxyz. You can find",
       "Incorrect API key provided: " + kHidden + ". You can find"},
      {"short start, starred", "key sk-proj-abc1****************wxyz", "key " + kHidden},
      {"dotted middle", "key sk-proj-ab...wxyz given", "key " + kHidden + " given"},
      {"ellipsis", "key sk-\u2026wxyz given", "key " + kHidden + " given"},
      {"ellipsis as \\u text, upper case", "key SK-\\u2026WXYZ given", "key " + kHidden + " given"},
      {"percent-encoded stars", "key sk-proj-%2A%2A%2A%2Awxyz", "key " + kHidden},
      {"start only", "key sk-proj-abc1****", "key " + kHidden},
      {"end only", "key ****wxyz", "key " + kHidden},
      {"in quotes", "key 'sk-proj-a*****xyz'", "key '" + kHidden + "'"},
      // What shows too little of the key stays.
      {"nine characters", "sk-proj-a is a prefix", "sk-proj-a is a prefix"},
      {"the last four alone", "the key ending in wxyz", "the key ending in wxyz"},
      {"sentence with an ellipsis", "Wait... sk-... later", "Wait... sk-... later"},
      {"stars in prose", "a *** b and ***", "a *** b and ***"},
      {"another key's masked form", "sk-other****zzzz", "sk-other****zzzz"},
      {"a start that is not the key's", "sk-prox-ab****", "sk-prox-ab****"},
      {"percent signs and backslashes of prose", "100% sure, C:\\users\\x %zz", "100% sure, C:\\users\\x %zz"},
      {"every control byte around it: the rewritten string is JSON again", controls + key + controls,
       controls + kHidden + controls},
      {"no key at all", "Incorrect API key provided.", "Incorrect API key provided."},
  };
  // One mask serves all the rows. It is const, and the rows do not depend on their order.
  const KeyMask mask(kKey);
  for (const auto& row : cases) EXPECT_EQ(masked(mask, row.text), row.expected) << row.what;
  EXPECT_EQ(masked(KeyMask(), "sk-proj-****wxyz"), "sk-proj-****wxyz") << "no key: nothing to hide";
  // A key of three characters can never reach ten, so it is hidden where it stands whole, even
  // inside a word, while "ab" stays.
  EXPECT_EQ(masked(KeyMask("abc"), "xabcx ab"), "x" + kHidden + "x ab") << "a key shorter than a fragment, whole";
}

// What every key of its kind begins with ("sk-proj-", "sk-") tells nothing of the key in use:
// people write of keys that way, and only what a masked form shows beyond it counts.
TEST(KeyMask, OrdinaryTextAboutKeysPassesWhileMaskedFormsStayHidden) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // The prefix counts for nothing, so "sk-proj-a..." shows one character and "sk-proj-****xyz"
  // three: both pass. With one at the start and three at the end the sum is four, and the form is
  // hidden. Letter case makes no difference to the count.
  const Case cases[] = {
      // Passes unchanged.
      {"the prefix, dotted", "keys look like sk-proj-... and then", "keys look like sk-proj-... and then"},
      {"the prefix, an ellipsis", "sk-proj-\u2026", "sk-proj-\u2026"},
      {"the prefix, starred", "sk-proj-***", "sk-proj-***"},
      {"a part of the prefix", "type sk-p\u2026 into the box", "type sk-p\u2026 into the box"},
      {"a word ending in a part of the prefix", "open the flask-proj... folder", "open the flask-proj... folder"},
      {"the prefix, upper case, starred", "SK-PROJ-**** is a project key", "SK-PROJ-**** is a project key"},
      {"the prefix and one of the key", "it starts sk-proj-a... I think", "it starts sk-proj-a... I think"},
      {"three of its end", "sk-proj-****xyz", "sk-proj-****xyz"},
      {"the prefix on both sides of a mask", "sk-***sk-proj-", "sk-***sk-proj-"},
      // Still hidden.
      {"one of its start and three of its end", "it starts sk-proj-a...xyz I think", "it starts " + kHidden + " I think"},
      {"one of its start and three of its end, upper case", "key SK-PROJ-A***XYZ", "key " + kHidden},
      {"the prefix and four of its end", "keys look like sk-proj-...wxyz and then", "keys look like " + kHidden + " and then"},
      {"a part of the prefix and four of its end", "sk-p\u2026wxyz", kHidden},
  };
  const KeyMask mask(kKey);
  for (const auto& row : cases) {
    EXPECT_EQ(masked(mask, row.text), row.expected) << row.what;
    // The same text given as the first delta of a new row must come out the same, so the frame
    // mask and the joined mask cannot drift apart in what they hide.
    EXPECT_EQ(JoinedTextMask(mask).append(row.text), row.expected) << row.what << ", as a delta";
  }

  struct OtherKind {
    const char* what;
    std::string_view key;
    std::string text;
    bool hidden;
  };
  // How much is prefix depends on the key. For the older kind it is "sk-", so "sk-ab1***" shows
  // three characters and passes, while "sk-ab12***" shows four and is hidden. In the last key
  // "ab-" looks like one more prefix word but belongs to the secret: the "a" counts, and with
  // "xyz" makes four.
  const OtherKind other_kinds[] = {
      {"an older key: \"sk-\" alone", "sk-Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56", "use sk-*** here", false},
      {"an older key: three of it", "sk-Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56", "use sk-ab1*** here", false},
      {"an older key: four of it", "sk-Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56", "use sk-ab12*** here", true},
      {"a secret that begins with a small word: not the kind's", "sk-proj-ab-CDEF456ghi789JKL0mnoPQRwxyz",
       "use sk-proj-a...xyz here", true},
  };
  // A mask of its own for each row, since the prefix is worked out from the key it is given.
  for (const auto& row : other_kinds) {
    const auto text = masked(KeyMask(row.key), row.text);
    EXPECT_EQ(text, row.hidden ? "use " + kHidden + " here" : row.text) << row.what;
  }
}

// Frames as they come: the mask reads each JSON string decoded, whatever opcode carried it.
TEST(KeyMask, MasksEveryStringOfAFrameAsItDecodes) {
  using Kind = ProviderFrame::Kind;
  // JSON lets a slash be written as \/, so a key holding slashes may look different in the frame
  // from the key itself.
  const std::string slashed = "sk-rig/test_key.0123456789/abcd";
  const std::string quoted = "\"\\sk-rig-0123456789-wxyz\\\""; // begins with "\ and ends with \"
  struct Case {
    const char* what;
    std::string key;
    ProviderFrame frame;
    std::string expected;
  };
  const Case cases[] = {
      {"every string, the rest as it came", key,
       {Kind::text, R"({"type":"error","error":{"message":"bad key )" + key + R"(","param":["sk-proj-***wxyz"]},"n":1.5})"},
       R"({"type":"error","error":{"message":"bad key )" + kHidden + R"(","param":[")" + kHidden + R"("]},"n":1.5})"},
      {"JSON \\u escapes", key,
       {Kind::text, R"({"message":"sk-proj-\u0061bc123DEF456ghi789JKL0mnoPQRstuVWXwxyz"})"},
       R"({"message":")" + kHidden + R"("})"},
      {"JSON \\u escapes of every character", key, {Kind::text, R"({"m":")" + literal_u(key) + R"("})"},
       R"({"m":")" + kHidden + R"("})"},
      {"\\u escapes as text inside the string", key, {Kind::text, R"({"m":"k=\\u0073k-proj-abc1 "})"},
       R"({"m":"k=)" + kHidden + R"( "})"},
      {"a key holding / written \\/", slashed, {Kind::text, R"({"m":"sk-rig\/test_key.0123456789\/abcd"})"},
       R"({"m":")" + kHidden + R"("})"},
      {"escaped quote and backslash at the shown start", quoted, {Kind::text, R"({"m":"k=\"\\sk****."})"},
       R"({"m":"k=)" + kHidden + R"(."})"},
      {"escaped backslash and quote at the shown end", quoted, {Kind::text, R"({"m":"k=****yz\\\"."})"},
       R"({"m":"k=)" + kHidden + R"(."})"},
      {"a Binary frame", key, {Kind::binary, R"({"type":"error","message":")" + upper(key) + R"("})"},
       R"({"type":"error","message":")" + kHidden + R"("})"},
      {"a member name", key, {Kind::text, R"({")" + key + R"(":1})"}, R"({")" + kHidden + R"(":1})"},
      {"strings ending in escapes keep the reading in step", key,
       {Kind::text, R"({"a":"x\"","b":"\\","c":")" + key + R"("})"},
       R"({"a":"x\"","b":"\\","c":")" + kHidden + R"("})"},
      {"an escaped emoji beside the key: its surrogate pair is one character", key,
       {Kind::text, R"({"m":"\ud83d\ude00 )" + key + R"("})"}, "{\"m\":\"\xF0\x9F\x98\x80 " + kHidden + "\"}"},
      {"a rewritten string is escaped again", key,
       {Kind::text, R"({"m":"\"line\"\n)" + key + R"(\u0001\u00e9\\"})"},
       R"({"m":"\"line\"\n)" + kHidden + "\\u0001\xC3\xA9\\\\\"}"},
  };
  for (const auto& row : cases) {
    // apply() rewrites the frame it is given, so it works on a copy and the row keeps the original
    // kind for the comparison below.
    ProviderFrame frame = row.frame;
    KeyMask(row.key).apply(frame);
    EXPECT_EQ(frame.data, row.expected) << row.what;
    // The payload changes but the opcode does not: a Binary frame is masked and remains Binary.
    EXPECT_EQ(frame.kind, row.frame.kind) << row.what;
  }

  const KeyMask mask(kKey);
  const std::string untouched[] = {
      R"({"type":"x",  "delta":"sk-... and wxyz"})", // spacing kept: nothing was rewritten
      R"({"type":"session.output_audio.delta","delta":"AQD//w=="})",
      "not json " + key, // the reader refuses it without quoting it
  };
  // Even the spacing must survive, so a frame with nothing to hide may not be parsed and written
  // out again.
  for (const auto& data : untouched) {
    ProviderFrame frame{Kind::text, data};
    mask.apply(frame);
    EXPECT_EQ(frame.data, data);
  }
  // The payload is the whole key, which a text frame would have hidden were it inside a JSON
  // string; here the kind alone keeps the mask away.
  ProviderFrame pong{Kind::pong, key};
  mask.apply(pong);
  EXPECT_EQ(pong.data, key) << "control frames never reach the window";
}

// A transcript row as the window joins its deltas, and what each delta may add to it.
TEST(KeyMask, AKeyInPiecesNeverShowsWholeInTheJoinedText) {
  enum class Step { delta, completed };
  // One arrival in a row: the raw text, and what the mask must hand back for it. For a delta that
  // is the part to add to the row, for a completion the text that takes the row's place.
  struct Event {
    Step step;
    std::string raw;
    std::string shown;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
  };
  using enum Step;
  // What was shown cannot be taken back, so the piece that brings the run to ten is the one
  // replaced, and further pieces of the same run add nothing. Letter by letter, "sk-proj-a"
  // passes, "b" is the tenth and gives the mask text, "c" gives an empty string, and " ok" ends
  // the run. After the completion "bc", the piece "123DEF" makes a run of eight and passes; had
  // the old "sk-proj-a" still counted, it would be 17.
  const Case cases[] = {
      {"9 + 9 + 8: the second delta reaches ten and hides; the third goes on hidden",
       {{delta, key.substr(0, 9), key.substr(0, 9)}, {delta, key.substr(9, 9), kHidden}, {delta, key.substr(18, 8), ""}}},
      {"9 + 9", {{delta, key.substr(0, 9), key.substr(0, 9)}, {delta, key.substr(9, 9), kHidden}}},
      {"9 + 9, completed, then a late delta that goes on with the key",
       {{delta, "said " + key.substr(0, 9), "said " + key.substr(0, 9)},
        {delta, key.substr(9, 9), kHidden},
        {completed, "said " + key.substr(0, 18), "said " + kHidden},
        {delta, key.substr(18, 8) + " ok", " ok"}}},
      {"a completion takes the place of the deltas: what they held joins nothing after it",
       {{delta, key.substr(0, 9), key.substr(0, 9)}, {completed, key.substr(9, 2), key.substr(9, 2)},
        {delta, key.substr(11, 6), key.substr(11, 6)}}},
      {"a completion without its text leaves the deltas",
       {{delta, key.substr(0, 9), key.substr(0, 9)}, {completed, "", ""}, {delta, key.substr(9, 4), kHidden}}},
      {"one character at a time",
       {{delta, "s", "s"}, {delta, "k", "k"}, {delta, "-", "-"}, {delta, "p", "p"}, {delta, "r", "r"},
        {delta, "o", "o"}, {delta, "j", "j"}, {delta, "-", "-"}, {delta, "a", "a"}, {delta, "b", kHidden},
        {delta, "c", ""}, {delta, " ok", " ok"}}},
      {"text around the pieces stays",
       {{delta, "the key is sk-pr", "the key is sk-pr"}, {delta, "oj-abc12", kHidden}, {delta, "3 thanks", " thanks"}}},
      {"a masked form split after its start", {{delta, "sk-proj-", "sk-proj-"}, {delta, "****wxyz.", kHidden + "."}}},
      {"a key whole in one delta after a piece of another", {{delta, "sk-proj", "sk-proj"}, {delta, " " + key, " " + kHidden}}},
      {"pieces that never reach ten together",
       {{delta, "sk-proj-a", "sk-proj-a"}, {delta, " and ", " and "}, {delta, "bc123DEF4", "bc123DEF4"}}},
      {"upper case, percent-encoded pieces",
       {{delta, upper(key.substr(0, 6)), upper(key.substr(0, 6))}, {delta, percent(key.substr(6, 6)), kHidden}}},
  };
  for (const auto& row : cases) {
    // Braces, because with parentheses this line would declare a function taking a KeyMask named
    // kKey. The object holds one row's text, so each case needs a new one.
    JoinedTextMask joined{KeyMask(kKey)};
    std::string window;
    for (const auto& event : row.events) {
      // A delta is judged together with the text before it; a completion starts the row again from
      // its own text, unless that is empty.
      auto shown = event.step == delta ? joined.append(event.raw) : joined.replace(event.raw);
      EXPECT_EQ(shown, event.shown) << row.what << ": " << event.raw;
      // Keeps the row as the window would: a delta is added, a completion replaces what is there,
      // and an empty completion leaves it alone.
      if (event.step == delta || !shown.empty()) window = (event.step == delta ? window : "") + shown;
    }
    std::string lower = window;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string lower_key = key;
    for (char& c : lower_key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A check that does not rely on the expected strings: the 37 runs of ten in the 46-character
    // key (starting at 0 to 36) are looked for in the joined row, lower-cased on both sides since
    // upper case must not slip through. Text that passed piece by piece fails here if it joins
    // into such a run.
    for (std::size_t at = 0; at + 10 <= lower_key.size(); ++at)
      EXPECT_EQ(lower.find(lower_key.substr(at, 10)), std::string::npos) << row.what << ": " << window;
  }
  // The default mask has no key, so the pieces of 9 and 37 characters come back as given and make
  // up the whole key.
  JoinedTextMask nothing{KeyMask()};
  EXPECT_EQ(nothing.append(key.substr(0, 9)) + nothing.append(key.substr(9)), key) << "no key: nothing to hide";
}

} // namespace
} // namespace realtime
