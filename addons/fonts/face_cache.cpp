#include "face_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "face_file_writer.h"

namespace tarvo::fonts {
namespace {

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string temporaryBase() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

bool isPrivateDirectoryOfOurs(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

bool makeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string faceCacheDirectory() {
  std::string base = temporaryBase();
  struct stat st {};
  if (::stat(base.c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) {
    base += "/tarvo-" + std::to_string(::geteuid());
  }
  return base + "/tarvo-fonts";
}

bool ensurePrivateDirectory(const std::string& directory) {
  // Missing parents first; those that exist already are someone's own business.
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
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
  std::snprintf(suffix, sizeof suffix, "-%llu-%.0f.otf", static_cast<unsigned long long>(size), modifiedSeconds);
  return postscriptName + suffix;
}

bool cachedFaceFileIsSound(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (st.st_size < 12 || st.st_size > (off_t(1) << 30)) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return isSoundSingleFaceFile(bytes);
}

bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string temporary = path + ".XXXXXX";
  FileDescriptor fd(::mkstemp(temporary.data()));  // created 0600 before any byte is written
  if (fd.get() < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd.get()) == 0;
  ok = (::close(fd.release()) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace tarvo::fonts
