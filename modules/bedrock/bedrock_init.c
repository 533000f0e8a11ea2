/*
 * Queues two automatic extensions with SQLite, so that connections opened afterwards get the
 * vector search entry point and then the tokenizers.
 */
#include "bedrock_init.h"

#include "fts_tokenizers.h"

#ifdef BEDROCK_WITH_SQLITE_VEC
int sqlite3_vec_init(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api);
#endif

int bedrockVectorExtensionInit(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api) {
#ifdef BEDROCK_WITH_SQLITE_VEC
  return sqlite3_vec_init(db, errorMessage, api);
#else
  (void)db;
  (void)errorMessage;
  (void)api;
  return SQLITE_OK;
#endif
}

typedef void (*AutoExtensionEntry)(void);

int bedrock_sqlite_init(const char* unused) {
  (void)unused;
  /* The cast fits the argument type of sqlite3_auto_extension; SQLite calls the entry with the
     three arguments it really takes. */
  int rc = sqlite3_auto_extension((AutoExtensionEntry)bedrockVectorExtensionInit);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_auto_extension((AutoExtensionEntry)registerFtsTokenizers);
}
