/*
 * Creates expression nodes for the call lowering and gives math calls their argument and result
 * types. Each builder allocates from the program through msl_new_expr or a literal constructor and
 * returns null when that yields nothing. msl_call4 fills in a builtin call and passes it straight
 * to msl_type_math_call, so the arguments must carry their types before the call is built.
 */
#include "msl_call_builders.h"
#include "msl_call_tables.h"
#include "msl_type_names.h"

#include <cstdio>
#include <cstring>

MslExpr* msl_untyped_int(MslProgram* program, int64_t value) {
  MslExpr* literal = msl_new_int_literal(program, value);
  // The empty type text is what marks the literal as untyped.
  if (literal) literal->type[0] = '\0';
  return literal;
}

MslExpr* msl_untyped_float(MslProgram* program, double value) {
  MslExpr* literal = msl_new_float_literal(program, value);
  if (literal) literal->type[0] = '\0';
  return literal;
}

MslExpr* msl_bool_literal(MslProgram* program, bool value) {
  auto* literal = static_cast<MslBoolExpr*>(msl_new_expr(program, MSL_EXPR_BOOL));
  if (literal) {
    literal->value = value ? 1 : 0;
    MSL_SET_TEXT(literal->type, "bool");
  }
  return literal;
}

MslExpr* msl_name_expr(MslProgram* program, const char* text, const char* type) {
  auto* name = static_cast<MslNameExpr*>(msl_new_expr(program, MSL_EXPR_NAME));
  if (!name) return nullptr;
  MSL_SET_TEXT(name->text, "%s", text);
  if (type) MSL_SET_TEXT(name->type, "%s", type);
  return name;
}

MslExpr* msl_member_expr(MslProgram* program, MslExpr* base, const char* member) {
  auto* access = static_cast<MslMemberExpr*>(msl_new_expr(program, MSL_EXPR_MEMBER));
  if (!access) return nullptr;
  access->base = base;
  MSL_SET_TEXT(access->name, "%s", member);
  return access;
}

MslExpr* msl_call4(MslProgram* program, const char* callee, MslExpr* a, MslExpr* b, MslExpr* c, MslExpr* d) {
  auto* node = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_BUILTIN));
  if (!node) return nullptr;
  MSL_SET_TEXT(node->callee, "%s", callee);
  // The first null ends the list: with a and c set but b null, the call gets one argument and c is
  // left out.
  for (MslExpr* argument : {a, b, c, d}) {
    if (!argument) break;
    node->args[node->arg_count++] = argument;
  }
  msl_type_math_call(program, node);
  return node;
}

void msl_set_type(MslExpr* expr, const char* type) {
  if (expr) MSL_SET_TEXT(expr->type, "%s", type);
}

void msl_register_support_functionf(MslProgram* program, const char* name, const char* format, ...) {
  // The finished text has room for 511 bytes plus the NUL, and vsnprintf cuts what exceeds it. A
  // literal percent sign in the format has to be doubled.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  msl_register_support_function(program, name, text);
}

void msl_type_math_call(MslProgram* program, MslCallExpr* call) {
  // The first argument decides whether typing happens: if its type does not parse, the call keeps
  // its arguments and type unchanged.
  if (!call || call->arg_count < 1 || !msl_is_math_typed_name(call->callee) || !call->args[0]) return;
  MslVectorType widest;
  if (!msl_parse_vector_type(call->args[0]->type, &widest)) return;
  // Only a strictly greater width replaces the choice, so on a tie the earlier argument's scalar
  // type wins. For widths 1, 3, 3 the second argument sets the type, and the first is converted to
  // it.
  for (int32_t i = 1; i < call->arg_count; ++i) {
    MslVectorType argument;
    if (call->args[i] && msl_parse_vector_type(call->args[i]->type, &argument) && argument.width > widest.width)
      widest = argument;
  }
  char full[16];
  msl_format_vector_type(widest.scalar, widest.width, full, sizeof full);
  for (int32_t i = 0; i < call->arg_count; ++i) call->args[i] = msl_convert_expr(program, call->args[i], full);
  // These three reduce vectors to one number, so the call takes the scalar type although its
  // arguments were converted to the full vector type.
  bool scalar_result = std::strcmp(call->callee, "length") == 0 || std::strcmp(call->callee, "dot") == 0 ||
                       std::strcmp(call->callee, "distance") == 0;
  MSL_SET_TEXT(call->type, "%s", scalar_result ? widest.scalar : full);
}
