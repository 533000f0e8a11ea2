/*
 * Presents the host's imports to SQLite as its default file system. sqlite3_os_init registers the
 * record, the engine then opens files through nodejsVfsOpen, and a successful open installs the
 * method table that sends later file, lock and shared-memory calls straight to the host.
 * bedrockOpenDatabase wraps the engine's open so that the path lookup made during it counts as
 * host-chosen.
 */
#include "nodejs_vfs.h"

#include <math.h>
#include <string.h>

#include "host_imports.h"
#include "sql_chosen_names.h"

#if defined(__wasm__)
_Static_assert(sizeof(NodejsFile) == 16, "the host reads the file object at fixed offsets");
#endif

static const sqlite3_int64 kUnixEpochInJulianDayMs = 210866760000000LL;

/* SQLITE_NOTFOUND tells the engine that the operation is not handled here, so it falls back to its
   own behaviour. */
static int nodejsFileControl(sqlite3_file* file, int op, void* arg) {
  (void)file;
  (void)op;
  (void)arg;
  return SQLITE_NOTFOUND;
}

static int nodejsSectorSize(sqlite3_file* file) {
  (void)file;
  return 0;
}

/* Zero promises no atomic writes or safe appends, so the engine keeps its full journalling. */
static int nodejsDeviceCharacteristics(sqlite3_file* file) {
  (void)file;
  return 0;
}

/* Version 2 ends with the shared-memory methods that WAL needs; the two memory-mapping entries
   belong to version 3 and stay 0. */
static const sqlite3_io_methods nodejsIoMethods = {
    2,
    bedrock_host_close,
    bedrock_host_read,
    bedrock_host_write,
    bedrock_host_truncate,
    bedrock_host_sync,
    bedrock_host_file_size,
    bedrock_host_lock,
    bedrock_host_unlock,
    bedrock_host_check_reserved_lock,
    nodejsFileControl,
    nodejsSectorSize,
    nodejsDeviceCharacteristics,
    bedrock_host_shm_map,
    bedrock_host_shm_lock,
    bedrock_host_shm_barrier,
    bedrock_host_shm_unmap,
    0,
    0,
};

int nodejsVfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  (void)vfs;
  NodejsFile* f = (NodejsFile*)file;
  memset(f, 0, sizeof *f);
  if (name == 0) return SQLITE_IOERR; /* unnamed temporary files have no host counterpart */
  f->handle = bedrock_host_open(name, flags, 0600);
  if (f->handle < 0) return SQLITE_CANTOPEN; /* methods stay 0: no close is sent */
  if (outFlags) *outFlags = flags;
  /* Only the pointer is kept: SQLite keeps the name valid until the file is closed. */
  f->name = name;
  f->methods = &nodejsIoMethods;
  return SQLITE_OK;
}

/* Saturating conversions: the host's clock is any double, NaN included. */
static int64_t saturateToInt64(double v) {
  if (isnan(v)) return 0;
  /* The literal rounds to 2^63 as a double, so every value past this test fits the cast, which
     would otherwise be undefined. */
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return (int64_t)v;
}

static int32_t saturateToInt32(double v) {
  if (isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

/* Splits the clock into whole seconds and a remainder: 1500.25 ms gives 1 s and 500250 us, hence
   1000 + 500 ms after the Unix epoch. NaN reads as the epoch itself. */
int nodejsVfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  (void)vfs;
  double ms = bedrock_host_now_ms();
  int64_t seconds = saturateToInt64(ms / 1000.0);
  int32_t micros = saturateToInt32((ms - (double)seconds * 1000.0) * 1000.0);
  *now = seconds * 1000 + micros / 1000 + kUnixEpochInJulianDayMs;
  return SQLITE_OK;
}

static void* nodejsDlOpen(sqlite3_vfs* vfs, const char* name) {
  (void)vfs;
  (void)name;
  return 0;
}

void nodejsVfsDlError(sqlite3_vfs* vfs, int size, char* buffer) {
  (void)vfs;
  if (size >= 1) sqlite3_snprintf(size, buffer, "%s", "Loadable extensions are not supported");
}

static void (*nodejsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  (void)vfs;
  (void)handle;
  (void)symbol;
  return 0;
}

static void nodejsDlClose(sqlite3_vfs* vfs, void* handle) {
  (void)vfs;
  (void)handle;
}

sqlite3_vfs nodejsVfs = {
    2,
    (int)sizeof(NodejsFile),
    -1, /* replaced at start-up by the host's maximum path length */
    0,
    "nodejs",
    0,
    nodejsVfsOpen,
    bedrock_host_delete,
    bedrock_host_access,
    sqlChosenFullPathName,
    nodejsDlOpen,
    nodejsVfsDlError,
    nodejsDlSym,
    nodejsDlClose,
    bedrock_host_randomness,
    bedrock_host_sleep,
    0, /* the engine uses the 64-bit clock below */
    0,
    nodejsVfsCurrentTimeInt64,
    0,
    0,
    0,
};

int sqlite3_os_init(void) {
  /* Set before registering, because the engine sizes its path buffers from this field. */
  nodejsVfs.mxPathname = bedrock_host_max_path_length();
  return sqlite3_vfs_register(&nodejsVfs, 1);
}

int sqlite3_os_end(void) { return SQLITE_OK; }

int bedrockOpenDatabase(const char* name, sqlite3** db, int flags, const char* vfsName) {
  sqlChosenNamesBeginHostOpen();
  int rc = sqlite3_open_v2(name, db, flags, vfsName);
  sqlChosenNamesEndHostOpen();
  return rc;
}
