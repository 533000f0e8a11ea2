// Blocks, statements, declaration statements and declarators.
#include "msl_parser_internal.h"

#include <cstring>

namespace {

// Bodies may be a block or a single statement. An `else if` needs no special case: the nested `if`
// is simply the statement after `else`.
MslNode* block_or_statement(MslParser* parser) {
  return msl_is_punct(parser, '{') ? msl_parse_block(parser) : msl_parse_statement(parser);
}

// The children are condition, then-body and, only when `else` was written, a third one for the
// else-body.
MslNode* parse_if(MslParser* parser) {
  MslNode* node = msl_new_node(parser, MSL_NODE_IF, msl_current_line(parser));
  msl_advance(parser);
  msl_accept_punct(parser, '(');
  msl_append(parser, node, msl_parse_assignment(parser));
  msl_accept_punct(parser, ')');
  msl_append(parser, node, block_or_statement(parser));
  if (msl_is_keyword(parser, MSL_KW_ELSE)) {
    msl_advance(parser);
    msl_append(parser, node, block_or_statement(parser));
  }
  return node;
}

MslNode* parse_for(MslParser* parser) {
  MslNode* node = msl_new_node(parser, MSL_NODE_FOR, msl_current_line(parser));
  msl_advance(parser);
  msl_accept_punct(parser, '(');
  // `count` marks the clauses written: 1 initializer, 2 condition, 4 step.
  if (msl_is_declaration_start(parser)) {
    // msl_parse_declaration consumes its own `;`, unlike the expression branch below, which must
    // accept it itself.
    msl_append(parser, node, msl_parse_declaration(parser));
    node->count |= 1;
  } else if (!msl_accept_punct(parser, ';')) {
    msl_append(parser, node, msl_parse_assignment(parser));
    msl_accept_punct(parser, ';');
    node->count |= 1;
  }
  // Absent clauses add no child, so a child's position alone does not say which clause it is; the
  // bits in `count` do. `for (;;)` has count 0 and only the body, while `for (int i = 0; i < 4;
  // ++i)` has count 7 and four children.
  if (!msl_is_punct(parser, ';')) {
    msl_append(parser, node, msl_parse_assignment(parser));
    node->count |= 2;
  }
  msl_accept_punct(parser, ';');
  if (!msl_is_punct(parser, ')')) {
    msl_append(parser, node, msl_parse_assignment(parser));
    node->count |= 4;
  }
  msl_accept_punct(parser, ')');
  // The body is appended last whichever clauses were written, so it is the last child.
  msl_append(parser, node, block_or_statement(parser));
  return node;
}

MslNode* parse_while(MslParser* parser) {
  MslNode* node = msl_new_node(parser, MSL_NODE_WHILE, msl_current_line(parser));
  msl_advance(parser);
  msl_accept_punct(parser, '(');
  msl_append(parser, node, msl_parse_assignment(parser));
  msl_accept_punct(parser, ')');
  msl_append(parser, node, block_or_statement(parser));
  return node;
}

MslNode* parse_do(MslParser* parser) {
  MslNode* node = msl_new_node(parser, MSL_NODE_DO_WHILE, msl_current_line(parser));
  msl_advance(parser);
  // The body comes first and the condition second, the reverse of the order in a while node.
  msl_append(parser, node, block_or_statement(parser));
  if (msl_is_keyword(parser, MSL_KW_WHILE)) {
    msl_advance(parser);
    msl_accept_punct(parser, '(');
    msl_append(parser, node, msl_parse_assignment(parser));
    msl_accept_punct(parser, ')');
  }
  msl_accept_punct(parser, ';');
  return node;
}

MslNode* parse_switch(MslParser* parser) {
  MslNode* node = msl_new_node(parser, MSL_NODE_SWITCH, msl_current_line(parser));
  msl_advance(parser);
  msl_accept_punct(parser, '(');
  msl_append(parser, node, msl_parse_assignment(parser));
  msl_accept_punct(parser, ')');
  msl_accept_punct(parser, '{');
  // Every turn consumes something or leaves the loop. Tokens outside any clause, such as
  // statements before the first label, are skipped one at a time and leave no node.
  while (!msl_at_end(parser)) {
    if (msl_is_keyword(parser, MSL_KW_CASE)) {
      msl_parse_case(parser, node, false);
    } else if (msl_is_keyword(parser, MSL_KW_DEFAULT)) {
      msl_parse_case(parser, node, true);
    } else if (msl_accept_punct(parser, '}')) {
      break;
    } else {
      msl_advance(parser);
    }
  }
  return node;
}

MslNode* parse_return(MslParser* parser) {
  MslNode* node = msl_new_node(parser, MSL_NODE_RETURN, msl_current_line(parser));
  msl_advance(parser);
  // A `}` also counts as the end, so a `return` without its semicolon gets no child and leaves the
  // brace for the enclosing block.
  if (!msl_is_punct(parser, ';') && !msl_is_punct(parser, '}')) msl_append(parser, node, msl_parse_assignment(parser));
  msl_accept_punct(parser, ';');
  return node;
}

MslNode* parse_discard(MslParser* parser) {
  MslNode* node = msl_new_node(parser, MSL_NODE_DISCARD, msl_current_line(parser));
  msl_advance(parser);
  msl_accept_punct(parser, '(');
  msl_accept_punct(parser, ')');
  msl_accept_punct(parser, ';');
  return node;
}

MslNode* parse_expression_statement(MslParser* parser) {
  MslNode* expression = msl_parse_assignment(parser);
  // Created after the expression so that the statement can take over its line.
  MslNode* node = msl_new_node(parser, MSL_NODE_EXPRESSION_STATEMENT, expression->line);
  msl_append(parser, node, expression);
  msl_accept_punct(parser, ';');
  return node;
}

// Signed overflow is undefined in C++, so the sum is formed in unsigned arithmetic, where it
// wraps, and then converted back. `sign` picks addition when positive and subtraction otherwise.
int64_t wrapping_add_signed(int64_t sum, int32_t sign, int64_t term) {
  uint64_t magnitude = static_cast<uint64_t>(term);
  return static_cast<int64_t>(sign > 0 ? static_cast<uint64_t>(sum) + magnitude
                                       : static_cast<uint64_t>(sum) - magnitude);
}

// Relies on the numbering of the keyword ids. The same ranges are repeated in
// msl_is_declaration_start and starts_cast, so a change in the numbering must reach all three.
bool is_declaration_keyword(int32_t id) {
  return (id >= 4 && id <= 77) || (id >= MSL_KW_CONST && id <= MSL_KW_VOLATILE) || (id >= 104 && id <= 106);
}

// Evaluates an array size made of integer literals and + - * / (no parentheses).
// Reads up to and including the closing `]`. Returns false when not constant.
bool parse_constant_size(MslParser* parser, int64_t* value) {
  bool constant = true;
  bool expect_operand = true;
  bool seen_operand = false;
  // `sum` holds the finished terms and `term` the product still being built, with `sum_sign` to be
  // applied to it. For `10 - 6 / 4`, the `-` moves 10 into `sum` and sets the sign to -1, `6 / 4`
  // leaves 1 in `term`, and the closing step gives 9.
  int64_t sum = 0;
  int64_t term = 0;
  int32_t sum_sign = 1;
  int32_t pending_term_op = 0;  // 0 none, MUL or DIV
  while (!msl_at_end(parser)) {
    if (msl_is_punct(parser, ']')) {
      msl_advance(parser);
      break;
    }
    const MslLexToken* token = msl_token_at(parser);
    if (msl_is_punct(parser, '[')) {
      // A nested pair is skipped whole, so that its `]` is not taken for the end of this size.
      msl_skip_balanced(parser, '[', ']');
      constant = false;
      continue;
    }
    // Once the size is known not to be constant the tokens are still consumed up to the `]`, so
    // the declarator can go on after it.
    if (!constant) {
      msl_advance(parser);
      continue;
    }
    if (token->kind == MSL_LEX_INTEGER && expect_operand) {
      int64_t literal = msl_integer_literal_value(parser->source->text + token->offset, token->length);
      if (pending_term_op == MSL_OP_MUL) {
        // The multiplication is done unsigned so that an overflow wraps instead of being
        // undefined.
        term = static_cast<int64_t>(static_cast<uint64_t>(term) * static_cast<uint64_t>(literal));
      } else if (pending_term_op == MSL_OP_DIV) {
        // A zero divisor makes the size non-constant instead of dividing by it.
        if (literal == 0) constant = false;
        else term = term / literal;
      } else {
        term = literal;
      }
      pending_term_op = 0;
      expect_operand = false;
      seen_operand = true;
    } else if (token->kind == MSL_LEX_OPERATOR && !expect_operand &&
               (token->op == MSL_OP_ADD || token->op == MSL_OP_SUB)) {
      sum = wrapping_add_signed(sum, sum_sign, term);
      sum_sign = token->op == MSL_OP_ADD ? 1 : -1;
      expect_operand = true;
    } else if (token->kind == MSL_LEX_OPERATOR && !expect_operand &&
               (token->op == MSL_OP_MUL || token->op == MSL_OP_DIV)) {
      pending_term_op = token->op;
      expect_operand = true;
    } else if (token->kind == MSL_LEX_OPERATOR && !seen_operand &&
               (token->op == MSL_OP_ADD || token->op == MSL_OP_SUB)) {
      // A sign before the first literal is ignored.
    } else {
      constant = false;
    }
    msl_advance(parser);
  }
  // A pending operand means the brackets were empty or ended in an operator, as in `[4 +]`.
  // `value` is left untouched in both failure cases.
  if (!constant || expect_operand) return false;
  *value = wrapping_add_signed(sum, sum_sign, term);
  return true;
}

void parse_declarator_array(MslParser* parser, MslTypeRef* type) {
  msl_advance(parser);  // '['
  type->array = 1;
  // Zero remains when the size is missing or not constant, so `array` is what marks the type as an
  // array.
  type->array_length = 0;
  const MslLexToken* token = msl_token_at(parser);
  // Shortcut for a lone literal such as `[4]`. In `[2 * 3]` the second token is an operator, so
  // the size goes to parse_constant_size, which gives 6.
  if (token && token->kind == MSL_LEX_INTEGER && msl_is_kind(parser, MSL_LEX_PUNCTUATION, 1)) {
    type->array_length =
        static_cast<int32_t>(msl_integer_literal_value(parser->source->text + token->offset, token->length));
    msl_advance(parser);
    msl_accept_punct(parser, ']');
    return;
  }
  int64_t value = 0;
  if (parse_constant_size(parser, &value)) type->array_length = static_cast<int32_t>(value);
}

}  // namespace

// The clause appends itself to `switch_node`, so the caller must not append it again. A `case` has
// its value as first child, followed by its statements; a `default` has no value child and is
// marked by an int_value of -1.
MslNode* msl_parse_case(MslParser* parser, MslNode* switch_node, bool is_default) {
  MslNode* clause = msl_new_node(parser, MSL_NODE_CASE, msl_current_line(parser));
  msl_advance(parser);
  if (is_default) clause->int_value = -1;
  else msl_append(parser, clause, msl_parse_assignment(parser));
  msl_accept_op(parser, MSL_OP_COLON);
  // Stops in front of the next label or the closing brace and leaves it to parse_switch. `case 1:
  // case 2:` therefore gives two clauses, the first with no statements.
  while (!msl_at_end(parser) && !msl_is_keyword(parser, MSL_KW_CASE) && !msl_is_keyword(parser, MSL_KW_DEFAULT) &&
         !msl_is_punct(parser, '}'))
    msl_append(parser, clause, msl_parse_statement(parser));
  msl_append(parser, switch_node, clause);
  return clause;
}

MslNode* msl_parse_jump(MslParser* parser, int32_t kind) {
  MslNode* node = msl_new_node(parser, kind, msl_current_line(parser));
  msl_advance(parser);
  msl_accept_punct(parser, ';');
  return node;
}

MslNode* msl_parse_block(MslParser* parser) {
  MslNode* block = msl_new_node(parser, MSL_NODE_BLOCK, msl_current_line(parser));
  msl_accept_punct(parser, '{');
  while (!msl_at_end(parser) && !msl_is_punct(parser, '}')) {
    // Directive tokens between statements are dropped here, before msl_parse_statement could take
    // them for an expression.
    if (msl_is_kind(parser, MSL_LEX_DIRECTIVE)) {
      msl_advance(parser);
      continue;
    }
    msl_append(parser, block, msl_parse_statement(parser));
  }
  msl_accept_punct(parser, '}');
  return block;
}

// Tries keywords first, then a block, then a declaration, and treats the rest as an expression.
// Past the depth limit it returns an empty block, so callers still get a node to append.
MslNode* msl_parse_statement(MslParser* parser) {
  MslDepthGuard guard(parser);
  if (guard.too_deep()) return msl_new_node(parser, MSL_NODE_BLOCK, 0);
  const MslLexToken* token = msl_token_at(parser);
  if (token && token->kind == MSL_LEX_KEYWORD) {
    switch (token->keyword) {
      case MSL_KW_IF: return parse_if(parser);
      case MSL_KW_FOR: return parse_for(parser);
      case MSL_KW_WHILE: return parse_while(parser);
      case MSL_KW_DO: return parse_do(parser);
      case MSL_KW_SWITCH: return parse_switch(parser);
      case MSL_KW_BREAK: return msl_parse_jump(parser, MSL_NODE_BREAK);
      case MSL_KW_CONTINUE: return msl_parse_jump(parser, MSL_NODE_CONTINUE);
      case MSL_KW_RETURN: return parse_return(parser);
      case MSL_KW_DISCARD_FRAGMENT: return parse_discard(parser);
      default:
        if (is_declaration_keyword(token->keyword)) return msl_parse_declaration(parser);
        break;
    }
  }
  if (msl_is_punct(parser, '{')) return msl_parse_block(parser);
  if (msl_is_declaration_start(parser)) return msl_parse_declaration(parser);
  return parse_expression_statement(parser);
}

// Looks ahead without moving the cursor. After a plain identifier, another identifier, `&` or `*`
// means a declaration, so `Foo * p` and `a * b` both count as one.
int msl_is_declaration_start(const MslParser* parser) {
  const MslLexToken* token = msl_token_at(parser);
  if (!token) return 0;
  if (token->kind == MSL_LEX_KEYWORD) {
    int32_t id = token->keyword;
    return (id >= 4 && id <= 77) || (id >= 104 && id <= 106) || id == MSL_KW_PACKED || id == MSL_KW_CONST;
  }
  if (token->kind != MSL_LEX_IDENTIFIER) return 0;
  if (msl_is_kind(parser, MSL_LEX_IDENTIFIER, 1) || msl_is_op(parser, MSL_OP_BIT_AND, 1) ||
      msl_is_op(parser, MSL_OP_MUL, 1))
    return 1;
  if (msl_is_op(parser, MSL_OP_LESS, 1)) {
    // For `Foo<int> x` this gives the offset just after the `>`. A negative result means the group
    // does not close, and the `<` is then left to be read as an operator.
    int32_t after = msl_match_angle_group(parser, 1);
    return after >= 0 && msl_is_kind(parser, MSL_LEX_IDENTIFIER, after);
  }
  return 0;
}

// Returns the variable itself for a single declarator and a group node for several, so callers
// must handle both kinds.
MslNode* msl_parse_declaration(MslParser* parser) {
  int32_t line = msl_current_line(parser);
  MslTypeRef type;
  msl_parse_type(parser, &type);
  MslNode* first = msl_parse_declarator(parser, &type, line);
  if (!msl_is_punct(parser, ',')) {
    msl_accept_punct(parser, ';');
    return first;
  }
  MslNode* group = msl_new_node(parser, MSL_NODE_DECLARATION_GROUP, line);
  msl_append(parser, group, first);
  while (!parser->out_of_memory && msl_accept_punct(parser, ','))
    msl_append(parser, group, msl_parse_declarator(parser, &type, line));
  msl_accept_punct(parser, ';');
  return group;
}

MslNode* msl_parse_declarator(MslParser* parser, const MslTypeRef* type, int32_t line) {
  MslNode* variable = msl_new_node(parser, MSL_NODE_VARIABLE, line);
  variable->type = *type;
  msl_token_text(parser, msl_token_at(parser), variable->name, sizeof variable->name);
  msl_advance(parser);
  if (msl_is_kind(parser, MSL_LEX_ATTRIBUTE_OPEN)) variable->attributes = msl_parse_attributes(parser);
  if (msl_is_punct(parser, '[')) {
    parse_declarator_array(parser, &variable->type);
    msl_refuse_extra_dimensions(parser);
  }
  if (std::strcmp(variable->type.name, "sampler") == 0 && msl_is_punct(parser, '(')) {
    MslNode* sampler = msl_new_node(parser, MSL_NODE_CONSTRUCT, 0);
    msl_copy_text(sampler->name, sizeof sampler->name, "sampler");
    msl_advance(parser);
    while (!msl_at_end(parser) && !msl_is_punct(parser, ')')) {
      msl_append(parser, sampler, msl_parse_assignment(parser));
      ++sampler->count;
      if (!msl_accept_punct(parser, ',')) break;
    }
    msl_accept_punct(parser, ')');
    msl_append(parser, variable, sampler);
  } else if (msl_is_punct(parser, '(')) {
    // Direct initialization `T x(a, b)` is the construction `T x = T(a, b)`.
    MslNode* construction = msl_new_node(parser, MSL_NODE_CONSTRUCT, line);
    msl_copy_text(construction->name, sizeof construction->name, variable->type.name);
    msl_advance(parser);
    while (!msl_at_end(parser) && !msl_is_punct(parser, ')')) {
      msl_append(parser, construction, msl_parse_assignment(parser));
      ++construction->count;
      if (!msl_accept_punct(parser, ',')) break;
    }
    msl_accept_punct(parser, ')');
    msl_append(parser, variable, construction);
  } else if (msl_is_punct(parser, '{')) {
    // List initialization `T x{a, b}` reads as `T x = {a, b}`.
    msl_append(parser, variable, msl_parse_assignment(parser));
  } else if (msl_accept_op(parser, MSL_OP_ASSIGN)) {
    // The initializer, in whichever form it was written, becomes a child of the variable. A
    // variable without children has none.
    msl_append(parser, variable, msl_parse_assignment(parser));
  }
  return variable;
}
