/*
 * Turns lowered expressions and statements into WGSL text appended to the emitter's buffer.
 * Statement printing walks a linked list, and each statement pulls its expressions through
 * msl_emit_expression, which adds the half-precision and packed-vector wrappers before the bare
 * syntax is printed. The lvalue_context flag in the shared emitter switches those wrappers off
 * while a store target is printed, so it has to be restored before the value side follows. A line
 * table is filled along the way: marks are added as text grows, and are shifted or looked up once
 * the text is complete.
 */
#include "msl_emit_code.h"
#include "msl_emit_wgsl.h"
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

namespace {

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Accepts exactly seven characters such as "half4x3", which yields columns 4 and rows 3. The
// outputs are written only on success, so callers read them only after a true result.
bool is_half_matrix_name(const char* type, int* columns, int* rows) {
  // The prefix and length tests come first, so the fixed positions 4 to 6 are known to exist when
  // they are read.
  if (std::strncmp(type, "half", 4) != 0 || std::strlen(type) != 7 || type[5] != 'x') return false;
  int c = type[4] - '0';
  int r = type[6] - '0';
  if (c < 2 || c > 4 || r < 2 || r > 4) return false;
  *columns = c;
  *rows = r;
  return true;
}

// Tells whether an operand needs wrapping before a prefix operator, a member access or an index.
// Without it (a + b).x would read as a + b.x, and -(-x) would become --x, which WGSL reads as one
// token.
bool needs_parentheses(const MslExpr* expr) {
  return expr && (expr->kind == MSL_EXPR_INFIX || expr->kind == MSL_EXPR_PREFIX || expr->kind == MSL_EXPR_SELECT);
}

// Separates ++ and -- from value operators such as - and !, because the former store to their
// operand and need their own output form.
bool is_increment(const MslExpr* expr) {
  if (!expr || (expr->kind != MSL_EXPR_PREFIX && expr->kind != MSL_EXPR_POSTFIX)) return false;
  const char* op = static_cast<const MslUnaryExpr*>(expr)->op;
  return same(op, "++") || same(op, "--");
}

bool is_assignment(const MslExpr* expr) {
  return expr && expr->kind == MSL_EXPR_INFIX && same(static_cast<const MslInfixExpr*>(expr)->op, "=");
}

// `=` and the compound assignments (`+=`, `<<=`, ...), whose left side is a place, never a value.
bool is_any_assignment(const MslExpr* expr) {
  // The last character decides, with the four comparisons taken out by name: "<<=" counts as a
  // store, "<=" does not. The length test keeps the index valid for an empty operator.
  if (!expr || expr->kind != MSL_EXPR_INFIX) return false;
  const char* op = static_cast<const MslInfixExpr*>(expr)->op;
  size_t length = std::strlen(op);
  return length > 0 && op[length - 1] == '=' && !same(op, "==") && !same(op, "!=") && !same(op, "<=") &&
         !same(op, ">=");
}

// Prints a store target. The previous flag is put back rather than cleared, so a target nested
// inside another one leaves the outer one in place mode.
void emit_in_lvalue(MslCodeEmitter* e, const MslExpr* expr) {
  bool saved = e->lvalue_context;
  e->lvalue_context = true;
  msl_emit_expression(e, expr);
  e->lvalue_context = saved;
}

void emit_wrapped(MslCodeEmitter* e, const MslExpr* expr, bool wrap) {
  if (wrap) msl_buffer_append(e->out, "(");
  msl_emit_expression(e, expr);
  if (wrap) msl_buffer_append(e->out, ")");
}

// Writes ++ and -- as a WGSL assignment, in one of three forms chosen by type: narrow integers,
// half types, and the rest. The prefix and postfix forms come out alike because the result is a
// statement that yields no value.
void emit_increment(MslCodeEmitter* e, const MslUnaryExpr* unary) {
  bool up = same(unary->op, "++");
  emit_in_lvalue(e, unary->operand);
  if (msl_is_narrow_integer(unary->type)) {
    // 8- and 16-bit counters wrap at their own width, not at 32 bits.
    bool is_unsigned = unary->type[0] == 'u';
    // For a uchar named c, c++ becomes c = extractBits(c + 1u, 0u, 8u), so 255 + 1 = 256 keeps its
    // low eight bits and gives 0. On a signed operand extractBits extends the sign, so 127 + 1
    // gives -128.
    int bits = std::strstr(unary->type, "char") ? 8 : 16;
    msl_buffer_append(e->out, " = extractBits(");
    emit_in_lvalue(e, unary->operand);
    msl_buffer_appendf(e->out, " %s 1%s, 0u, %du)", up ? "+" : "-", is_unsigned ? "u" : "", bits);
    return;
  }
  // Wider integers and floats can use += 1, since an unsuffixed literal 1 converts to either type.
  if (std::strncmp(unary->type, "half", 4) != 0) {
    msl_buffer_append(e->out, up ? " += 1" : " -= 1");
    return;
  }
  // Half values are held at higher precision, so the sum is rounded back before it is stored. The
  // operand is printed twice, first as a place and then as a value, and the last append closes the
  // parenthesis opened by the quantizer.
  msl_buffer_append(e->out, " = ");
  msl_emit_half_quantize_open(e->out, unary->type);
  msl_emit_expression(e, unary->operand);
  msl_buffer_append(e->out, up ? " + " : " - ");
  msl_emit_half_one(e->out, unary->type);
  msl_buffer_append(e->out, ")");
}

// Seventeen significant digits are enough to reproduce a double exactly.
void emit_float(MslCodeEmitter* e, const MslFloatExpr* literal) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", literal->value);
  // A whole value prints without a point, so 1 would read as an integer. It becomes 1.0, and then
  // 1.0f when the type is float. Text with an exponent, such as 1e+20, already reads as floating
  // point and gets no ".0".
  if (!std::strchr(text, '.') && !std::strchr(text, 'e')) std::strncat(text, ".0", sizeof text - std::strlen(text) - 1);
  if (same(literal->type, "float")) std::strncat(text, "f", sizeof text - std::strlen(text) - 1);
  msl_buffer_append(e->out, text);
}

// Prints a comma-separated list. A flagged argument that is a plain name is followed at once by
// its _msl_format_ companion, in the same order as the helper's parameter list declares the two.
void emit_arguments(MslCodeEmitter* e, MslExpr* const* args, int32_t count, const uint8_t* flags) {
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) msl_buffer_append(e->out, ", ");
    msl_emit_expression(e, args[i]);
    if (flags && flags[i] && args[i] && args[i]->kind == MSL_EXPR_NAME)
      msl_buffer_appendf(e->out, ", _msl_format_%s", static_cast<const MslNameExpr*>(args[i])->text);
  }
}

// The position of a one-letter component name, or -1.
int component_index(const char* name) {
  if (std::strlen(name) != 1) return -1;
  for (const char* set : {"xyzw", "rgba"}) {
    if (const char* at = std::strchr(set, name[0])) return static_cast<int>(at - set);
  }
  return -1;
}

// A left operand with the same left-associative operator reads the same without parentheses, so
// a long flat sum stays flat for the WGSL parser instead of nesting one level per term.
bool continues_chain(const MslInfixExpr* infix) {
  auto* left = static_cast<const MslInfixExpr*>(infix->left);
  if (!same(left->op, infix->op) || msl_is_half_family(left->type)) return false;
  // Shifts and comparisons are left out because WGSL does not accept them chained without
  // parentheses.
  for (const char* op : {"+", "-", "*", "/", "%", "&", "|", "^", "&&", "||"}) {
    if (same(infix->op, op)) return true;
  }
  return false;
}

// Prints the bare syntax of one node without the outer wrappers. Operands go back through
// msl_emit_expression, so each nested value still gets its own quantizing and unpacking.
void emit_unwrapped(MslCodeEmitter* e, const MslExpr* expr) {
  switch (expr->kind) {
    case MSL_EXPR_INT: {
      // An unsigned literal keeps its type, so that ~3u stays a u32 instead of becoming -4.
      auto value = static_cast<long long>(static_cast<const MslIntExpr*>(expr)->value);
      bool unsigned_literal = same(expr->type, "uint") && value >= 0;
      msl_buffer_appendf(e->out, unsigned_literal ? "%lldu" : "%lld", value);
      break;
    }
    case MSL_EXPR_FLOAT: emit_float(e, static_cast<const MslFloatExpr*>(expr)); break;
    case MSL_EXPR_BOOL:
      msl_buffer_append(e->out, static_cast<const MslBoolExpr*>(expr)->value ? "true" : "false");
      break;
    case MSL_EXPR_NAME: {
      auto* name = static_cast<const MslNameExpr*>(expr);
      // The prefix selects the read-only declaration of the same buffer, which the module writer
      // prints as _msl_read_ followed by the same safe name.
      if (name->reads_vertex_twin) msl_buffer_append(e->out, "_msl_read_");
      msl_wgsl_safe_name(e->out, name->text);
      break;
    }
    case MSL_EXPR_INFIX: {
      auto* infix = static_cast<const MslInfixExpr*>(expr);
      // This test must precede the general assignment path, which would store the vector directly
      // without converting it to its packed form.
      if (same(infix->op, "=") && infix->left && infix->left->packed_width > 0) {
        // A packed vector in memory is stored component by component.
        emit_in_lvalue(e, infix->left);
        msl_buffer_appendf(e->out, " = _msl_pack_%s(", msl_resolve_type_name(infix->left->type));
        msl_emit_expression(e, infix->right);
        msl_buffer_append(e->out, ")");
        break;
      }
      if (is_any_assignment(infix)) {
        emit_in_lvalue(e, infix->left);
      } else {
        // For a + b + c the left part stays bare. With different operators, as in a - b + c, it
        // prints as (a - b) + c, so the result does not depend on WGSL's precedence or its limits
        // on mixing operators.
        emit_wrapped(e, infix->left, infix->left && infix->left->kind == MSL_EXPR_INFIX && !continues_chain(infix));
      }
      msl_buffer_appendf(e->out, " %s ", infix->op);
      // An infix right operand is wrapped even under the same operator, because a - (b - c)
      // differs from a - b - c.
      emit_wrapped(e, infix->right, infix->right && infix->right->kind == MSL_EXPR_INFIX);
      break;
    }
    case MSL_EXPR_PREFIX:
    case MSL_EXPR_POSTFIX: {
      auto* unary = static_cast<const MslUnaryExpr*>(expr);
      // Increments are handled before the general prefix case, since their output is an assignment
      // rather than an operator in front of an operand.
      if (is_increment(expr)) {
        emit_increment(e, unary);
      } else if (expr->kind == MSL_EXPR_PREFIX) {
        msl_buffer_append(e->out, unary->op);
        emit_wrapped(e, unary->operand, needs_parentheses(unary->operand));
      } else {
        msl_emit_expression(e, unary->operand);
        msl_buffer_append(e->out, unary->op);
      }
      break;
    }
    case MSL_EXPR_MEMBER:
    case MSL_EXPR_SWIZZLE: {
      auto* member = static_cast<const MslMemberExpr*>(expr);
      int lane = component_index(member->name);
      // Storing to v.y becomes v[1]. When read, the same member takes the path below, where the
      // base is unpacked to a vector first and .y is valid on the result.
      if (e->lvalue_context && member->base && member->base->packed_width > 0 && lane >= 0) {
        // One component of a packed vector in memory is one element of its scalar array.
        emit_in_lvalue(e, member->base);
        msl_buffer_appendf(e->out, "[%d]", lane);
        break;
      }
      emit_wrapped(e, member->base, needs_parentheses(member->base));
      msl_buffer_append(e->out, ".");
      msl_wgsl_safe_name(e->out, member->name);
      break;
    }
    case MSL_EXPR_INDEX: {
      auto* index = static_cast<const MslIndexExpr*>(expr);
      emit_wrapped(e, index->base, needs_parentheses(index->base));
      msl_buffer_append(e->out, "[");
      msl_emit_expression(e, index->index);
      msl_buffer_append(e->out, "]");
      break;
    }
    case MSL_EXPR_CALL:
    case MSL_EXPR_CONSTRUCT:
    case MSL_EXPR_BUILTIN: {
      auto* call = static_cast<const MslCallExpr*>(expr);
      // Helper names get the same renaming as their definitions. Constructor and built-in callees
      // are printed exactly as stored, and only helper calls carry format flags.
      if (expr->kind == MSL_EXPR_CALL) msl_wgsl_safe_name(e->out, call->callee);
      else msl_buffer_append(e->out, call->callee);
      msl_buffer_append(e->out, "(");
      emit_arguments(e, call->args, call->arg_count, expr->kind == MSL_EXPR_CALL ? call->arg_flags : nullptr);
      msl_buffer_append(e->out, ")");
      break;
    }
    case MSL_EXPR_TEXTURE: {
      auto* call = static_cast<const MslTextureCallExpr*>(expr);
      // The field is one more than the inline sampler's index, with 0 meaning no emulation: 1
      // calls _msl_sample_linear_0. The emulated function takes the texture's format as its last
      // parameter, which is why that argument follows the others.
      if (call->linear_sampling > 0) msl_buffer_appendf(e->out, "_msl_sample_linear_%d(", call->linear_sampling - 1);
      else msl_buffer_appendf(e->out, "%s(", call->function[0] ? call->function : "textureSample");
      emit_arguments(e, call->args, call->arg_count, nullptr);
      if (call->linear_sampling > 0 && call->arg_count > 0 && call->args[0] && call->args[0]->kind == MSL_EXPR_NAME)
        msl_buffer_appendf(e->out, ", _msl_format_%s", static_cast<const MslNameExpr*>(call->args[0])->text);
      msl_buffer_append(e->out, ")");
      break;
    }
    // WGSL's select takes the false value first, so c ? a : b prints as select(b, a, c).
    case MSL_EXPR_SELECT: {
      auto* select = static_cast<const MslSelectExpr*>(expr);
      msl_buffer_append(e->out, "select(");
      msl_emit_expression(e, select->if_false);
      msl_buffer_append(e->out, ", ");
      msl_emit_expression(e, select->if_true);
      msl_buffer_append(e->out, ", ");
      msl_emit_expression(e, select->condition);
      msl_buffer_append(e->out, ")");
      break;
    }
    case MSL_EXPR_ARRAY: {
      auto* array = static_cast<const MslArrayExpr*>(expr);
      msl_buffer_append(e->out, "array(");
      emit_arguments(e, array->elements, array->count, nullptr);
      msl_buffer_append(e->out, ")");
      break;
    }
    default: break;
  }
}

// Recognises a plain assignment to two or more components of a vector, which WGSL does not take as
// a single store. One component is a valid target and stays with the ordinary path, and so does a
// struct member whose name only looks like a swizzle, because the base type must resolve to a
// vector.
bool is_swizzle_store(const MslExpr* expr) {
  if (!is_assignment(expr)) return false;
  auto* assignment = static_cast<const MslInfixExpr*>(expr);
  const MslExpr* target = assignment->left;
  if (!target || (target->kind != MSL_EXPR_MEMBER && target->kind != MSL_EXPR_SWIZZLE)) return false;
  auto* member = static_cast<const MslMemberExpr*>(target);
  if (!member->base || std::strncmp(msl_resolve_type_name(member->base->type), "vec", 3) != 0) return false;
  size_t length = std::strlen(member->name);
  if (length < 2) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!std::strchr("xyzwrgba", member->name[i])) return false;
  }
  return true;
}

void line_start(MslCodeEmitter* e) { msl_buffer_indent(e->out); }

// Splits v.zx = a into one store per component: z takes a.x, then x takes a.y. The braces keep the
// two temporary names local, so several such stores can sit in one block.
void emit_swizzle_store(MslCodeEmitter* e, const MslInfixExpr* assignment) {
  auto* member = static_cast<const MslMemberExpr*>(assignment->left);
  line_start(e);
  msl_buffer_append(e->out, "{\n");
  ++e->out->indent;
  line_start(e);
  // The value is saved before any component is written. In v.xy = v.yx the second store would
  // otherwise read the x that was just overwritten.
  msl_buffer_append(e->out, "let _msl_swizzle_value = ");
  msl_emit_expression(e, assignment->right);
  msl_buffer_append(e->out, ";\n");
  line_start(e);
  // Taking the address once means that an index or call inside the target is evaluated a single
  // time, not once per component.
  msl_buffer_append(e->out, "let _msl_swizzle_target = &");
  emit_in_lvalue(e, member->base);
  msl_buffer_append(e->out, ";\n");
  for (size_t i = 0; member->name[i]; ++i) {
    char component = member->name[i];
    line_start(e);
    msl_buffer_appendf(e->out, "(*_msl_swizzle_target).%c = _msl_swizzle_value.%c;\n", component, "xyzw"[i]);
  }
  --e->out->indent;
  line_start(e);
  msl_buffer_append(e->out, "}\n");
}

void emit_block(MslCodeEmitter* e, const MslStmtList& list) {
  ++e->out->indent;
  msl_emit_statements(e, list.first);
  --e->out->indent;
}

// The declaration part of a for-loop initializer, without its ";".
void emit_for_init(MslCodeEmitter* e, const MslStmt* init) {
  if (!init) return;
  if (init->kind == MSL_STMT_VAR) {
    auto* var = static_cast<const MslVarStmt*>(init);
    msl_emit_var_declaration(e, var->name, var->wgsl_type, var->is_array, var->array_length, var->init);
  } else if (init->kind == MSL_STMT_EXPR) {
    msl_emit_expression(e, static_cast<const MslExprStmt*>(init)->expr);
  }
}

// Collects consecutive labels until a clause with a body appears. With case 1 and case 2 stacked
// over one body, the result is case 1, 2: { ... }.
void emit_switch(MslCodeEmitter* e, const MslSwitchStmt* choice) {
  line_start(e);
  msl_buffer_append(e->out, "switch (");
  msl_emit_expression(e, choice->selector);
  msl_buffer_append(e->out, ") {\n");
  ++e->out->indent;
  bool has_default = false;
  int32_t group_start = 0;
  for (int32_t i = 0; i < choice->clause_count; ++i) {
    const MslSwitchClause& clause = choice->clauses[i];
    has_default = has_default || clause.is_default;
    // Stacked labels share the body of the last one.
    if (!clause.body.first && i + 1 < choice->clause_count) continue;
    line_start(e);
    // A default standing alone uses the short form. Within a group it becomes one of the case
    // selectors, as in case 1, default.
    if (group_start == i && clause.is_default) {
      msl_buffer_append(e->out, "default");
    } else {
      msl_buffer_append(e->out, "case ");
      for (int32_t k = group_start; k <= i; ++k) {
        if (k > group_start) msl_buffer_append(e->out, ", ");
        if (choice->clauses[k].is_default) msl_buffer_append(e->out, "default");
        else msl_emit_expression(e, choice->clauses[k].value);
      }
    }
    msl_buffer_append(e->out, ": {\n");
    emit_block(e, clause.body);
    line_start(e);
    msl_buffer_append(e->out, "}\n");
    group_start = i + 1;
  }
  if (!has_default) {
    // WGSL requires a default clause; Metal's missing default does nothing.
    line_start(e);
    msl_buffer_append(e->out, "default: {\n");
    line_start(e);
    msl_buffer_append(e->out, "}\n");
  }
  --e->out->indent;
  line_start(e);
  msl_buffer_append(e->out, "}\n");
}

// Prints one statement with its indentation and line break. The line mark is set before any text,
// so it names the line on which the statement starts; statements in nested blocks come back
// through here and set their own.
void emit_statement(MslCodeEmitter* e, const MslStmt* statement) {
  if (e->out->over_limit) return;
  msl_line_mark(e->lines, e->out, statement->line);
  switch (statement->kind) {
    case MSL_STMT_EXPR: {
      const MslExpr* expr = static_cast<const MslExprStmt*>(statement)->expr;
      if (!expr) return;
      if (is_swizzle_store(expr)) {
        emit_swizzle_store(e, static_cast<const MslInfixExpr*>(expr));
        return;
      }
      line_start(e);
      // A statement's own value is dropped, so it is never quantized.
      emit_unwrapped(e, expr);
      msl_buffer_append(e->out, ";\n");
      return;
    }
    case MSL_STMT_VAR: {
      auto* var = static_cast<const MslVarStmt*>(statement);
      line_start(e);
      msl_emit_var_declaration(e, var->name, var->wgsl_type, var->is_array, var->array_length, var->init);
      msl_buffer_append(e->out, ";\n");
      return;
    }
    case MSL_STMT_RETURN: {
      auto* ret = static_cast<const MslReturnStmt*>(statement);
      line_start(e);
      msl_buffer_append(e->out, "return");
      if (ret->value) {
        msl_buffer_append(e->out, " ");
        // The function's declared type decides this, not the value's type, so a float expression
        // returned from a half function is rounded too.
        bool quantize = msl_is_half_family(ret->return_type);
        if (quantize) msl_emit_half_quantize_open(e->out, ret->return_type);
        msl_emit_expression(e, ret->value);
        if (quantize) msl_buffer_append(e->out, ")");
      }
      msl_buffer_append(e->out, ";\n");
      return;
    }
    case MSL_STMT_IF: {
      auto* branch = static_cast<const MslIfStmt*>(statement);
      line_start(e);
      msl_buffer_append(e->out, "if (");
      msl_emit_expression(e, branch->condition);
      msl_buffer_append(e->out, ") {\n");
      emit_block(e, branch->then_list);
      line_start(e);
      msl_buffer_append(e->out, "}");
      if (branch->else_list.first) {
        msl_buffer_append(e->out, " else {\n");
        emit_block(e, branch->else_list);
        line_start(e);
        msl_buffer_append(e->out, "}");
      }
      msl_buffer_append(e->out, "\n");
      return;
    }
    case MSL_STMT_FOR: {
      auto* loop = static_cast<const MslForStmt*>(statement);
      line_start(e);
      msl_buffer_append(e->out, "for (");
      emit_for_init(e, loop->init);
      msl_buffer_append(e->out, "; ");
      if (loop->condition) msl_emit_expression(e, loop->condition);
      msl_buffer_append(e->out, "; ");
      // The step's result is unused, so it is printed without the value wrappers, as an expression
      // statement is.
      if (loop->step) emit_unwrapped(e, loop->step);
      msl_buffer_append(e->out, ") {\n");
      emit_block(e, loop->body);
      line_start(e);
      msl_buffer_append(e->out, "}\n");
      return;
    }
    case MSL_STMT_WHILE: {
      auto* loop = static_cast<const MslLoopStmt*>(statement);
      line_start(e);
      msl_buffer_append(e->out, "while (");
      msl_emit_expression(e, loop->condition);
      msl_buffer_append(e->out, ") {\n");
      emit_block(e, loop->body);
      line_start(e);
      msl_buffer_append(e->out, "}\n");
      return;
    }
    case MSL_STMT_DO_WHILE: {
      // The test sits in the continuing block so that continue still reaches it.
      auto* loop = static_cast<const MslLoopStmt*>(statement);
      line_start(e);
      msl_buffer_append(e->out, "loop {\n");
      emit_block(e, loop->body);
      ++e->out->indent;
      line_start(e);
      msl_buffer_append(e->out, "continuing {\n");
      ++e->out->indent;
      line_start(e);
      // The loop repeats while the Metal condition holds, so the exit test is its negation. WGSL
      // requires break if to be the last statement of the continuing block.
      msl_buffer_append(e->out, "break if !(");
      msl_emit_expression(e, loop->condition);
      msl_buffer_append(e->out, ");\n");
      --e->out->indent;
      line_start(e);
      msl_buffer_append(e->out, "}\n");
      --e->out->indent;
      line_start(e);
      msl_buffer_append(e->out, "}\n");
      return;
    }
    case MSL_STMT_SWITCH: emit_switch(e, static_cast<const MslSwitchStmt*>(statement)); return;
    case MSL_STMT_BREAK:
      line_start(e);
      msl_buffer_append(e->out, "break;\n");
      return;
    case MSL_STMT_CONTINUE:
      line_start(e);
      msl_buffer_append(e->out, "continue;\n");
      return;
    case MSL_STMT_DISCARD:
      line_start(e);
      msl_buffer_append(e->out, "discard;\n");
      return;
    default: return;
  }
}

}  // namespace

// WGSL does not let vertex functions use a read_write storage buffer, so a twin exists only for a
// writable storage binding that the vertex stage reads. The module writer uses this same test to
// decide whether to declare one.
bool msl_has_vertex_read_twin(const MslProgram* program, const char* name) {
  for (int32_t i = 0; i < program->buffer_binding_count; ++i) {
    const MslBufferBinding& binding = program->buffer_bindings[i];
    if (binding.vertex_reads && !binding.read_only && same(binding.address_space, "storage") &&
        same(binding.name, name))
      return true;
  }
  return false;
}

// Works on the Metal spelling, since the WGSL type no longer shows that a value was half.
bool msl_is_half_family(const char* type) {
  int columns = 0;
  int rows = 0;
  return same(type, "half") || same(type, "half2") || same(type, "half3") || same(type, "half4") ||
         is_half_matrix_name(type, &columns, &rows);
}

// Writes only the opening of the call, and the caller must append the closing parenthesis after
// the value. Matrices need a support function because quantizeToF16 accepts only scalars and
// vectors.
void msl_emit_half_quantize_open(MslTextBuffer* buffer, const char* type) {
  int columns = 0;
  int rows = 0;
  if (is_half_matrix_name(type, &columns, &rows))
    msl_buffer_appendf(buffer, "_msl_quantize_half_mat%dx%d(", columns, rows);
  else msl_buffer_append(buffer, "quantizeToF16(");
}

void msl_emit_half_one(MslTextBuffer* buffer, const char* type) {
  int columns = 0;
  int rows = 0;
  if (is_half_matrix_name(type, &columns, &rows)) msl_buffer_appendf(buffer, "mat%dx%df(1.0)", columns, rows);
  else if (std::strlen(type) >= 5 && type[4] >= '2' && type[4] <= '4')
    msl_buffer_appendf(buffer, "vec%cf(1.0)", type[4]);
  else msl_buffer_append(buffer, "1.0");
}

// Entry point for printing a value. A packed half vector comes out as the quantizer around the
// unpacker around the expression; the order matters because the quantizer needs a vector, not the
// stored form. Store targets get neither wrapper, since a call result cannot be assigned to. Null
// expressions, and output past the limit, print nothing.
void msl_emit_expression(MslCodeEmitter* e, const MslExpr* expr) {
  if (!expr || expr->kind > MSL_EXPR_ARRAY || e->out->over_limit) return;
  bool quantize =
      !e->lvalue_context && msl_is_half_family(expr->type) && !is_any_assignment(expr) && !is_increment(expr);
  bool unpack = !e->lvalue_context && expr->packed_width > 0;
  if (quantize) msl_emit_half_quantize_open(e->out, expr->type);
  if (unpack) msl_buffer_appendf(e->out, "_msl_unpack_%s(", msl_resolve_type_name(expr->type));
  emit_unwrapped(e, expr);
  if (unpack) msl_buffer_append(e->out, ")");
  if (quantize) msl_buffer_append(e->out, ")");
}

void msl_emit_statements(MslCodeEmitter* emitter, const MslStmt* first) {
  for (const MslStmt* statement = first; statement; statement = statement->next) emit_statement(emitter, statement);
}

// Prints no semicolon, so that both statements and for headers can use it. A type of "auto" leaves
// the annotation out, and WGSL then infers the type from the initializer.
void msl_emit_var_declaration(MslCodeEmitter* e, const char* name, const char* type, int32_t is_array,
                              int32_t array_length, const MslExpr* init) {
  msl_buffer_append(e->out, "var ");
  msl_wgsl_safe_name(e->out, name);
  if (!same(type, "auto")) {
    if (is_array) msl_buffer_appendf(e->out, ": array<%s, %d>", type, array_length);
    else msl_buffer_appendf(e->out, ": %s", type);
  }
  if (init) {
    msl_buffer_append(e->out, " = ");
    msl_emit_expression(e, init);
  }
}

void msl_line_mark(MslLineTable* table, const MslTextBuffer* text, int32_t msl_line) {
  if (!table || !text || msl_line <= 0) return;
  // Counting resumes where the last call stopped, so marking costs one pass over the text in
  // total. This relies on the text only growing at its end between marks.
  for (; table->scanned < text->length; ++table->scanned) {
    if (text->text[table->scanned] == '\n') ++table->lines;
  }
  int32_t wgsl_line = table->lines + 1;
  // Each output line keeps one mark, and the latest source line wins. Marks therefore stay in
  // strictly rising order, which the lookup depends on.
  if (table->count > 0 && table->marks[table->count - 1].wgsl_line == wgsl_line) {
    table->marks[table->count - 1].msl_line = msl_line;
    return;
  }
  if (table->count == table->capacity) {
    int32_t capacity = table->capacity ? table->capacity * 2 : 256;
    auto* grown = static_cast<MslLineMark*>(std::realloc(table->marks, sizeof(MslLineMark) * capacity));
    if (!grown) return;  // the report then names an earlier line; nothing else depends on the table
    table->marks = grown;
    table->capacity = capacity;
  }
  table->marks[table->count++] = MslLineMark{wgsl_line, msl_line};
}

int32_t msl_line_lookup(const MslLineTable* table, int32_t wgsl_line) {
  int32_t found = 0;
  for (int32_t i = 0; table && i < table->count && table->marks[i].wgsl_line <= wgsl_line; ++i)
    found = table->marks[i].msl_line;
  return found;
}

void msl_line_shift(MslLineTable* table, int32_t lines) {
  for (int32_t i = 0; table && i < table->count; ++i) table->marks[i].wgsl_line += lines;
}

// The table is reset to empty, so it can be filled again or freed twice without touching the old
// array.
void msl_line_table_free(MslLineTable* table) {
  if (!table) return;
  std::free(table->marks);
  *table = MslLineTable{};
}
