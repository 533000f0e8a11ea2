/*
 * Turns HTML source into plain text and records, for each byte kept, the source range it came
 * from. htmlTextInit allocates the buffers, then htmlTextBuild runs the lexer, which hands its
 * tokens to htmlTokenDone; that sends text to appendText and tags to startTag and endTag. These
 * share HtmlTextState, which remembers whether an element is being skipped, a space is owed or a
 * character reference is open. text, startMap and endMap use one index and grow together. The
 * source is borrowed and must outlive the build.
 */
#include "html_text.h"

#include <string.h>

#include "html_entities.h"
#include "sqlite3.h"
#include "tarvo/unicode/utf8_encode.h"

const char* const htmlSkippedElements[8] = {"canvas", "math",  "noscript", "object",
                                            "script", "style", "svg",      "template"};

/* Elements that words run through: the text-level inline elements, whose text sits in
 * the line of the text around them ("un<i>believ</i>able" is one word). Every other
 * element, unknown ones included, ends a word: blocks, table cells, list items, headings,
 * line breaks, the boxes of embedded content and form controls, and the skipped elements
 * (so "a<script>x</script>b" is two words). Sorted for the binary search. */
const char* const htmlInlineElements[HTML_INLINE_ELEMENT_COUNT] = {
    "a",     "abbr", "acronym", "b",      "bdi", "bdo",   "big",  "cite", "code", "data", "del", "dfn",
    "em",    "font", "i",       "ins",    "kbd", "label", "mark", "nobr", "q",    "ruby", "s",   "samp",
    "small", "span", "strike",  "strong", "sub", "sup",   "time", "tt",   "u",    "var",  "wbr"};

/* The second limit plus 65 is 2147483647, the largest 32-bit int, so the length + 65 that grow
   asks for still fits. */
enum { kReferenceWorkLimit = 1000, kMaxNormalizedLength = 2147483582 };

/* Zeroing first leaves unset pointers null, so htmlTextFree can clean up when just some of the
   allocations succeed. */
int htmlTextInit(HtmlTextState* state, const char* source, int length) {
  memset(state, 0, sizeof *state);
  state->source = source;
  state->sourceLength = length;
  state->capacity = length + 64;
  state->text = sqlite3_malloc64((sqlite3_uint64)state->capacity);
  state->startMap = sqlite3_malloc64(sizeof(int) * (sqlite3_uint64)state->capacity);
  state->endMap = sqlite3_malloc64(sizeof(int) * (sqlite3_uint64)state->capacity);
  if (!state->text || !state->startMap || !state->endMap) {
    htmlTextFree(state);
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

void htmlTextFree(HtmlTextState* state) {
  sqlite3_free(state->text);
  sqlite3_free(state->startMap);
  sqlite3_free(state->endMap);
  state->text = 0;
  state->startMap = state->endMap = 0;
}

/* Each pointer is stored as soon as its realloc succeeds, because the old block is gone by then.
   capacity changes last, so after a failure halfway it still holds for all three buffers. */
static int grow(HtmlTextState* state) {
  if (state->length > kMaxNormalizedLength) return SQLITE_NOMEM;
  sqlite3_int64 capacity = state->capacity < (1 << 30) ? (sqlite3_int64)state->capacity * 2 : state->capacity + 65;
  if (capacity < (sqlite3_int64)state->length + 65) capacity = (sqlite3_int64)state->length + 65;
  char* text = sqlite3_realloc64(state->text, (sqlite3_uint64)capacity);
  if (!text) return SQLITE_NOMEM;
  state->text = text;
  int* startMap = sqlite3_realloc64(state->startMap, sizeof(int) * (sqlite3_uint64)capacity);
  if (!startMap) return SQLITE_NOMEM;
  state->startMap = startMap;
  int* endMap = sqlite3_realloc64(state->endMap, sizeof(int) * (sqlite3_uint64)capacity);
  if (!endMap) return SQLITE_NOMEM;
  state->endMap = endMap;
  state->capacity = (int)capacity;
  return SQLITE_OK;
}

/* Dropped bytes, NUL or inside a skipped element, count as success. The check keeps one slot
   spare: with a capacity of 64 the buffers grow at length 63, to 128. */
int htmlTextAppend(HtmlTextState* state, unsigned char byte, int sourceStart, int sourceLength) {
  if (byte == 0 || state->skipping) return SQLITE_OK;
  if (state->length + 1 >= state->capacity) {
    int rc = grow(state);
    if (rc != SQLITE_OK) return rc;
  }
  state->text[state->length] = (char)byte;
  state->startMap[state->length] = sourceStart;
  state->endMap[state->length] = sourceStart + sourceLength;
  state->lastSourceEnd = sourceStart + sourceLength;
  state->length++;
  return SQLITE_OK;
}

static int isReferenceCharacter(unsigned c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '#';
}

/* A numeric reference's code point, or 0 when it names none. */
static unsigned numericReference(const char* digits, int count, int base) {
  if (count == 0) return 0;
  unsigned value = 0;
  for (int i = 0; i < count; i++) {
    unsigned c = (unsigned char)digits[i], d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
    else return 0;
    value = value * (unsigned)base + d;
    /* Checked after each digit, so value cannot overflow however many follow: the largest number
       computed is 0x10FFFF * 16 + 15. */
    if (value > 0x10FFFF) return 0;
  }
  /* Surrogate halves are not characters and have no valid UTF-8 form. */
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  return value;
}

/* The replacement of the collected reference in UTF-8; its length, or 0. */
static int decodeReference(const HtmlTextState* state, unsigned char* out) {
  const char* name = state->reference + 1;
  int count = state->referenceLength - 1;
  if (count == 0) return 0;
  if (name[0] != '#') {
    const char* text = htmlEntityLookup(name, count);
    if (!text) return 0;
    int n = (int)strlen(text);
    memcpy(out, text, (size_t)n);
    return n;
  }
  /* An "x" needs a digit after it to count as hexadecimal: "#x41" gives 0x41, while a bare "#x" is
     read as decimal and fails on the "x". */
  unsigned c = (count >= 3 && (name[1] == 'x' || name[1] == 'X')) ? numericReference(name + 2, count - 2, 16)
                                                                  : numericReference(name + 1, count - 1, 10);
  return c ? tarvo_utf8_encode(c, out) : 0;
}

/* Ends the open reference at source offset end (just past its last byte). A reference
 * that decodes replaces the text it left behind and maps to the "&"; one that does
 * not decode keeps its text. Returns 1 when it decoded. */
static int endReference(HtmlTextState* state, int end) {
  state->inReference = 0;
  unsigned char replacement[32];
  int n = decodeReference(state, replacement);
  if (n == 0) return 0;
  /* Rewind over the raw text. In "x&#65;y" the text so far is "x&#65", length 5; it falls back to
     1 and "A" is written there with source range 1 to 6. */
  state->length = state->referenceTextStart;
  int start = state->referenceSourceStart;
  for (int i = 0; i < n; i++)
    if (htmlTextAppend(state, replacement[i], start, i == 0 ? end - start : 0) != SQLITE_OK) break;
  return 1;
}

static void appendText(HtmlTextState* state, const HtmlToken* token) {
  if (state->skipping) return;
  if (state->pendingSeparator && state->length > 0) {
    /* The owed space is added when text follows, so none is left trailing at the end, and it is
       left out after an existing space. Its source range is empty. */
    if (state->text[state->length - 1] != ' ' && htmlTextAppend(state, ' ', token->begin, 0) != SQLITE_OK) return;
    state->pendingSeparator = 0;
  }
  const unsigned char* s = (const unsigned char*)state->source;
  for (int at = token->begin; at < token->end; at++) {
    unsigned c = s[at];
    if (state->inReference) {
      if (isReferenceCharacter(c) && state->referenceBytesExamined < kReferenceWorkLimit) {
        state->referenceBytesExamined++;
        if (state->referenceLength < (int)sizeof state->reference) state->reference[state->referenceLength++] = (char)c;
        /* The raw character goes into the text as well, so a reference that does not decode needs
           no repair. */
        if (htmlTextAppend(state, (unsigned char)c, at, 1) != SQLITE_OK) return;
        continue;
      }
      if (isReferenceCharacter(c)) {
        state->inReference = 0; /* too long to name anything: it stays text */
      } else if (endReference(state, c == ';' ? at + 1 : at) && c == ';') {
        /* The ";" belongs to the decoded reference. Any other character that ended it is handled
           below, where a "&" may open the next one. */
        continue;
      }
    }
    if (c == '&') {
      state->inReference = 1;
      state->reference[0] = '&';
      state->referenceLength = 1;
      state->referenceSourceStart = at;
      state->referenceTextStart = state->length;
      state->referenceBytesExamined = 0;
    }
    if (htmlTextAppend(state, (unsigned char)c, at, 1) != SQLITE_OK) return;
  }
  state->textSeen = 1;
}

static int listMatch(const char* const* list, int count, const HtmlToken* token) {
  for (int i = 0; i < count; i++)
    if (strcmp(list[i], token->name) == 0) return i;
  return -1;
}

int htmlIsInlineElement(const char* name) {
  int low = 0, high = HTML_INLINE_ELEMENT_COUNT - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int order = strcmp(htmlInlineElements[middle], name);
    if (order == 0) return 1;
    if (order < 0) low = middle + 1;
    else high = middle - 1;
  }
  return 0;
}

static void endTag(HtmlTextState* state, const HtmlToken* token) {
  if (state->skipping) {
    if (strcmp(state->skippedElement, token->name) == 0) {
      state->skipping = 0;
      state->skippedElement = 0;
    }
    return;
  }
  if (!htmlIsInlineElement(token->name)) state->pendingSeparator = 1;
}

static void startTag(HtmlTextState* state, const HtmlToken* token) {
  if (state->skipping) return;
  int skipped = listMatch(htmlSkippedElements, 8, token);
  if (skipped >= 0) {
    state->skipping = 1;
    /* The token lasts only for this call, so keep the list's own string. */
    state->skippedElement = htmlSkippedElements[skipped];
  }
  /* Skipped elements must reach this line, because endTag returns early for them. With a script
     between "a" and "b", the space is owed from the start tag on, appendText leaves it owed while
     skipping, and the result is "a b". */
  if (!htmlIsInlineElement(token->name) && state->textSeen && state->length > 0) state->pendingSeparator = 1;
}

void htmlTokenDone(const HtmlToken* token, void* context) {
  HtmlTextState* state = context;
  /* Markup ends a reference: it cannot continue past a tag or a comment. */
  if (token->kind != HTML_TOKEN_TEXT && state->inReference && !state->skipping)
    endReference(state, state->lastSourceEnd);
  switch (token->kind) {
    case HTML_TOKEN_TEXT: appendText(state, token); break;
    case HTML_TOKEN_START_TAG: startTag(state, token); break;
    case HTML_TOKEN_END_TAG: endTag(state, token); break;
    /* A reference still open at the end of the file was closed above, as for any token that is not
       text. */
    case HTML_TOKEN_END_OF_FILE:
    case HTML_TOKEN_COMMENT:
    case HTML_TOKEN_DOCTYPE: break;
  }
}

void htmlTextBuild(HtmlTextState* state) { htmlLex(state->source, state->sourceLength, htmlTokenDone, state); }
