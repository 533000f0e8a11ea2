#ifndef BEDROCK_HTML_ENTITIES_H
#define BEDROCK_HTML_ENTITIES_H

#ifdef __cplusplus
extern "C" {
#endif

/* A named character reference: its name without ";" and its replacement in UTF-8. */
typedef struct HtmlEntity {
  const char* name;
  const char* text;
} HtmlEntity;

/* Sorted by byte value of the name (generated at build time). */
extern const HtmlEntity htmlEntityTable[];
extern const int htmlEntityCount;

/* The replacement text of exactly that name, or 0. */
const char* htmlEntityLookup(const char* name, int length);

#ifdef __cplusplus
}
#endif

#endif
