/* Names that SQL text chooses (ATTACH, VACUUM INTO) may only reach files inside the
 * folders of databases that the host itself opened. */
#ifndef BEDROCK_SQL_CHOSEN_NAMES_H
#define BEDROCK_SQL_CHOSEN_NAMES_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Between these two calls names come from the host and are taken as given; the
 * folder of each is remembered. */
void sqlChosenNamesBeginHostOpen(void);
void sqlChosenNamesEndHostOpen(void);

/* The file system's full-path method: the host makes the name absolute (import "q").
 * Outside a host open, a relative name is placed in the folder of the database the
 * host opened last, and the result must lie inside one of the remembered folders. */
int sqlChosenFullPathName(sqlite3_vfs* vfs, const char* name, int outSize, char* out);

/* Forgets the remembered folders (tests start from a clean slate). */
void sqlChosenNamesReset(void);

#ifdef __cplusplus
}
#endif

#endif
