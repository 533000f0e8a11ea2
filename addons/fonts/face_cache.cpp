/*
 * Chooses where extracted faces are kept on disk, and creates, names, checks and writes what goes
 * there. faceCacheDirectory only computes a path, so ensurePrivateDirectory has to succeed on it
 * before writeFileAtomically puts a file inside. faceCacheFileName ties a file to its source's
 * size and modification time, and cachedFaceFileIsSound decides whether one found under that name
 * may be used. The functions keep no state in memory; what they share is the file system.
 */
#include "face_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "face_file_writer.h"
#include "tarvo/files/atomic_file.h"
#include "tarvo/files/file_descriptor.h"

namespace tarvo::fonts {
namespace {

using files::FileDescriptor;

// A relative or empty TMPDIR is ignored in favour of /tmp. Trailing slashes go, so "/var/tmp//"
// becomes "/var/tmp", while a lone "/" stays.
std::string temporaryBase() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// lstat looks at a link itself rather than its target, so a link fails the directory test.
// Ownership is settled before chmod: a directory of ours with mode 0755 has 055 in the masked bits
// and is tightened to 0700, while another user's is refused.
bool isPrivateDirectoryOfOurs(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// EEXIST tells only that the name is taken, perhaps by a file or a link, so the cache directory
// still needs isPrivateDirectoryOfOurs afterwards.
bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

std::string faceCacheDirectory() {
  std::string base = temporaryBase();
  struct stat st {};
  // For user 1000 and a world-writable /tmp the result is /tmp/tarvo-1000/tarvo-fonts; a base
  // closed to others gets tarvo-fonts directly.
  if (::stat(base.c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) {
    base += "/tarvo-" + std::to_string(::geteuid());
  }
  return base + "/tarvo-fonts";
}

bool ensurePrivateDirectory(const std::string& directory) {
  // Missing parents first; those that exist already are someone's own business.
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos; slash = directory.find('/', slash + 1)) {
    // For /tmp/tarvo-1000/tarvo-fonts this visits /tmp and then /tmp/tarvo-1000. The search starts
    // at index 1 to pass over the root slash.
    const std::string parent = directory.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0) continue;
    if (!makeDirectory(parent)) return false;
  }
  if (!makeDirectory(directory)) return false;
  // The per-user directory in a shared temporary directory must be ours as well.
  const std::string parent = directory.substr(0, directory.rfind('/'));
  const std::string parentName = parent.substr(parent.rfind('/') + 1);
  if (parentName == "tarvo-" + std::to_string(::geteuid()) && !isPrivateDirectoryOfOurs(parent)) return false;
  return isPrivateDirectoryOfOurs(directory);
}

std::string faceCacheFileName(const std::string& postscriptName, std::uint64_t size, double modifiedSeconds) {
  char suffix[64];
  // A source that changes size or time gets a new name, so its old copy is no longer looked up:
  // "Foo-Bold", 1000 and 12.6 give "Foo-Bold-1000-13.otf".
  std::snprintf(suffix, sizeof suffix, "-%llu-%.0f.otf", static_cast<unsigned long long>(size), modifiedSeconds);
  return postscriptName + suffix;
}

bool cachedFaceFileIsSound(const std::string& path) {
  // O_NOFOLLOW refuses a link as the last component. The checks below use fstat on this
  // descriptor, so they describe the very file whose bytes are read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // 12 bytes is the sfnt header alone; the upper bound of 1 GiB limits the buffer allocated next.
  if (st.st_size < 12 || st.st_size > (off_t(1) << 30)) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // read may deliver less than asked, so the loop goes on until the buffer is full. Reaching the
  // end early means the file shrank after fstat, and that counts as a failure.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return isSoundSingleFaceFile(bytes);
}

bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The shared writer returns a value only on failure, hence the negation.
  return !tarvo::writeFileAtomically(path, text, true).has_value();
}

}  // namespace tarvo::fonts
