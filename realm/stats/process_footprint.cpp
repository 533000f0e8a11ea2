/*
 * Finds the resident and peak memory lines in the kernel's status text for this process and
 * converts them to bytes.
 */
#include "realm/stats/process_footprint.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvo::realm {
namespace {

// "VmRSS:	  123456 kB" -> bytes; the kernel always reports these lines in kB.
uint64_t kilobyteLine(std::string_view status, std::string_view key) {
  for (size_t pos = 0; pos < status.size();) {
    size_t end = status.find('\n', pos);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(pos, end - pos);
    // The colon must follow the key directly, so a longer name that merely begins with it does not
    // match.
    if (line.substr(0, key.size()) == key && line.size() > key.size() && line[key.size()] == ':') {
      std::string digits(line.substr(key.size() + 1));
      // strtoull skips the leading blanks and stops at the unit: "1024 kB" gives 1048576.
      return std::strtoull(digits.c_str(), nullptr, 10) * 1024;
    }
    pos = end + 1;
  }
  return 0;
}

}  // namespace

MemoryFootprint parseProcStatus(std::string_view status) {
  return {kilobyteLine(status, "VmRSS"), kilobyteLine(status, "VmHWM")};
}

MemoryFootprint processFootprint() {
  // If the file cannot be opened the text stays empty and both figures are 0.
  std::ifstream file("/proc/self/status");
  std::ostringstream text;
  text << file.rdbuf();
  return parseProcStatus(text.str());
}

}  // namespace tarvo::realm
