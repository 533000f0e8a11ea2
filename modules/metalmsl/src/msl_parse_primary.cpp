// Prefix, primary and postfix expressions: the bottom of the expression parser.
#include "msl_parser_internal.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kLambdaMessage =
    "lambda expressions (Metal 3.2+) have no WGSL equivalent — extract the body into a named function";
constexpr const char* kTensorOpsMessage =
    "Metal 4 tensor operations have no WGSL equivalent — rewrite as an explicit compute kernel over a device buffer";
constexpr const char* kSwizzleComponents = "xyzwrgbastpq";
// The standard library's namespace goes first, then its fast and precise variants.
constexpr const char* kMetalNamespace = "metal::";
// At most one of these is removed from a name, and only from its start.
constexpr const char* kRemovedPrefixes[] = {"fast::", "precise::"};

// Stands in for an operand that could not be read. Callers append the result or read its line
// without checking it, so a failed parse must still return a node.
MslNode* error_identifier(MslParser* parser) {
  MslNode* node = msl_new_node(parser, MSL_NODE_IDENTIFIER, 0);
  msl_copy_text(node->name, sizeof node->name, "<error>");
  return node;
}

// Appends arguments until `)` or the end token; consumes the `)` when present.
int32_t parse_arguments(MslParser* parser, MslNode* call) {
  int32_t count = 0;
  // The caller has already consumed the `(`. Testing for `)` on each turn lets `f()` give zero
  // arguments and lets a trailing comma, as in `f(a,)`, end the list with a count of 1.
  while (!msl_at_end(parser) && !msl_is_punct(parser, ')')) {
    msl_append(parser, call, msl_parse_assignment(parser));
    ++count;
    // With no comma the list is over, whatever follows. The `)` is then consumed only if it comes
    // next.
    if (!msl_accept_punct(parser, ',')) break;
  }
  msl_accept_punct(parser, ')');
  return count;
}

// Goes by spelling alone, because no type is known here. One to four letters from the component
// set make a swizzle, so a struct field called `x` or `st` is classed as one too, while `size` is
// not, because of its `i`. Letters from different sets may be mixed.
bool is_swizzle(const char* name) {
  size_t length = std::strlen(name);
  if (length < 1 || length > 4) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!std::strchr(kSwizzleComponents, name[i])) return false;
  }
  return true;
}

MslNode* integer_literal(MslParser* parser, const MslLexToken* token) {
  MslNode* node = msl_new_node(parser, MSL_NODE_INT_LITERAL, token->line);
  char text[32];
  msl_token_text(parser, token, text, sizeof text);
  int32_t length = static_cast<int32_t>(std::strlen(text));
  // The suffix is looked for in the text because it decides both the flag and the limit used
  // below.
  node->is_unsigned = std::strpbrk(text, "uU") != nullptr;
  int64_t value = msl_integer_literal_value(text, length);
  // Unsigned literals keep their 32-bit unsigned value; signed ones stop at INT32_MAX.
  int64_t limit = node->is_unsigned ? static_cast<int64_t>(UINT32_MAX) : static_cast<int64_t>(INT32_MAX);
  // Clamps rather than wraps: 3000000000 becomes 2147483647, while 3000000000u is kept as written.
  node->int_value = value > limit ? limit : value;
  return node;
}

MslNode* float_literal(MslParser* parser, const MslLexToken* token) {
  MslNode* node = msl_new_node(parser, MSL_NODE_FLOAT_LITERAL, token->line);
  char text[64];
  msl_token_text(parser, token, text, sizeof text);
  // strtod stops at the first character that is not part of the number, so a suffix needs no
  // stripping: `1.5h` gives 1.5, and the last letter then sets `is_half`.
  node->float_value = std::strtod(text, nullptr);
  size_t length = std::strlen(text);
  node->is_half = length > 0 && (text[length - 1] == 'h' || text[length - 1] == 'H');
  return node;
}

// Edits the name in place, removing one `metal::` and then at most one variant prefix:
// `metal::fast::clamp` becomes `fast::clamp`, then `clamp`. The order matters, since a variant
// prefix is matched only at the start. The ranges overlap, which is why memmove is used, and the
// extra byte carries the terminator along.
void remove_prefix(char* name) {
  size_t namespace_length = std::strlen(kMetalNamespace);
  if (std::strncmp(name, kMetalNamespace, namespace_length) == 0)
    std::memmove(name, name + namespace_length, std::strlen(name + namespace_length) + 1);
  for (const char* prefix : kRemovedPrefixes) {
    size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) == 0) {
      std::memmove(name, name + length, std::strlen(name + length) + 1);
      return;
    }
  }
}

// Appends as much of `piece` as fits and always terminates the result. `name` must already be
// terminated within `capacity`, or the subtraction for `room` would wrap around. With a capacity
// of 128 and 126 characters in use, `::` adds just one colon.
void append_cut(char* name, size_t capacity, const char* piece) {
  size_t length = std::strlen(name);
  size_t room = capacity - 1 - length;
  size_t count = std::strlen(piece);
  if (count > room) count = room;
  std::memcpy(name + length, piece, count);
  name[length + count] = '\0';
}

// Reads a name with its `::` parts joined into one string, then decides between a plain identifier
// and a call. Because the prefixes are removed here, `metal::sqrt(x)` and `sqrt(x)` give the same
// call name.
MslNode* identifier_or_call(MslParser* parser) {
  const MslLexToken* first = msl_token_at(parser);
  int32_t line = first->line;
  char name[128];
  msl_token_text(parser, first, name, sizeof name);
  msl_advance(parser);
  while (msl_is_op(parser, MSL_OP_SCOPE)) {
    msl_advance(parser);
    char part[64];
    msl_token_text(parser, msl_token_at(parser), part, sizeof part);
    msl_advance(parser);
    append_cut(name, sizeof name, "::");
    append_cut(name, sizeof name, part);
  }
  if (std::strstr(name, "tensor_ops::")) msl_record_error_at(parser, kTensorOpsMessage);
  remove_prefix(name);

  char arguments[kMslMaxTemplateParameters][64] = {};
  int32_t argument_count = 0;
  // This consumes a template list only when `(` follows it. An identifier node returned below has
  // therefore never lost arguments, and in `a < b` the `<` is still there for the relational
  // level.
  msl_parse_template_arguments(parser, arguments, kMslMaxTemplateParameters, &argument_count);
  if (!msl_is_punct(parser, '(')) {
    MslNode* node = msl_new_node(parser, MSL_NODE_IDENTIFIER, line);
    msl_copy_text(node->name, sizeof node->name, name);
    return node;
  }
  msl_advance(parser);
  MslNode* call = msl_new_node(parser, MSL_NODE_CALL, line);
  msl_copy_text(call->name, sizeof call->name, name);
  call->template_count = argument_count;
  // The count was capped at kMslMaxTemplateParameters by the parser of the list, which keeps this
  // loop inside `arguments`.
  for (int32_t i = 0; i < argument_count; ++i)
    msl_copy_text(call->template_arguments[i], sizeof call->template_arguments[i], arguments[i]);
  call->count = parse_arguments(parser, call);
  return call;
}

// Looks one token past the `(` and gives only a first guess; parenthesised_or_cast confirms it by
// finding `)` right after the type. A name that is not a keyword never qualifies, so `(x) + 1`
// stays a parenthesised expression.
bool starts_cast(const MslParser* parser) {
  const MslLexToken* token = msl_token_at(parser, 1);
  if (!token || token->kind != MSL_LEX_KEYWORD) return false;
  int32_t id = token->keyword;
  return (id >= 4 && id <= 77) || id == MSL_KW_CONST || id == MSL_KW_CONSTEXPR || (id >= 104 && id <= 106);
}

// `(device atomic_uint*)p` would read the buffer's memory as another type, which WGSL cannot:
// a buffer has the one type its binding declares.
void refuse_pointer_cast(MslParser* parser, const MslTypeRef& type, int32_t open) {
  static constexpr const char* kSpaces[] = {
      "", "", "", "", "device ", "constant ", "thread ", "threadgroup ", "ray_data ", "object_data "};
  const char* space = type.address_space >= 0 && type.address_space <= 9 ? kSpaces[type.address_space] : "";
  char message[512];  // cut to 255 where it is recorded
  std::snprintf(message, sizeof message,
                "a C-style cast to the pointer type '%s%s%s' is not supported; declare the buffer parameter with "
                "that type instead",
                space, type.name, type.pointer ? "*" : "&");
  // The cursor has moved past the type by now, so the offset back to the `(` is negative. For
  // `(device atomic_uint*)p` the cursor stands on the `)`, four tokens on, and the offset is -4.
  // The error thus points at the start of the cast.
  const MslLexToken* at = msl_token_at(parser, open - parser->cursor);
  if (at) msl_record_error(parser, message, at->line, at->column);
}

// At `(`: a cast `(type) operand` when it reads as one, else a parenthesised expression.
MslNode* parenthesised_or_cast(MslParser* parser) {
  int32_t open = parser->cursor;
  // `(Type){...}` with a struct name: read the list so that parsing goes on after it.
  const MslLexToken* named = msl_token_at(parser, 1);
  if (named && named->kind == MSL_LEX_IDENTIFIER && msl_is_punct(parser, ')', 2) && msl_is_punct(parser, '{', 3)) {
    // Offset 3 is the `{`. The three advances below pass `(`, the name and `)`, so msl_parse_unary
    // starts on the brace and primary reads it as an initializer list.
    msl_record_error_at(parser, kMslErrorCompoundLiteral, 3);
    msl_advance(parser);
    msl_advance(parser);
    msl_advance(parser);
    return msl_parse_unary(parser);
  }
  if (starts_cast(parser)) {
    msl_advance(parser);
    MslTypeRef type;
    msl_parse_type(parser, &type);
    // The `)` tells a cast from an expression that merely starts with a type. In `(float3(1.0) +
    // y)` a `(` follows the type, so the attempt is dropped and the text is read again as a
    // parenthesised expression.
    if (msl_is_punct(parser, ')') && type.name[0] != '\0' && type.name[0] != '?') {
      // The refusal is only recorded. Parsing carries on and still builds the cast, so the rest of
      // the source is read as well.
      if (type.pointer || type.reference) refuse_pointer_cast(parser, type, open);
      msl_advance(parser);
      if (msl_is_punct(parser, '{')) msl_record_error_at(parser, kMslErrorCompoundLiteral);
      // The operand is a unary expression, so `(float)a * b` casts `a` alone. The result has the
      // same shape as `float(a)`: a construct node with one argument.
      MslNode* operand = msl_parse_unary(parser);
      MslNode* cast = msl_new_node(parser, MSL_NODE_CONSTRUCT, msl_current_line(parser));
      msl_copy_text(cast->name, sizeof cast->name, type.name);
      cast->count = 1;
      msl_append(parser, cast, operand);
      return cast;
    }
    // Goes back to the `(` so that the tokens tried as a type are read again as an expression.
    parser->cursor = open;
  }
  msl_advance(parser);
  // Parentheses leave no node behind; the grouping lives on in the shape of the tree.
  MslNode* inner = msl_parse_assignment(parser);
  msl_accept_punct(parser, ')');
  return inner;
}

// At `[`: a lambda is reported and stands as the literal 0; null when not a lambda.
MslNode* lambda(MslParser* parser) {
  int32_t start = parser->cursor;
  int32_t line = msl_current_line(parser);
  // Each skip moves the cursor, even when a later test in the chain fails, so every way out
  // without a lambda must pass the reset at the end.
  if (msl_skip_balanced(parser, '[', ']') && msl_is_punct(parser, '(') && msl_skip_balanced(parser, '(', ')')) {
    // Whatever stands between the parameter list and the body, such as a return type, is stepped
    // over. The limit of 64 tokens keeps the search from running on to some distant brace.
    for (int32_t ahead = 0; ahead < 64; ++ahead) {
      const MslLexToken* token = msl_token_at(parser, ahead);
      if (!token || token->kind == MSL_LEX_END) break;
      if (msl_is_punct(parser, '{', ahead)) {
        parser->cursor += ahead;
        if (msl_skip_balanced(parser, '{', '}')) {
          msl_record_error_at(parser, kLambdaMessage);
          return msl_new_node(parser, MSL_NODE_INT_LITERAL, line);
        }
        break;
      }
    }
  }
  parser->cursor = start;
  return nullptr;
}

// Expects a current token, which msl_parse_unary has checked. The cases either return a node or
// break out to the shared error path, which steps over the token so that the same one is not
// reported again.
MslNode* primary(MslParser* parser) {
  const MslLexToken* token = msl_token_at(parser);
  switch (token->kind) {
    case MSL_LEX_INTEGER: msl_advance(parser); return integer_literal(parser, token);
    case MSL_LEX_FLOAT: msl_advance(parser); return float_literal(parser, token);
    // A string has no node kind of its own here. It becomes an integer literal that keeps only the
    // line, and its text is dropped.
    case MSL_LEX_STRING: msl_advance(parser); return msl_new_node(parser, MSL_NODE_INT_LITERAL, token->line);
    case MSL_LEX_IDENTIFIER: return identifier_or_call(parser);
    case MSL_LEX_KEYWORD:
      if (msl_keyword_is_type(token->keyword)) {
        msl_advance(parser);
        // `float3(1, 2, 3)` becomes a construct node with count 3. A type name without `(` becomes
        // an identifier holding that name.
        bool construct = msl_is_punct(parser, '(');
        MslNode* node = msl_new_node(parser, construct ? MSL_NODE_CONSTRUCT : MSL_NODE_IDENTIFIER, token->line);
        msl_token_text(parser, token, node->name, sizeof node->name);
        if (construct) {
          msl_advance(parser);
          node->count = parse_arguments(parser, node);
        }
        return node;
      }
      break;
    case MSL_LEX_PUNCTUATION:
      if (msl_is_punct(parser, '(')) return parenthesised_or_cast(parser);
      if (msl_is_punct(parser, '[')) {
        // A subscript never gets here, because postfix_loop takes the `[` that follows an operand.
        // A `[` that starts an operand is a lambda or an error.
        if (MslNode* node = lambda(parser)) return node;
      } else if (msl_is_punct(parser, '{')) {
        MslNode* list = msl_new_node(parser, MSL_NODE_INIT_LIST, token->line);
        msl_advance(parser);
        while (!msl_at_end(parser) && !msl_is_punct(parser, '}')) {
          msl_append(parser, list, msl_parse_assignment(parser));
          if (!msl_accept_punct(parser, ',')) break;
        }
        msl_accept_punct(parser, '}');
        return list;
      }
      break;
    default: break;
  }
  msl_record_error(parser, kMslErrorUnexpectedToken, token->line, token->column);
  msl_advance(parser);
  return error_identifier(parser);
}

// Wraps `node` once per suffix, so the last suffix ends up outermost: `a.b[i].xy` is a swizzle of
// a subscript of a member access. The loop ends at the first token that is no suffix.
MslNode* postfix_loop(MslParser* parser, MslNode* node) {
  while (!parser->out_of_memory) {
    bool named = node->kind == MSL_NODE_IDENTIFIER || node->kind == MSL_NODE_MEMBER_ACCESS;
    if (named && msl_is_op(parser, MSL_OP_LESS)) {
      int32_t ignored = 0;
      // Steps over the template arguments of a member call without keeping them: a null
      // destination with capacity 0 stores nothing. When the `<` is a comparison the cursor stays
      // where it was.
      msl_parse_template_arguments(parser, nullptr, 0, &ignored);
    }
    if (msl_is_punct(parser, '(')) {
      if (!named) break;
      msl_advance(parser);
      MslNode* call = msl_new_node(parser, MSL_NODE_CALL, node->line);
      msl_copy_text(call->name, sizeof call->name, node->name);
      // A member call is flattened: `tex.sample(s, uv)` becomes a call named `sample` whose
      // children are `tex`, `s` and `uv`. `count` covers only the written arguments, 2 here, so
      // the object shows up as one child more than the count.
      if (node->kind == MSL_NODE_MEMBER_ACCESS) msl_append(parser, call, node->first_child);
      call->count = parse_arguments(parser, call);
      node = call;
    } else if (msl_is_punct(parser, '[')) {
      msl_advance(parser);
      MslNode* index = msl_parse_assignment(parser);
      msl_accept_punct(parser, ']');
      MslNode* subscript = msl_new_node(parser, MSL_NODE_SUBSCRIPT, index->line);
      msl_append(parser, subscript, node);
      msl_append(parser, subscript, index);
      node = subscript;
    } else if (msl_is_op(parser, MSL_OP_DOT) || msl_is_op(parser, MSL_OP_ARROW)) {
      // The arrow is reported and then handled like a dot, so the rest of the expression still
      // parses.
      if (msl_is_op(parser, MSL_OP_ARROW)) msl_record_error_at(parser, kMslErrorArrow);
      msl_advance(parser);
      const MslLexToken* member = msl_token_at(parser);
      char name[128];
      msl_token_text(parser, member, name, sizeof name);
      msl_advance(parser);
      MslNode* access =
          msl_new_node(parser, is_swizzle(name) ? MSL_NODE_SWIZZLE : MSL_NODE_MEMBER_ACCESS, member ? member->line : 0);
      msl_copy_text(access->name, sizeof access->name, name);
      msl_append(parser, access, node);
      node = access;
    } else if (msl_is_op(parser, MSL_OP_INCREMENT) || msl_is_op(parser, MSL_OP_DECREMENT)) {
      const MslLexToken* op = msl_token_at(parser);
      MslNode* postfix = msl_new_node(parser, MSL_NODE_POSTFIX, op->line);
      postfix->op = op->op;
      msl_advance(parser);
      msl_append(parser, postfix, node);
      node = postfix;
    } else {
      break;
    }
  }
  return node;
}

// These codes are shared with the binary operators, so `*` or `&` alone does not tell which is
// meant. The node kind does: prefix here, binary in the precedence chain.
bool is_prefix_operator(int32_t op) {
  switch (op) {
    case MSL_OP_ADD:
    case MSL_OP_SUB:
    case MSL_OP_MUL:
    case MSL_OP_BIT_AND:
    case MSL_OP_BIT_NOT:
    case MSL_OP_NOT:
    case MSL_OP_INCREMENT:
    case MSL_OP_DECREMENT: return true;
    default: return false;
  }
}

}  // namespace

// Prefix operators recurse, and suffixes are read with the innermost operand, so `-a.b` is
// `-(a.b)`. The guard bounds long runs of prefix operators as well as nested parentheses.
MslNode* msl_parse_unary(MslParser* parser) {
  MslDepthGuard guard(parser);
  if (guard.too_deep()) return error_identifier(parser);
  const MslLexToken* token = msl_token_at(parser);
  if (!token || parser->out_of_memory) {
    msl_record_error(parser, kMslErrorUnexpectedToken, 0, 0);
    return error_identifier(parser);
  }
  if (token->kind == MSL_LEX_OPERATOR && is_prefix_operator(token->op)) {
    msl_advance(parser);
    MslNode* operand = msl_parse_unary(parser);
    // `token` is read after the operand has been parsed, so tokens must stay in place while the
    // cursor moves.
    MslNode* node = msl_new_node(parser, MSL_NODE_PREFIX, token->line);
    node->op = token->op;
    msl_append(parser, node, operand);
    return node;
  }
  return postfix_loop(parser, primary(parser));
}

// Counts nested pairs and leaves the cursor just after the matching closer. It returns 0 without
// moving when `open` is not the current token. If the closer is missing it returns 0 with the
// cursor at the end, so a caller that wants to try something else must save the cursor first.
int msl_skip_balanced(MslParser* parser, char open, char close) {
  if (!msl_is_punct(parser, open)) return 0;
  msl_advance(parser);
  int32_t depth = 1;
  while (!msl_at_end(parser)) {
    if (msl_is_punct(parser, open)) ++depth;
    else if (msl_is_punct(parser, close)) --depth;
    msl_advance(parser);
    if (depth == 0) return 1;
  }
  return 0;
}

// Decides whether `<` opens a template list by scanning ahead with the cursor unmoved. It commits
// only when the closing `>` is followed by `(`; otherwise it returns 0 with a count of 0. The
// reported count is capped by kMslMaxTemplateParameters, not by `capacity`, so it can exceed the
// number of texts copied out.
int msl_parse_template_arguments(MslParser* parser, char (*destination)[64], int32_t capacity, int32_t* count) {
  *count = 0;
  if (!msl_is_op(parser, MSL_OP_LESS)) return 0;
  int32_t ahead = 1;
  int32_t depth = 1;
  int32_t arguments = 0;
  int32_t tokens_in_argument = 0;
  char texts[kMslMaxTemplateParameters][64] = {};
  bool full[kMslMaxTemplateParameters] = {};
  for (;; ++ahead) {
    const MslLexToken* token = msl_token_at(parser, ahead);
    // None of these tokens is accepted inside a list, so the scan for a plain comparison such as
    // `a < b;` stops at the end of its statement.
    if (!token || token->kind == MSL_LEX_END || msl_is_punct(parser, ';', ahead) || msl_is_punct(parser, '{', ahead) ||
        msl_is_punct(parser, '}', ahead))
      return 0;
    bool closes = false;
    if (token->kind == MSL_LEX_OPERATOR && token->op == MSL_OP_LESS) {
      ++depth;
    } else if (token->kind == MSL_LEX_OPERATOR && token->op == MSL_OP_GREATER) {
      closes = depth == 1;
      --depth;
    } else if (token->kind == MSL_LEX_OPERATOR && token->op == MSL_OP_SHIFT_RIGHT) {
      closes = depth <= 2;
      depth -= 2;
    } else if (depth == 1 && msl_is_punct(parser, ',', ahead)) {
      // For `<float, 4>` the comma raises the count to 1 and the closing `>` raises it to 2.
      // Commas at a greater depth belong to an inner list and are kept as text.
      if (tokens_in_argument > 0 || arguments > 0) ++arguments;
      tokens_in_argument = 0;
      continue;
    }
    if (closes) {
      if (tokens_in_argument > 0) ++arguments;
      break;
    }
    if (arguments < kMslMaxTemplateParameters && !full[arguments]) {
      char piece[32];
      msl_token_text(parser, token, piece, sizeof piece);
      char* text = texts[arguments];
      size_t used = std::strlen(text);
      size_t length = std::strlen(piece);
      // Tokens are joined without spaces, up to 63 characters plus the terminator. Once a piece
      // does not fit the argument is marked full, so that a shorter later piece is not glued on
      // after a gap.
      if (used + length <= 63) std::memcpy(text + used, piece, length + 1);
      else full[arguments] = true;
    }
    ++tokens_in_argument;
  }
  if (!msl_is_punct(parser, '(', ahead + 1)) return 0;
  if (arguments > kMslMaxTemplateParameters) arguments = kMslMaxTemplateParameters;
  for (int32_t i = 0; destination && i < arguments && i < capacity; ++i) msl_copy_text(destination[i], 64, texts[i]);
  parser->cursor += ahead + 1;
  *count = arguments;
  return 1;
}
