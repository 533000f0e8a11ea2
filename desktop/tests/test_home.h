/*
 * Points TARVO_HOME at a fresh folder while an object lives, then restores the variable and
 * deletes the folder. The variable belongs to the whole process, so overlapping objects must end
 * in reverse order.
 */
#pragma once
// A temporary TARVO_HOME for one test.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tarvo::test {

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-home-XXXXXX").string();
    // mkdtemp fills in the X's in place, hence the writable string.
    path = mkdtemp(pattern.data());
    if (const char* old = getenv("TARVO_HOME")) previous = old;
    setenv("TARVO_HOME", path.c_str(), 1);
  }
  ~TemporaryHome() {
    if (previous) setenv("TARVO_HOME", previous->c_str(), 1);
    else unsetenv("TARVO_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  void write(const std::string& relative, const std::string& text) const {
    auto file = path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path path;

 private:
  // Nothing when the variable was unset, which is restored differently from an empty value.
  std::optional<std::string> previous;
};

}  // namespace tarvo::test
