/*
 * Wraps another FTS5 tokenizer so that it reads the plain text of an HTML document while its
 * tokens are reported at offsets in the HTML. Creation finds the parent by name. Tokenizing builds
 * the text, runs the parent over it and passes its tokens through htmlTokenAdapter, which
 * translates offsets with the state's maps before calling the engine's callback.
 */
#include "html_tokenizer.h"

#include <string.h>

#include "html_text.h"

typedef int (*TokenCallback)(void*, int, const char*, int, int, int);

typedef struct HtmlTokenAdapterContext {
  TokenCallback callback;
  void* context;
  const HtmlTextState* state;
  int lastNormalizedEnd;
  int lastSourceEnd;
} HtmlTokenAdapterContext;

int htmlTokenizerCreate(void* fts5Api, const char** args, int argCount, Fts5Tokenizer** out) {
  fts5_api* api = fts5Api;
  if (argCount == 0) return SQLITE_MISUSE;
  HtmlTokenizer* t = sqlite3_malloc(sizeof *t);
  if (!t) return SQLITE_NOMEM;
  memset(t, 0, sizeof *t);
  void* parentUserData = 0;
  int rc = api->xFindTokenizer(api, args[0], &parentUserData, &t->parent);
  /* The first argument named the parent; the rest are the parent's own. */
  if (rc == SQLITE_OK) rc = t->parent.xCreate(parentUserData, args + 1, argCount - 1, &t->parentInstance);
  if (rc != SQLITE_OK) {
    sqlite3_free(t);
    return rc;
  }
  *out = (Fts5Tokenizer*)t;
  return SQLITE_OK;
}

void htmlTokenizerDelete(Fts5Tokenizer* tokenizer) {
  HtmlTokenizer* t = (HtmlTokenizer*)tokenizer;
  /* t holds the parent's functions, so it is freed last. */
  t->parent.xDelete(t->parentInstance);
  sqlite3_free(t);
}

static int htmlTokenAdapter(void* adapterContext, int tokenFlags, const char* token, int size, int start, int end) {
  HtmlTokenAdapterContext* a = adapterContext;
  const HtmlTextState* s = a->state;
  int sourceStart, sourceEnd;
  /* Offsets outside the text cannot be looked up, so such a token is placed at the end of the last
     one translated. */
  if (start >= 0 && start < end && end <= s->length) {
    sourceStart = s->startMap[start];
    /* end is exclusive, so the entry of the byte before it gives the source end. */
    sourceEnd = s->endMap[end - 1];
    if (sourceEnd < sourceStart) sourceEnd = sourceStart + size;
    a->lastNormalizedEnd = end;
    a->lastSourceEnd = sourceEnd;
  } else {
    sourceStart = a->lastSourceEnd;
    sourceEnd = sourceStart + size;
  }
  return a->callback(a->context, tokenFlags, token, size, sourceStart, sourceEnd);
}

int htmlTokenizerTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                          TokenCallback token) {
  HtmlTokenizer* t = (HtmlTokenizer*)tokenizer;
  HtmlTextState state;
  if (length < 0) length = 0;
  int rc = htmlTextInit(&state, text, length);
  if (rc != SQLITE_OK) return rc;
  htmlTextBuild(&state);
  HtmlTokenAdapterContext adapter = {token, context, &state, 0, 0};
  rc = t->parent.xTokenize(t->parentInstance, &adapter, flags, state.text, state.length, htmlTokenAdapter);
  htmlTextFree(&state);
  return rc;
}
