#include "html_lexer.h"

#include <string.h>

typedef struct Lexer {
  const unsigned char* s;
  int n;
  int at;
  HtmlTokenSink sink;
  void* context;
} Lexer;

static int isAsciiAlpha(unsigned c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
static int isSpace(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
static unsigned lower(unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

static void emit(Lexer* lx, HtmlTokenKind kind, int begin, int end, const char* name, int nameLength) {
  HtmlToken t;
  t.kind = kind;
  t.begin = begin;
  t.end = end;
  t.nameLength = nameLength;
  if (nameLength) memcpy(t.name, name, (size_t)nameLength);
  t.name[nameLength] = 0;
  lx->sink(&t, lx->context);
}

static int startsWithIgnoringCase(const Lexer* lx, int at, const char* word) {
  int k = (int)strlen(word);
  if (at + k > lx->n) return 0;
  for (int i = 0; i < k; i++)
    if (lower(lx->s[at + i]) != (unsigned char)word[i]) return 0;
  return 1;
}

/* Index just past the next ">" from at, or -1 at the end of the source. */
static int pastNextGreaterThan(const Lexer* lx, int at) {
  const unsigned char* p = memchr(lx->s + at, '>', (size_t)(lx->n - at));
  return p ? (int)(p - lx->s) + 1 : -1;
}

/* A comment after "<!--" at begin: ends at "-->" or "--!>", or abruptly at "<!-->"
 * and "<!--->"; an unterminated one runs to the end of the source. */
static int commentEnd(const Lexer* lx, int begin) {
  int at = begin + 4;
  if (at < lx->n && lx->s[at] == '>') return at + 1;
  if (at + 1 < lx->n && lx->s[at] == '-' && lx->s[at + 1] == '>') return at + 2;
  for (; at < lx->n; at++) {
    if (lx->s[at] != '-' || at + 2 >= lx->n || lx->s[at + 1] != '-') continue;
    if (lx->s[at + 2] == '>') return at + 3;
    if (lx->s[at + 2] == '!' && at + 3 < lx->n && lx->s[at + 3] == '>') return at + 4;
  }
  return lx->n;
}

/* Reads a tag from "<" (or "</") at begin; the name starts at nameAt. Returns the
 * index past ">", or -1 when the source ends inside the tag (no token then). */
static int readTag(Lexer* lx, int nameAt, char* name, int* nameLength) {
  int at = nameAt;
  *nameLength = 0;
  while (at < lx->n && !isSpace(lx->s[at]) && lx->s[at] != '/' && lx->s[at] != '>') {
    if (lx->s[at] == 0) {
      /* A NUL in a tag name reads as U+FFFD, as HTML says: the name stays whole (the
       * NUL-terminated name would end there, "<i\0x>" reading as an "i"). */
      static const char replacement[3] = {(char)0xEF, (char)0xBF, (char)0xBD};
      for (int i = 0; i < 3 && *nameLength < HTML_TAG_NAME_MAX; i++) name[(*nameLength)++] = replacement[i];
    } else if (*nameLength < HTML_TAG_NAME_MAX) {
      name[(*nameLength)++] = (char)lower(lx->s[at]);
    }
    at++;
  }
  /* Attributes: a ">" inside a quoted value does not end the tag. */
  int afterEquals = 0;
  while (at < lx->n) {
    unsigned c = lx->s[at];
    if (c == '>') return at + 1;
    if (c == '=') {
      afterEquals = 1;
    } else if (afterEquals && (c == '"' || c == '\'')) {
      const unsigned char* close = memchr(lx->s + at + 1, (int)c, (size_t)(lx->n - at - 1));
      if (!close) return -1;
      at = (int)(close - lx->s);
      afterEquals = 0;
    } else if (!isSpace(c)) {
      afterEquals = 0;
    }
    at++;
  }
  return -1;
}

typedef enum ContentKind { CONTENT_MARKUP, CONTENT_RAW_TEXT, CONTENT_PLAIN_TEXT } ContentKind;

static ContentKind contentAfterStartTag(const char* name) {
  static const char* const rawText[] = {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"};
  for (size_t i = 0; i < sizeof rawText / sizeof rawText[0]; i++)
    if (strcmp(name, rawText[i]) == 0) return CONTENT_RAW_TEXT;
  if (strcmp(name, "plaintext") == 0) return CONTENT_PLAIN_TEXT;
  return CONTENT_MARKUP;
}

/* Raw text runs up to "</name" followed by a space, "/" or ">". */
static int rawTextEnd(const Lexer* lx, int at, const char* name, int nameLength) {
  for (; at + 1 < lx->n; at++) {
    if (lx->s[at] != '<' || lx->s[at + 1] != '/') continue;
    int after = at + 2 + nameLength;
    if (after > lx->n) return lx->n;
    int matches = 1;
    for (int i = 0; i < nameLength && matches; i++)
      if (lower(lx->s[at + 2 + i]) != (unsigned char)name[i]) matches = 0;
    if (matches && (after == lx->n || isSpace(lx->s[after]) || lx->s[after] == '/' || lx->s[after] == '>')) return at;
  }
  return lx->n;
}

/* Where markup begins: "<" then a letter, "/", "!" or "?". */
static int startsMarkup(const Lexer* lx, int at) {
  if (lx->s[at] != '<' || at + 1 >= lx->n) return 0;
  unsigned c = lx->s[at + 1];
  return isAsciiAlpha(c) || c == '/' || c == '!' || c == '?';
}

void htmlLex(const char* source, int length, HtmlTokenSink sink, void* context) {
  Lexer lx = {(const unsigned char*)source, length > 0 ? length : 0, 0, sink, context};
  int textBegin = 0;
  while (lx.at < lx.n) {
    if (!startsMarkup(&lx, lx.at)) {
      lx.at++;
      continue;
    }
    if (lx.at > textBegin) emit(&lx, HTML_TOKEN_TEXT, textBegin, lx.at, 0, 0);
    int begin = lx.at;
    unsigned c = lx.s[begin + 1];
    char name[HTML_TAG_NAME_MAX + 1];
    int nameLength = 0;
    int end;
    if (isAsciiAlpha(c)) {
      end = readTag(&lx, begin + 1, name, &nameLength);
      if (end < 0) break; /* the source ends inside the tag */
      emit(&lx, HTML_TOKEN_START_TAG, begin, end, name, nameLength);
      name[nameLength] = 0;
      ContentKind content = contentAfterStartTag(name);
      if (content != CONTENT_MARKUP) {
        int textEnd = content == CONTENT_PLAIN_TEXT ? lx.n : rawTextEnd(&lx, end, name, nameLength);
        if (textEnd > end) emit(&lx, HTML_TOKEN_TEXT, end, textEnd, 0, 0);
        end = textEnd;
      }
    } else if (c == '/') {
      if (begin + 2 < lx.n && isAsciiAlpha(lx.s[begin + 2])) {
        end = readTag(&lx, begin + 2, name, &nameLength);
        if (end < 0) break; /* the source ends inside the tag */
        emit(&lx, HTML_TOKEN_END_TAG, begin, end, name, nameLength);
      } else if (begin + 2 < lx.n && lx.s[begin + 2] == '>') {
        end = begin + 3; /* "</>" is dropped */
      } else {
        end = pastNextGreaterThan(&lx, begin);
        if (end < 0) end = lx.n;
        emit(&lx, HTML_TOKEN_COMMENT, begin, end, 0, 0);
      }
    } else if (c == '!' && startsWithIgnoringCase(&lx, begin + 2, "--")) {
      end = commentEnd(&lx, begin);
      emit(&lx, HTML_TOKEN_COMMENT, begin, end, 0, 0);
    } else if (c == '!' && startsWithIgnoringCase(&lx, begin + 2, "doctype")) {
      end = pastNextGreaterThan(&lx, begin);
      if (end < 0) end = lx.n;
      emit(&lx, HTML_TOKEN_DOCTYPE, begin, end, 0, 0);
    } else { /* "<!" or "<?" otherwise: a bogus comment up to ">" */
      end = pastNextGreaterThan(&lx, begin);
      if (end < 0) end = lx.n;
      emit(&lx, HTML_TOKEN_COMMENT, begin, end, 0, 0);
    }
    lx.at = end;
    textBegin = end;
  }
  if (lx.at >= lx.n && lx.n > textBegin) emit(&lx, HTML_TOKEN_TEXT, textBegin, lx.n, 0, 0);
  emit(&lx, HTML_TOKEN_END_OF_FILE, lx.n, lx.n, 0, 0);
}
