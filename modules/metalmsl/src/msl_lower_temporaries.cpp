// Temporaries for operands that a rewrite reads more than once.
#include "msl_call_builders.h"
#include "msl_lowering.h"

namespace {

// Values about as short as a temporary's name: names, literals, one conversion of one, and places
// built from them.
bool is_plain(const MslExpr* expr, int32_t depth) {
  if (!expr || depth > 4) return false;
  switch (expr->kind) {
    case MSL_EXPR_INT:
    case MSL_EXPR_FLOAT:
    case MSL_EXPR_BOOL:
    case MSL_EXPR_NAME: return expr->packed_width == 0;
    case MSL_EXPR_MEMBER:
    case MSL_EXPR_SWIZZLE: return is_plain(static_cast<const MslMemberExpr*>(expr)->base, depth + 1);
    case MSL_EXPR_CONSTRUCT: {
      auto* conversion = static_cast<const MslCallExpr*>(expr);
      return conversion->arg_count == 1 && is_plain(conversion->args[0], depth + 1);
    }
    case MSL_EXPR_INDEX: {
      auto* index = static_cast<const MslIndexExpr*>(expr);
      return is_plain(index->base, depth + 1) && is_plain(index->index, depth + 1);
    }
    default: return false;
  }
}

// Printed nodes of `expr` with every shared operand counted at each place it prints, stopping
// once `budget` is spent (so that the count itself stays cheap).
int32_t printed_nodes(const MslExpr* expr, int32_t budget) {
  if (!expr || budget <= 0) return 0;
  int32_t used = 1;
  auto visit = [&](const MslExpr* child) { used += printed_nodes(child, budget - used); };
  switch (expr->kind) {
    case MSL_EXPR_INFIX:
      visit(static_cast<const MslInfixExpr*>(expr)->left);
      visit(static_cast<const MslInfixExpr*>(expr)->right);
      break;
    case MSL_EXPR_PREFIX:
    case MSL_EXPR_POSTFIX: visit(static_cast<const MslUnaryExpr*>(expr)->operand); break;
    case MSL_EXPR_MEMBER:
    case MSL_EXPR_SWIZZLE: visit(static_cast<const MslMemberExpr*>(expr)->base); break;
    case MSL_EXPR_INDEX:
      visit(static_cast<const MslIndexExpr*>(expr)->base);
      visit(static_cast<const MslIndexExpr*>(expr)->index);
      break;
    case MSL_EXPR_CALL:
    case MSL_EXPR_CONSTRUCT:
    case MSL_EXPR_BUILTIN: {
      auto* call = static_cast<const MslCallExpr*>(expr);
      for (int32_t i = 0; i < call->arg_count && used < budget; ++i) visit(call->args[i]);
      break;
    }
    case MSL_EXPR_TEXTURE: {
      auto* call = static_cast<const MslTextureCallExpr*>(expr);
      for (int32_t i = 0; i < call->arg_count && used < budget; ++i) visit(call->args[i]);
      break;
    }
    case MSL_EXPR_SELECT: {
      auto* select = static_cast<const MslSelectExpr*>(expr);
      visit(select->condition);
      visit(select->if_true);
      visit(select->if_false);
      break;
    }
    case MSL_EXPR_ARRAY: {
      auto* array = static_cast<const MslArrayExpr*>(expr);
      for (int32_t i = 0; i < array->count && used < budget; ++i) visit(array->elements[i]);
      break;
    }
    default: break;
  }
  return used;
}

// An operand repeated where no temporary can go may be printed twice, but not when it is
// already this large: repeated again and again it would double the text at every level.
constexpr int32_t kMslMaxRepeatedOperandNodes = 256;

}  // namespace

MslExpr* msl_shared_operand(MslProgram* program, MslExpr* operand) {
  if (!operand || is_plain(operand, 0)) return operand;
  if (!program->temporaries) {
    if (printed_nodes(operand, kMslMaxRepeatedOperandNodes + 1) <= kMslMaxRepeatedOperandNodes) return operand;
    msl_lowering_error(program,
                       "an operand read twice is too large to repeat here (a loop step, a do-while "
                       "condition, the right side of && or || or a file-scope initializer); compute it "
                       "into a variable first");
    // The compile fails; a literal in its place keeps the rest of the lowering from doubling.
    MslExpr* stand_in = msl_new_int_literal(program, 0);
    return stand_in ? stand_in : operand;
  }
  auto* temporary = static_cast<MslVarStmt*>(msl_new_stmt(program, MSL_STMT_VAR));
  if (!temporary) return operand;
  char name[32];
  MSL_SET_TEXT(name, "_msl_tmp%d", program->temporary_count++);
  MSL_SET_TEXT(temporary->name, "%s", name);
  MSL_SET_TEXT(temporary->wgsl_type, "auto");
  temporary->init = operand;
  temporary->line = program->current_line;
  MslExpr* use = msl_name_expr(program, name, operand->type);
  if (!use) return operand;
  msl_stmt_list_append(program->temporaries, temporary);
  return use;
}

MslExpr* msl_place_evaluated_once(MslProgram* program, MslExpr* left) {
  if (!left) return nullptr;
  switch (left->kind) {
    case MSL_EXPR_NAME: return left;
    case MSL_EXPR_MEMBER:
    case MSL_EXPR_SWIZZLE: {
      auto* member = static_cast<MslMemberExpr*>(left);
      MslExpr* base = msl_place_evaluated_once(program, member->base);
      if (!base) return nullptr;
      member->base = base;
      return left;
    }
    case MSL_EXPR_INDEX: {
      auto* index = static_cast<MslIndexExpr*>(left);
      MslExpr* base = msl_place_evaluated_once(program, index->base);
      if (!base || !index->index) return nullptr;
      index->base = base;
      index->index = msl_shared_operand(program, index->index);
      return left;
    }
    default: return nullptr;
  }
}
