// metallib-pack OUT NAME:TYPE:BITCODE...
// Wraps bitcode files into one Metal library; TYPE is 0 vertex, 1 fragment, 2 kernel, 4 visible.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "metallib_writer.h"
#include "tarvo/files/atomic_file.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "[metallib-pack] usage: %s OUT NAME:TYPE:BITCODE...\n", argv[0]);
    return 2;
  }
  std::vector<metallib::Function> functions;
  for (int i = 2; i < argc; ++i) {
    const std::string spec = argv[i];
    const auto first = spec.find(':');
    const auto second = first == std::string::npos ? first : spec.find(':', first + 1);
    if (second == std::string::npos) {
      std::fprintf(stderr, "[metallib-pack] bad function argument: %s\n", argv[i]);
      return 2;
    }
    std::ifstream in(spec.substr(second + 1), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "[metallib-pack] cannot read %s\n", spec.substr(second + 1).c_str());
      return 1;
    }
    metallib::Bytes bitcode((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    functions.push_back({spec.substr(0, first), std::uint8_t(std::stoi(spec.substr(first + 1, second - first - 1))),
                         std::move(bitcode)});
  }
  const auto bytes = metallib::library(functions);
  // Written whole or not at all, so that an interrupted build leaves no cut library behind.
  const std::string out_path = argv[1];
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const auto failure = tarvo::writeFileAtomically(out_path, text, false)) {
    std::fprintf(stderr, "[metallib-pack] cannot write %s: %s\n", out_path.c_str(), failure->c_str());
    return 1;
  }
  return 0;
}
