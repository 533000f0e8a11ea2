// The two-operand precedence chain from assignment down to multiplication.
#include "msl_parser_internal.h"

#include <iterator>

namespace {

using LevelParser = MslNode* (*)(MslParser*);

// `found` is written only on a match, so read it only after a true result. A null token or one
// that is not an operator gives false, which ends the level without an error.
bool at_operator_of(const MslParser* parser, const int32_t* ops, int32_t count, int32_t* found) {
  const MslLexToken* token = msl_token_at(parser);
  if (!token || token->kind != MSL_LEX_OPERATOR) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (token->op == ops[i]) {
      *found = ops[i];
      return true;
    }
  }
  return false;
}

// One left-associative level: operands from `next`, joined by the level's operators.
template <size_t N>
MslNode* left_associative(MslParser* parser, const int32_t (&ops)[N], LevelParser next) {
  // `next` reads everything that binds tighter, so for `a + b * c` the additive level gets `b * c`
  // back as a single right operand.
  MslNode* left = next(parser);
  int32_t op = 0;
  while (!parser->out_of_memory && at_operator_of(parser, ops, static_cast<int32_t>(N), &op)) {
    // The line is taken before advancing, so the node carries the operator's line even when the
    // right operand starts on a later one.
    int32_t line = msl_current_line(parser);
    msl_advance(parser);
    MslNode* right = next(parser);
    MslNode* node = msl_new_node(parser, MSL_NODE_BINARY, line);
    node->op = op;
    msl_append(parser, node, left);
    msl_append(parser, node, right);
    // The finished node becomes the left operand of the next turn, so `a - b - c` is built as `(a
    // - b) - c`. A long chain loops here instead of recursing, but the tree still grows one level
    // deeper per operator.
    left = node;
  }
  return left;
}

constexpr int32_t kMultiplicative[] = {MSL_OP_MUL, MSL_OP_DIV, MSL_OP_MOD};
constexpr int32_t kAdditive[] = {MSL_OP_ADD, MSL_OP_SUB};
constexpr int32_t kShift[] = {MSL_OP_SHIFT_LEFT, MSL_OP_SHIFT_RIGHT};
// A `<` after a name has already been tried as a template argument list by the time this level
// sees it, so here it means a comparison.
constexpr int32_t kRelational[] = {MSL_OP_LESS, MSL_OP_GREATER, MSL_OP_LESS_EQUAL, MSL_OP_GREATER_EQUAL};
constexpr int32_t kEquality[] = {MSL_OP_EQUAL, MSL_OP_NOT_EQUAL};
// Bitwise and binds looser than equality, as in C: `a & b == c` groups as `a & (b == c)`.
constexpr int32_t kBitAnd[] = {MSL_OP_BIT_AND};
constexpr int32_t kBitXor[] = {MSL_OP_BIT_XOR};
constexpr int32_t kBitOr[] = {MSL_OP_BIT_OR};
constexpr int32_t kLogicalAnd[] = {MSL_OP_LOGICAL_AND};
// This level has no function of its own; msl_parse_conditional runs it directly to read its
// condition.
constexpr int32_t kLogicalOr[] = {MSL_OP_LOGICAL_OR};
constexpr int32_t kAssignment[] = {
    MSL_OP_ASSIGN,     MSL_OP_ADD_ASSIGN,        MSL_OP_SUB_ASSIGN,         MSL_OP_MUL_ASSIGN,
    MSL_OP_DIV_ASSIGN, MSL_OP_MOD_ASSIGN,        MSL_OP_AND_ASSIGN,         MSL_OP_OR_ASSIGN,
    MSL_OP_XOR_ASSIGN, MSL_OP_SHIFT_LEFT_ASSIGN, MSL_OP_SHIFT_RIGHT_ASSIGN,
};

}  // namespace

MslNode* msl_parse_multiplicative(MslParser* parser) {
  return left_associative(parser, kMultiplicative, msl_parse_unary);
}
MslNode* msl_parse_additive(MslParser* parser) { return left_associative(parser, kAdditive, msl_parse_multiplicative); }
MslNode* msl_parse_shift(MslParser* parser) { return left_associative(parser, kShift, msl_parse_additive); }
MslNode* msl_parse_relational(MslParser* parser) { return left_associative(parser, kRelational, msl_parse_shift); }
MslNode* msl_parse_equality(MslParser* parser) { return left_associative(parser, kEquality, msl_parse_relational); }
MslNode* msl_parse_bit_and(MslParser* parser) { return left_associative(parser, kBitAnd, msl_parse_equality); }
MslNode* msl_parse_bit_xor(MslParser* parser) { return left_associative(parser, kBitXor, msl_parse_bit_and); }
MslNode* msl_parse_bit_or(MslParser* parser) { return left_associative(parser, kBitOr, msl_parse_bit_xor); }
MslNode* msl_parse_logical_and(MslParser* parser) { return left_associative(parser, kLogicalAnd, msl_parse_bit_or); }

// Without a `?` the condition is returned as it is, so plain expressions gain no extra node. With
// one, the children are condition, then-value and else-value, in that order.
MslNode* msl_parse_conditional(MslParser* parser) {
  MslDepthGuard guard(parser);
  if (guard.too_deep()) {
    MslNode* node = msl_new_node(parser, MSL_NODE_IDENTIFIER, 0);
    msl_copy_text(node->name, sizeof node->name, "<error>");
    return node;
  }
  MslNode* condition = left_associative(parser, kLogicalOr, msl_parse_logical_and);
  if (!msl_accept_op(parser, MSL_OP_QUESTION)) return condition;
  MslNode* then_value = msl_parse_assignment(parser);
  msl_accept_op(parser, MSL_OP_COLON);
  // Recursing into the same level makes the operator group to the right: `a ? b : c ? d : e` is `a
  // ? b : (c ? d : e)`.
  MslNode* else_value = msl_parse_conditional(parser);
  MslNode* node = msl_new_node(parser, MSL_NODE_CONDITIONAL, condition->line);
  msl_append(parser, node, condition);
  msl_append(parser, node, then_value);
  msl_append(parser, node, else_value);
  return node;
}

// Entry point for a whole expression. No level takes a comma, so list callers can rely on it as
// their separator. Each nested pair of parentheses passes through this function,
// msl_parse_conditional and msl_parse_unary, and so holds three more depth guards at once.
MslNode* msl_parse_assignment(MslParser* parser) {
  MslDepthGuard guard(parser);
  if (guard.too_deep()) {
    MslNode* node = msl_new_node(parser, MSL_NODE_IDENTIFIER, 0);
    msl_copy_text(node->name, sizeof node->name, "<error>");
    return node;
  }
  MslNode* left = msl_parse_conditional(parser);
  int32_t op = 0;
  if (parser->out_of_memory || !at_operator_of(parser, kAssignment, static_cast<int32_t>(std::size(kAssignment)), &op))
    return left;
  int32_t line = msl_current_line(parser);
  msl_advance(parser);
  // Recursion instead of a loop makes assignment group to the right: `a = b = c` becomes `a = (b =
  // c)`. Compound forms give the same binary node and differ only in `op`.
  MslNode* right = msl_parse_assignment(parser);
  MslNode* node = msl_new_node(parser, MSL_NODE_BINARY, line);
  node->op = op;
  msl_append(parser, node, left);
  msl_append(parser, node, right);
  return node;
}
