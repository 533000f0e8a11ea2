// Editor-facing token lists: coarse token kinds with positions, read by
// scripts straight out of module memory.
#pragma once

#include "app/UniquePtr.h"

#include <cstdint>

// Scripts see these as plain numbers in module memory, so existing values must not be renumbered.
enum MslTokenKind : int32_t {
  MSL_TOKEN_UNRECOGNISED = 0,
  MSL_TOKEN_IDENTIFIER = 1,
  MSL_TOKEN_KEYWORD = 2,
  MSL_TOKEN_TYPE = 3,
  MSL_TOKEN_BUILTIN_FUNCTION = 4,
  MSL_TOKEN_NUMBER = 5,
  MSL_TOKEN_STRING = 6,
  MSL_TOKEN_CHARACTER = 7,
  MSL_TOKEN_OPERATOR = 8,
  MSL_TOKEN_PUNCTUATION = 9,
  MSL_TOKEN_ATTRIBUTE_BRACKET = 10,
  MSL_TOKEN_PREPROCESSOR = 11,
  MSL_TOKEN_COMMENT = 12,
  // exported_kind classifies names by spelling alone and yields kinds 0 to 12, not the ones from
  // here on.
  MSL_TOKEN_STRUCT = 13,
  MSL_TOKEN_FUNCTION = 14,
  MSL_TOKEN_MEMBER = 15,
  MSL_TOKEN_PARAMETER = 16,
  MSL_TOKEN_VARIABLE = 17,
};

// Five int32 fields without padding, so token i starts i * 20 bytes into the array; the length of
// token 2 is at 2 * 20 + 8 = 48.
struct MslToken {
  int32_t kind;
  // Byte position in the lexed text; the token's characters are not NUL-terminated there, so
  // length is needed to read them.
  int32_t offset;
  int32_t length;
  int32_t line;
  int32_t column;
};
static_assert(sizeof(MslToken) == 20);

struct MslTokenList {
  MslToken* tokens;
  int32_t count;
};

enum MslLexStatus : int32_t {
  MSL_LEX_OK = 0,
  MSL_LEX_BAD_ARGUMENT = 1,
  MSL_LEX_OUT_OF_MEMORY = 3,
};

// Tokenizes a NUL-terminated text into exported tokens (trivia dropped).
int32_t msl_lex_tokens(const char* text, MslToken** array_cell, int32_t* count_cell);

extern "C" {
MslTokenList* msl_lex_wasm(const char* text);
void msl_lex_free_wasm(MslTokenList* list);
int32_t msl_lex_count(const MslTokenList* list);
int32_t msl_lex_kind(const MslTokenList* list, int32_t index);
int32_t msl_lex_offset(const MslTokenList* list, int32_t index);
int32_t msl_lex_length(const MslTokenList* list, int32_t index);
int32_t msl_lex_line(const MslTokenList* list, int32_t index);
int32_t msl_lex_column(const MslTokenList* list, int32_t index);
}

// A list msl_lex_wasm made, held by tarvo::app::UniquePtr<MslTokenList>.
template <>
struct tarvo::app::UniqueDeleter<MslTokenList> {
  // Frees the token array together with the list that points to it.
  void operator()(MslTokenList* list) const noexcept { msl_lex_free_wasm(list); }
};
