/*
 * Splits shader source into a flat token array that closes with an end token. msl_tokenize_source
 * drives one cursor over the text and lex_one picks a scanner from the next one or two bytes.
 * Scanners bracket their work with start_token and finish_token and move the cursor through
 * msl_lex_advance, which keeps offset, line and column in step. Tokens hold offsets into the
 * source rather than copies, so the source text must outlive any use of their spelling. Malformed
 * input raises no error here: it becomes a shortened or unrecognised token and scanning goes on.
 */
#include "msl_lexer.h"

#include <cstdlib>

namespace {

// Must be above zero, because reserve_token grows the array by doubling.
constexpr int32_t kInitialTokenCapacity = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// Returns a zero byte outside the source, so lookahead needs no bounds check. A zero byte inside
// the source looks the same, which is why loops that run to the end test at_end instead.
char peek(const MslLexCursor* cursor, int32_t ahead = 0) {
  int32_t at = cursor->position + ahead;
  if (at < 0 || at >= cursor->source->length) return '\0';
  return cursor->source->text[at];
}

bool at_end(const MslLexCursor* cursor) { return cursor->position >= cursor->source->length; }

// Captures the position before anything is consumed, so it must run before the scanner's first
// advance.
void start_token(const MslLexCursor* cursor, MslLexToken* token, int32_t kind) {
  *token = MslLexToken{};
  token->kind = kind;
  token->offset = cursor->position;
  token->line = cursor->line;
  token->column = cursor->column;
}

// The length is the distance the cursor has moved since start_token, so this must follow the last
// advance.
void finish_token(const MslLexCursor* cursor, MslLexToken* token) { token->length = cursor->position - token->offset; }

// Consumes one integer suffix: at most one u/U and at most one of l, L, ll, LL.
void lex_integer_suffix(MslLexCursor* cursor) {
  bool has_unsigned = false;
  bool has_long = false;
  for (;;) {
    char c = peek(cursor);
    if ((c == 'u' || c == 'U') && !has_unsigned) {
      has_unsigned = true;
      msl_lex_advance(cursor);
    } else if ((c == 'l' || c == 'L') && !has_long) {
      has_long = true;
      msl_lex_advance(cursor);
      // The second letter must have the same case as the first: "1ll" is consumed whole, while
      // "1lL" stops after the first l.
      if (peek(cursor) == c) msl_lex_advance(cursor);
    } else {
      return;
    }
  }
}

struct OperatorSpelling {
  const char* text;
  int32_t length;
  int32_t code;
};

// Longest spellings first so the first match is the longest operator.
constexpr OperatorSpelling kOperators[] = {
    {"<<=", 3, MSL_OP_SHIFT_LEFT_ASSIGN},
    {">>=", 3, MSL_OP_SHIFT_RIGHT_ASSIGN},
    {"->", 2, MSL_OP_ARROW},
    {"++", 2, MSL_OP_INCREMENT},
    {"--", 2, MSL_OP_DECREMENT},
    {"&&", 2, MSL_OP_LOGICAL_AND},
    {"||", 2, MSL_OP_LOGICAL_OR},
    {"<<", 2, MSL_OP_SHIFT_LEFT},
    {">>", 2, MSL_OP_SHIFT_RIGHT},
    {"::", 2, MSL_OP_SCOPE},
    {"==", 2, MSL_OP_EQUAL},
    {"!=", 2, MSL_OP_NOT_EQUAL},
    {"<=", 2, MSL_OP_LESS_EQUAL},
    {">=", 2, MSL_OP_GREATER_EQUAL},
    {"+=", 2, MSL_OP_ADD_ASSIGN},
    {"-=", 2, MSL_OP_SUB_ASSIGN},
    {"*=", 2, MSL_OP_MUL_ASSIGN},
    {"/=", 2, MSL_OP_DIV_ASSIGN},
    {"%=", 2, MSL_OP_MOD_ASSIGN},
    {"&=", 2, MSL_OP_AND_ASSIGN},
    {"|=", 2, MSL_OP_OR_ASSIGN},
    {"^=", 2, MSL_OP_XOR_ASSIGN},
    {"+", 1, MSL_OP_ADD},
    {"-", 1, MSL_OP_SUB},
    {"*", 1, MSL_OP_MUL},
    {"/", 1, MSL_OP_DIV},
    {"%", 1, MSL_OP_MOD},
    {"&", 1, MSL_OP_BIT_AND},
    {"|", 1, MSL_OP_BIT_OR},
    {"^", 1, MSL_OP_BIT_XOR},
    {"~", 1, MSL_OP_BIT_NOT},
    {"!", 1, MSL_OP_NOT},
    {"=", 1, MSL_OP_ASSIGN},
    {"<", 1, MSL_OP_LESS},
    {">", 1, MSL_OP_GREATER},
    {".", 1, MSL_OP_DOT},
    {"?", 1, MSL_OP_QUESTION},
    {":", 1, MSL_OP_COLON},
};

// Holds the first byte of every spelling in kOperators. Each byte here also has a one-byte
// spelling there, so lex_operator is sure to match and advance. A byte added here alone would
// leave the cursor in place and yield empty tokens over and over.
bool is_operator_byte(char c) {
  switch (c) {
    case '!':
    case '%':
    case '&':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
    case '<':
    case '=':
    case '>':
    case '?':
    case '^':
    case '|':
    case '~': return true;
    default: return false;
  }
}

void lex_operator(MslLexCursor* cursor, MslLexToken* token) {
  start_token(cursor, token, MSL_LEX_OPERATOR);
  for (const auto& spelling : kOperators) {
    bool match = true;
    // Past the end peek gives a zero byte, which no spelling contains, so a lone "<" at the end of
    // the source fails "<<=" and "<<" and falls through to the one-byte entry.
    for (int32_t i = 0; i < spelling.length && match; ++i) match = peek(cursor, i) == spelling.text[i];
    if (match) {
      for (int32_t i = 0; i < spelling.length; ++i) msl_lex_advance(cursor);
      token->op = spelling.code;
      break;
    }
  }
  finish_token(cursor, token);
}

// The token keeps its quotes and raw escapes; nothing is decoded.
void lex_string(MslLexCursor* cursor, MslLexToken* token) {
  start_token(cursor, token, MSL_LEX_STRING);
  msl_lex_advance(cursor);
  while (!at_end(cursor)) {
    char c = peek(cursor);
    if (c == '"') {
      msl_lex_advance(cursor);
      break;
    }
    // An unterminated string stops before the newline, which then becomes a token of its own.
    if (c == '\n') break;
    msl_lex_advance(cursor);
    // Taking the byte after a backslash as well keeps \" from closing the string.
    if (c == '\\' && !at_end(cursor)) msl_lex_advance(cursor);
  }
  finish_token(cursor, token);
}

// Takes one byte or a backslash pair, then a closing quote if there is one. 'ab' therefore ends
// after the a, and b starts the next token.
void lex_character(MslLexCursor* cursor, MslLexToken* token) {
  start_token(cursor, token, MSL_LEX_CHARACTER);
  msl_lex_advance(cursor);
  char c = peek(cursor);
  if (!at_end(cursor) && c != '\n' && c != '\'') {
    msl_lex_advance(cursor);
    if (c == '\\' && !at_end(cursor)) msl_lex_advance(cursor);
  }
  if (!at_end(cursor) && peek(cursor) == '\'') msl_lex_advance(cursor);
  finish_token(cursor, token);
}

void lex_directive(MslLexCursor* cursor, MslLexToken* token) {
  start_token(cursor, token, MSL_LEX_DIRECTIVE);
  while (!at_end(cursor) && peek(cursor) != '\n') {
    // A backslash before a newline continues the directive, so a multi-line macro stays one token.
    // The final newline is left outside it.
    if (peek(cursor) == '\\' && peek(cursor, 1) == '\n' && cursor->position + 1 < cursor->source->length) {
      msl_lex_advance(cursor);
      msl_lex_advance(cursor);
      continue;
    }
    msl_lex_advance(cursor);
  }
  finish_token(cursor, token);
}

void lex_line_comment(MslLexCursor* cursor, MslLexToken* token) {
  start_token(cursor, token, MSL_LEX_COMMENT);
  while (!at_end(cursor) && peek(cursor) != '\n') msl_lex_advance(cursor);
  finish_token(cursor, token);
}

void lex_block_comment(MslLexCursor* cursor, MslLexToken* token) {
  start_token(cursor, token, MSL_LEX_COMMENT);
  msl_lex_advance(cursor);
  msl_lex_advance(cursor);
  int32_t depth = 1;
  while (!at_end(cursor) && depth > 0) {
    if (peek(cursor) == '/' && peek(cursor, 1) == '*' && cursor->position + 1 < cursor->source->length) {
      msl_lex_advance(cursor);
      msl_lex_advance(cursor);
      ++depth;
    } else if (peek(cursor) == '*' && peek(cursor, 1) == '/' && cursor->position + 1 < cursor->source->length) {
      msl_lex_advance(cursor);
      msl_lex_advance(cursor);
      --depth;
    } else {
      msl_lex_advance(cursor);
    }
  }
  finish_token(cursor, token);
}

void lex_identifier(MslLexCursor* cursor, MslLexToken* token) {
  start_token(cursor, token, MSL_LEX_IDENTIFIER);
  while (!at_end(cursor) && is_ident_char(peek(cursor))) msl_lex_advance(cursor);
  finish_token(cursor, token);
  // The lookup needs the finished length, and it compares the whole word, so "iffy" stays an
  // identifier although it begins with "if".
  int32_t id = msl_keyword_lookup(cursor->source->text + token->offset, token->length);
  if (id != 0) {
    token->kind = MSL_LEX_KEYWORD;
    token->keyword = id;
  }
}

void lex_single(MslLexCursor* cursor, MslLexToken* token, int32_t kind) {
  start_token(cursor, token, kind);
  msl_lex_advance(cursor);
  finish_token(cursor, token);
}

void lex_pair(MslLexCursor* cursor, MslLexToken* token, int32_t kind) {
  start_token(cursor, token, kind);
  msl_lex_advance(cursor);
  msl_lex_advance(cursor);
  finish_token(cursor, token);
}

// Brackets: `[[` opens an attribute group; `]]` closes it only while a group
// is open and no `[` opened inside it is still unclosed. Elsewhere `]]` is
// two punctuation tokens, so `a[b[i]]` reads as two subscripts.
void lex_bracket(MslLexCursor* cursor, MslLexToken* token) {
  char c = peek(cursor);
  bool doubled = peek(cursor, 1) == c && cursor->position + 1 < cursor->source->length;
  if (c == '[') {
    if (doubled && !cursor->in_attribute) {
      lex_pair(cursor, token, MSL_LEX_ATTRIBUTE_OPEN);
      cursor->in_attribute = 1;
      cursor->attribute_brackets = 0;
      return;
    }
    // Within a group each "[" is counted on its own, even when two stand together. In
    // [[buffer(a[0])]] the count goes to 1 and back to 0 before the final "]]" closes the group.
    if (cursor->in_attribute) ++cursor->attribute_brackets;
    lex_single(cursor, token, MSL_LEX_PUNCTUATION);
    return;
  }
  if (cursor->in_attribute && cursor->attribute_brackets == 0 && doubled) {
    lex_pair(cursor, token, MSL_LEX_ATTRIBUTE_CLOSE);
    cursor->in_attribute = 0;
    return;
  }
  // The guard keeps the count from going negative on a stray "]".
  if (cursor->in_attribute && cursor->attribute_brackets > 0) --cursor->attribute_brackets;
  lex_single(cursor, token, MSL_LEX_PUNCTUATION);
}

void lex_one(MslLexCursor* cursor, MslLexToken* token) {
  char c = peek(cursor);
  char next = peek(cursor, 1);
  bool has_next = cursor->position + 1 < cursor->source->length;
  if (c == ' ' || c == '\t' || c == '\r') {
    start_token(cursor, token, MSL_LEX_WHITESPACE);
    while (!at_end(cursor) && (peek(cursor) == ' ' || peek(cursor) == '\t' || peek(cursor) == '\r'))
      msl_lex_advance(cursor);
    finish_token(cursor, token);
  } else if (c == '\n') {
    lex_single(cursor, token, MSL_LEX_NEWLINE);
  } else if (c == '"') {
    lex_string(cursor, token);
  } else if (c == '#') {
    lex_directive(cursor, token);
  } else if (c == '\'') {
    lex_character(cursor, token);
  } else if (c == '.' && has_next && is_digit(next)) {
    msl_lex_number(cursor, token);
  } else if (c == '/' && has_next && next == '/') {
    lex_line_comment(cursor, token);
  } else if (c == '/' && has_next && next == '*') {
    lex_block_comment(cursor, token);
  } else if (c == '[' || c == ']') {
    lex_bracket(cursor, token);
  } else if (is_ident_start(c)) {
    lex_identifier(cursor, token);
  } else if (is_digit(c)) {
    msl_lex_number(cursor, token);
  } else if (c == '(' || c == ')' || c == ',' || c == ';' || c == '{' || c == '}') {
    lex_single(cursor, token, MSL_LEX_PUNCTUATION);
  } else if (is_operator_byte(c)) {
    lex_operator(cursor, token);
  } else {
    // Takes a single byte, so a multi-byte UTF-8 character outside strings, comments and
    // directives gives several unrecognised tokens.
    lex_single(cursor, token, MSL_LEX_UNRECOGNISED);
  }
}

// Directives are not trivia, so they stay in the stream even when trivia is skipped.
bool is_trivia(int32_t kind) {
  return kind == MSL_LEX_COMMENT || kind == MSL_LEX_WHITESPACE || kind == MSL_LEX_NEWLINE;
}

// Keeps one slot free so the end token always fits.
bool reserve_token(MslTokenVector* tokens) {
  // With capacity 256, a count of 254 still passes, while 255 makes the array grow to 512.
  if (tokens->count + 1 < tokens->capacity) return true;
  // Keeps the doubled array's size in bytes within int32_t range, so the doubling below cannot
  // overflow.
  if (tokens->capacity > INT32_MAX / 2 / static_cast<int32_t>(sizeof(MslLexToken))) return false;
  int32_t capacity = tokens->capacity * 2;
  auto* grown =
      static_cast<MslLexToken*>(std::realloc(tokens->tokens, static_cast<size_t>(capacity) * sizeof(MslLexToken)));
  // A failed realloc leaves the old block intact, so the tokens gathered so far remain usable.
  if (!grown) return false;
  tokens->tokens = grown;
  tokens->capacity = capacity;
  return true;
}

}  // namespace

// Does nothing at the end of the source, so callers may advance without checking. Columns count
// bytes from 1, and a newline belongs to the line it ends.
void msl_lex_advance(MslLexCursor* cursor) {
  if (at_end(cursor)) return;
  char c = cursor->source->text[cursor->position];
  ++cursor->position;
  if (c == '\n') {
    ++cursor->line;
    cursor->column = 1;
  } else {
    ++cursor->column;
  }
}

// Expects the cursor on a digit, or on a point followed by a digit. It only classifies and
// measures the literal; no value is computed.
void msl_lex_number(MslLexCursor* cursor, MslLexToken* token) {
  start_token(cursor, token, MSL_LEX_INTEGER);
  char c = peek(cursor);
  char prefix = peek(cursor, 1);
  // A binary digit must follow the prefix, so "0b2" gives the integer 0 and then the identifier
  // b2.
  if (c == '0' && (prefix == 'b' || prefix == 'B') && (peek(cursor, 2) == '0' || peek(cursor, 2) == '1')) {
    msl_lex_advance(cursor);
    msl_lex_advance(cursor);
    while (peek(cursor) == '0' || peek(cursor) == '1') msl_lex_advance(cursor);
    lex_integer_suffix(cursor);
    finish_token(cursor, token);
    return;
  }
  if (c == '0' && (prefix == 'x' || prefix == 'X')) {
    msl_lex_advance(cursor);
    msl_lex_advance(cursor);
    while (is_hex_digit(peek(cursor))) msl_lex_advance(cursor);
    lex_integer_suffix(cursor);
    finish_token(cursor, token);
    return;
  }
  bool is_float = false;
  while (is_digit(peek(cursor))) msl_lex_advance(cursor);
  if (peek(cursor) == '.') {
    is_float = true;
    msl_lex_advance(cursor);
    while (is_digit(peek(cursor))) msl_lex_advance(cursor);
  }
  if (peek(cursor) == 'e' || peek(cursor) == 'E') {
    is_float = true;
    msl_lex_advance(cursor);
    if (peek(cursor) == '+' || peek(cursor) == '-') msl_lex_advance(cursor);
    while (is_digit(peek(cursor))) msl_lex_advance(cursor);
  }
  char suffix = peek(cursor);
  // A suffix alone makes the literal a float, so "1f" and "2h" are floats without a point.
  // Hexadecimal literals have returned by now, so the f in "0x1f" was read as a digit.
  if (suffix == 'f' || suffix == 'F' || suffix == 'h' || suffix == 'H') {
    is_float = true;
    msl_lex_advance(cursor);
  }
  if (is_float) token->kind = MSL_LEX_FLOAT;
  else lex_integer_suffix(cursor);
  finish_token(cursor, token);
}

// The previous array is overwritten without being freed, so pass a vector that is empty or already
// freed.
void msl_tokenize_source(const MslSource* source, MslTokenVector* tokens, int32_t skip_trivia) {
  *tokens = MslTokenVector{};
  tokens->tokens = static_cast<MslLexToken*>(std::malloc(kInitialTokenCapacity * sizeof(MslLexToken)));
  // If the first allocation fails, the vector stays empty without even an end token, so callers
  // must check for that.
  if (!tokens->tokens) return;
  tokens->capacity = kInitialTokenCapacity;

  MslSource empty{"", 0, "<input>"};
  MslLexCursor cursor{};
  cursor.source = (source && source->text && source->length > 0) ? source : &empty;
  cursor.line = 1;
  cursor.column = 1;
  while (!at_end(&cursor)) {
    MslLexToken token;
    lex_one(&cursor, &token);
    if (skip_trivia && is_trivia(token.kind)) continue;
    if (!reserve_token(tokens)) break;
    tokens->tokens[tokens->count++] = token;
  }
  MslLexToken end{};
  end.kind = MSL_LEX_END;
  end.offset = cursor.position;
  end.line = cursor.line;
  end.column = cursor.column;
  // Needs no capacity check, because reserve_token left one slot free before each append.
  tokens->tokens[tokens->count++] = end;
}

// Freeing an empty vector is harmless, and the reset allows a second call. The destructor of
// MslTokenVectorOwner can therefore run whether or not anything was tokenized.
void msl_token_vector_free(MslTokenVector* tokens) {
  std::free(tokens->tokens);
  *tokens = MslTokenVector{};
}
