/* The "nodejs" file system: owns no files, forwards every file, lock and
 * shared-memory operation to the host through the module's imports. */
#ifndef BEDROCK_NODEJS_VFS_H
#define BEDROCK_NODEJS_VFS_H

#include <stdint.h>
#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-file object the engine allocates (16 bytes in the wasm32 build). */
typedef struct NodejsFile {
  const sqlite3_io_methods* methods; /* 0 until an open succeeds */
  int32_t handle;                    /* what the host's open returned */
  uint32_t reserved;                 /* 0, left to the host */
  const char* name;                  /* owned by the engine while the file is open */
} NodejsFile;

extern sqlite3_vfs nodejsVfs;

int nodejsVfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags);
int nodejsVfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now);
void nodejsVfsDlError(sqlite3_vfs* vfs, int size, char* buffer);

/* Opens a database whose name the host chose. Names that SQL text chooses later
 * (ATTACH, VACUUM INTO) must stay inside the folders of databases opened here. */
int bedrockOpenDatabase(const char* name, sqlite3** db, int flags, const char* vfsName);

#ifdef __cplusplus
}
#endif

#endif
