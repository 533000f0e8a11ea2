/* Unicode folding of the trigram tokenizer: the engine's FTS5 tables, extracted from
 * the SQLite amalgamation at build time (tools/extract_unicode_fold.py). */
#ifndef BEDROCK_UNICODE_FOLD_H
#define BEDROCK_UNICODE_FOLD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Value bits of a UTF-8 lead byte of 0xC0 or more, indexed by byte - 0xC0. */
extern const unsigned char bedrockUtf8LeadBytes[64];

/* Case-folds a code point; removeDiacritic 2 also strips diacritics (may give 0). */
int bedrockUnicodeFold(int c, int removeDiacritic);

#ifdef __cplusplus
}
#endif

#endif
