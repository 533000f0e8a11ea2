/*
 * Finds the user's home folder: HOME when it is set and not empty, else the effective user's
 * password entry, else the root folder.
 */
#include "tarvo/files/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarvo {

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? std::size_t(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a zero return with found left null, so both are checked. The
  // strings of entry lie in buffer, which must live until the path is built.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  return "/";
}

}  // namespace tarvo
