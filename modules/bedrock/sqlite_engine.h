/* Lookups into the engine that its public interface does not offer. */
#ifndef BEDROCK_SQLITE_ENGINE_H
#define BEDROCK_SQLITE_ENGINE_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The connection's FTS5 API, or 0 when FTS5 is not there. Reads nothing from the
 * database and takes no lock. */
fts5_api* bedrockFts5ApiOf(sqlite3* db);

#ifdef __cplusplus
}
#endif

#endif
