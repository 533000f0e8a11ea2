/*
 * Turns source text into a flat token array for scripts. msl_lex_tokens runs the lexer, drops
 * whitespace, newline and end tokens, and maps the others through exported_kind. msl_lex_wasm puts
 * that array in a heap list which the caller keeps until msl_lex_free_wasm, and the getters reach
 * single tokens through the bounds check in token_at.
 */
#include "msl_token_api.h"

#include "msl_builtin_names.h"
#include "msl_lexer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Tokens hold offsets and no text, so `text` must be the same string that was lexed.
int32_t exported_kind(const MslLexToken& token, const char* text) {
  switch (token.kind) {
    case MSL_LEX_IDENTIFIER:
      // Builtin functions are tested first, so a name that satisfies both tests is exported as a
      // function.
      if (msl_is_builtin_function_name(text + token.offset, token.length)) return MSL_TOKEN_BUILTIN_FUNCTION;
      if (msl_is_type_like_identifier(text + token.offset, token.length)) return MSL_TOKEN_TYPE;
      return MSL_TOKEN_IDENTIFIER;
    case MSL_LEX_KEYWORD:
      // Type keywords are found by their numeric values, so renumbering keywords or adding one
      // within this range changes what is exported as a type.
      if ((token.keyword >= 10 && token.keyword <= 77) || token.keyword == MSL_KW_ATOMIC_INT ||
          token.keyword == MSL_KW_ATOMIC_UINT)
        return MSL_TOKEN_TYPE;
      return MSL_TOKEN_KEYWORD;
    case MSL_LEX_INTEGER:
    case MSL_LEX_FLOAT: return MSL_TOKEN_NUMBER;
    case MSL_LEX_STRING: return MSL_TOKEN_STRING;
    case MSL_LEX_CHARACTER: return MSL_TOKEN_CHARACTER;
    case MSL_LEX_OPERATOR: return MSL_TOKEN_OPERATOR;
    case MSL_LEX_PUNCTUATION: return MSL_TOKEN_PUNCTUATION;
    case MSL_LEX_ATTRIBUTE_OPEN:
    case MSL_LEX_ATTRIBUTE_CLOSE: return MSL_TOKEN_ATTRIBUTE_BRACKET;
    case MSL_LEX_DIRECTIVE: return MSL_TOKEN_PREPROCESSOR;
    case MSL_LEX_COMMENT: return MSL_TOKEN_COMMENT;
    default: return MSL_TOKEN_UNRECOGNISED;
  }
}

const MslToken* token_at(const MslTokenList* list, int32_t index) {
  // A null here makes the getters answer 0. For msl_lex_kind that equals MSL_TOKEN_UNRECOGNISED,
  // so callers bound the index with msl_lex_count to tell the two apart.
  if (!list || !list->tokens || index < 0 || index >= list->count) return nullptr;
  return &list->tokens[index];
}

}  // namespace

int32_t msl_lex_tokens(const char* text, MslToken** array_cell, int32_t* count_cell) {
  if (!text || !count_cell) return MSL_LEX_BAD_ARGUMENT;
  size_t length = std::strlen(text);
  // Offsets and lengths are int32, so a longer text is lexed only up to this many bytes.
  if (length > INT32_MAX) length = INT32_MAX;
  MslSource source{text, static_cast<int32_t>(length), "<input>"};
  MslTokenVectorOwner owner;
  MslTokenVector* internal = owner.get();
  msl_tokenize_source(&source, internal, 0);
  // The internal count is an upper bound, since some tokens are dropped below. The extra element
  // keeps the request above zero bytes, so a null result means that allocation failed.
  auto* exported = internal->tokens
                       ? static_cast<MslToken*>(std::calloc(static_cast<size_t>(internal->count) + 1, sizeof(MslToken)))
                       : nullptr;
  if (!exported) {
    if (array_cell) *array_cell = nullptr;
    *count_cell = 0;
    return MSL_LEX_OUT_OF_MEMORY;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < internal->count; ++i) {
    const MslLexToken& token = internal->tokens[i];
    if (token.kind == MSL_LEX_WHITESPACE || token.kind == MSL_LEX_NEWLINE || token.kind == MSL_LEX_END) continue;
    exported[count++] = MslToken{exported_kind(token, text), token.offset, token.length, token.line, token.column};
  }
  // A caller that wants only the count passes a null array_cell, and the array is then freed here.
  if (array_cell) *array_cell = exported;
  else std::free(exported);
  *count_cell = count;
  return MSL_LEX_OK;
}

extern "C" {

MslTokenList* msl_lex_wasm(const char* text) {
  if (!text) return nullptr;
  auto* list = static_cast<MslTokenList*>(std::calloc(1, sizeof(MslTokenList)));
  if (!list) return nullptr;
  // On failure msl_lex_tokens has left the tokens pointer null, so only the list itself needs
  // freeing.
  if (msl_lex_tokens(text, &list->tokens, &list->count) != MSL_LEX_OK) {
    std::free(list);
    return nullptr;
  }
  return list;
}

void msl_lex_free_wasm(MslTokenList* list) {
  if (!list) return;
  std::free(list->tokens);
  std::free(list);
}

int32_t msl_lex_count(const MslTokenList* list) { return list ? list->count : 0; }

int32_t msl_lex_kind(const MslTokenList* list, int32_t index) {
  const MslToken* token = token_at(list, index);
  return token ? token->kind : 0;
}

int32_t msl_lex_offset(const MslTokenList* list, int32_t index) {
  const MslToken* token = token_at(list, index);
  return token ? token->offset : 0;
}

int32_t msl_lex_length(const MslTokenList* list, int32_t index) {
  const MslToken* token = token_at(list, index);
  return token ? token->length : 0;
}

int32_t msl_lex_line(const MslTokenList* list, int32_t index) {
  const MslToken* token = token_at(list, index);
  return token ? token->line : 0;
}

int32_t msl_lex_column(const MslTokenList* list, int32_t index) {
  const MslToken* token = token_at(list, index);
  return token ? token->column : 0;
}

}  // extern "C"
