/*
 * Splits text into overlapping three-character tokens for full-text search, with each CJK
 * ideograph as a token of its own. Create turns the option list into the settings that tokenize
 * reads. Tokenize decodes a character, folds it if asked, and slides it into a window; a full
 * window goes to the token callback once the next character shows where it ends. Spaces and
 * ideographs close a run, and a nonzero callback result stops the work and is returned.
 */
#include "better_trigram.h"

#include <string.h>

#include "tarvo/unicode/utf8_encode.h"
#include "unicode_fold.h"

int betterTrigramCreate(void* userData, const char** args, int argCount, Fts5Tokenizer** out) {
  (void)userData;
  BetterTrigramTokenizer* t = sqlite3_malloc(sizeof *t);
  if (!t) return SQLITE_NOMEM;
  t->fold = 1;
  t->removeDiacritics = 0;
  int bad = argCount % 2 != 0;
  for (int i = 0; !bad && i < argCount; i += 2) {
    const char* name = args[i];
    const char* value = args[i + 1];
    if (!name || !value) {
      bad = 1;
    } else if (sqlite3_stricmp(name, "case_sensitive") == 0) {
      if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0) bad = 1;
      else if (value[0] == '1' && t->removeDiacritics) bad = 1;
      else t->fold = value[0] == '0';
    } else if (sqlite3_stricmp(name, "remove_diacritics") == 0) {
      if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0 && strcmp(value, "2") != 0) bad = 1;
      else t->removeDiacritics = value[0] == '0' ? 0 : 2;
      if (t->removeDiacritics && !t->fold) bad = 1;
    } else {
      bad = 1;
    }
  }
  if (bad) {
    sqlite3_free(t);
    *out = 0;
    return SQLITE_ERROR;
  }
  *out = (Fts5Tokenizer*)t;
  return SQLITE_OK;
}

void betterTrigramDelete(Fts5Tokenizer* tokenizer) { sqlite3_free(tokenizer); }

static int isCjkIdeograph(unsigned c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2EBEF) || (c >= 0x2F800 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F);
}

/* The window of up to three characters whose UTF-8 forms sit back to back. */
typedef struct TrigramWindow {
  char bytes[12];
  int byteLength[3];
  int start[3];
  int count;
} TrigramWindow;

static int windowBytes(const TrigramWindow* w) {
  int n = 0;
  for (int i = 0; i < w->count; i++) n += w->byteLength[i];
  return n;
}

static void windowDropFirst(TrigramWindow* w) {
  int first = w->byteLength[0];
  /* The move needs the old lengths, so it comes before they shift down; the ranges can overlap,
     hence memmove. */
  memmove(w->bytes, w->bytes + first, (size_t)(windowBytes(w) - first));
  for (int i = 1; i < w->count; i++) {
    w->byteLength[i - 1] = w->byteLength[i];
    w->start[i - 1] = w->start[i];
  }
  w->count--;
}

static void windowAppend(TrigramWindow* w, unsigned c, int start) {
  int at = windowBytes(w);
  w->byteLength[w->count] = tarvo_utf8_encode(c, (unsigned char*)w->bytes + at);
  w->start[w->count] = start;
  w->count++;
}

int betterTrigramTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                          int (*token)(void*, int, const char*, int, int, int)) {
  (void)flags;
  const BetterTrigramTokenizer* t = (const BetterTrigramTokenizer*)tokenizer;
  const unsigned char* in = (const unsigned char*)text;
  if (length <= 0) return 0;
  TrigramWindow w;
  w.count = 0;
  int emittedInRun = 0;
  int i = 0;
  int endOffset = length;
  int rc;
  while (i < length) {
    int start = i;
    unsigned lead = in[i++];
    if (lead == 0) {
      endOffset = i;
      break;
    }
    unsigned c = lead;
    if (lead >= 0xC0) {
      c = bedrockUtf8LeadBytes[lead - 0xC0];
      while (i < length && (in[i] & 0xC0) == 0x80) c = (c << 6) + (0x3F & in[i++]);
      /* Overlong forms of ASCII, surrogates, FFFE and FFFF become the replacement character. */
      if (c < 0x80 || (c & 0xFFFFF800u) == 0xD800 || (c & 0xFFFFFFFEu) == 0xFFFE) c = 0xFFFD;
    }
    if (t->fold) {
      c = (unsigned)bedrockUnicodeFold((int)c, t->removeDiacritics);
      /* A character that folds to 0 is skipped without ending the run. Its bytes still fall inside
         a trigram's source range, since that range ends where the next kept character starts. */
      if (c == 0) continue;
    }
    /* For "abcd", reading d emits "abc" with range 0 to 3 and drops a; the end of the text then
       emits "bcd" with range 1 to 4. */
    if (w.count == 3) {
      rc = token(context, 0, w.bytes, windowBytes(&w), w.start[0], start);
      if (rc) return rc;
      emittedInRun = 1;
      windowDropFirst(&w);
    }
    int cjk = isCjkIdeograph(c);
    if (c != 0x20 && !cjk) {
      windowAppend(&w, c, start);
      continue;
    }
    /* Only a run too short for a trigram is emitted here: "ab cd" gives "ab", while "abc d" has
       already given "abc" and discards the leftover "bc". */
    if (!emittedInRun && w.count > 0) {
      rc = token(context, 0, w.bytes, windowBytes(&w), w.start[0], start);
      if (rc) return rc;
    }
    w.count = 0;
    emittedInRun = 0;
    if (cjk) {
      char one[4];
      int n = tarvo_utf8_encode(c, (unsigned char*)one);
      rc = token(context, 0, one, n, start, start + n);
      if (rc) return rc;
    }
  }
  if (w.count > 0) {
    return token(context, 0, w.bytes, windowBytes(&w), w.start[0], endOffset);
  }
  return 0;
}
