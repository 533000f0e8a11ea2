/*
 * Implements the host functions of a SQLite VFS with POSIX file calls and logs most of them by a
 * short code. NativeHost::instance holds one process-wide Impl, whose mutex guards the call log,
 * the table of open files and the shared memory. File operations take the mutex and look their
 * handle up in the table, so a handle must come from bedrock_host_open and is gone after
 * bedrock_host_close. File and shared-memory locks are entries in these tables and hold between
 * the handles of this host; no lock is taken from the operating system.
 */
#include "native_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "host_imports.h"
#include "nodejs_vfs.h"

namespace bedrock {
namespace {

// Shared memory of one path, kept on the heap rather than in a file. users counts the open files
// that have it mapped. A slot's owner is the address of an OpenFile, which stays put because
// std::map does not move its elements.
struct SharedMemory {
  std::vector<std::unique_ptr<char[]>> regions;
  int users = 0;
  std::map<int, std::set<const void*>> sharedSlots;
  std::map<int, const void*> exclusiveSlots;
};

struct OpenFile {
  int fd = -1;
  std::string path;
  bool deleteOnClose = false;
  int lockLevel = 0;
  bool mappedShm = false;
};

}  // namespace

struct NativeHost::Impl {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::function<double()> clock;
  // 0 means off; a negative value is returned by opens in place of a handle.
  int failingOpenHandle = 0;
  std::map<int, OpenFile> files;
  // Counts up from 1, so a closed handle's number is not given out again.
  int nextHandle = 1;
  std::map<std::string, SharedMemory> shm;

  // Needs the mutex held, as do fileOf and otherHolds.
  void record(const char* name) { calls.emplace_back(name); }

  OpenFile* fileOf(sqlite3_file* file) {
    auto it = files.find(reinterpret_cast<NodejsFile*>(file)->handle);
    return it == files.end() ? nullptr : &it->second;
  }

  // Two handles share a file when their path strings are equal. Levels compare as numbers, so
  // asking for SHARED also finds RESERVED, PENDING and EXCLUSIVE.
  bool otherHolds(const OpenFile* self, int level) {
    for (auto& [handle, f] : files)
      if (&f != self && f.path == self->path && f.lockLevel >= level) return true;
    return false;
  }
};

NativeHost::NativeHost() : impl_(new Impl) {}

NativeHost& NativeHost::instance() {
  static NativeHost host;
  return host;
}

NativeHost::Impl& NativeHost::impl() { return *impl_; }

// Returns a copy, so the caller can read it while other threads go on recording.
std::vector<std::string> NativeHost::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

void NativeHost::clearCalls() {
  std::lock_guard lock(impl_->mutex);
  impl_->calls.clear();
}

void NativeHost::setClock(std::function<double()> clock) {
  std::lock_guard lock(impl_->mutex);
  impl_->clock = std::move(clock);
}

void NativeHost::failOpensWith(int handle) {
  std::lock_guard lock(impl_->mutex);
  impl_->failingOpenHandle = handle;
}

}  // namespace bedrock

using bedrock::NativeHost;

namespace {

NativeHost::Impl& host() { return NativeHost::instance().impl(); }

}  // namespace

extern "C" {

int bedrock_host_max_path_length(void) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("f");
  return 1024;
}

double bedrock_host_now_ms(void) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("o");
  // The clock runs with the mutex held, so it must not call back into the host: std::mutex is not
  // recursive.
  if (h.clock) return h.clock();
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

int bedrock_host_sleep(sqlite3_vfs*, int microseconds) {
  {
    auto& h = host();
    std::lock_guard lock(h.mutex);
    h.record("g");
  }
  // The mutex is released by now; otherwise other threads' host calls would wait out the sleep.
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  return microseconds;
}

int bedrock_host_randomness(sqlite3_vfs*, int count, char* buffer) {
  std::random_device device;
  for (int i = 0; i < count; i++) buffer[i] = static_cast<char>(device());
  return count;
}

int bedrock_host_full_path_name(sqlite3_vfs*, const char* name, int outSize, char* out) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("q");
  std::string full = name;
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return SQLITE_CANTOPEN;
    full = std::string(cwd) + "/" + full;
  }
  // The + 1 is the terminating NUL: with an outSize of 1024, a path of 1023 characters just fits.
  if (static_cast<int>(full.size()) + 1 > outSize) return SQLITE_CANTOPEN;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return SQLITE_OK;
}

int bedrock_host_open(const char* name, int flags, int mode) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("r");
  if (h.failingOpenHandle < 0) return h.failingOpenHandle;
  int oflags = O_CLOEXEC | ((flags & SQLITE_OPEN_READWRITE) ? O_RDWR : O_RDONLY);
  if (flags & SQLITE_OPEN_CREATE) oflags |= O_CREAT;
  if (flags & SQLITE_OPEN_EXCLUSIVE) oflags |= O_EXCL;
  int fd = ::open(name, oflags, mode);
  if (fd < 0) return -1;
  int handle = h.nextHandle++;
  h.files[handle] = {fd, name, (flags & SQLITE_OPEN_DELETEONCLOSE) != 0, 0, false};
  return handle;
}

int bedrock_host_close(sqlite3_file* file) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("e");
  auto it = h.files.find(reinterpret_cast<NodejsFile*>(file)->handle);
  if (it == h.files.end()) return SQLITE_IOERR_CLOSE;
  ::close(it->second.fd);
  if (it->second.deleteOnClose) ::unlink(it->second.path.c_str());
  h.files.erase(it);
  return SQLITE_OK;
}

int bedrock_host_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("d");
  auto* f = h.fileOf(file);
  if (!f) return SQLITE_IOERR_READ;
  auto* out = static_cast<char*>(buffer);
  int got = 0;
  while (got < amount) {
    // pread may return fewer bytes than asked for, so go on until the buffer is full or the file
    // ends.
    ssize_t n = ::pread(f->fd, out + got, static_cast<size_t>(amount - got), offset + got);
    if (n < 0) return SQLITE_IOERR_READ;
    if (n == 0) break;
    got += static_cast<int>(n);
  }
  // SQLite relies on the unread part being zeroed: 100 bytes read of 4096 leave 3996 zeros and a
  // short-read result.
  if (got < amount) {
    std::memset(out + got, 0, static_cast<size_t>(amount - got));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int bedrock_host_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("c");
  auto* f = h.fileOf(file);
  if (!f) return SQLITE_IOERR_WRITE;
  auto* in = static_cast<const char*>(buffer);
  int put = 0;
  while (put < amount) {
    ssize_t n = ::pwrite(f->fd, in + put, static_cast<size_t>(amount - put), offset + put);
    // Zero counts as failure too, or the loop could repeat without progress.
    if (n <= 0) return SQLITE_IOERR_WRITE;
    put += static_cast<int>(n);
  }
  return SQLITE_OK;
}

int bedrock_host_truncate(sqlite3_file* file, sqlite3_int64 size) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("b");
  auto* f = h.fileOf(file);
  return f && ::ftruncate(f->fd, size) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int bedrock_host_sync(sqlite3_file* file, int) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("A");
  auto* f = h.fileOf(file);
  return f && ::fdatasync(f->fd) == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

int bedrock_host_file_size(sqlite3_file* file, sqlite3_int64* size) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("z");
  auto* f = h.fileOf(file);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) return SQLITE_IOERR_FSTAT;
  *size = st.st_size;
  return SQLITE_OK;
}

int bedrock_host_lock(sqlite3_file* file, int level) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("y");
  auto* f = h.fileOf(file);
  if (!f) return SQLITE_IOERR_LOCK;
  if (f->lockLevel >= level) return SQLITE_OK;
  // A pending or exclusive holder keeps new readers out, while a reserved one still lets them in.
  if (level == SQLITE_LOCK_SHARED && h.otherHolds(f, SQLITE_LOCK_PENDING)) return SQLITE_BUSY;
  if (level == SQLITE_LOCK_RESERVED && h.otherHolds(f, SQLITE_LOCK_RESERVED)) return SQLITE_BUSY;
  // PENDING stays behind on failure: it turns new readers away, so the present ones can finish and
  // a later try can succeed.
  if (level == SQLITE_LOCK_EXCLUSIVE && h.otherHolds(f, SQLITE_LOCK_SHARED)) {
    f->lockLevel = SQLITE_LOCK_PENDING;
    return SQLITE_BUSY;
  }
  f->lockLevel = level;
  return SQLITE_OK;
}

int bedrock_host_unlock(sqlite3_file* file, int level) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("x");
  auto* f = h.fileOf(file);
  if (!f) return SQLITE_IOERR_UNLOCK;
  // Only ever lowers the level; a request for a higher one changes nothing.
  if (f->lockLevel > level) f->lockLevel = level;
  return SQLITE_OK;
}

int bedrock_host_check_reserved_lock(sqlite3_file* file, int* result) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("w");
  auto* f = h.fileOf(file);
  if (!f) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  *result = f->lockLevel >= SQLITE_LOCK_RESERVED || h.otherHolds(f, SQLITE_LOCK_RESERVED);
  return SQLITE_OK;
}

int bedrock_host_shm_map(sqlite3_file* file, int region, int regionSize, int extend, void volatile** result) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("v");
  auto* f = h.fileOf(file);
  if (!f) return SQLITE_IOERR_SHMMAP;
  auto& shm = h.shm[f->path];
  if (!f->mappedShm) {
    f->mappedShm = true;
    shm.users++;
  }
  *result = nullptr;
  if (region >= static_cast<int>(shm.regions.size())) {
    // SQLITE_OK with a null pointer is how SQLite learns that the region does not exist yet.
    if (!extend) return SQLITE_OK;
    // Gaps are filled as well: with one region present, asking for region 3 adds 1, 2 and 3.
    // regions holds pointers, so addresses already handed out stay valid when the vector grows.
    while (static_cast<int>(shm.regions.size()) <= region) {
      shm.regions.emplace_back(new char[static_cast<size_t>(regionSize)]);
      std::memset(shm.regions.back().get(), 0, static_cast<size_t>(regionSize));
    }
  }
  *result = shm.regions[static_cast<size_t>(region)].get();
  return SQLITE_OK;
}

int bedrock_host_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("u");
  auto* f = h.fileOf(file);
  if (!f) return SQLITE_IOERR_SHMLOCK;
  auto& shm = h.shm[f->path];
  const void* owner = f;
  bool exclusive = flags & SQLITE_SHM_EXCLUSIVE;
  if (flags & SQLITE_SHM_UNLOCK) {
    for (int slot = offset; slot < offset + count; slot++) {
      shm.sharedSlots[slot].erase(owner);
      if (shm.exclusiveSlots[slot] == owner) shm.exclusiveSlots[slot] = nullptr;
    }
    return SQLITE_OK;
  }
  // Check the whole range before taking any slot, so a busy one leaves nothing half locked. A
  // shared request is stopped by another owner's exclusive lock, an exclusive request by another
  // owner's shared lock too.
  for (int slot = offset; slot < offset + count; slot++) {
    const void* holder = shm.exclusiveSlots[slot];
    if (holder && holder != owner) return SQLITE_BUSY;
    if (exclusive) {
      for (const void* reader : shm.sharedSlots[slot])
        if (reader != owner) return SQLITE_BUSY;
    }
  }
  for (int slot = offset; slot < offset + count; slot++) {
    if (exclusive) shm.exclusiveSlots[slot] = owner;
    else shm.sharedSlots[slot].insert(owner);
  }
  return SQLITE_OK;
}

void bedrock_host_shm_barrier(sqlite3_file*) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("t");
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

int bedrock_host_shm_unmap(sqlite3_file* file, int deleteFlag) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("s");
  auto* f = h.fileOf(file);
  if (!f || !f->mappedShm) return SQLITE_OK;
  f->mappedShm = false;
  auto it = h.shm.find(f->path);
  // The count must drop whether or not deleteFlag is set, so it comes first in the test. Without
  // the flag the regions stay for the next mapping of the path.
  if (it != h.shm.end() && --it->second.users == 0 && deleteFlag) h.shm.erase(it);
  return SQLITE_OK;
}

int bedrock_host_access(sqlite3_vfs*, const char* name, int kind, int* result) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("B");
  // A kind other than EXISTS or READWRITE tests for reading. The answer goes to result; a missing
  // file is not an error here.
  int mode = kind == SQLITE_ACCESS_EXISTS ? F_OK : kind == SQLITE_ACCESS_READWRITE ? (R_OK | W_OK) : R_OK;
  *result = ::access(name, mode) == 0;
  return SQLITE_OK;
}

int bedrock_host_delete(sqlite3_vfs*, const char* name, int) {
  auto& h = host();
  std::lock_guard lock(h.mutex);
  h.record("C");
  if (::unlink(name) == 0) return SQLITE_OK;
  // A file already gone gets its own code, so that SQLite can tell it from other failures.
  return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
}

}  // extern "C"
