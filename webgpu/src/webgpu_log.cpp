#include "tarvo/webgpu/webgpu_log.h"

#include <cstdio>
#include <string>

namespace tarvo::webgpu {

void logWebGpu(std::string_view line) {
  // One write per line so lines from several threads do not interleave.
  std::string text = "[webgpu] ";
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace tarvo::webgpu
