#include "tarvo/desktop/harness/harness_secret.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/files/atomic_file.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo::harness {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t secretBytes = 32;
constexpr std::size_t secretLength = secretBytes * 2;  // as hexadecimal text

bool wellFormed(std::string_view text) {
  return text.size() == secretLength && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The secret in the file, when the file is a regular file of this user that nobody else may read.
std::optional<std::string> readSecret(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> secret;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0) {
    char text[secretLength + 1];
    ssize_t n = ::read(fd, text, sizeof text);
    if (n == ssize_t(secretLength) && wellFormed(std::string_view(text, secretLength)))
      secret = std::string(text, secretLength);
  }
  ::close(fd);
  return secret;
}

std::optional<std::string> newSecret() {
  unsigned char bytes[secretBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += std::size_t(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace

fs::path harnessSecretPath() { return runtimeFolder() / "harness-secret"; }

std::optional<std::string> harnessSecret(std::string& error) {
  if (auto failed = ensureRuntimeFolder()) {
    error = runtimeFolder().string() + ": " + *failed;
    return std::nullopt;
  }
  const fs::path path = harnessSecretPath();
  if (auto secret = readSecret(path)) return secret;
  auto secret = newSecret();
  if (!secret) {
    error = "no random bytes for a secret";
    return std::nullopt;
  }
  // Written whole and private from the start. A missing file is created only if no other
  // program did meanwhile (theirs then holds); a file that is not a usable secret, or a link
  // planted at its name, is replaced.
  AtomicWriteOptions options{.isPrivate = true, .followLinks = false, .keepExisting = true};
  auto failed = writeFileAtomically(path, *secret, options);
  if (!failed) return secret;
  if (errno == EEXIST) {
    if (auto theirs = readSecret(path)) return theirs;
    options.keepExisting = false;
    failed = writeFileAtomically(path, *secret, options);
    if (!failed) return secret;
  }
  error = *failed;
  return std::nullopt;
}

bool carriesSecret(const std::optional<std::string>& authorization, std::string_view secret) {
  constexpr std::string_view scheme = "Bearer ";
  if (!authorization || secret.empty() || authorization->size() != scheme.size() + secret.size()) return false;
  if (authorization->compare(0, scheme.size(), scheme) != 0) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i)
    difference |= static_cast<unsigned char>((*authorization)[scheme.size() + i] ^ secret[i]);
  return difference == 0;
}

}  // namespace tarvo::harness
