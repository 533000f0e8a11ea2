#ifndef BEDROCK_INIT_H
#define BEDROCK_INIT_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's extra initialisation: registers the automatic extensions that
 * every new connection runs, the vector search extension first. */
int bedrock_sqlite_init(const char* unused);

/* The vector search extension's entry point. The extension is not part of this
 * build (see README.md): the entry point accepts every connection and adds nothing. */
int bedrockVectorExtensionInit(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api);

#ifdef __cplusplus
}
#endif

#endif
