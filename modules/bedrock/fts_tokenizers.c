/*
 * Registers both tokenizers with the FTS5 instance of one connection, stopping with an error if
 * its API is unavailable.
 */
#include "fts_tokenizers.h"

#include "better_trigram.h"
#include "html_tokenizer.h"
#include "sqlite_engine.h"

int registerFtsTokenizers(sqlite3* db, char** errorMessage, const sqlite3_api_routines* routines) {
  (void)errorMessage;
  (void)routines;
  fts5_api* api = bedrockFts5ApiOf(db);
  if (!api) return SQLITE_ERROR;
  fts5_tokenizer trigram = {betterTrigramCreate, betterTrigramDelete, betterTrigramTokenize};
  api->xCreateTokenizer(api, "better_trigram", api, &trigram, 0);
  api = bedrockFts5ApiOf(db);
  if (!api) return SQLITE_ERROR;
  /* A local record is enough, since FTS5 copies it during registration. */
  fts5_tokenizer html = {htmlTokenizerCreate, htmlTokenizerDelete, htmlTokenizerTokenize};
  return api->xCreateTokenizer(api, "html", api, &html, 0);
}
