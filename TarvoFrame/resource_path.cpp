#include "resource_path.h"

#include <string>
#include <system_error>

namespace tarvo::frame {

std::filesystem::path resourcePath(std::string_view name, std::string_view ext) {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // Programs live in bin/ and test binaries in tests/; both sit beside share/.
  std::filesystem::path top = error ? std::filesystem::path(".") : exe.parent_path().parent_path();
  return top / "share" / "tarvo" / (std::string(name) + "." + std::string(ext));
}

}  // namespace tarvo::frame
