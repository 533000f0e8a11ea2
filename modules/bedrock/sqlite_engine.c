/* The engine (the amalgamation) in one translation unit with the lookups of the
 * module's own code that need what the engine keeps private. */
#include "sqlite3.c"

#include "sqlite_engine.h"

fts5_api* bedrockFts5ApiOf(sqlite3* db) {
  /* The FTS5 API is the user data of the connection's "fts5" function. Asking for it
   * with "SELECT fts5(?1)" would load the schema, and a connection that has once read
   * a database in WAL mode keeps its shared lock on the file until it closes: every
   * connection would hold one from its open on, and no other could leave WAL mode. */
  FuncDef* fts5 = sqlite3FindFunction(db, "fts5", 1, SQLITE_UTF8, 0);
  if (!fts5 || !fts5->pUserData) return 0;
  return &((Fts5Global*)fts5->pUserData)->api;
}
