/* The database module's imports (import module "a"). In the wasm32 build each
 * declaration is one import under its short name; natively they are ordinary
 * functions that the embedding (tests, benchmarks) defines. */
#ifndef BEDROCK_HOST_IMPORTS_H
#define BEDROCK_HOST_IMPORTS_H

#include <stdint.h>
#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__wasm__)
/* The host supplies functions under these short names, so a changed name here must change there
   too. */
#define BEDROCK_IMPORT(short_name) __attribute__((import_module("a"), import_name(short_name)))
#else
#define BEDROCK_IMPORT(short_name)
#endif

/* C runtime */
BEDROCK_IMPORT("a")
void bedrock_host_assert_failed(const char* expression, const char* file, int line, const char* function);
/* Not expected to return: the signal code traps right after it. */
BEDROCK_IMPORT("i") void bedrock_host_exit(int status);
/* Called just before bedrock_host_exit when a signal without a handler ends the program. */
BEDROCK_IMPORT("j") void bedrock_host_before_fatal_signal_exit(void);
/* An interval of 0 cancels the timer of that kind. */
BEDROCK_IMPORT("k") int bedrock_host_set_interval_timer(int kind, double interval);
/* Takes the wanted total size, not the increment, and returns 0 on refusal. The allocator measures
   the memory again afterwards. */
BEDROCK_IMPORT("l") int bedrock_host_grow_memory(uint32_t total_bytes);
/* The second argument points to the struct tm that localtime_r returns. */
BEDROCK_IMPORT("m") void bedrock_host_local_time(int64_t seconds, void* broken_down_time);
/* Each name buffer passed by the C runtime holds 16 bytes, including the terminating zero. */
BEDROCK_IMPORT("n")
void bedrock_host_time_zone(int32_t* offset, int32_t* daylight, char* standard_name, char* daylight_name);
BEDROCK_IMPORT("o") double bedrock_host_now_ms(void);
BEDROCK_IMPORT("p") void bedrock_host_abort(void);

/* File system record */
BEDROCK_IMPORT("f") int bedrock_host_max_path_length(void);
/* The parameters follow the xSleep member of sqlite3_vfs; the other imports of this group that
   take a vfs likewise follow theirs. */
BEDROCK_IMPORT("g") int bedrock_host_sleep(sqlite3_vfs* vfs, int microseconds);
BEDROCK_IMPORT("h") int bedrock_host_randomness(sqlite3_vfs* vfs, int count, char* buffer);
BEDROCK_IMPORT("q") int bedrock_host_full_path_name(sqlite3_vfs* vfs, const char* name, int out_size, char* out);
/* Unlike xOpen, this takes neither a vfs nor a file record. */
BEDROCK_IMPORT("r") int bedrock_host_open(const char* name, int flags, int mode);
BEDROCK_IMPORT("B") int bedrock_host_access(sqlite3_vfs* vfs, const char* name, int kind, int* result);
BEDROCK_IMPORT("C") int bedrock_host_delete(sqlite3_vfs* vfs, const char* name, int sync_directory);

/* Io methods: the engine calls these directly through the methods record */
BEDROCK_IMPORT("b") int bedrock_host_truncate(sqlite3_file* file, sqlite3_int64 size);
BEDROCK_IMPORT("c") int bedrock_host_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset);
/* SQLite expects a short read to fill the rest of the buffer with zeros and to return
   SQLITE_IOERR_SHORT_READ. */
BEDROCK_IMPORT("d") int bedrock_host_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset);
BEDROCK_IMPORT("e") int bedrock_host_close(sqlite3_file* file);
BEDROCK_IMPORT("s") int bedrock_host_shm_unmap(sqlite3_file* file, int delete_flag);
BEDROCK_IMPORT("t") void bedrock_host_shm_barrier(sqlite3_file* file);
/* Locks or unlocks count consecutive slots starting at offset, with the direction and the shared
   or exclusive mode in flags. */
BEDROCK_IMPORT("u") int bedrock_host_shm_lock(sqlite3_file* file, int offset, int count, int flags);
/* With extend 0, a region that doesn't exist yet gives a null result rather than an error. */
BEDROCK_IMPORT("v")
int bedrock_host_shm_map(sqlite3_file* file, int region, int region_size, int extend, void volatile** result);
BEDROCK_IMPORT("w") int bedrock_host_check_reserved_lock(sqlite3_file* file, int* result);
BEDROCK_IMPORT("x") int bedrock_host_unlock(sqlite3_file* file, int level);
BEDROCK_IMPORT("y") int bedrock_host_lock(sqlite3_file* file, int level);
BEDROCK_IMPORT("z") int bedrock_host_file_size(sqlite3_file* file, sqlite3_int64* size);
BEDROCK_IMPORT("A") int bedrock_host_sync(sqlite3_file* file, int flags);

#ifdef __cplusplus
}
#endif

#endif
