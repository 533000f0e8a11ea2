// Lowering of syntax statements into MIR statements.
#include "msl_call_builders.h"
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstring>

namespace {

constexpr int32_t kThreadgroupAddressSpace = 7;

// Appends the lowered statements of `node`: a block contributes its
// statements, a declaration group its variables, anything else itself.
void append_lowered(MslProgram* program, MslStmtList* list, const MslNode* node) {
  if (!node) return;
  if (node->kind == MSL_NODE_DECLARATION_GROUP) {
    for (const MslNode* variable = node->first_child; variable; variable = variable->next_sibling)
      msl_stmt_list_append(list, msl_lower_statement(program, variable));
    return;
  }
  msl_stmt_list_append(list, msl_lower_statement(program, node));
}

// The locals declared in a block are gone at its end, so that a name declared over an outer one
// has the outer type again after it.
class LocalScope {
 public:
  explicit LocalScope(MslProgram* program) : program_(program), count_(program->local_names.count) {}
  ~LocalScope() { program_->local_names.count = count_; }
  LocalScope(const LocalScope&) = delete;
  LocalScope& operator=(const LocalScope&) = delete;

 private:
  MslProgram* program_;
  int32_t count_;
};

void fill_branch(MslProgram* program, MslStmtList* list, const MslNode* branch) {
  if (!branch) return;
  LocalScope scope(program);
  if (branch->kind == MSL_NODE_BLOCK) {
    for (const MslNode* child = branch->first_child; child; child = child->next_sibling)
      append_lowered(program, list, child);
    return;
  }
  append_lowered(program, list, branch);
}

bool is_sampler_type(const char* name) {
  return std::strcmp(name, "sampler") == 0 || std::strcmp(name, "metal::sampler") == 0;
}

// Threadgroup variables live at module scope in WGSL. Declarations of one name and type in
// several kernels share one variable (a dispatch runs one kernel); one of another type gets a
// name of its own, which the identifiers of its body then print.
void lower_threadgroup_variable(MslProgram* program, const MslNode* node) {
  const MslTypeRef& type = node->type;
  if (type.array && type.array_length <= 0) msl_refuse_array_size(program, node->name);
  char wgsl_type[64];
  if (std::strncmp(type.name, "atomic", 6) == 0) msl_buffer_param_wgsl_type(node, wgsl_type, sizeof wgsl_type);
  else MSL_SET_TEXT(wgsl_type, "%s", msl_resolve_type_name(type.name));
  char name[128];
  MSL_SET_TEXT(name, "%s", node->name);
  for (int32_t i = 0, clash = 0; i < program->global_count; ++i) {
    const MslGlobal& earlier = program->globals[i];
    if (std::strcmp(earlier.name, name) != 0) continue;
    if (earlier.is_threadgroup && std::strcmp(earlier.wgsl_type, wgsl_type) == 0 && earlier.is_array == type.array &&
        earlier.array_length == type.array_length)
      break;
    MSL_SET_TEXT(name, "_msl_%s_%d", node->name, ++clash);
    i = -1;  // the new name is checked against every global again
  }
  char text[64];
  msl_declared_type_text(&type, text, sizeof text);
  bool found = false;
  for (int32_t i = 0; i < program->global_count && !found; ++i)
    found = std::strcmp(program->globals[i].name, name) == 0;
  if (!found && program->global_count < kMslMaxGlobals) {
    MslGlobal& global = program->globals[program->global_count++];
    MSL_SET_TEXT(global.name, "%s", name);
    MSL_SET_TEXT(global.msl_type, "%s", text);
    MSL_SET_TEXT(global.wgsl_type, "%s", wgsl_type);
    global.line = node->line;
    global.is_threadgroup = 1;
    global.is_array = type.array;
    global.array_length = type.array_length;
  }
  msl_local_name_add(program, node->name, text, std::strcmp(name, node->name) != 0 ? name : nullptr);
}

MslStmt* lower_variable(MslProgram* program, const MslNode* node) {
  const MslTypeRef& type = node->type;
  if (is_sampler_type(type.name)) {
    msl_map_inline_sampler(program, node->first_child, node);
    return nullptr;
  }
  msl_register_half_matrix_quantizer(program, type.name);
  if (type.address_space == kThreadgroupAddressSpace) {
    lower_threadgroup_variable(program, node);
    return nullptr;
  }
  auto* statement = static_cast<MslVarStmt*>(msl_new_stmt(program, MSL_STMT_VAR));
  if (!statement) return nullptr;
  MSL_SET_TEXT(statement->name, "%s", node->name);
  MSL_SET_TEXT(statement->wgsl_type, "%s", msl_resolve_type_name(type.name));
  statement->is_array = type.array;
  statement->array_length = type.array_length;
  statement->init = msl_lower_expressions(program, node->first_child);
  if (type.pointer || type.reference) {
    // A WGSL variable holds a value; buffers are reached through their binding.
    msl_lowering_errorf(program, "local %s '%s' is not supported; index the buffer or variable it points to instead",
                        type.pointer ? "pointer" : "reference", node->name);
    return nullptr;
  }
  if (type.array && type.array_length == 0 && statement->init && statement->init->kind == MSL_EXPR_ARRAY)
    statement->array_length = static_cast<MslArrayExpr*>(statement->init)->count;
  if (type.array && statement->array_length <= 0) msl_refuse_array_size(program, node->name);
  if (statement->init && !type.array && statement->init->kind == MSL_EXPR_ARRAY) {
    // A brace list for one value: `{}` is the zero value a WGSL var starts
    // with; a list with members constructs the declared type from them.
    auto* elements = static_cast<MslArrayExpr*>(statement->init);
    statement->init = elements->count == 0 ? nullptr : msl_construct_from_list(program, elements, type.name);
  } else if (statement->init && !type.array) {
    statement->init = msl_convert_expr(program, statement->init, type.name);
  } else if (statement->init && statement->init->kind == MSL_EXPR_ARRAY) {
    auto* elements = static_cast<MslArrayExpr*>(statement->init);
    for (int32_t i = 0; i < elements->count; ++i)
      elements->elements[i] = msl_convert_expr(program, elements->elements[i], type.name);
  }
  char text[64];
  msl_declared_type_text(&type, text, sizeof text);
  msl_local_name_add(program, node->name, text);
  return statement;
}

// A loop condition that needs temporaries is tested at the top of the body instead, where the
// temporaries can be computed afresh on every iteration: the loop runs on `true` and its body
// starts with the temporaries and `if (!condition) { break; }`.
MslExpr* lower_loop_condition(MslProgram* program, const MslNode* node, MslStmtList* body) {
  MslStmtList* outer = program->temporaries;
  MslStmtList temporaries{};
  program->temporaries = &temporaries;
  MslExpr* condition = msl_lower_expressions(program, node);
  program->temporaries = outer;
  if (!temporaries.first || !condition) return condition;
  msl_stmt_list_append(body, temporaries.first);
  auto* test = static_cast<MslIfStmt*>(msl_new_stmt(program, MSL_STMT_IF));
  MslExpr* always = msl_bool_literal(program, true);
  if (!test || !always) return condition;
  test->condition = msl_new_prefix(program, "!", condition);
  test->line = program->current_line;
  msl_stmt_list_append(&test->then_list, msl_new_stmt(program, MSL_STMT_BREAK));
  msl_stmt_list_append(body, test);
  return always;
}

MslStmt* lower_for(MslProgram* program, const MslNode* node) {
  auto* statement = static_cast<MslForStmt*>(msl_new_stmt(program, MSL_STMT_FOR));
  if (!statement) return nullptr;
  LocalScope scope(program);  // the loop's own variables
  const MslNode* body = node->last_child;
  const MslNode* clause = node->first_child == body ? nullptr : node->first_child;
  // The parser marks which of the three clauses were written.
  int32_t present = node->count;
  if (present & 1) {
    if (clause && (clause->kind == MSL_NODE_VARIABLE || clause->kind == MSL_NODE_DECLARATION_GROUP)) {
      // The initializer runs once, so its temporaries go before the loop.
      MslStmt* init = msl_lower_statement(program, clause);
      while (init && init->next) {
        MslStmt* following = init->next;
        init->next = nullptr;
        msl_stmt_list_append(program->temporaries, init);
        init = following;
      }
      statement->init = init;
    } else if (clause) {
      auto* init = static_cast<MslExprStmt*>(msl_new_stmt(program, MSL_STMT_EXPR));
      if (init) init->expr = msl_lower_statement_expression(program, clause);
      statement->init = init;
    }
    clause = clause && clause->next_sibling != body ? clause->next_sibling : nullptr;
  }
  if (present & 2) {
    statement->condition = lower_loop_condition(program, clause, &statement->body);
    clause = clause && clause->next_sibling != body ? clause->next_sibling : nullptr;
  }
  // The step runs after every iteration: nothing of it can be computed ahead.
  MslStmtList* temporaries = program->temporaries;
  program->temporaries = nullptr;
  if (present & 4) statement->step = msl_lower_statement_expression(program, clause);
  program->temporaries = temporaries;
  fill_branch(program, &statement->body, body);
  return statement;
}

MslStmt* lower_switch(MslProgram* program, const MslNode* node) {
  auto* statement = static_cast<MslSwitchStmt*>(msl_new_stmt(program, MSL_STMT_SWITCH));
  if (!statement) return nullptr;
  statement->selector = msl_lower_expressions(program, node->first_child);
  LocalScope scope(program);  // the cases share one block
  for (const MslNode* clause = node->first_child ? node->first_child->next_sibling : nullptr; clause;
       clause = clause->next_sibling) {
    if (clause->kind != MSL_NODE_CASE || statement->clause_count >= kMslMaxSwitchClauses) continue;
    MslSwitchClause& slot = statement->clauses[statement->clause_count++];
    const MslNode* first_statement = clause->first_child;
    if (clause->int_value == -1 || !clause->first_child) {
      slot.is_default = 1;
    } else {
      slot.value = msl_lower_expressions(program, clause->first_child);
      first_statement = clause->first_child->next_sibling;
    }
    for (const MslNode* child = first_statement; child; child = child->next_sibling)
      append_lowered(program, &slot.body, child);
  }
  return statement;
}

MslStmt* lower_node(MslProgram* program, const MslNode* node) {
  switch (node->kind) {
    case MSL_NODE_VARIABLE: return lower_variable(program, node);
    case MSL_NODE_RETURN: {
      auto* statement = static_cast<MslReturnStmt*>(msl_new_stmt(program, MSL_STMT_RETURN));
      if (!statement) return nullptr;
      statement->value = msl_lower_expressions(program, node->first_child);
      if (program->current_return_type) MSL_SET_TEXT(statement->return_type, "%s", program->current_return_type);
      // A function returning an 8- or 16-bit integer returns the value cut to that width.
      if (msl_is_narrow_integer(statement->return_type))
        statement->value = msl_convert_expr(program, statement->value, statement->return_type);
      return statement;
    }
    case MSL_NODE_IF: {
      auto* statement = static_cast<MslIfStmt*>(msl_new_stmt(program, MSL_STMT_IF));
      if (!statement) return nullptr;
      const MslNode* condition = node->first_child;
      const MslNode* then_branch = condition ? condition->next_sibling : nullptr;
      statement->condition = msl_lower_expressions(program, condition);
      fill_branch(program, &statement->then_list, then_branch);
      fill_branch(program, &statement->else_list, then_branch ? then_branch->next_sibling : nullptr);
      return statement;
    }
    case MSL_NODE_FOR: return lower_for(program, node);
    case MSL_NODE_WHILE:
    case MSL_NODE_DO_WHILE: {
      bool is_while = node->kind == MSL_NODE_WHILE;
      auto* statement = static_cast<MslLoopStmt*>(msl_new_stmt(program, is_while ? MSL_STMT_WHILE : MSL_STMT_DO_WHILE));
      if (!statement) return nullptr;
      const MslNode* first = node->first_child;
      const MslNode* second = first ? first->next_sibling : nullptr;
      if (is_while) {
        statement->condition = lower_loop_condition(program, first, &statement->body);
      } else {
        // Tested in the loop's continuing block, where no statement can precede it.
        MslStmtList* temporaries = program->temporaries;
        program->temporaries = nullptr;
        statement->condition = msl_lower_expressions(program, second);
        program->temporaries = temporaries;
      }
      fill_branch(program, &statement->body, is_while ? second : first);
      return statement;
    }
    case MSL_NODE_SWITCH: return lower_switch(program, node);
    case MSL_NODE_EXPRESSION_STATEMENT: {
      auto* statement = static_cast<MslExprStmt*>(msl_new_stmt(program, MSL_STMT_EXPR));
      if (statement) statement->expr = msl_lower_statement_expression(program, node->first_child);
      return statement;
    }
    case MSL_NODE_BREAK: return msl_new_stmt(program, MSL_STMT_BREAK);
    case MSL_NODE_CONTINUE: return msl_new_stmt(program, MSL_STMT_CONTINUE);
    case MSL_NODE_DISCARD: return msl_new_stmt(program, MSL_STMT_DISCARD);
    default: msl_lowering_error(program, "unsupported statement construct"); return nullptr;
  }
}

}  // namespace

void msl_declared_type_text(const MslTypeRef* type, char* out, size_t capacity) {
  if (type->template_argument[0] && std::strncmp(type->name, "texture", 7) == 0)
    std::snprintf(out, capacity, "%s<%s>", type->name, type->template_argument);
  else if (type->array && type->array_length > 0)
    std::snprintf(out, capacity, "%s[%d]", type->name, type->array_length);
  else if (type->array) std::snprintf(out, capacity, "%s[]", type->name);
  else if (type->pointer) std::snprintf(out, capacity, "%s*", type->name);
  else std::snprintf(out, capacity, "%s", type->name);
}

MslStmt* msl_lower_statement(MslProgram* program, const MslNode* node) {
  if (!node) return nullptr;
  if (program->lowering_depth >= 2 * kMslMaxTreeHeight) {
    msl_lowering_error(program, "unsupported statement construct");
    return nullptr;
  }
  ++program->lowering_depth;
  if (program->lowering_depth > program->lowering_depth_peak) program->lowering_depth_peak = program->lowering_depth;
  int32_t outer_line = program->current_line;
  if (node->line > 0) program->current_line = node->line;
  MslStmtList* outer_temporaries = program->temporaries;
  MslStmtList temporaries{};
  program->temporaries = &temporaries;
  MslStmt* result = lower_node(program, node);
  program->temporaries = outer_temporaries;
  if (result && result->line == 0) result->line = node->line;
  program->current_line = outer_line;
  --program->lowering_depth;
  // The temporaries the statement reads come first, chained in front of it.
  if (result && temporaries.last) {
    temporaries.last->next = result;
    return temporaries.first;
  }
  return result;
}

// A size that is not a literal sum or product (a named constant, parentheses, a macro that
// expands to either) was never counted, and an array of no elements is no WGSL type.
void msl_refuse_array_size(MslProgram* program, const char* name) {
  msl_lowering_errorf(program,
                      "the size of array '%s' is not a constant of integer literals and + - * / without "
                      "parentheses; write the number of elements",
                      name);
}

MslExpr* msl_construct_from_list(MslProgram* program, const MslArrayExpr* elements, const char* type) {
  auto* call = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_CONSTRUCT));
  if (!call) return nullptr;
  MSL_SET_TEXT(call->callee, "%s", msl_resolve_type_name(type));
  MSL_SET_TEXT(call->type, "%s", type);
  // Packed members of a struct outside the stage interface are stored as Metal lays them out.
  const MslStruct* record = msl_find_struct(program, type);
  bool laid_out = record && !msl_struct_is_stage_io(program, *record);
  MslMatrixType matrix;
  bool is_matrix = msl_parse_matrix_type(type, &matrix);
  char column[16];
  if (is_matrix) MSL_SET_TEXT(column, "%s%d", matrix.scalar, matrix.rows);
  for (int32_t i = 0; i < elements->count && i < kMslMaxCallArguments; ++i) {
    MslExpr* element = elements->elements[i];
    const MslMember* member = record && i < record->member_count ? &record->members[i] : nullptr;
    // A nested list is a matrix's column or a member's value (`float3x3 m = {{1, 0, 0}, ...}`).
    const char* part = is_matrix ? column : member && member->array_length == 0 ? member->msl_type : nullptr;
    if (element && element->kind == MSL_EXPR_ARRAY && part) {
      const auto* inner = static_cast<const MslArrayExpr*>(element);
      if (inner->count > 0) element = msl_construct_from_list(program, inner, part);
      else if (auto* zero = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_CONSTRUCT))) {
        MSL_SET_TEXT(zero->callee, "%s", msl_resolve_type_name(part));
        MSL_SET_TEXT(zero->type, "%s", part);
        element = zero;
      }
    }
    if (laid_out && member && member->array_length == 0) element = msl_pack_value(program, element, member->msl_type);
    call->args[call->arg_count++] = element;
  }
  // Components convert as a constructor's arguments do (`float2 v = {n, 1}` of an int n).
  if (!record) msl_convert_constructor_args(program, call, type);
  return call;
}
