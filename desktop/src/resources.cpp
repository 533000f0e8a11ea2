#include "tarvo/desktop/resources.h"

namespace tarvo {
namespace fs = std::filesystem;

namespace {

fs::path installPrefix() {
  // Programs live in <prefix>/bin (tests in <prefix>/tests): the prefix is one level up.
  return executablePath().parent_path().parent_path();
}

}  // namespace

fs::path executablePath() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

fs::path resourcePath(const std::string& relative) {
  auto share = installPrefix() / "share" / "tarvo";
  return relative.empty() ? share : share / relative;
}

fs::path libraryDirectory() { return installPrefix() / "lib" / "tarvo"; }

}  // namespace tarvo
