// Temporaries for operands that a rewrite reads more than once.
#include "msl_call_builders.h"
#include "msl_lowering.h"

namespace {

// Values about as short as a temporary's name: names, literals, one conversion of one, and places
// built from them.
bool is_plain(const MslExpr* expr, int32_t depth)
{
    if (!expr || depth > 4)
        return false;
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

} // namespace

MslExpr* msl_shared_operand(MslProgram* program, MslExpr* operand)
{
    if (!operand || !program->temporaries || is_plain(operand, 0))
        return operand;
    auto* temporary = static_cast<MslVarStmt*>(msl_new_stmt(program, MSL_STMT_VAR));
    if (!temporary)
        return operand;
    char name[32];
    MSL_SET_TEXT(name, "_msl_tmp%d", program->temporary_count++);
    MSL_SET_TEXT(temporary->name, "%s", name);
    MSL_SET_TEXT(temporary->wgsl_type, "auto");
    temporary->init = operand;
    temporary->line = program->current_line;
    MslExpr* use = msl_name_expr(program, name, operand->type);
    if (!use)
        return operand;
    msl_stmt_list_append(program->temporaries, temporary);
    return use;
}
