// Writes the ICNS icon file from the icon set's PNG images, at build time, so the five icon
// files come from one artwork:
//   make_icns OUTPUT TYPE=PNG...   e.g. ic11=32x32.png ic07=128x128.png ic08=128x128@2x.png
// An ICNS file is "icns" and its length, then one entry per image: a four-letter type, the
// entry's length and the PNG itself. Lengths are big-endian and count their own eight bytes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

bool read_file(const std::string& path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_icns OUTPUT TYPE=PNG...\n");
    return 2;
  }
  std::vector<unsigned char> entries;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.size() < 6 || argument[4] != '=') {
      std::fprintf(stderr, "make_icns: %s is not TYPE=PNG\n", argv[i]);
      return 2;
    }
    std::vector<unsigned char> png;
    if (!read_file(argument.substr(5), png) || png.size() < 8 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G') {
      std::fprintf(stderr, "make_icns: %s is not a PNG image\n", argument.c_str() + 5);
      return 1;
    }
    entries.insert(entries.end(), argument.begin(), argument.begin() + 4);
    put_u32(entries, static_cast<std::uint32_t>(png.size() + 8));
    entries.insert(entries.end(), png.begin(), png.end());
  }
  std::vector<unsigned char> file = {'i', 'c', 'n', 's'};
  put_u32(file, static_cast<std::uint32_t>(entries.size() + 8));
  file.insert(file.end(), entries.begin(), entries.end());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return out ? 0 : 1;
}
