// The second half of the lowering stage: half-precision buffer checks,
// function bodies into their records, and the recursion check.
#include "msl_lowering.h"

#include <cstring>
#include <initializer_list>

namespace {

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Strips at most one "packed_" prefix, then looks only at the character after "half".
// "packed_half3" leaves "half3" and passes on the '3'; "half4x4" passes too, since nothing after
// the '4' is read. A longer identifier such as "halfway" fails.
bool begins_half(const char* type) {
  const char* rest = std::strncmp(type, "packed_", 7) == 0 ? type + 7 : type;
  if (std::strncmp(rest, "half", 4) != 0) return false;
  char after = rest[4];
  return after == '\0' || after == '2' || after == '3' || after == '4';
}

// Scalars narrower than 32 bits, alone or in vectors: WGSL gives them 4 bytes each.
bool is_narrow_scalar(const char* type) {
  while (std::strncmp(type, "packed_", 7) == 0) type += 7;
  // A shorter name that is a prefix of another type cannot match by accident, because the text
  // after it must end or be one digit 2 to 4 and then end. "ushort3" fails on "short" at its first
  // letter and passes on "ushort"; "char2x" passes on none.
  for (const char* scalar : {"char", "uchar", "short", "ushort", "bool", "int8_t", "uint8_t", "int16_t", "uint16_t"}) {
    size_t length = std::strlen(scalar);
    if (std::strncmp(type, scalar, length) != 0) continue;
    char after = type[length];
    if (after == '\0' || ((after == '2' || after == '3' || after == '4') && type[length + 1] == '\0')) return true;
  }
  return false;
}

// Tests the prefix alone, so the element type does not matter here.
bool is_packed_vector(const char* type) { return std::strncmp(type, "packed_", 7) == 0; }

// The first member of struct `type` (or of a struct inside it) whose type `matches`; false when
// there is none.
bool find_member(const MslProgram* program, const char* type, bool (*matches)(const char*), int32_t depth,
                 const MslStruct** owner, const MslMember** found) {
  // Past depth 16 the record stays null, the loop is skipped and the answer is false. This bounds
  // the recursion even for a struct that contains itself.
  const MslStruct* record = depth <= 16 ? msl_find_struct(program, type) : nullptr;
  for (int32_t m = 0; record && m < record->member_count; ++m) {
    const MslMember& member = record->members[m];
    // The member's own type is tested before its inner struct is entered, so the match reported is
    // the first one in declaration order, depth first. `owner` is the struct that directly holds
    // it, which may be an inner one, and that name goes into the error text.
    if (matches(member.msl_type)) {
      *owner = record;
      *found = &member;
      return true;
    }
    if (find_member(program, member.msl_type, matches, depth + 1, owner, found)) return true;
  }
  return false;
}

// The first binding with this name decides; a name without a binding counts as not uniform.
bool is_uniform_binding(const MslProgram* program, const char* name) {
  for (int32_t i = 0; i < program->buffer_binding_count; ++i) {
    if (same(program->buffer_bindings[i].name, name)) return same(program->buffer_bindings[i].address_space, "uniform");
  }
  return false;
}

// Reports at most one layout error for each buffer parameter, trying half types first, then narrow
// scalars, then packed vectors in uniform buffers. Packed vectors in buffers that are not uniform
// pass without an error. Pointer formals of helpers are skipped.
void check_half_buffers(MslProgram* program) {
  for (int32_t f = 0; f < program->function_count; ++f) {
    const MslFunction& function = program->functions[f];
    for (int32_t p = 0; p < function.param_count; ++p) {
      const MslParam& param = function.params[p];
      if (!same(param.resource_kind, "buffer") || param.is_pointer_formal) continue;
      MslLineScope at_parameter(program, param.line);
      // This check also follows type aliases and nested structs, and it covers a parameter whose
      // own type is half, not only struct members.
      if (msl_type_uses_half(program, param.msl_type, 0)) {
        msl_lowering_error(program,
                           "half-precision buffer layout is unsupported until its 16-bit byte layout is "
                           "preserved");
        continue;
      }
      // A struct in a buffer must keep Metal's offsets; 8- and 16-bit members would not.
      const MslStruct* owner = nullptr;
      const MslMember* member = nullptr;
      // find_member writes `owner` and `member` only when it succeeds, so both are still null when
      // the packed search below starts, and the messages read them only after a match.
      if (find_member(program, param.msl_type, is_narrow_scalar, 0, &owner, &member)) {
        msl_lowering_errorf(program,
                            "struct '%s' in buffer '%s' has member '%s' of type %s, whose Metal layout of "
                            "fewer than 32 bits per scalar is unsupported",
                            owner->name, param.name, member->name, member->msl_type);
      } else if (is_uniform_binding(program, param.name) &&
                 find_member(program, param.msl_type, is_packed_vector, 0, &owner, &member)) {
        // Packed vectors keep Metal's layout as arrays of scalars, which uniform buffers cannot hold.
        msl_lowering_errorf(program,
                            "struct '%s' in constant buffer '%s' has packed member '%s' of type %s, which a "
                            "uniform buffer cannot lay out as Metal does; use a device buffer or an unpacked "
                            "vector",
                            owner->name, param.name, member->name, member->msl_type);
      }
    }
  }
}

// Pairs a declaration in the tree with the function record made for it earlier. Records whose body
// is already lowered are passed over, so a body is never lowered twice into one record. Returns
// null when nothing fits, and lower_body then leaves the declaration alone.
MslFunction* find_record(MslProgram* program, const MslNode* declaration) {
  const MslNode* params[kMslMaxParams] = {};
  int32_t count = 0;
  for (const MslNode* child = declaration->first_child; child; child = child->next_sibling) {
    if (child->kind != MSL_NODE_PARAMETER) continue;
    if (count < kMslMaxParams) params[count] = child;
    // Counting goes on past kMslMaxParams although storing stops, so the comparison with
    // param_count uses the true number of parameters.
    ++count;
  }
  for (int32_t i = 0; i < program->function_count; ++i) {
    MslFunction& function = program->functions[i];
    if (!same(function.msl_name, declaration->name) || function.body_lowered) continue;
    // An entry point is matched by name alone; only helpers, which may be overloaded, need their
    // parameters compared.
    if (function.stage[0]) return &function;
    if (function.param_count != count) continue;
    bool match = true;
    int32_t compared = count < kMslMaxParams ? count : kMslMaxParams;
    // For helpers the type texts must be equal one by one. With records f(float) and f(float2), a
    // declaration taking float2 fails on the first and returns the second.
    for (int32_t p = 0; p < compared && match; ++p) match = same(function.params[p].msl_type, params[p]->type.name);
    if (match) return &function;
  }
  return nullptr;
}

// Fills the function's record from its syntax tree: names in scope first, then the current_*
// fields, then the statements in order, and last the check for a direct call to itself. The
// statement lowering reads the names and the current_* fields, so they must be set before the
// first statement.
void lower_body(MslProgram* program, const MslNode* declaration) {
  MslFunction* function = find_record(program, declaration);
  if (!function) return;
  const MslNode* block = nullptr;
  for (const MslNode* child = declaration->first_child; child && !block; child = child->next_sibling) {
    if (child->kind == MSL_NODE_BLOCK) block = child;
  }
  // A prototype has no block. Its record keeps body_lowered at 0, which is how the check for
  // undefined functions later recognises it.
  if (!block) return;
  // The table of local names is shared by the whole program, so names from the function lowered
  // before must go before this one's parameters are added.
  msl_local_names_clear(program);
  for (const MslNode* child = declaration->first_child; child; child = child->next_sibling) {
    if (child->kind != MSL_NODE_PARAMETER) continue;
    char text[64];
    msl_declared_type_text(&child->type, text, sizeof text);
    msl_local_name_add(program, child->name, text);
  }
  // Call lowering writes calls_function through this pointer, and texture lowering looks up and
  // changes the function's parameters through it. A null value means no function is being lowered.
  program->current_function = function;
  program->current_stage = function->stage;
  program->current_return_type = function->return_msl_type;
  function->body = MslStmtList{};
  for (const MslNode* child = block->first_child; child; child = child->next_sibling) {
    // A declaration such as `int a = 1, b = a;` is one group node but becomes two statements, kept
    // in source order because `b` may use `a`.
    if (child->kind == MSL_NODE_DECLARATION_GROUP) {
      for (const MslNode* variable = child->first_child; variable; variable = variable->next_sibling)
        msl_stmt_list_append(&function->body, msl_lower_statement(program, variable));
    } else {
      msl_stmt_list_append(&function->body, msl_lower_statement(program, child));
    }
  }
  program->current_function = nullptr;
  program->current_stage = nullptr;
  program->current_return_type = nullptr;
  // Set only after the statements are in the list; from here on find_record skips this record and
  // msl_function_is_emitted accepts it.
  function->body_lowered = 1;
  for (const MslStmt* statement = function->body.first; statement; statement = statement->next) {
    // Calls name overloaded helpers by their WGSL name.
    bool calls_itself =
        msl_statement_calls(statement, function->msl_name) ||
        (!same(function->wgsl_name, function->msl_name) && msl_statement_calls(statement, function->wgsl_name));
    // This finds only a function that calls itself directly; a cycle through a second function
    // does not show in its own statements.
    if (calls_itself) {
      MslLineScope at_declaration(program, function->line);
      msl_lowering_errorf(program, "function '%s' is recursive — WGSL has no recursion; rewrite as iteration",
                          function->msl_name);
      // One error for a function is enough, however many of its statements call it.
      break;
    }
  }
}

// The first helper reachable from `from` whose own body uses subgroup
// operations; `seen` guards against call cycles (refused elsewhere).
const MslFunction* reached_subgroup_helper(const MslProgram* program, int32_t from, uint8_t* seen) {
  // `from` itself is not tested, only the functions it calls, directly or through others.
  const MslFunction& function = program->functions[from];
  for (int32_t g = 0; g < program->function_count && g < kMslMaxFunctions; ++g) {
    // The calls_function flags are set while bodies are lowered, so this walk gives full answers
    // only after all bodies are done.
    if (!function.calls_function[g] || seen[g]) continue;
    // Marked before the recursive call, so each function is entered at most once and a cycle such
    // as a calls b calls a comes to an end.
    seen[g] = 1;
    if (program->functions[g].uses_subgroup_operations) return &program->functions[g];
    if (const MslFunction* found = reached_subgroup_helper(program, g, seen)) return found;
  }
  return nullptr;
}

// WGSL allows subgroup operations in compute and fragment shaders only, also
// when a vertex function reaches them through helpers.
void refuse_subgroups_under_vertex(MslProgram* program) {
  for (int32_t f = 0; f < program->function_count && f < kMslMaxFunctions; ++f) {
    const MslFunction& function = program->functions[f];
    if (!same(function.stage, "vertex")) continue;
    // A fresh table for each vertex function: a helper shared by two vertex functions must be
    // reported under both.
    uint8_t seen[kMslMaxFunctions] = {};
    // Marks the starting function as seen so that a cycle leading back to it does not report it as
    // its own helper.
    seen[f] = 1;
    MslLineScope at_declaration(program, function.line);
    if (const MslFunction* helper = reached_subgroup_helper(program, f, seen))
      msl_lowering_errorf(program,
                          "%s: helper '%s' uses subgroup operations, which are available in compute and fragment "
                          "functions only",
                          function.msl_name, helper->msl_name);
  }
}

// Works together with msl_statement_calls: each calls the other to go down through nested
// statement lists.
bool list_calls(const MslStmtList& list, const char* name) {
  for (const MslStmt* statement = list.first; statement; statement = statement->next) {
    if (msl_statement_calls(statement, name)) return true;
  }
  return false;
}

// Null entries are allowed, because msl_expression_calls answers 0 for null.
bool calls_in(MslExpr* const* args, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; ++i) {
    if (msl_expression_calls(args[i], name)) return true;
  }
  return false;
}

// A prototype without a definition is left out of the WGSL (see msl_function_is_emitted); a call
// of one has nothing to call.
void refuse_calls_of_undefined_functions(MslProgram* program) {
  for (int32_t i = 0; i < program->function_count; ++i) {
    const MslFunction& declared = program->functions[i];
    // What remains after this line are helpers without a lowered body.
    if (msl_function_is_emitted(declared)) continue;
    for (int32_t j = 0; j < program->function_count; ++j) {
      const MslFunction& caller = program->functions[j];
      // Searches by WGSL name because lowered calls carry the WGSL name of the overload chosen.
      // Only lowered bodies have statements worth searching.
      if (caller.body_lowered && list_calls(caller.body, declared.wgsl_name)) {
        MslLineScope at_declaration(program, declared.line);
        msl_lowering_errorf(program, "function '%s' is declared but never defined", declared.msl_name);
        // One error for each undefined function, placed at its declaration, even when several
        // functions call it.
        break;
      }
    }
  }
}

}  // namespace

// Resolves aliases in a loop, then searches the members of the struct the name ends at. With an
// alias Color for half4, the first round rejects "Color" and moves to "half4", and the second
// returns 1. Callers start with depth 0; alias steps and struct levels share that one counter.
int msl_type_uses_half(const MslProgram* program, const char* type, int32_t depth) {
  while (type && type[0] && depth <= 64) {
    if (begins_half(type)) return 1;
    const MslAlias* alias = nullptr;
    for (int32_t i = 0; i < program->alias_count && !alias; ++i) {
      if (same(program->aliases[i].name, type)) alias = &program->aliases[i];
    }
    if (!alias) break;
    type = alias->msl_type;
    // Stops aliases that name each other in a circle, which would otherwise loop forever; such a
    // type counts as free of half.
    if (++depth >= 64) return 0;
  }
  if (!type || !type[0] || depth > 64) return 0;
  for (int32_t s = 0; s < program->struct_count; ++s) {
    const MslStruct& record = program->structs[s];
    if (!same(record.name, type)) continue;
    for (int32_t m = 0; m < record.member_count; ++m) {
      // Members may be aliases or structs themselves, so the whole search is repeated for each,
      // one level deeper.
      if (msl_type_uses_half(program, record.members[m].msl_type, depth + 1)) return 1;
    }
  }
  return 0;
}

// Searches an expression tree for a call whose callee text equals `name`. A null expression or an
// empty name gives 0, so callers can pass optional parts, such as a missing return value,
// unchecked.
int msl_expression_calls(const MslExpr* expr, const char* name) {
  if (!expr || !name || !name[0]) return 0;
  switch (expr->kind) {
    case MSL_EXPR_CALL: {
      auto* call = static_cast<const MslCallExpr*>(expr);
      if (same(call->callee, name)) return 1;
      return calls_in(call->args, call->arg_count, name);
    }
    case MSL_EXPR_CONSTRUCT:
    // The node's own name is no program function here, so only the arguments count: in max(f(x),
    // 1.0) a search for f succeeds through the first argument, while a search for max finds
    // nothing.
    case MSL_EXPR_BUILTIN: {
      auto* call = static_cast<const MslCallExpr*>(expr);
      return calls_in(call->args, call->arg_count, name);
    }
    case MSL_EXPR_TEXTURE: {
      auto* call = static_cast<const MslTextureCallExpr*>(expr);
      return calls_in(call->args, call->arg_count, name);
    }
    case MSL_EXPR_SELECT: {
      auto* select = static_cast<const MslSelectExpr*>(expr);
      return msl_expression_calls(select->condition, name) || msl_expression_calls(select->if_true, name) ||
             msl_expression_calls(select->if_false, name);
    }
    case MSL_EXPR_ARRAY: {
      auto* array = static_cast<const MslArrayExpr*>(expr);
      return calls_in(array->elements, array->count, name);
    }
    case MSL_EXPR_INFIX: {
      auto* infix = static_cast<const MslInfixExpr*>(expr);
      return msl_expression_calls(infix->left, name) || msl_expression_calls(infix->right, name);
    }
    case MSL_EXPR_PREFIX:
    case MSL_EXPR_POSTFIX: return msl_expression_calls(static_cast<const MslUnaryExpr*>(expr)->operand, name);
    case MSL_EXPR_MEMBER:
    case MSL_EXPR_SWIZZLE: return msl_expression_calls(static_cast<const MslMemberExpr*>(expr)->base, name);
    case MSL_EXPR_INDEX: {
      auto* index = static_cast<const MslIndexExpr*>(expr);
      return msl_expression_calls(index->base, name) || msl_expression_calls(index->index, name);
    }
    // A kind that holds operands needs its own case above; without one, calls inside it stay
    // hidden from the recursion check and the check for undefined functions.
    default: return 0;
  }
}

// Covers the statement's own expressions and all lists nested in it. Null is accepted because a
// for loop may have no init statement.
int msl_statement_calls(const MslStmt* statement, const char* name) {
  if (!statement) return 0;
  switch (statement->kind) {
    case MSL_STMT_EXPR: return msl_expression_calls(static_cast<const MslExprStmt*>(statement)->expr, name);
    case MSL_STMT_RETURN: return msl_expression_calls(static_cast<const MslReturnStmt*>(statement)->value, name);
    case MSL_STMT_VAR: return msl_expression_calls(static_cast<const MslVarStmt*>(statement)->init, name);
    case MSL_STMT_IF: {
      auto* branch = static_cast<const MslIfStmt*>(statement);
      return msl_expression_calls(branch->condition, name) || list_calls(branch->then_list, name) ||
             list_calls(branch->else_list, name);
    }
    case MSL_STMT_FOR: {
      auto* loop = static_cast<const MslForStmt*>(statement);
      return msl_statement_calls(loop->init, name) || msl_expression_calls(loop->condition, name) ||
             msl_expression_calls(loop->step, name) || list_calls(loop->body, name);
    }
    case MSL_STMT_WHILE:
    case MSL_STMT_DO_WHILE: {
      auto* loop = static_cast<const MslLoopStmt*>(statement);
      return msl_expression_calls(loop->condition, name) || list_calls(loop->body, name);
    }
    case MSL_STMT_SWITCH: {
      auto* choice = static_cast<const MslSwitchStmt*>(statement);
      if (msl_expression_calls(choice->selector, name)) return 1;
      for (int32_t i = 0; i < choice->clause_count; ++i) {
        // Each clause is searched in its value as well as its body; a clause value that is null
        // simply finds nothing.
        if (msl_expression_calls(choice->clauses[i].value, name) || list_calls(choice->clauses[i].body, name)) return 1;
      }
      return 0;
    }
    default: return 0;
  }
}

// The order matters: buffer layouts are checked on the records alone, then bodies are lowered, and
// the last two checks read the call flags and bodies this produced. Template declarations are
// skipped because their parameter names are not real types; msl_instantiate_template_call lowers a
// copy for each set of arguments.
void msl_lower_function_bodies(MslProgram* program, const MslNode* root) {
  check_half_buffers(program);
  for (const MslNode* node = root->first_child; node; node = node->next_sibling) {
    if (node->kind == MSL_NODE_FUNCTION && !node->template_flag) lower_body(program, node);
  }
  refuse_subgroups_under_vertex(program);
  refuse_calls_of_undefined_functions(program);
}

// An entry point counts as emitted even without a lowered body; a helper counts only once its body
// is lowered.
bool msl_function_is_emitted(const MslFunction& function) { return function.body_lowered || function.stage[0] != '\0'; }
