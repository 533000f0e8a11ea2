// Shared helpers of the recursive-descent parser.
#pragma once

#include "msl_syntax_tree.h"

#include <cstdint>

// Token access. A position past the vector reads as "no token".
const MslLexToken* msl_token_at(const MslParser* parser, int32_t ahead = 0);
// True when no token is left or the token at the cursor is the end token
// (or parsing is winding down after an allocation failure).
bool msl_at_end(const MslParser* parser);
// True when the cursor has run past the vector.
bool msl_no_token(const MslParser* parser);
bool msl_is_punct(const MslParser* parser, char c, int32_t ahead = 0);
bool msl_is_op(const MslParser* parser, int32_t op, int32_t ahead = 0);
bool msl_is_keyword(const MslParser* parser, int32_t id, int32_t ahead = 0);
bool msl_is_kind(const MslParser* parser, int32_t kind, int32_t ahead = 0);
void msl_advance(MslParser* parser);
bool msl_accept_punct(MslParser* parser, char c);
bool msl_accept_op(MslParser* parser, int32_t op);

// Copies a token's text into a field of `capacity` bytes (cut, NUL-terminated).
void msl_token_text(const MslParser* parser, const MslLexToken* token, char* out, int32_t capacity);
void msl_copy_text(char* out, int32_t capacity, const char* text);

// The one error rule: at most 32 errors, one per source line, first one wins.
void msl_record_error(MslParser* parser, const char* message, int32_t line, int32_t column);
// Records at the token `ahead` of the cursor, or at line 0, column 0 when none is left.
void msl_record_error_at(MslParser* parser, const char* message, int32_t ahead = 0);

// A zeroed node of the kind at the line, or the parser's spare node when the
// arena is exhausted (then parsing winds down).
MslNode* msl_new_node(MslParser* parser, int32_t kind, int32_t line);
int32_t msl_current_line(const MslParser* parser);
// Appends a child; the spare node is never linked.
void msl_append(MslParser* parser, MslNode* parent, MslNode* child);

// Bounds recursion: enter() fails (recording an error and consuming a token)
// once the depth limit is reached.
class MslDepthGuard {
 public:
  explicit MslDepthGuard(MslParser* parser);
  ~MslDepthGuard();
  MslDepthGuard(const MslDepthGuard&) = delete;
  MslDepthGuard& operator=(const MslDepthGuard&) = delete;
  bool too_deep() const { return too_deep_; }

 private:
  MslParser* parser_;
  bool too_deep_;
};

// Matches an angle-bracket group starting at `start` (a `<` token), where `>>`
// closes two levels or ends the group when at most two are open. Returns the
// index after the group, or -1 when the group runs to the end.
int32_t msl_match_angle_group(const MslParser* parser, int32_t start);

// Integer literal values. Auto base: 0b binary, 0x hex, a leading 0 octal,
// otherwise decimal; reading stops at the first non-digit; clamped to 64 bits.
int64_t msl_integer_literal_value(const char* text, int32_t length);

// Types and attributes.
void msl_parse_type(MslParser* parser, MslTypeRef* type);
void msl_parse_array_suffix(MslParser* parser, MslTypeRef* type);
MslAttribute* msl_parse_attributes(MslParser* parser);

// Statements and declarations.
MslNode* msl_parse_block(MslParser* parser);
MslNode* msl_parse_statement(MslParser* parser);
int msl_is_declaration_start(const MslParser* parser);
MslNode* msl_parse_declaration(MslParser* parser);
MslNode* msl_parse_declarator(MslParser* parser, const MslTypeRef* type, int32_t line);
// Parses one `case` or `default` clause and appends it to the switch.
MslNode* msl_parse_case(MslParser* parser, MslNode* switch_node, bool is_default);
// `break` (kind 17) or `continue` (kind 18) with an optional `;`.
MslNode* msl_parse_jump(MslParser* parser, int32_t kind);

// Expressions.
MslNode* msl_parse_assignment(MslParser* parser);
MslNode* msl_parse_conditional(MslParser* parser);
MslNode* msl_parse_logical_and(MslParser* parser);
MslNode* msl_parse_bit_or(MslParser* parser);
MslNode* msl_parse_bit_xor(MslParser* parser);
MslNode* msl_parse_bit_and(MslParser* parser);
MslNode* msl_parse_equality(MslParser* parser);
MslNode* msl_parse_relational(MslParser* parser);
MslNode* msl_parse_shift(MslParser* parser);
MslNode* msl_parse_additive(MslParser* parser);
MslNode* msl_parse_multiplicative(MslParser* parser);
MslNode* msl_parse_unary(MslParser* parser);
int msl_skip_balanced(MslParser* parser, char open, char close);
int msl_parse_template_arguments(MslParser* parser, char (*destination)[64], int32_t capacity, int32_t* count);

inline constexpr const char* kMslErrorUnexpectedToken = "unexpected token in expression";
inline constexpr const char* kMslErrorExpectedTypeName = "expected type name";
inline constexpr const char* kMslErrorTooDeep = "nesting exceeds the compiler limit of 256 levels";
inline constexpr const char* kMslErrorTooLong = "expression exceeds the compiler limit of 1024 chained operations";
inline constexpr const char* kMslErrorArrow =
    "'->' is not supported; index the pointer and use '.' instead (p[0].member)";
inline constexpr const char* kMslErrorCompoundLiteral =
    "compound literals ('(Type){...}') are not supported; write a constructor instead (Type(...))";
inline constexpr const char* kMslErrorTwoDimensionalArray =
    "2-D arrays are not supported; declare a 1-D array of rows * columns elements";
inline constexpr const char* kMslErrorGnuAttribute = "'__attribute__' is not supported; use Metal's [[...]] attributes";
inline constexpr const char* kMslErrorNamespace = "'namespace' is not supported; declare its contents at file scope";
inline constexpr const char* kMslErrorMemberDefault =
    "default member initializers are not supported; initialize the member where the struct is used";

// At a second `[...]` after an array size: records the 2-D array error and skips the extra sizes.
void msl_refuse_extra_dimensions(MslParser* parser);
inline constexpr const char* kMslErrorOutOfMemory = "out of memory while parsing the shader source";
