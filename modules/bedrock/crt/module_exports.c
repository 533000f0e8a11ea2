/* The module's exports under their short names (wasm32 build). Each calls the engine
 * function named beside it with its arguments unchanged. The module initialiser "E"
 * is the linker's constructor function (there are no constructors). */
#include <stdlib.h>

#include "nodejs_vfs.h"
#include "sqlite3.h"
#include "wasm_signals.h"

/* The used attribute keeps each function in the module although no C code calls it; export_name
   fixes the name the host looks up, so renaming the C function leaves the host unaffected. */
#define EXPORT(short_name) __attribute__((export_name(short_name), used))

/* Frees memory that came from SQLite's allocator, such as the error text of bedrockExec or a
   changeset. Memory from bedrockMalloc goes to bedrockMallocFree instead; the two must not be
   mixed. */
EXPORT("F") void bedrockFree(void* p) { sqlite3_free(p); }
EXPORT("G") int bedrockPrepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail) {
  return sqlite3_prepare_v2(db, sql, bytes, stmt, tail);
}
/* Success is SQLITE_ROW or SQLITE_DONE here, not SQLITE_OK. */
EXPORT("H") int bedrockStep(sqlite3_stmt* s) { return sqlite3_step(s); }
EXPORT("I") sqlite3_int64 bedrockColumnInt64(sqlite3_stmt* s, int i) { return sqlite3_column_int64(s, i); }
/* A nonzero result repeats the error of the last step; the statement is reset all the same.
   Bindings survive, and bedrockClearBindings sets them to NULL. */
EXPORT("J") int bedrockReset(sqlite3_stmt* s) { return sqlite3_reset(s); }
EXPORT("K")
int bedrockExec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg, char** error) {
  return sqlite3_exec(db, sql, callback, arg, error);
}
EXPORT("L") int bedrockFinalize(sqlite3_stmt* s) { return sqlite3_finalize(s); }
/* The destination comes first. On failure the result is null and the error is left on the
   destination connection. */
EXPORT("M") sqlite3_backup* bedrockBackupInit(sqlite3* to, const char* toName, sqlite3* from, const char* fromName) {
  return sqlite3_backup_init(to, toName, from, fromName);
}
/* A negative page count copies all that remains in one call. */
EXPORT("N") int bedrockBackupStep(sqlite3_backup* b, int pages) { return sqlite3_backup_step(b, pages); }
/* Must follow every successful init, even after a failed step, since it releases the backup
   object. */
EXPORT("O") int bedrockBackupFinish(sqlite3_backup* b) { return sqlite3_backup_finish(b); }
EXPORT("P") int bedrockClearBindings(sqlite3_stmt* s) { return sqlite3_clear_bindings(s); }
/* Ask for the blob or text before its length: the call may convert the value, and the byte count
   then describes the converted form. The pointer lasts only until the next conversion of the same
   value. */
EXPORT("Q") const void* bedrockValueBlob(sqlite3_value* v) { return sqlite3_value_blob(v); }
EXPORT("R") const unsigned char* bedrockValueText(sqlite3_value* v) { return sqlite3_value_text(v); }
EXPORT("S") int bedrockValueBytes(sqlite3_value* v) { return sqlite3_value_bytes(v); }
EXPORT("T") double bedrockValueDouble(sqlite3_value* v) { return sqlite3_value_double(v); }
EXPORT("U") sqlite3_int64 bedrockValueInt64(sqlite3_value* v) { return sqlite3_value_int64(v); }
EXPORT("V") int bedrockValueType(sqlite3_value* v) { return sqlite3_value_type(v); }
/* The destructor decides who owns the bytes: 0 means they stay put, -1 makes SQLite copy them
   before the call returns, and a function is called when SQLite is done with them. The text result
   and the blob and text bindings follow the same rule. */
EXPORT("W") void bedrockResultBlob(sqlite3_context* c, const void* p, int n, void (*destructor)(void*)) {
  sqlite3_result_blob(c, p, n, destructor);
}
EXPORT("X") void bedrockResultDouble(sqlite3_context* c, double v) { sqlite3_result_double(c, v); }
EXPORT("Y") void bedrockResultError(sqlite3_context* c, const char* message, int n) {
  sqlite3_result_error(c, message, n);
}
EXPORT("Z") void bedrockResultInt(sqlite3_context* c, int v) { sqlite3_result_int(c, v); }
/* The 64-bit value crosses the module boundary as a wasm i64, which a JavaScript host passes as a
   BigInt; bedrockResultInt takes a plain number. */
EXPORT("_") void bedrockResultInt64(sqlite3_context* c, sqlite3_int64 v) { sqlite3_result_int64(c, v); }
EXPORT("$") void bedrockResultNull(sqlite3_context* c) { sqlite3_result_null(c); }
EXPORT("aa") void bedrockResultText(sqlite3_context* c, const char* p, int n, void (*destructor)(void*)) {
  sqlite3_result_text(c, p, n, destructor);
}
EXPORT("ba") int bedrockColumnCount(sqlite3_stmt* s) { return sqlite3_column_count(s); }
/* Zero when no row is current, whereas bedrockColumnCount reports the columns of the prepared
   statement before any step. */
EXPORT("ca") int bedrockDataCount(sqlite3_stmt* s) { return sqlite3_data_count(s); }
/* Columns count from 0, but the parameters of the bind functions below count from 1. */
EXPORT("da") const void* bedrockColumnBlob(sqlite3_stmt* s, int i) { return sqlite3_column_blob(s, i); }
EXPORT("ea") int bedrockColumnBytes(sqlite3_stmt* s, int i) { return sqlite3_column_bytes(s, i); }
EXPORT("fa") double bedrockColumnDouble(sqlite3_stmt* s, int i) { return sqlite3_column_double(s, i); }
EXPORT("ga") const unsigned char* bedrockColumnText(sqlite3_stmt* s, int i) { return sqlite3_column_text(s, i); }
EXPORT("ha") int bedrockColumnType(sqlite3_stmt* s, int i) { return sqlite3_column_type(s, i); }
EXPORT("ia") const char* bedrockColumnName(sqlite3_stmt* s, int i) { return sqlite3_column_name(s, i); }
/* This and the next two give null for a column that is an expression rather than a table column,
   and need an engine built with column metadata. */
EXPORT("ja") const char* bedrockColumnDatabaseName(sqlite3_stmt* s, int i) {
  return sqlite3_column_database_name(s, i);
}
EXPORT("ka") const char* bedrockColumnTableName(sqlite3_stmt* s, int i) { return sqlite3_column_table_name(s, i); }
EXPORT("la") const char* bedrockColumnOriginName(sqlite3_stmt* s, int i) { return sqlite3_column_origin_name(s, i); }
EXPORT("ma") int bedrockBindBlob(sqlite3_stmt* s, int i, const void* p, int n, void (*destructor)(void*)) {
  return sqlite3_bind_blob(s, i, p, n, destructor);
}
EXPORT("na") int bedrockBindDouble(sqlite3_stmt* s, int i, double v) { return sqlite3_bind_double(s, i, v); }
EXPORT("oa") int bedrockBindInt(sqlite3_stmt* s, int i, int v) { return sqlite3_bind_int(s, i, v); }
EXPORT("pa") int bedrockBindInt64(sqlite3_stmt* s, int i, sqlite3_int64 v) { return sqlite3_bind_int64(s, i, v); }
EXPORT("qa") int bedrockBindNull(sqlite3_stmt* s, int i) { return sqlite3_bind_null(s, i); }
EXPORT("ra") int bedrockBindText(sqlite3_stmt* s, int i, const char* p, int n, void (*destructor)(void*)) {
  return sqlite3_bind_text(s, i, p, n, destructor);
}
/* This is the largest parameter index, so a statement whose only parameter is ?5 gives 5. */
EXPORT("sa") int bedrockBindParameterCount(sqlite3_stmt* s) { return sqlite3_bind_parameter_count(s); }
EXPORT("ta") const char* bedrockBindParameterName(sqlite3_stmt* s, int i) { return sqlite3_bind_parameter_name(s, i); }
/* The name includes its prefix character, as in ":id"; 0 means no such parameter, which is never a
   valid index. */
EXPORT("ua") int bedrockBindParameterIndex(sqlite3_stmt* s, const char* name) {
  return sqlite3_bind_parameter_index(s, name);
}
EXPORT("va") int bedrockStmtReadonly(sqlite3_stmt* s) { return sqlite3_stmt_readonly(s); }
EXPORT("wa") const char* bedrockSql(sqlite3_stmt* s) { return sqlite3_sql(s); }
/* The text belongs to the connection and may be replaced by the next call on it, so read it at
   once. */
EXPORT("xa") const char* bedrockErrmsg(sqlite3* db) { return sqlite3_errmsg(db); }
EXPORT("ya") sqlite3_int64 bedrockLastInsertRowid(sqlite3* db) { return sqlite3_last_insert_rowid(db); }
EXPORT("za") int bedrockChanges(sqlite3* db) { return sqlite3_changes(db); }
EXPORT("Aa") int bedrockTotalChanges(sqlite3* db) { return sqlite3_total_changes(db); }
/* With statements still open the connection lingers until the last one is finalized, rather than
   the close being refused. */
EXPORT("Ba") int bedrockCloseV2(sqlite3* db) { return sqlite3_close_v2(db); }
/* SQLite also runs the destroy callback when the registration itself fails, so the caller must not
   release app a second time. */
EXPORT("Ca")
int bedrockCreateFunctionV2(sqlite3* db, const char* name, int argCount, int textRep, void* app,
                            void (*func)(sqlite3_context*, int, sqlite3_value**),
                            void (*step)(sqlite3_context*, int, sqlite3_value**), void (*final)(sqlite3_context*),
                            void (*destroy)(void*)) {
  return sqlite3_create_function_v2(db, name, argCount, textRep, app, func, step, final, destroy);
}
/* A nonzero result from the hook turns the commit into a rollback. Each of the three hook setters
   returns the argument of the hook it replaces. */
EXPORT("Da") void* bedrockCommitHook(sqlite3* db, int (*hook)(void*), void* arg) {
  return sqlite3_commit_hook(db, hook, arg);
}
EXPORT("Ea")
void* bedrockUpdateHook(sqlite3* db, void (*hook)(void*, int, const char*, const char*, sqlite3_int64), void* arg) {
  return sqlite3_update_hook(db, hook, arg);
}
EXPORT("Fa") void* bedrockRollbackHook(sqlite3* db, void (*hook)(void*), void* arg) {
  return sqlite3_rollback_hook(db, hook, arg);
}
/* The host's database names stay trusted: names that SQL text chooses later must
 * stay inside the folders of the databases opened here. */
EXPORT("Ga") int bedrockOpenV2(const char* name, sqlite3** db, int flags, const char* vfs) {
  return bedrockOpenDatabase(name, db, flags, vfs);
}
/* Zero while an explicit transaction is open. */
EXPORT("Ha") int bedrockGetAutocommit(sqlite3* db) { return sqlite3_get_autocommit(db); }
EXPORT("Ia") sqlite3_filename bedrockDbFilename(sqlite3* db, const char* name) { return sqlite3_db_filename(db, name); }
EXPORT("Ja") int bedrockSessionCreate(sqlite3* db, const char* name, sqlite3_session** session) {
  return sqlite3session_create(db, name, session);
}
/* Delete a session before closing the connection it was created on. */
EXPORT("Ka") void bedrockSessionDelete(sqlite3_session* session) { sqlite3session_delete(session); }
/* A null table name attaches all tables. */
EXPORT("La") int bedrockSessionAttach(sqlite3_session* session, const char* table) {
  return sqlite3session_attach(session, table);
}
/* The caller owns the buffer and frees it with bedrockFree, as with the output of
   bedrockChangesetInvert. */
EXPORT("Ma") int bedrockSessionChangeset(sqlite3_session* session, int* size, void** changeset) {
  return sqlite3session_changeset(session, size, changeset);
}
/* A negative argument changes nothing and only reports the current state. */
EXPORT("Na") int bedrockSessionEnable(sqlite3_session* session, int enable) {
  return sqlite3session_enable(session, enable);
}
EXPORT("Oa") int bedrockChangesetInvert(int size, const void* in, int* outSize, void** out) {
  return sqlite3changeset_invert(size, in, outSize, out);
}
EXPORT("Pa")
int bedrockChangesetApply(sqlite3* db, int size, void* changeset, int (*filter)(void*, const char*),
                          int (*conflict)(void*, int, sqlite3_changeset_iter*), void* context) {
  return sqlite3changeset_apply(db, size, changeset, filter, conflict, context);
}
EXPORT("Qa") void* bedrockMalloc(size_t size) { return malloc(size); }
EXPORT("Ra") void bedrockMallocFree(void* p) { free(p); }
EXPORT("Ta") void bedrockTimerExpiry(int kind, double now) {
  (void)now;
  bedrockTimerExpired(kind);
}

/* The module stack: the linker's stack pointer global. */
static inline uintptr_t stackPointer(void) {
  /* C has no name for this global, so inline assembly declares it and copies it to a local. */
  uintptr_t sp;
  __asm__ volatile(
      ".globaltype __stack_pointer, i32\n"
      "global.get __stack_pointer\n"
      "local.set %0\n"
      : "=r"(sp));
  return sp;
}

static inline void setStackPointer(uintptr_t sp) {
  __asm__ volatile(
      ".globaltype __stack_pointer, i32\n"
      "local.get %0\n"
      "global.set __stack_pointer\n"
      :
      : "r"(sp));
}

/* Takes a value from bedrockStackSave and releases everything allocated on the stack since that
   call. */
EXPORT("Ua") void bedrockStackRestore(uintptr_t sp) { setStackPointer(sp); }
EXPORT("Va") uintptr_t bedrockStackAlloc(uint32_t bytes) {
  /* The stack grows downwards, and the mask rounds down to a multiple of 16: from 1024, a request
     for 20 bytes gives 1004 and then 992. */
  uintptr_t sp = (stackPointer() - bytes) & ~(uintptr_t)15;
  setStackPointer(sp);
  return sp;
}
EXPORT("Wa") uintptr_t bedrockStackSave(void) { return stackPointer(); }
