/*
 * Holds the state that the parser's functions share: a cursor into the token vector, the error
 * list, the nesting depth and the out-of-memory flag. The tests look at a token relative to the
 * cursor without moving it; the accept functions step over it on a match. After a failed node
 * allocation the flag stays set, msl_at_end() reports the end and msl_new_node() hands out the
 * spare node, so callers unwind without null checks. Matching of angle-bracket groups and reading
 * of integer literals sit here too.
 */
#include "msl_parser_internal.h"

#include <cstring>

const MslLexToken* msl_token_at(const MslParser* parser, int32_t ahead) {
  if (!parser->tokens || !parser->tokens->tokens) return nullptr;
  // Widened to 64 bits so that the sum cannot overflow; a negative result reads as no token.
  int64_t index = static_cast<int64_t>(parser->cursor) + ahead;
  if (index < 0 || index >= parser->tokens->count) return nullptr;
  return &parser->tokens->tokens[index];
}

bool msl_no_token(const MslParser* parser) { return msl_token_at(parser) == nullptr; }

bool msl_at_end(const MslParser* parser) {
  if (parser->out_of_memory) return true;
  const MslLexToken* token = msl_token_at(parser);
  return !token || token->kind == MSL_LEX_END;
}

bool msl_is_kind(const MslParser* parser, int32_t kind, int32_t ahead) {
  const MslLexToken* token = msl_token_at(parser, ahead);
  return token && token->kind == kind;
}

bool msl_is_punct(const MslParser* parser, char c, int32_t ahead) {
  const MslLexToken* token = msl_token_at(parser, ahead);
  return token && token->kind == MSL_LEX_PUNCTUATION && token->length == 1 && parser->source->text[token->offset] == c;
}

bool msl_is_op(const MslParser* parser, int32_t op, int32_t ahead) {
  const MslLexToken* token = msl_token_at(parser, ahead);
  return token && token->kind == MSL_LEX_OPERATOR && token->op == op;
}

bool msl_is_keyword(const MslParser* parser, int32_t id, int32_t ahead) {
  const MslLexToken* token = msl_token_at(parser, ahead);
  return token && token->kind == MSL_LEX_KEYWORD && token->keyword == id;
}

void msl_advance(MslParser* parser) {
  if (parser->tokens && parser->cursor < parser->tokens->count) ++parser->cursor;
}

bool msl_accept_punct(MslParser* parser, char c) {
  if (!msl_is_punct(parser, c)) return false;
  msl_advance(parser);
  return true;
}

bool msl_accept_op(MslParser* parser, int32_t op) {
  if (!msl_is_op(parser, op)) return false;
  msl_advance(parser);
  return true;
}

void msl_token_text(const MslParser* parser, const MslLexToken* token, char* out, int32_t capacity) {
  if (!token) {
    out[0] = '\0';
    return;
  }
  int32_t length = token->length < capacity - 1 ? token->length : capacity - 1;
  std::memcpy(out, parser->source->text + token->offset, static_cast<size_t>(length));
  out[length] = '\0';
}

void msl_copy_text(char* out, int32_t capacity, const char* text) {
  size_t length = std::strlen(text);
  if (length > static_cast<size_t>(capacity - 1)) length = static_cast<size_t>(capacity - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void msl_record_error(MslParser* parser, const char* message, int32_t line, int32_t column) {
  if (parser->error_count >= kMslMaxParseErrors) return;
  for (int32_t i = 0; i < parser->error_count; ++i) {
    if (parser->error_lines[i] == line) return;
  }
  int32_t slot = parser->error_count++;
  msl_copy_text(parser->errors[slot], sizeof parser->errors[slot], message);
  parser->error_lines[slot] = line;
  parser->error_columns[slot] = column;
}

void msl_record_error_at(MslParser* parser, const char* message, int32_t ahead) {
  const MslLexToken* token = msl_token_at(parser, ahead);
  if (token) msl_record_error(parser, message, token->line, token->column);
  else msl_record_error(parser, message, 0, 0);
}

int32_t msl_current_line(const MslParser* parser) {
  const MslLexToken* token = msl_token_at(parser);
  return token ? token->line : 0;
}

MslNode* msl_new_node(MslParser* parser, int32_t kind, int32_t line) {
  MslNode* node = parser->out_of_memory ? nullptr : msl_alloc_node(parser->arenas);
  if (!node) {
    if (!parser->out_of_memory) msl_record_error_at(parser, kMslErrorOutOfMemory);
    parser->out_of_memory = 1;
    // Cleared on each use, because the previous user may have filled it in. All failed allocations
    // share this one node, so whatever was written through an earlier pointer is lost.
    parser->spare = MslNode{};
    node = &parser->spare;
  }
  node->kind = kind;
  node->line = line;
  return node;
}

MslDepthGuard::MslDepthGuard(MslParser* parser) : parser_(parser), too_deep_(false) {
  // Counts up even past the limit, since the destructor counts down in either case. Depth 256 is
  // accepted; the 257th nested guard trips.
  if (++parser_->depth > kMslMaxNestingDepth) {
    too_deep_ = true;
    msl_record_error_at(parser_, kMslErrorTooDeep);
    // Stepping over a token makes progress, so a caller that loops does not retry the same one.
    msl_advance(parser_);
  }
}

MslDepthGuard::~MslDepthGuard() { --parser_->depth; }

int32_t msl_match_angle_group(const MslParser* parser, int32_t start) {
  const MslParser& p = *parser;
  // Both `start` and the result count from the cursor, as `ahead` does.
  if (!msl_is_op(&p, MSL_OP_LESS, start)) return -1;
  int32_t depth = 1;
  for (int32_t i = start + 1;; ++i) {
    const MslLexToken* token = msl_token_at(&p, i);
    if (!token || token->kind == MSL_LEX_END) return -1;
    if (token->kind != MSL_LEX_OPERATOR) continue;
    if (token->op == MSL_OP_LESS) {
      ++depth;
    } else if (token->op == MSL_OP_GREATER) {
      if (--depth == 0) return i + 1;
    } else if (token->op == MSL_OP_SHIFT_RIGHT) {
      // In `<a<b>>` the depth is 2 at `>>`, so the group ends there. At depth 3 it leaves one
      // level open and the scan goes on.
      if (depth <= 2) return i + 1;
      depth -= 2;
    }
  }
}

// `0x1F` gives 1, then 1 * 16 + 15 = 31; `017` gives 1 * 8 + 7 = 15; a lone `0` has no digits left
// after its prefix and yields 0.
int64_t msl_integer_literal_value(const char* text, int32_t length) {
  int base = 10;
  int32_t i = 0;
  if (length >= 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    i = 2;
  } else if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (length >= 1 && text[0] == '0') {
    base = 8;
    i = 1;
  }
  uint64_t value = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX);
  for (; i < length; ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    if (digit >= base) break;
    // Tested before multiplying, so the value cannot wrap. Once it is INT64_MAX the test holds for
    // each further digit, and the value stays there.
    if (value > (kLimit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) value = kLimit;
    else value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return static_cast<int64_t>(value);
}

void msl_append(MslParser* parser, MslNode* parent, MslNode* child) {
  // The spare is one object reused for every failed allocation, so linking it twice could tie a
  // sibling list to itself.
  if (!parent || !child || parent == &parser->spare || child == &parser->spare) return;
  if (child->height + 1 > kMslMaxTreeHeight) {
    // Left unlinked: the tree stays shallow enough for recursive readers. Real nesting is
    // bounded by the parser's depth guard; this bounds long flat chains such as a + b + c.
    msl_record_error_at(parser, kMslErrorTooLong);
    return;
  }
  msl_node_append(parent, child);
}

void msl_refuse_extra_dimensions(MslParser* parser) {
  if (!msl_is_punct(parser, '[')) return;
  msl_record_error_at(parser, kMslErrorTwoDimensionalArray);
  // One error covers all extra sizes, placed at the first extra bracket. A failed skip ends the
  // loop.
  while (msl_is_punct(parser, '[') && msl_skip_balanced(parser, '[', ']')) {
  }
}
