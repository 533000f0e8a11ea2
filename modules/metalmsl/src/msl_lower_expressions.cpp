// Lowering of syntax expressions into typed MIR expressions.
#include "msl_call_builders.h"
#include "msl_emit_code.h"
#include "msl_inline_samplers.h"
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstring>
#include <initializer_list>

namespace {

// Walks a Metal syntax tree depth first and builds the matching WGSL-oriented expression tree,
// with each node's type kept as text and an empty text meaning unknown. Both entry points lead to
// msl_lower_expressions, which counts depth and hands the node to lower_node; that picks a helper
// by node kind, and the helpers lower their children through msl_lower_expressions again. Children
// are lowered before the parent is typed, because result types, conversions and packed marks are
// derived from the operands. The walk shares state in the program: the current statement's root,
// the temporaries list and the depth counters. Unsupported constructs are recorded as errors on
// the program, often while lowering carries on, so a non-null result does not mean success.
constexpr const char* kOperatorTexts[] = {
    "?",  "+",  "-",  "*",  "/",  "%",  "&",  "|",  "^",  "~",  "!",  "=",  "<",  ">",  "?",   "?",   "==", "!=",
    "<=", ">=", "&&", "||", "<<", ">>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "++", "--",
};

// The operator code is used directly as a table index, so the table must stay in the order of the
// MSL_OP_ values: code 24 gives "+=", for instance. Zero, negative and too large codes give "?",
// as do the gaps at 14 and 15.
const char* operator_text(int32_t code) {
  if (code <= 0 || code >= static_cast<int32_t>(sizeof kOperatorTexts / sizeof kOperatorTexts[0])) return "?";
  return kOperatorTexts[code];
}

// The bits are exponent all ones with a zero mantissa, positive infinity as an f32. They go
// through a `var` because WGSL rejects a constant expression that evaluates to infinity; folding
// this into a single bitcast of a literal would bring that error back.
constexpr const char* kInfinityFunction =
    "fn _tarvo_positive_infinity() -> f32 { var bits: u32 = 2139095040u; return bitcast<f32>(bits); }";

// Accepts one to four letters, the widths a swizzle can produce, and each must occur in `set`. An
// empty name is refused, so callers never format a vector of width 0.
bool is_component_name(const char* name, const char* set) {
  size_t length = std::strlen(name);
  if (length < 1 || length > 4) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!std::strchr(set, name[i])) return false;
  }
  return true;
}

// The component type of a swizzle of `base`, or false when it has none.
bool swizzle_type(const char* base, const char* components, char* out, size_t capacity) {
  // The result keeps the base's scalar and takes its width from the number of letters: "xyz" on a
  // float4 is formatted as float with width 3. When false is returned, `out` has not been written.
  MslVectorType vector;
  if (!msl_parse_vector_type(base, &vector) || !is_component_name(components, "xyzwrgba")) return false;
  msl_format_vector_type(vector.scalar, static_cast<int32_t>(std::strlen(components)), out, capacity);
  return true;
}

// Element type of an indexed value: arrays ("T[N]") and pointers ("T*")
// give T, vectors their scalar, matrices their column.
void index_type(const char* base, char* out, size_t capacity) {
  // Clearing the output first makes an unrecognised base come out as an empty, unknown type. It
  // also means `out` must not be the same buffer as `base`.
  out[0] = '\0';
  size_t length = std::strlen(base);
  const char* bracket = std::strchr(base, '[');
  // Arrays and pointers are tested before vectors and matrices because their text contains an
  // element type: "float4[3]" must give "float4" and "float4*" must give "float4", not "float".
  if (bracket && length > 0 && base[length - 1] == ']') {
    std::snprintf(out, capacity, "%.*s", static_cast<int>(bracket - base), base);
    return;
  }
  if (length > 0 && base[length - 1] == '*') {
    std::snprintf(out, capacity, "%.*s", static_cast<int>(length - 1), base);
    return;
  }
  MslVectorType vector;
  if (msl_parse_vector_type(base, &vector)) {
    std::snprintf(out, capacity, "%s", vector.scalar);
    return;
  }
  MslMatrixType matrix;
  // A column has as many components as the matrix has rows, so a float matrix with 3 rows gives
  // "float3".
  if (msl_parse_matrix_type(base, &matrix)) std::snprintf(out, capacity, "%s%d", matrix.scalar, matrix.rows);
}

// WGSL does not mix signed and unsigned operands, so constants combined with a uint index are
// converted to uint first.
MslExpr* uint_constant(MslProgram* program, int64_t value) {
  return msl_convert_expr(program, msl_new_int_literal(program, value), "uint");
}

// Lowers `p[i]` where `p` is a helper function's pointer formal. The caller must have checked that
// the node has a base child, as it is dereferenced here without a test. Lowering that base goes
// through lower_identifier, which replaces the formal's name with its binding name.
MslExpr* lower_pointer_formal_index(MslProgram* program, const MslNode* node, const MslParam* formal) {
  auto* index = static_cast<MslIndexExpr*>(msl_new_expr(program, MSL_EXPR_INDEX));
  if (!index) return nullptr;
  index->base = msl_lower_expressions(program, node->first_child);
  MslExpr* position = msl_lower_expressions(program, node->first_child->next_sibling);
  if (std::strcmp(formal->msl_type, "uchar") != 0) {
    index->index = position;
    MSL_SET_TEXT(index->type, "%s", formal->msl_type);
    return index;
  }
  // Bytes are read from the u32 words of the storage array.
  MslExpr* i = msl_shared_operand(program, msl_convert_expr(program, position, "uint"));
  // For i = 6 the word index is 6 / 4 = 1 and the shift is (6 % 4) * 8 = 16, so the result is
  // (word[1] >> 16) & 255. The position is needed in both the division and the remainder, which is
  // why it was passed through msl_shared_operand first.
  index->index = msl_new_infix(program, "/", i, uint_constant(program, 4));
  MSL_SET_TEXT(index->type, "uint");
  MslExpr* shift =
      msl_new_infix(program, "*", msl_new_infix(program, "%", i, uint_constant(program, 4)), uint_constant(program, 8));
  MslExpr* shifted = msl_new_infix(program, ">>", index, shift);
  MslExpr* byte = msl_new_infix(program, "&", shifted, uint_constant(program, 255));
  // The byte is typed uint rather than uchar, since the value in hand is a masked 32-bit word.
  if (byte) MSL_SET_TEXT(byte->type, "uint");
  return byte;
}

const MslGlobal* find_global(const MslProgram* program, const char* name) {
  for (int32_t i = 0; i < program->global_count; ++i) {
    if (std::strcmp(program->globals[i].name, name) == 0) return &program->globals[i];
  }
  return nullptr;
}

// Resolves a name in a fixed order: boolean literals, infinity macros, constexpr samplers, then
// parameters, locals and globals. Lookups use the source name throughout; only the emitted text is
// replaced by a binding name or a WGSL name.
MslExpr* lower_identifier(MslProgram* program, const MslNode* node) {
  if ((std::strcmp(node->name, "true") == 0 || std::strcmp(node->name, "false") == 0) &&
      !msl_local_name_type(program, node->name)) {
    auto* literal = static_cast<MslBoolExpr*>(msl_new_expr(program, MSL_EXPR_BOOL));
    if (!literal) return nullptr;
    literal->value = node->name[0] == 't' ? 1 : 0;
    MSL_SET_TEXT(literal->type, "bool");
    return literal;
  }
  if (std::strcmp(node->name, "INFINITY") == 0 || std::strcmp(node->name, "HUGE_VALF") == 0) {
    // WGSL has no infinity literal, so the macro becomes a call to a support function, which has
    // to be registered for the call to resolve.
    msl_register_support_function(program, "_tarvo_positive_infinity", kInfinityFunction);
    MslExpr* call = msl_new_builtin_call(program, "_tarvo_positive_infinity", nullptr, nullptr, nullptr);
    if (call) MSL_SET_TEXT(call->type, "float");
    return call;
  }
  // A local of the same name hides a constexpr sampler, so the sampler is looked up only when no
  // local type is recorded.
  if (!msl_local_name_type(program, node->name)) {
    if (MslExpr* handle = msl_constexpr_sampler_use(program, node->name)) return handle;
  }
  auto* name = static_cast<MslNameExpr*>(msl_new_expr(program, MSL_EXPR_NAME));
  if (!name) return nullptr;
  MSL_SET_TEXT(name->text, "%s", node->name);
  const MslParam* param = msl_find_current_param(program, node->name);
  if (param && param->is_pointer_formal) {
    MSL_SET_TEXT(name->text, "%s", param->binding_name);
    const MslNode* parent = node->parent;
    // The formal must be the indexed operand, not merely somewhere in the subscript: `p[i]`
    // passes, while `a[p]`, `p + 1` and `*p` record the error. The name is returned without a type
    // either way; lower_pointer_formal_index takes the element type from the formal.
    bool indexed = parent && parent->kind == MSL_NODE_SUBSCRIPT && parent->first_child == node;
    if (!indexed)
      msl_lowering_error(program,
                         "pointer formal supports indexed read only; pointer arithmetic, escape "
                         "and writes are unsupported");
    return name;
  }
  if (param && param->is_layer_formal)
    msl_lowering_error(program, "layer formal supports sample(position) and layer helper forwarding only");
  if (param && std::strcmp(param->resource_kind, "buffer") == 0 && program->current_stage &&
      std::strcmp(program->current_stage, "vertex") == 0 && msl_names_current_param(program, node->name) &&
      msl_has_vertex_read_twin(program, node->name))
    name->reads_vertex_twin = 1;
  // The recorded local type wins. A global is consulted only when the name is not a parameter, so
  // a parameter without a recorded type stays untyped instead of taking the type of a global with
  // the same name.
  if (const char* type = msl_local_name_type(program, node->name)) MSL_SET_TEXT(name->type, "%s", type);
  else if (const MslGlobal* global = param ? nullptr : find_global(program, node->name))
    msl_unalias_type_text(program, global->msl_type, name->type, sizeof name->type);
  if (const char* renamed = msl_local_wgsl_name(program, node->name)) MSL_SET_TEXT(name->text, "%s", renamed);
  // A buffer bound by reference to one packed vector keeps Metal's layout too.
  if (param && std::strcmp(param->resource_kind, "buffer") == 0 && !std::strchr(param->declaration, '*'))
    msl_mark_packed(program, name, param->msl_type);
  return name;
}

// Serves both member access and swizzles, because the kind chosen by the parser is provisional
// until the base type is known. A base of unknown type still yields a node, with its own type left
// empty.
MslExpr* lower_member(MslProgram* program, const MslNode* node, uint32_t kind) {
  auto* member = static_cast<MslMemberExpr*>(msl_new_expr(program, kind));
  if (!member) return nullptr;
  member->base = msl_lower_expressions(program, node->first_child);
  MSL_SET_TEXT(member->name, "%s", node->name);
  const char* base_type = member->base ? member->base->type : "";
  // A struct's own member comes first: the parser reads `.x` or `.rgb` as a swizzle by its
  // letters alone, but on a struct it names the member.
  const MslStruct* record = msl_find_struct(program, base_type);
  // Without a struct, a vector base gives a typed swizzle, and a node already marked as a swizzle
  // is finished even if no type could be found.
  if (!record && (swizzle_type(base_type, member->name, member->type, sizeof member->type) || kind == MSL_EXPR_SWIZZLE))
    return member;
  if (record) {
    for (int32_t i = 0; i < record->member_count; ++i) {
      const MslMember& field = record->members[i];
      if (std::strcmp(field.name, member->name) != 0) continue;
      // Correcting the kind matters beyond this node: lower_subscript recognises struct memory by
      // MSL_EXPR_MEMBER, so a member named `x` left as a swizzle would lose its packed layout when
      // indexed.
      member->kind = MSL_EXPR_MEMBER;
      // The length is kept in the type text so that a later subscript can strip it: "float4[3]"
      // here becomes "float4" in index_type.
      if (field.array_length > 0) MSL_SET_TEXT(member->type, "%s[%d]", field.msl_type, field.array_length);
      else msl_unalias_type_text(program, field.msl_type, member->type, sizeof member->type);
      // Outside the stage interface a packed member keeps Metal's memory layout.
      if (field.array_length == 0 && !msl_struct_is_stage_io(program, *record))
        msl_mark_packed(program, member, field.msl_type);
      break;
    }
  }
  return member;
}

MslExpr* lower_subscript(MslProgram* program, const MslNode* node) {
  const MslNode* base = node->first_child;
  if (base && base->kind == MSL_NODE_IDENTIFIER) {
    const MslParam* param = msl_find_current_param(program, base->name);
    // Pointer formals must leave before the general path, which would index a uchar formal as if
    // each array element were one byte.
    if (param && param->is_pointer_formal) return lower_pointer_formal_index(program, node, param);
  }
  auto* index = static_cast<MslIndexExpr*>(msl_new_expr(program, MSL_EXPR_INDEX));
  if (!index) return nullptr;
  index->base = msl_lower_expressions(program, base);
  index->index = msl_lower_expressions(program, base ? base->next_sibling : nullptr);
  if (index->base) index_type(index->base->type, index->type, sizeof index->type);
  // Elements of a buffer or of a struct member keep Metal's layout of packed vectors.
  bool in_memory = index->base && index->base->kind == MSL_EXPR_MEMBER;
  // The syntax node is examined here rather than the lowered base, whose text may already have
  // been renamed. The mark is applied after index_type has run, since it needs the element type.
  if (base && base->kind == MSL_NODE_IDENTIFIER) {
    const MslParam* param = msl_find_current_param(program, base->name);
    in_memory = in_memory || (param && std::strcmp(param->resource_kind, "buffer") == 0);
  }
  if (in_memory) msl_mark_packed(program, index, index->type);
  return index;
}

MslExpr* lower_construct(MslProgram* program, const MslNode* node) {
  // A sampler constructor does not become a constructor call; it is mapped to an inline sampler
  // instead.
  if (std::strcmp(node->name, "sampler") == 0 || std::strcmp(node->name, "metal::sampler") == 0)
    return msl_map_inline_sampler(program, node, nullptr);
  auto* call = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_CONSTRUCT));
  if (!call) return nullptr;
  MSL_SET_TEXT(call->callee, "%s", msl_resolve_type_name(node->name));
  for (const MslNode* child = node->first_child; child && call->arg_count < kMslMaxCallArguments;
       child = child->next_sibling)
    call->args[call->arg_count++] = msl_lower_expressions(program, child);
  msl_convert_constructor_args(program, call, node->name);
  // An argument of unknown type was not cut to the narrow width; the value as a whole is.
  if (msl_is_narrow_integer(node->name)) {
    for (int32_t i = 0; i < call->arg_count; ++i) {
      // One argument of unknown type is enough to wrap the whole call, and returning at once keeps
      // it from being wrapped twice. Null arguments, left by children that failed to lower, are
      // skipped.
      if (call->args[i] && !call->args[i]->type[0]) return msl_wrap_narrow(program, call, node->name);
    }
  }
  return call;
}

// Both branches are brought to one common type, which also becomes the type of the result. If
// either branch is missing or untyped, or no common type exists, they are left as they are and the
// result stays untyped.
MslExpr* lower_conditional(MslProgram* program, const MslNode* node) {
  auto* select = static_cast<MslSelectExpr*>(msl_new_expr(program, MSL_EXPR_SELECT));
  if (!select) return nullptr;
  const MslNode* condition = node->first_child;
  const MslNode* if_true = condition ? condition->next_sibling : nullptr;
  const MslNode* if_false = if_true ? if_true->next_sibling : nullptr;
  select->condition = msl_lower_expressions(program, condition);
  select->if_true = msl_lower_expressions(program, if_true);
  select->if_false = msl_lower_expressions(program, if_false);
  char common[64];
  if (select->if_true && select->if_false && select->if_true->type[0] && select->if_false->type[0] &&
      msl_common_type(select->if_true->type, select->if_false->type, common, sizeof common)) {
    select->if_true = msl_convert_expr(program, select->if_true, common);
    select->if_false = msl_convert_expr(program, select->if_false, common);
    MSL_SET_TEXT(select->type, "%s", common);
  }
  return select;
}

// The name of a kernel's buffer parameter that `expr` names when that parameter is a pointer.
const char* buffer_pointer_name(MslProgram* program, const MslExpr* expr) {
  if (!expr || expr->kind != MSL_EXPR_NAME) return nullptr;
  const char* name = static_cast<const MslNameExpr*>(expr)->text;
  const MslParam* param = msl_find_current_param(program, name);
  // A buffer declared by reference has no `*` in its declaration and is an ordinary value, so
  // arithmetic on it must not be refused.
  if (!param || std::strcmp(param->resource_kind, "buffer") != 0 || !std::strchr(param->declaration, '*'))
    return nullptr;
  // The returned text belongs to `expr` and is valid only as long as that node is.
  return name;
}

// `*p` of a buffer parameter is its first element, p[0]: the buffer is an array in WGSL.
MslExpr* first_element(MslProgram* program, MslExpr* buffer) {
  auto* index = static_cast<MslIndexExpr*>(msl_new_expr(program, MSL_EXPR_INDEX));
  MslExpr* zero = msl_new_int_literal(program, 0);
  // If either node cannot be created, the buffer expression itself is returned. The caller has
  // already confirmed that it names a pointer, so its type text, such as "float4*", yields
  // "float4" below.
  if (!index || !zero) return buffer;
  index->base = buffer;
  index->index = zero;
  index_type(buffer->type, index->type, sizeof index->type);
  msl_mark_packed(program, index, index->type);
  return index;
}

// WGSL buffers are arrays without addresses: moving a pointer into one has no counterpart.
void refuse_pointer_arithmetic(MslProgram* program, const char* op, const MslExpr* operand) {
  // Anything other than a buffer pointer passes silently, so callers can offer every operand of
  // `+`, `-`, `++` and `--` without testing it first.
  if (const char* name = buffer_pointer_name(program, operand))
    msl_lowering_errorf(program,
                        "pointer arithmetic ('%s') on buffer parameter '%s' is unsupported; index it "
                        "instead (%s[i])",
                        op, name, name);
}

// Negation and complement as Metal computes them. A narrow scalar is promoted to int first and a
// narrow vector computed in int and cut back to its width; an unsigned value is negated as 0 - x,
// since WGSL's unary minus takes signed and floating-point values only.
MslExpr* type_arithmetic_prefix(MslProgram* program, MslUnaryExpr* unary) {
  MslVectorType vector;
  bool negation = std::strcmp(unary->op, "-") == 0;
  bool arithmetic = negation || std::strcmp(unary->op, "~") == 0 || std::strcmp(unary->op, "+") == 0;
  // Other operators, such as `!` and `++`, and operands that are neither scalar nor vector keep
  // the type the caller gave them.
  if (!arithmetic || !unary->operand || !msl_parse_vector_type(unary->operand->type, &vector)) return unary;
  // Narrow types are handled before the unsigned case because even an unsigned one is negated as
  // int, not as 0 - x. A uchar3 is converted to int3, negated and converted back to uchar3; a
  // single uchar stays int.
  if (msl_is_narrow_integer(unary->operand->type)) {
    char narrow[64];
    // The narrow name is copied now because the operand is replaced by its converted form just
    // below, after which its type reads as the promoted one.
    MSL_SET_TEXT(narrow, "%s", unary->operand->type);
    char promoted[16];
    msl_format_vector_type("int", vector.width, promoted, sizeof promoted);
    unary->operand = msl_convert_expr(program, unary->operand, promoted);
    MSL_SET_TEXT(unary->type, "%s", promoted);
    return vector.width > 1 ? msl_convert_expr(program, unary, narrow) : unary;
  }
  if (negation && std::strcmp(vector.scalar, "uint") == 0) {
    char type[64];
    MSL_SET_TEXT(type, "%s", unary->operand->type);
    // Zero is converted to the operand's full type, so negating a uint3 subtracts from a uint3 and
    // not from a scalar.
    MslExpr* zero = msl_convert_expr(program, msl_new_int_literal(program, 0), type);
    MslExpr* difference = msl_new_infix(program, "-", zero, unary->operand);
    return difference ? difference : unary;
  }
  return unary;
}

// The range test needs the compound assignment codes to be contiguous; in the operator table they
// run from "+=" at 24 to ">>=" at 33. A new operator placed between them would be treated as an
// assignment.
bool is_assignment_operator(int32_t op) {
  return op == MSL_OP_ASSIGN || (op >= MSL_OP_ADD_ASSIGN && op <= MSL_OP_SHIFT_RIGHT_ASSIGN);
}

// WGSL assignments and increments are statements without a value, so one written inside a
// larger expression (`a[i++]`, `x = y = 0`, `++(++h)`) has no translation.
void refuse_as_value(MslProgram* program, const MslNode* node, bool increment) {
  // Nodes are compared by identity, so only the root of the current statement is let through. In
  // `x = y = 0` the outer assignment is that root and the inner one is refused. With no statement
  // set, every assignment and increment is refused.
  if (node == program->statement_expression) return;
  if (increment)
    msl_lowering_errorf(program, "'%s' inside an expression is unsupported; write it as a statement of its own",
                        node->op == MSL_OP_INCREMENT ? "++" : "--");
  else
    msl_lowering_errorf(program,
                        "assignment ('%s') inside an expression is unsupported; write it as a "
                        "statement of its own",
                        operator_text(node->op));
}

// Call this only through msl_lower_expressions, which guarantees a non-null node and keeps the
// depth count.
MslExpr* lower_node(MslProgram* program, const MslNode* node) {
  switch (node->kind) {
    case MSL_NODE_BINARY: {
      if (is_assignment_operator(node->op)) refuse_as_value(program, node, false);
      auto* infix = static_cast<MslInfixExpr*>(msl_new_expr(program, MSL_EXPR_INFIX));
      if (!infix) return nullptr;
      MSL_SET_TEXT(infix->op, "%s", operator_text(node->op));
      infix->left = msl_lower_expressions(program, node->first_child);
      // The right side of && and || runs only on the left side's say, so none of it moves ahead.
      MslStmtList* temporaries = program->temporaries;
      if (node->op == MSL_OP_LOGICAL_AND || node->op == MSL_OP_LOGICAL_OR) program->temporaries = nullptr;
      infix->right = msl_lower_expressions(program, node->first_child ? node->first_child->next_sibling : nullptr);
      // The saved list is put back, not a fresh one, so nesting works: in `a && (b && c)` the
      // inner operator saves and restores null, and temporaries return only once the outer right
      // side is done.
      program->temporaries = temporaries;
      // Both sides are checked because `1 + p` moves a pointer just as `p + 1` does. Comparisons
      // and other operators are not affected.
      for (const char* op : {"+", "-", "+=", "-="}) {
        if (std::strcmp(infix->op, op) == 0) {
          refuse_pointer_arithmetic(program, op, infix->left);
          refuse_pointer_arithmetic(program, op, infix->right);
        }
      }
      // Typing comes first, as the narrowing step works on the typed result.
      msl_type_infix(program, infix);
      return msl_wrap_narrow_result(program, infix);
    }
    case MSL_NODE_PREFIX:
    case MSL_NODE_POSTFIX: {
      bool prefix = node->kind == MSL_NODE_PREFIX;
      if (node->op == MSL_OP_INCREMENT || node->op == MSL_OP_DECREMENT) refuse_as_value(program, node, true);
      auto* unary = static_cast<MslUnaryExpr*>(msl_new_expr(program, prefix ? MSL_EXPR_PREFIX : MSL_EXPR_POSTFIX));
      if (!unary) return nullptr;
      MSL_SET_TEXT(unary->op, "%s", prefix ? operator_text(node->op) : node->op == MSL_OP_INCREMENT ? "++" : "--");
      unary->operand = msl_lower_expressions(program, node->first_child);
      if (std::strcmp(unary->op, "++") == 0 || std::strcmp(unary->op, "--") == 0)
        refuse_pointer_arithmetic(program, unary->op, unary->operand);
      // The dereference node is dropped and replaced by an index expression. A `*` on anything
      // else falls through and keeps its operand's type.
      if (prefix && std::strcmp(unary->op, "*") == 0 && buffer_pointer_name(program, unary->operand))
        return first_element(program, unary->operand);
      // The operand's type is only a starting point; type_arithmetic_prefix may change it or
      // return a different node, so its result must be the one passed on.
      if (unary->operand) MSL_SET_TEXT(unary->type, "%s", unary->operand->type);
      return type_arithmetic_prefix(program, unary);
    }
    case MSL_NODE_CALL: return msl_lower_call(program, node);
    case MSL_NODE_CONSTRUCT: return lower_construct(program, node);
    case MSL_NODE_MEMBER_ACCESS: return lower_member(program, node, MSL_EXPR_MEMBER);
    case MSL_NODE_SWIZZLE: return lower_member(program, node, MSL_EXPR_SWIZZLE);
    case MSL_NODE_SUBSCRIPT: return lower_subscript(program, node);
    case MSL_NODE_CONDITIONAL: return lower_conditional(program, node);
    case MSL_NODE_IDENTIFIER: return lower_identifier(program, node);
    case MSL_NODE_INT_LITERAL: {
      MslExpr* literal = msl_new_int_literal(program, node->int_value);
      // The literal's default type is overridden when the source marked it unsigned, so that later
      // operand conversions start from uint.
      if (literal && node->is_unsigned) MSL_SET_TEXT(literal->type, "uint");
      return literal;
    }
    case MSL_NODE_FLOAT_LITERAL: {
      MslExpr* literal = msl_new_float_literal(program, node->float_value);
      if (literal && node->is_half) MSL_SET_TEXT(literal->type, "half");
      return literal;
    }
    case MSL_NODE_INIT_LIST: {
      auto* array = static_cast<MslArrayExpr*>(msl_new_expr(program, MSL_EXPR_ARRAY));
      if (!array) return nullptr;
      // Stops at the capacity of the fixed element array. The list gets no type here, since braces
      // alone do not name one.
      for (const MslNode* child = node->first_child; child && array->count < kMslMaxArrayElements;
           child = child->next_sibling)
        array->elements[array->count++] = msl_lower_expressions(program, child);
      return array;
    }
    default: msl_lowering_error(program, "unsupported expression construct"); return nullptr;
  }
}

}  // namespace

MslExpr* msl_lower_expressions(MslProgram* program, const MslNode* node) {
  // Null in gives null out, which lets helpers pass on an optional or absent child without testing
  // it.
  if (!node) return nullptr;
  // The parser bounds tree height, so this depth stays within that bound;
  // the check keeps a hand-built tree from growing the stack further.
  if (program->lowering_depth >= 2 * kMslMaxTreeHeight) {
    msl_lowering_error(program, "unsupported expression construct");
    return nullptr;
  }
  // Raised only after the limit check, so the refusal above leaves the count balanced. Every
  // return inside lower_node comes back here, which makes the single decrement below sufficient.
  ++program->lowering_depth;
  if (program->lowering_depth > program->lowering_depth_peak) program->lowering_depth_peak = program->lowering_depth;
  MslExpr* result = lower_node(program, node);
  --program->lowering_depth;
  return result;
}

// Entry for an expression that forms a whole statement. An assignment or increment has to be
// lowered through here, since through msl_lower_expressions alone refuse_as_value would reject it.
// The previous root is restored afterwards, so a nested call does not disturb the statement around
// it.
MslExpr* msl_lower_statement_expression(MslProgram* program, const MslNode* node) {
  const MslNode* outer = program->statement_expression;
  program->statement_expression = node;
  MslExpr* result = msl_lower_expressions(program, node);
  program->statement_expression = outer;
  return result;
}
