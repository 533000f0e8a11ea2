/*
 * Declares the create, delete and tokenize functions that FTS5 takes as one tokenizer, and the
 * settings they share.
 */
#ifndef BEDROCK_BETTER_TRIGRAM_H
#define BEDROCK_BETTER_TRIGRAM_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Create refuses fold 0 together with removeDiacritics 2, because diacritics are removed as part
   of folding. */
typedef struct BetterTrigramTokenizer {
  int fold;             /* 1: case folding (default); 0: case-sensitive */
  int removeDiacritics; /* 0: off (default); 2: remove all diacritics */
} BetterTrigramTokenizer;

int betterTrigramCreate(void* userData, const char** args, int argCount, Fts5Tokenizer** out);
void betterTrigramDelete(Fts5Tokenizer* tokenizer);
int betterTrigramTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                          int (*token)(void* context, int tokenFlags, const char* token, int size, int start, int end));

#ifdef __cplusplus
}
#endif

#endif
