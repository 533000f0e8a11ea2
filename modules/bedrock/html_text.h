/* The text of an HTML document as the "html" tokenizer's parent sees it: markup
 * removed, skipped elements dropped, character references decoded, a space wherever an
 * element that is not inline text ends a word; each byte keeps the source range it
 * came from. */
#ifndef BEDROCK_HTML_TEXT_H
#define BEDROCK_HTML_TEXT_H

#include "html_lexer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HtmlTextState {
  const char* source;
  int sourceLength;
  char* text; /* normalized text */
  int length;
  int capacity;
  int* startMap; /* per normalized byte: the source offset it came from */
  int* endMap;   /* ... and the source offset just after it */
  int skipping;
  const char* skippedElement;
  int lastSourceEnd;
  int inReference;
  char reference[32]; /* "&" then up to 31 name characters */
  int referenceLength;
  int textSeen;
  int pendingSeparator;
  int referenceSourceStart; /* offset of the "&" */
  int referenceTextStart;   /* normalized length when the "&" was appended */
  int referenceBytesExamined;
} HtmlTextState;

extern const char* const htmlSkippedElements[8];
enum { HTML_INLINE_ELEMENT_COUNT = 39 };
extern const char* const htmlInlineElements[HTML_INLINE_ELEMENT_COUNT];

/* 1 when words run through the element (lower-case name), 0 when it separates them. */
int htmlIsInlineElement(const char* name);

/* Sets up the state with buffers of source length + 64 bytes; 0 or SQLITE_NOMEM. */
int htmlTextInit(HtmlTextState* state, const char* source, int length);
void htmlTextFree(HtmlTextState* state);

/* Builds the normalized text of the whole source. */
void htmlTextBuild(HtmlTextState* state);

/* The lexer's sink: folds one token into the normalized text. */
void htmlTokenDone(const HtmlToken* token, void* state);

/* Appends one byte that came from source[start, start + length); 0 or SQLITE_NOMEM. */
int htmlTextAppend(HtmlTextState* state, unsigned char byte, int sourceStart, int sourceLength);

#ifdef __cplusplus
}
#endif

#endif
