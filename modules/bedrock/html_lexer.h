/* A compact HTML tokenizer: what the "html" full-text tokenizer needs of HTML
 * markup, in document order: text runs (as raw source ranges, character references
 * left in place), comments, start and end tags with their lower-cased names, and the
 * end of the document. Raw-text elements (script, style, ...) hold text only. */
#ifndef BEDROCK_HTML_LEXER_H
#define BEDROCK_HTML_LEXER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum HtmlTokenKind {
  HTML_TOKEN_END_OF_FILE,
  HTML_TOKEN_TEXT,
  HTML_TOKEN_COMMENT,
  HTML_TOKEN_START_TAG,
  HTML_TOKEN_END_TAG,
  HTML_TOKEN_DOCTYPE,
} HtmlTokenKind;

enum { HTML_TAG_NAME_MAX = 64 };

typedef struct HtmlToken {
  HtmlTokenKind kind;
  int begin; /* source range: the text of a text token, the whole markup otherwise */
  int end;
  char name[HTML_TAG_NAME_MAX + 1]; /* tags: lower-case name, NUL-terminated */
  int nameLength;
} HtmlToken;

typedef void (*HtmlTokenSink)(const HtmlToken* token, void* context);

/* Reads the whole source and hands every token to the sink, the end of file last. */
void htmlLex(const char* source, int length, HtmlTokenSink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif
