// Metal Shading Language tokenizer: internal tokens for the parser.
#pragma once

#include <cstdint>

enum MslLexKind : int32_t {
  MSL_LEX_UNRECOGNISED = 0,
  MSL_LEX_IDENTIFIER = 1,
  MSL_LEX_KEYWORD = 2,
  MSL_LEX_INTEGER = 3,
  MSL_LEX_FLOAT = 4,
  MSL_LEX_STRING = 5,
  MSL_LEX_CHARACTER = 6,
  MSL_LEX_OPERATOR = 7,
  MSL_LEX_PUNCTUATION = 8,
  MSL_LEX_ATTRIBUTE_OPEN = 9,
  MSL_LEX_ATTRIBUTE_CLOSE = 10,
  MSL_LEX_DIRECTIVE = 11,
  MSL_LEX_COMMENT = 12,
  MSL_LEX_WHITESPACE = 13,
  MSL_LEX_NEWLINE = 14,
  MSL_LEX_END = 255,
};

// Keyword ids the parser tests directly. Ids run from 1 in keyword-table order;
// 4-9 are address spaces, 10-77 type keywords, 104-106 atomic types.
enum MslKeyword : int32_t {
  MSL_KW_NONE = 0,
  MSL_KW_VERTEX = 1,
  MSL_KW_FRAGMENT = 2,
  MSL_KW_KERNEL = 3,
  MSL_KW_DEVICE = 4,
  MSL_KW_OBJECT_DATA = 9,
  MSL_KW_VOID = 10,
  MSL_KW_CHAR = 12,
  MSL_KW_SHORT = 13,
  MSL_KW_INT = 14,
  MSL_KW_UNSIGNED = 16,
  MSL_KW_SIGNED = 17,
  MSL_KW_LONG = 18,
  MSL_KW_SAMPLER = 77,
  MSL_KW_IF = 78,
  MSL_KW_ELSE = 79,
  MSL_KW_FOR = 80,
  MSL_KW_WHILE = 81,
  MSL_KW_DO = 82,
  MSL_KW_SWITCH = 83,
  MSL_KW_CASE = 84,
  MSL_KW_DEFAULT = 85,
  MSL_KW_BREAK = 86,
  MSL_KW_CONTINUE = 87,
  MSL_KW_RETURN = 88,
  MSL_KW_DISCARD_FRAGMENT = 89,
  MSL_KW_CONST = 90,
  MSL_KW_STATIC = 91,
  MSL_KW_CONSTEXPR = 92,
  MSL_KW_INLINE = 93,
  MSL_KW_VOLATILE = 94,
  MSL_KW_STRUCT = 95,
  MSL_KW_CLASS = 96,
  MSL_KW_ENUM = 97,
  MSL_KW_TYPEDEF = 98,
  MSL_KW_USING = 99,
  MSL_KW_NAMESPACE = 100,
  MSL_KW_TEMPLATE = 101,
  MSL_KW_TYPENAME = 102,
  MSL_KW_PACKED = 103,
  MSL_KW_ATOMIC = 104,
  MSL_KW_ATOMIC_INT = 105,
  MSL_KW_ATOMIC_UINT = 106,
};
constexpr int32_t kMslKeywordCount = 106;

enum MslOperator : int32_t {
  MSL_OP_NONE = 0,
  MSL_OP_ADD = 1,
  MSL_OP_SUB = 2,
  MSL_OP_MUL = 3,
  MSL_OP_DIV = 4,
  MSL_OP_MOD = 5,
  MSL_OP_BIT_AND = 6,
  MSL_OP_BIT_OR = 7,
  MSL_OP_BIT_XOR = 8,
  MSL_OP_BIT_NOT = 9,
  MSL_OP_NOT = 10,
  MSL_OP_ASSIGN = 11,
  MSL_OP_LESS = 12,
  MSL_OP_GREATER = 13,
  MSL_OP_DOT = 14,
  MSL_OP_ARROW = 15,
  MSL_OP_EQUAL = 16,
  MSL_OP_NOT_EQUAL = 17,
  MSL_OP_LESS_EQUAL = 18,
  MSL_OP_GREATER_EQUAL = 19,
  MSL_OP_LOGICAL_AND = 20,
  MSL_OP_LOGICAL_OR = 21,
  MSL_OP_SHIFT_LEFT = 22,
  MSL_OP_SHIFT_RIGHT = 23,
  MSL_OP_ADD_ASSIGN = 24,
  MSL_OP_SUB_ASSIGN = 25,
  MSL_OP_MUL_ASSIGN = 26,
  MSL_OP_DIV_ASSIGN = 27,
  MSL_OP_MOD_ASSIGN = 28,
  MSL_OP_AND_ASSIGN = 29,
  MSL_OP_OR_ASSIGN = 30,
  MSL_OP_XOR_ASSIGN = 31,
  MSL_OP_SHIFT_LEFT_ASSIGN = 32,
  MSL_OP_SHIFT_RIGHT_ASSIGN = 33,
  MSL_OP_INCREMENT = 34,
  MSL_OP_DECREMENT = 35,
  MSL_OP_QUESTION = 36,
  MSL_OP_COLON = 37,
  MSL_OP_SCOPE = 38,
};

struct MslSource {
  const char* text;
  int32_t length;
  const char* name;
};

struct MslLexToken {
  int32_t kind;
  int32_t offset;
  int32_t length;
  int32_t line;
  int32_t column;
  int32_t keyword;
  int32_t op;
};

struct MslTokenVector {
  MslLexToken* tokens;
  int32_t count;
  int32_t capacity;
};

struct MslLexCursor {
  const MslSource* source;
  int32_t position;
  int32_t line;
  int32_t column;
  // `]]` only closes an attribute group while one is open; `[` and `]` seen
  // inside the group are counted so a subscript in an argument still nests.
  int32_t in_attribute;
  int32_t attribute_brackets;
};

// Replaces `tokens` with a new array holding every token of the source and
// the end token. With skip_trivia set, comments, whitespace and newlines are
// left out. When the array cannot grow, the stream ends early with the end token.
void msl_tokenize_source(const MslSource* source, MslTokenVector* tokens, int32_t skip_trivia);
void msl_token_vector_free(MslTokenVector* tokens);

void msl_lex_advance(MslLexCursor* cursor);
void msl_lex_number(MslLexCursor* cursor, MslLexToken* token);

// Keyword id of the spelled text, or 0.
int32_t msl_keyword_lookup(const char* text, int32_t length);
// Text of a keyword id (1..106), or "".
const char* msl_keyword_text(int32_t id);

inline bool msl_keyword_is_type(int32_t id) { return (id >= 10 && id <= 77) || (id >= 104 && id <= 106); }
inline bool msl_keyword_is_address_space(int32_t id) { return id >= 4 && id <= 9; }

// Owns a token vector for the length of a scope.
class MslTokenVectorOwner {
 public:
  MslTokenVectorOwner() : tokens_{} {}
  ~MslTokenVectorOwner() { msl_token_vector_free(&tokens_); }
  MslTokenVectorOwner(const MslTokenVectorOwner&) = delete;
  MslTokenVectorOwner& operator=(const MslTokenVectorOwner&) = delete;
  MslTokenVector* get() { return &tokens_; }

 private:
  MslTokenVector tokens_;
};
