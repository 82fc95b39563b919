// A small mutation driver for the fuzz entry points (libFuzzer's interface, so that the same
// targets also run under libFuzzer where a compiler offers it):
//
//   fuzz_NAME [--seconds N] [--seed S] [--crashes DIR] CORPUS_DIR...
//
// Runs every file of the corpora once, then mutates them (bit flips, byte edits, cuts, copies
// within an input, splices of two inputs, bytes that parsers care about) until the time is up.
// A target reports a broken property by aborting; the driver then has the input saved.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Replays the corpus through the target one input at a time, then feeds it mutants until a
// deadline passes. Each mutant starts from a fresh copy of a corpus entry and is dropped after its
// run, so the corpus never grows and nothing is learned from earlier runs. The input being run is
// published through a global pointer, which is how the abort handler knows what to write out. The
// handler must be installed before the first input runs, or a failing seed would not be saved.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

std::filesystem::path crash_dir = ".";
// Points at the caller's input only while the target runs; null means that an abort has no input
// to save.
const Input* current = nullptr;

void save_current(int) {
  if (current != nullptr) {
    const auto path = crash_dir / "crash-input";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(current->data()), static_cast<std::streamsize>(current->size()));
    std::fprintf(stderr, "fuzz: the failing input (%zu bytes) is in %s\n", current->size(), path.c_str());
  }
  // Restoring the default action first keeps the second abort from entering this handler again,
  // and the process still ends as aborted.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

// The input must stay alive and unchanged for the whole call, because the handler reads it through
// the pointer.
void run(const Input& input) {
  current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  current = nullptr;
}

std::vector<Input> load(const std::vector<std::filesystem::path>& dirs) {
  std::vector<Input> corpus;
  for (const auto& dir : dirs) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // One empty input stands in for an empty corpus, since pick() indexes the corpus and needs at
  // least one entry.
  if (corpus.empty()) corpus.emplace_back();
  return corpus;
}

// Bytes at which parsers change their mind.
constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x09, 0x0A, 0x0D, ' ', '"', '\'', '%', '&', '+', '-', '.', '/',
                                        '0', '9', ':', '=', '?', '@', '[', '\\', ']', '_', '{', '}', 0x7F, 0x80,
                                        0xBF, 0xC0, 0xC3, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xFF};
// Entries are copied as C strings, so none can hold a raw NUL byte; the first is six characters of
// escape text.
const char* const tokens[] = {"\\u0000", "\\ud800", "\\udc00", "%00", "%C3%BC", "xn--", "1e999", "-0",
                              "null", "true", "[", "]", "{", "}", "\"\":", ",", "==", "\xC3\xBC", "\xE3\x80\x82",
                              "//", "../", "#", "?", "::", "[::1]", "0x7f.1", "9007199254740993"};

class Mutator {
public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  Input mutate(const std::vector<Input>& corpus) {
    Input out = pick(corpus);
    const int rounds = 1 + below(4);
    for (int i = 0; i < rounds; ++i) step(out, corpus);
    // The cap of 65536 bytes is applied after all one to four steps, so an input may be longer in
    // between.
    if (out.size() > 1 << 16) out.resize(1 << 16);
    return out;
  }

private:
  // Gives 0 to n - 1; zero is handled apart because n - 1 would wrap around to the largest value.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  const Input& pick(const std::vector<Input>& corpus) { return corpus[below(corpus.size())]; }

  void step(Input& out, const std::vector<Input>& corpus) {
    // The size itself is a possible position, so insertions can also append.
    const std::size_t at = below(out.size() + 1);
    switch (below(8)) {
    case 0: if (!out.empty()) out[below(out.size())] ^= static_cast<std::uint8_t>(1u << below(8)); break;
    case 1: if (!out.empty()) out[below(out.size())] = static_cast<std::uint8_t>(below(256)); break;
    case 2: out.insert(out.begin() + static_cast<long>(at), interesting[below(std::size(interesting))]); break;
    case 3: {
      const std::string token = tokens[below(std::size(tokens))];
      out.insert(out.begin() + static_cast<long>(at), token.begin(), token.end());
      break;
    }
    case 4: if (!out.empty()) { // cut a run
      // The start is clamped to the last byte and the length to what follows it, at most 16: with
      // 10 bytes and position 10, only byte 9 is cut.
      const std::size_t n = 1 + below(std::min<std::size_t>(out.size() - std::min(at, out.size() - 1), 16));
      const std::size_t from = std::min(at, out.size() - 1);
      out.erase(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(std::min(out.size(), from + n)));
    }
      break;
    case 5: if (!out.empty()) { // copy a run within the input
      const std::size_t from = below(out.size());
      const std::size_t n = 1 + below(std::min<std::size_t>(out.size() - from, 32));
      // The run is copied out first because a vector may not insert a range of its own elements.
      const Input run(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(from + n));
      out.insert(out.begin() + static_cast<long>(at), run.begin(), run.end());
    }
      break;
    case 6: { // splice with another input
      const Input& other = pick(corpus);
      const std::size_t from = below(other.size() + 1);
      // Keeps the first part of this input and appends a tail of the other; either part may be
      // empty.
      out.resize(at);
      out.insert(out.end(), other.begin() + static_cast<long>(from), other.end());
      break;
    }
    default: // repeat a byte, for depth and length limits
      if (!out.empty()) out.insert(out.begin() + static_cast<long>(at), 1 + below(200), out[below(out.size())]);
      break;
    }
  }

  std::mt19937_64 random_;
};

} // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<std::filesystem::path> dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option without a value after it falls through to the directories, where load() skips it
    // unless such a directory exists.
    if (arg == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (arg == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--crashes" && i + 1 < argc) crash_dir = argv[++i];
    else dirs.emplace_back(arg);
  }
  std::signal(SIGABRT, save_current);
  const auto corpus = load(dirs);
  for (const Input& input : corpus) run(input);
  Mutator mutator(seed);
  // The clock starts after the seeds have run, so zero seconds means a replay of the corpus alone.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = corpus.size();
  while (std::chrono::steady_clock::now() < end) {
    // Time is checked once per 64 mutants, so a batch that has begun finishes even past the
    // deadline.
    for (int i = 0; i < 64; ++i, ++runs) run(mutator.mutate(corpus));
  }
  std::cout << "fuzz: " << runs << " inputs (" << corpus.size() << " seeds, seed " << seed << ") in " << seconds
            << " s, no property broken\n";
  return 0;
}
