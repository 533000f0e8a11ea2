#include "fts_tokenizers.h"

#include "better_trigram.h"
#include "html_tokenizer.h"

/* The FTS5 API of the connection, or 0 when FTS5 is not there. */
static fts5_api* fts5ApiOf(sqlite3* db) {
  fts5_api* api = 0;
  sqlite3_stmt* stmt = 0;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, 0) == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, (void*)&api, "fts5_api_ptr", 0);
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  return api;
}

int registerFtsTokenizers(sqlite3* db, char** errorMessage, const sqlite3_api_routines* routines) {
  (void)errorMessage; (void)routines;
  fts5_api* api = fts5ApiOf(db);
  if (!api) return SQLITE_ERROR;
  fts5_tokenizer trigram = {betterTrigramCreate, betterTrigramDelete, betterTrigramTokenize};
  api->xCreateTokenizer(api, "better_trigram", api, &trigram, 0);
  api = fts5ApiOf(db);
  if (!api) return SQLITE_ERROR;
  fts5_tokenizer html = {htmlTokenizerCreate, htmlTokenizerDelete, htmlTokenizerTokenize};
  return api->xCreateTokenizer(api, "html", api, &html, 0);
}
