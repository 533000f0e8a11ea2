// Lowering of the syntax tree into the MIR program: declarations and entry
// points, expressions and statements with their typing, function bodies and
// the lowering checks.
#pragma once

#include "msl_mir.h"

#include "app/UniquePtr.h"

// ---- Program and arena -----------------------------------------------------

// A zero-filled program, or null when it cannot be obtained.
MslProgram* msl_program_create();
// Releases the arena chain and the program.
void msl_program_free(MslProgram* program);

template <>
struct tarvo::app::UniqueDeleter<MslProgram> {
  void operator()(MslProgram* program) const noexcept { msl_program_free(program); }
};
using MslProgramPtr = tarvo::app::UniquePtr<MslProgram>;

// Zero-filled record of `size` bytes from the arena (null when no block can be had).
void* msl_mir_alloc(MslProgram* program, uint32_t size);
void msl_mir_arena_clear(MslProgram* program);
// Blocks in the arena chain.
int32_t msl_mir_block_count(const MslProgram* program);

MslExpr* msl_new_expr(MslProgram* program, uint32_t kind);
MslExpr* msl_new_int_literal(MslProgram* program, int64_t value);
MslExpr* msl_new_float_literal(MslProgram* program, double value);
MslExpr* msl_new_infix(MslProgram* program, const char* op, MslExpr* left, MslExpr* right);
MslExpr* msl_new_prefix(MslProgram* program, const char* op, MslExpr* operand);
MslExpr* msl_new_builtin_call(MslProgram* program, const char* callee, MslExpr* a, MslExpr* b, MslExpr* c);
MslStmt* msl_new_stmt(MslProgram* program, uint32_t kind);
// Appends `statement` and the statements chained behind it through `next` (a lowered statement
// comes with the temporaries it reads in front of it).
void msl_stmt_list_append(MslStmtList* list, MslStmt* statement);
// `operand` for a rewrite that reads it more than once: unless it is a plain name, literal or
// place, it is evaluated once into a temporary declared before the current statement and the
// temporary's name is returned, so that nested rewrites print in linear, not exponential, size.
// Where no temporary may go (outside statements, in loop conditions) it is returned as it is.
MslExpr* msl_shared_operand(MslProgram* program, MslExpr* operand);
// Makes the place `left` safe to name twice (once read, once written) by evaluating each of its
// indexes once, into a temporary where it is more than a name or a literal. Null when `left` is no
// place built from a name, members and indexes.
MslExpr* msl_place_evaluated_once(MslProgram* program, MslExpr* left);
MslAttribute* msl_copy_attribute(MslProgram* program, const MslAttribute* attribute);

// ---- Tables ----------------------------------------------------------------

void msl_lowering_error(MslProgram* program, const char* message);
__attribute__((format(printf, 2, 3))) void msl_lowering_errorf(MslProgram* program, const char* format, ...);
void msl_register_support_function(MslProgram* program, const char* name, const char* text);
void msl_register_half_matrix_quantizer(MslProgram* program, const char* spelling);
// Tells what is refused while it lives at `line` (when known), then restores the outer line.
class MslLineScope {
 public:
  MslLineScope(MslProgram* program, int32_t line) : program_(program), outer_(program->current_line) {
    if (line > 0) program->current_line = line;
  }
  ~MslLineScope() { program_->current_line = outer_; }
  MslLineScope(const MslLineScope&) = delete;
  MslLineScope& operator=(const MslLineScope&) = delete;

 private:
  MslProgram* program_;
  int32_t outer_;
};

// A brace list for one value of `type` as a constructor of it; nested lists become a matrix's
// columns or a struct's members.
MslExpr* msl_construct_from_list(MslProgram* program, const MslArrayExpr* elements, const char* type);
// Refuses an array whose size was not counted (a named constant, parentheses) or is none.
void msl_refuse_array_size(MslProgram* program, const char* name);
// A Metal type text with a typedef's or `using` alias's name replaced by the type it names.
void msl_unalias_type_text(const MslProgram* program, const char* type, char* out, size_t capacity);
void msl_local_names_clear(MslProgram* program);
void msl_local_name_add(MslProgram* program, const char* name, const char* type, const char* wgsl_name = nullptr);
// Metal type text of the newest entry of that name, or null.
const char* msl_local_name_type(const MslProgram* program, const char* name);
// The WGSL name of the newest entry of that name when it has one of its own, else null.
const char* msl_local_wgsl_name(const MslProgram* program, const char* name);
const MslParam* msl_find_current_param(const MslProgram* program, const char* name);
// Whether `name` in the current function's body is its parameter, not a local declared over it.
bool msl_names_current_param(const MslProgram* program, const char* name);
const MslStruct* msl_find_struct(const MslProgram* program, const char* name);
// A struct passed between stages: an entry point's stage input or a vertex or fragment result.
bool msl_struct_is_stage_io(const MslProgram* program, const MslStruct& record);
// Marks `expr` as a packed vector read from memory (see MslExpr::packed_width) and registers the
// support functions that read and write it; does nothing for other spellings.
void msl_mark_packed(MslProgram* program, MslExpr* expr, const char* spelling);
// `value` stored into a packed vector of `spelling` (its array of scalars), or `value` itself for
// other spellings.
MslExpr* msl_pack_value(MslProgram* program, MslExpr* value, const char* spelling);

// ---- Expressions and statements --------------------------------------------

MslExpr* msl_lower_expressions(MslProgram* program, const MslNode* node);
// Metal's 8- and 16-bit integers (uchar, char, ushort, short and their vectors).
bool msl_is_narrow_integer(const char* type);
// `expr` cut to the width of the narrow integer spelling `type` (sign-extended for char and
// short); other types return `expr`.
MslExpr* msl_wrap_narrow(MslProgram* program, MslExpr* expr, const char* type);
// An infix node typed as a narrow integer whose result can leave the range, cut back to it.
MslExpr* msl_wrap_narrow_result(MslProgram* program, MslExpr* expr);
// Lowers an expression whose value is dropped (a statement of its own, a for clause): the one
// place where an assignment or an increment may stand.
MslExpr* msl_lower_statement_expression(MslProgram* program, const MslNode* node);
// Whether the WGSL has the function: not a prototype that no definition followed.
bool msl_function_is_emitted(const MslFunction& function);
MslStmt* msl_lower_statement(MslProgram* program, const MslNode* node);
// Lowers a call node; the program's functions become user calls, anything
// else a builtin call by the name as written.
MslExpr* msl_lower_call(MslProgram* program, const MslNode* node);
MslExpr* msl_convert_expr(MslProgram* program, MslExpr* expr, const char* type);
void msl_convert_constructor_args(MslProgram* program, MslCallExpr* node, const char* type);
void msl_type_infix(MslProgram* program, MslInfixExpr* node);
// The local-name type text of a declaration (textures carry their template argument).
void msl_declared_type_text(const MslTypeRef* type, char* out, size_t capacity);

// ---- Declarations and the stage ---------------------------------------------

void msl_lower_declarations(MslProgram* program, const MslNode* declaration);
void msl_buffer_param_wgsl_type(const MslNode* parameter, char* out, size_t capacity);

// Binding assignment; each returns the binding number or -1.
// The refusal of a builtin attribute WGSL has no counterpart for ([[base_vertex]],
// [[point_coord]], ...), or null.
const char* msl_unsupported_builtin_message(const char* attribute);
// The WGSL type of a texture with read, write or read_write access that WGSL can store to
// ("texture_storage_2d<rgba8unorm, write>"); false for a sampled texture.
bool msl_storage_texture_type(const MslTypeRef& type, char* out, size_t capacity);
// An entry point's buffer, texture or sampler parameter written without its [[buffer(n)]],
// [[texture(n)]] or [[sampler(n)]]: its kind ("buffer", "texture" or "sampler"), with the index
// Metal gives it in `source_index` (the lowest of its kind that the function's written indexes
// and the unwritten parameters before it leave free). Null for any other parameter.
const char* msl_implicit_resource(const MslNode* parameter, int32_t* source_index);
int32_t msl_assign_buffer_binding(MslProgram* program, const MslNode* parameter, int32_t source_index,
                                  const char* stage);
int32_t msl_assign_texture_binding(MslProgram* program, const MslNode* parameter, int32_t source_index);
int32_t msl_assign_sampler_binding(MslProgram* program, const MslNode* parameter, int32_t source_index);
// The view dimension of a texture spelling, and the storage texture type (null when none).
const char* msl_texture_view_dimension(const char* spelling);
const char* msl_texture_storage_type(const char* spelling);
// Texture spellings with no WGSL counterpart give a message, others null.
const char* msl_texture_unsupported_message(const MslTypeRef* type);

struct MslComputeRequest {
  int32_t x, y, z;
};

// A stop of the lowering stage: the message reported at line 1, column 1.
struct MslLoweringStop {
  int32_t stopped;
  char message[256];
};

// Runs the whole lowering stage on a parsed root: declarations, vertex
// layout, pipeline defaults, the compute request, bodies and checks.
// Returns 1 when the program may go on to emission (no stop, no lowering
// error); the lowering errors stay in the program.
int msl_lower_program(MslProgram* program, const MslNode* root, MslArenas* parser_arenas,
                      const MslComputeRequest* compute, MslLoweringStop* stop);

// The two halves, callable on their own.
void msl_lower_module_declarations(MslProgram* program, const MslNode* root, MslArenas* parser_arenas);
void msl_lower_function_bodies(MslProgram* program, const MslNode* root);

int msl_type_uses_half(const MslProgram* program, const char* type, int32_t depth);
int msl_statement_calls(const MslStmt* statement, const char* name);
int msl_expression_calls(const MslExpr* expr, const char* name);
