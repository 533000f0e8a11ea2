/* The full-text tokenizers of the database module, "better_trigram" and "html". */
#ifndef BEDROCK_FTS_TOKENIZERS_H
#define BEDROCK_FTS_TOKENIZERS_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Automatic-extension entry point: registers both tokenizers on the connection.
 * Returns 1 when the FTS5 API cannot be obtained. */
int registerFtsTokenizers(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api);

#ifdef __cplusplus
}
#endif

#endif
