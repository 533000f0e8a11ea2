#ifndef BEDROCK_HTML_TOKENIZER_H
#define BEDROCK_HTML_TOKENIZER_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wraps a parent tokenizer: the parent sees the text of the document, the engine
 * sees offsets in the source HTML. */
typedef struct HtmlTokenizer {
  fts5_tokenizer parent;
  Fts5Tokenizer* parentInstance;
} HtmlTokenizer;

int htmlTokenizerCreate(void* fts5Api, const char** args, int argCount, Fts5Tokenizer** out);
void htmlTokenizerDelete(Fts5Tokenizer* tokenizer);
int htmlTokenizerTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                          int (*token)(void* context, int tokenFlags, const char* token, int size, int start, int end));

#ifdef __cplusplus
}
#endif

#endif
