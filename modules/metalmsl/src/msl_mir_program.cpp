// The MIR program record, its expression arena and the record builders.
#include "msl_call_builders.h"
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Arena sizes are rounded up to this unit, so every offset handed out is a multiple of 8, which
// suits the pointers, int64_t and double inside the records. A record type with a stricter
// alignment would need a larger value here.
constexpr uint32_t kAlignment = 8;

// Builds a record of type T in arena memory and stamps its kind. The arena frees whole blocks and
// runs no destructors, so T must not own anything that needs one. Null means the arena could not
// supply the memory.
template <typename T>
T* new_record(MslProgram* program, uint32_t kind) {
  void* memory = msl_mir_alloc(program, sizeof(T));
  if (!memory) return nullptr;
  T* record = new (memory) T{};
  record->kind = kind;
  return record;
}

}  // namespace

// The zeroed allocation is itself the valid empty program: all counts 0, no arena block, empty
// texts. No constructor runs, so a field added with a nonzero default would still start at 0.
// Returns null when out of memory; release the result with msl_program_free.
MslProgram* msl_program_create() { return static_cast<MslProgram*>(std::calloc(1, sizeof(MslProgram))); }

// Accepts null. The arena goes first because the head of its block list is stored in the program.
// The parser_arenas pointer is not released here.
void msl_program_free(MslProgram* program) {
  if (!program) return;
  msl_mir_arena_clear(program);
  std::free(program);
}

// Frees the blocks from newest to oldest. Every expression, statement and copied attribute from
// this arena dangles afterwards, and the program fields that point to them are not reset.
void msl_mir_arena_clear(MslProgram* program) {
  MslMirBlock* block = program->arena;
  while (block) {
    // Read before the free, since the link lives inside the block being freed.
    MslMirBlock* previous = block->previous;
    std::free(block);
    block = previous;
  }
  // With the head back at null, a second clear does nothing and the next allocation starts a new
  // block.
  program->arena = nullptr;
}

int32_t msl_mir_block_count(const MslProgram* program) {
  int32_t count = 0;
  for (const MslMirBlock* block = program->arena; block; block = block->previous) ++count;
  return count;
}

// Bump allocator: the record is taken from the newest block, and its address stays fixed until the
// arena is cleared. A size of 13 is rounded to 16. Requests above the block capacity of 65536
// bytes return null, so no record type may grow past that.
void* msl_mir_alloc(MslProgram* program, uint32_t size) {
  uint32_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
  if (rounded > kMslMirBlockCapacity) return nullptr;
  MslMirBlock* block = program->arena;
  // Only the newest block is tried. With 65000 bytes used, a request of 600 would reach 65600, so
  // a new block is started and the last 536 bytes of the old one stay unused.
  if (!block || block->used + rounded > block->capacity) {
    // Only the header needs zeroing; records are zeroed as they are handed out.
    auto* fresh = static_cast<MslMirBlock*>(std::malloc(sizeof(MslMirBlock)));
    // The program is still unchanged at this point, so records handed out earlier remain valid
    // after a failure.
    if (!fresh) return nullptr;
    fresh->previous = block;
    fresh->used = 0;
    fresh->capacity = kMslMirBlockCapacity;
    program->arena = fresh;
    block = fresh;
  }
  void* record = block->bytes + block->used;
  block->used += rounded;
  std::memset(record, 0, rounded);
  return record;
}

// The kind decides which record size is allocated, and code that downcasts by kind relies on this
// mapping. A record's kind may later be changed only to one that shares its record, such as prefix
// and postfix. The type text starts empty, meaning untyped. An unknown kind gives null, just like
// a failed allocation.
MslExpr* msl_new_expr(MslProgram* program, uint32_t kind) {
  switch (kind) {
    case MSL_EXPR_INT: return new_record<MslIntExpr>(program, kind);
    case MSL_EXPR_FLOAT: return new_record<MslFloatExpr>(program, kind);
    case MSL_EXPR_BOOL: return new_record<MslBoolExpr>(program, kind);
    case MSL_EXPR_NAME: return new_record<MslNameExpr>(program, kind);
    case MSL_EXPR_INFIX: return new_record<MslInfixExpr>(program, kind);
    case MSL_EXPR_PREFIX:
    case MSL_EXPR_POSTFIX: return new_record<MslUnaryExpr>(program, kind);
    case MSL_EXPR_MEMBER:
    case MSL_EXPR_SWIZZLE: return new_record<MslMemberExpr>(program, kind);
    case MSL_EXPR_INDEX: return new_record<MslIndexExpr>(program, kind);
    case MSL_EXPR_CALL:
    case MSL_EXPR_CONSTRUCT:
    case MSL_EXPR_BUILTIN: return new_record<MslCallExpr>(program, kind);
    case MSL_EXPR_TEXTURE: return new_record<MslTextureCallExpr>(program, kind);
    case MSL_EXPR_SELECT: return new_record<MslSelectExpr>(program, kind);
    case MSL_EXPR_ARRAY: return new_record<MslArrayExpr>(program, kind);
    default: return nullptr;
  }
}

MslExpr* msl_new_int_literal(MslProgram* program, int64_t value) {
  auto* literal = static_cast<MslIntExpr*>(msl_new_expr(program, MSL_EXPR_INT));
  if (literal) {
    literal->value = value;
    MSL_SET_TEXT(literal->type, "int");
  }
  return literal;
}

MslExpr* msl_new_float_literal(MslProgram* program, double value) {
  auto* literal = static_cast<MslFloatExpr*>(msl_new_expr(program, MSL_EXPR_FLOAT));
  if (literal) {
    literal->value = value;
    MSL_SET_TEXT(literal->type, "float");
  }
  return literal;
}

// The operator field holds three characters and the terminator, so "<<=" just fits. Both operands
// are stored before msl_type_infix runs, because it is handed only the node and has to find them
// there.
MslExpr* msl_new_infix(MslProgram* program, const char* op, MslExpr* left, MslExpr* right) {
  auto* node = static_cast<MslInfixExpr*>(msl_new_expr(program, MSL_EXPR_INFIX));
  if (!node) return nullptr;
  MSL_SET_TEXT(node->op, "%s", op);
  node->left = left;
  node->right = right;
  msl_type_infix(program, node);
  return node;
}

// Unlike msl_new_infix, this leaves the type empty, so a caller that needs a typed node must set
// it.
MslExpr* msl_new_prefix(MslProgram* program, const char* op, MslExpr* operand) {
  auto* node = static_cast<MslUnaryExpr*>(msl_new_expr(program, MSL_EXPR_PREFIX));
  if (!node) return nullptr;
  MSL_SET_TEXT(node->op, "%s", op);
  node->operand = operand;
  return node;
}

// Takes up to three arguments and leaves out null ones, closing the gap: a, null, c gives two
// arguments, a and c. Typing comes last, when the argument list is complete.
MslExpr* msl_new_builtin_call(MslProgram* program, const char* callee, MslExpr* a, MslExpr* b, MslExpr* c) {
  auto* node = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_BUILTIN));
  if (!node) return nullptr;
  MSL_SET_TEXT(node->callee, "%s", callee);
  for (MslExpr* argument : {a, b, c}) {
    if (argument) node->args[node->arg_count++] = argument;
  }
  msl_type_math_call(program, node);
  return node;
}

// Statement counterpart of msl_new_expr, with the same tie between kind and record type. The
// source line stays 0, meaning unknown, until someone sets it.
MslStmt* msl_new_stmt(MslProgram* program, uint32_t kind) {
  switch (kind) {
    case MSL_STMT_EXPR: return new_record<MslExprStmt>(program, kind);
    case MSL_STMT_VAR: return new_record<MslVarStmt>(program, kind);
    case MSL_STMT_RETURN: return new_record<MslReturnStmt>(program, kind);
    case MSL_STMT_IF: return new_record<MslIfStmt>(program, kind);
    case MSL_STMT_FOR: return new_record<MslForStmt>(program, kind);
    case MSL_STMT_WHILE:
    case MSL_STMT_DO_WHILE: return new_record<MslLoopStmt>(program, kind);
    case MSL_STMT_SWITCH: return new_record<MslSwitchStmt>(program, kind);
    // These carry no payload, so the bare base record is enough.
    case MSL_STMT_BREAK:
    case MSL_STMT_CONTINUE:
    case MSL_STMT_DISCARD: return new_record<MslStmt>(program, kind);
    default: return nullptr;
  }
}

// Moves each statement of the chain to the end of the list. Appending a temporary linked to its
// statement to a list of two gives a count of four. Null appends nothing. The links are rewritten,
// so a statement must not already belong to another list.
void msl_stmt_list_append(MslStmtList* list, MslStmt* statement) {
  // A lowered statement may come as a chain: its temporaries, then itself.
  while (statement) {
    MslStmt* following = statement->next;
    statement->next = nullptr;
    if (list->last) list->last->next = statement;
    else list->first = statement;
    list->last = statement;
    ++list->count;
    statement = following;
  }
}

// Copies one attribute into the program's arena, so the copy does not depend on the lifetime of
// the source.
MslAttribute* msl_copy_attribute(MslProgram* program, const MslAttribute* attribute) {
  auto* copy = static_cast<MslAttribute*>(msl_mir_alloc(program, sizeof(MslAttribute)));
  if (!copy) return nullptr;
  std::memcpy(copy->name, attribute->name, sizeof copy->name);
  copy->has_integer = attribute->has_integer;
  copy->integer = attribute->integer;
  copy->has_string = attribute->has_string;
  std::memcpy(copy->string, attribute->string, sizeof copy->string);
  // The copy must not link into the source's list; a caller that copies a whole list joins the
  // copies itself.
  copy->next = nullptr;
  return copy;
}

// Keeps the first eight errors and drops later ones, so a nonzero error_count still tells that
// something failed. It only records: the caller has to stop or carry on by itself. Text beyond 255
// characters is cut.
void msl_lowering_error(MslProgram* program, const char* message) {
  if (program->error_count >= kMslMaxLoweringErrors) return;
  MslLoweringError& error = program->errors[program->error_count++];
  MSL_SET_TEXT(error.text, "%s", message);
  // Met inside a statement, the error is told at that statement's line.
  error.line = program->current_line;
  error.column = program->current_line > 0 ? 1 : 0;
}

// The buffer is as large as the error's text field, so nothing more is cut on the way. The
// finished text is then copied through "%s", so a percent sign in it is not read as a format.
void msl_lowering_errorf(MslProgram* program, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  msl_lowering_error(program, text);
}

// Registers a WGSL helper once per name: the first text stays and later ones are ignored, so a
// name must stand for one fixed text. Names need to fit in 63 characters for the repeat check to
// match, and texts in 511. Once the table is full, new names are ignored.
void msl_register_support_function(MslProgram* program, const char* name, const char* text) {
  for (int32_t i = 0; i < program->support_function_count; ++i) {
    if (std::strcmp(program->support_functions[i].name, name) == 0) return;
  }
  if (program->support_function_count >= kMslMaxSupportFunctions) return;
  MslSupportFunction& entry = program->support_functions[program->support_function_count++];
  MSL_SET_TEXT(entry.name, "%s", name);
  MSL_SET_TEXT(entry.text, "%s", text);
}

// Does nothing for null, for a non-matrix or for a scalar other than half. WGSL's quantizeToF16
// takes scalars and vectors but no matrices, so the function rounds column by column. For two
// columns and two rows the body is "return mat2x2f(quantizeToF16(value[0]),
// quantizeToF16(value[1]));".
void msl_register_half_matrix_quantizer(MslProgram* program, const char* spelling) {
  MslMatrixType matrix;
  if (!spelling || !msl_parse_matrix_type(spelling, &matrix) || std::strcmp(matrix.scalar, "half") != 0) return;
  char name[64];
  MSL_SET_TEXT(name, "_msl_quantize_half_mat%dx%d", matrix.columns, matrix.rows);
  // Pieces that would not fit in the text are left out.
  char text[512] = {};
  size_t used = 0;
  auto add = [&](const char* piece) {
    size_t length = std::strlen(piece);
    // The comparison keeps one byte free for the terminator, which the copy below includes.
    if (used + length >= sizeof text) return;
    std::memcpy(text + used, piece, length + 1);
    used += length;
  };
  char piece[256];
  MSL_SET_TEXT(piece, "fn %s(value: mat%dx%df) -> mat%dx%df { return mat%dx%df(", name, matrix.columns, matrix.rows,
               matrix.columns, matrix.rows, matrix.columns, matrix.rows);
  add(piece);
  for (int32_t column = 0; column < matrix.columns; ++column) {
    MSL_SET_TEXT(piece, "%squantizeToF16(value[%d])", column == 0 ? "" : ", ", column);
    add(piece);
  }
  add("); }");
  msl_register_support_function(program, name, text);
}

// Only the count is reset; old entries stay in memory until overwritten. This has to happen before
// a new body's parameters are added, since msl_names_current_param relies on their positions.
void msl_local_names_clear(MslProgram* program) { program->local_names.count = 0; }

// Replaces an alias by its Metal type and keeps any array suffix. One step only: the replacement
// is not looked up again. A type that is no alias is copied as it is, so the output is written
// either way.
void msl_unalias_type_text(const MslProgram* program, const char* type, char* out, size_t capacity) {
  // "Real" or "Real[4]" of `typedef float Real;` is "float" or "float[4]".
  const char* suffix = std::strchr(type, '[');
  size_t length = suffix ? static_cast<size_t>(suffix - type) : std::strlen(type);
  for (int32_t i = 0; i < program->alias_count; ++i) {
    const MslAlias& alias = program->aliases[i];
    // The length check makes the match exact; without it the type "Real" would also match an alias
    // named "Real4".
    if (std::strlen(alias.name) == length && std::strncmp(alias.name, type, length) == 0) {
      std::snprintf(out, capacity, "%s%s", alias.msl_type, suffix ? suffix : "");
      return;
    }
  }
  std::snprintf(out, capacity, "%s", type);
}

// Adds a name to the scope of the current body, with its type already unaliased. Duplicates are
// kept, as a shadowing local is simply a newer entry. An empty name, a null type or a full table
// adds nothing.
void msl_local_name_add(MslProgram* program, const char* name, const char* type, const char* wgsl_name) {
  MslLocalNames& names = program->local_names;
  if (!name || !name[0] || !type || names.count >= kMslMaxLocalNames) return;
  MslLocalName& entry = names.entries[names.count++];
  MSL_SET_TEXT(entry.name, "%s", name);
  msl_unalias_type_text(program, type, entry.type, sizeof entry.type);
  MSL_SET_TEXT(entry.wgsl_name, "%s", wgsl_name ? wgsl_name : "");
}

namespace {

const MslLocalName* newest_local(const MslProgram* program, const char* name) {
  const MslLocalNames& names = program->local_names;
  // Searching backwards finds the innermost declaration first.
  for (int32_t i = names.count - 1; i >= 0; --i) {
    if (std::strcmp(names.entries[i].name, name) == 0) return &names.entries[i];
  }
  return nullptr;
}

}  // namespace

const char* msl_local_name_type(const MslProgram* program, const char* name) {
  const MslLocalName* entry = newest_local(program, name);
  return entry ? entry->type : nullptr;
}

// Null covers two cases: the name is not local, or WGSL spells it the same. It therefore cannot be
// used to test whether a name is local.
const char* msl_local_wgsl_name(const MslProgram* program, const char* name) {
  const MslLocalName* entry = newest_local(program, name);
  return entry && entry->wgsl_name[0] ? entry->wgsl_name : nullptr;
}

// Looks only at the function's parameter list, so it finds a parameter even where a local hides
// it; msl_names_current_param tells the two apart. Null outside a body.
const MslParam* msl_find_current_param(const MslProgram* program, const char* name) {
  const MslFunction* function = program->current_function;
  if (!function) return nullptr;
  for (int32_t i = 0; i < function->param_count; ++i) {
    if (std::strcmp(function->params[i].name, name) == 0) return &function->params[i];
  }
  return nullptr;
}

// Needs the parameters to be added one entry each, before any local. With parameters a and b and a
// later local a, the newest a is entry 2, which is not below 2, so the answer is false; b is entry
// 1 and gives true.
bool msl_names_current_param(const MslProgram* program, const char* name) {
  // The parameters are the first local names of a body; a later entry of the same name is a
  // local declared over one.
  const MslFunction* function = program->current_function;
  if (!function) return false;
  const MslLocalNames& names = program->local_names;
  for (int32_t i = names.count - 1; i >= 0; --i) {
    if (std::strcmp(names.entries[i].name, name) == 0) return i < function->param_count;
  }
  return false;
}

const MslStruct* msl_find_struct(const MslProgram* program, const char* name) {
  for (int32_t i = 0; i < program->struct_count; ++i) {
    if (std::strcmp(program->structs[i].name, name) == 0) return &program->structs[i];
  }
  return nullptr;
}

// True when the struct is some function's stage input, or the return type of a vertex or fragment
// function. Returns of kernels and helpers do not count. The answer depends on the functions
// recorded so far, so they must be in the program before it is asked.
bool msl_struct_is_stage_io(const MslProgram* program, const MslStruct& record) {
  for (int32_t i = 0; i < program->function_count; ++i) {
    const MslFunction& function = program->functions[i];
    if (function.has_stage_input && std::strcmp(function.stage_input_type, record.name) == 0) return true;
    bool stage = std::strcmp(function.stage, "vertex") == 0 || std::strcmp(function.stage, "fragment") == 0;
    if (stage && std::strcmp(function.return_msl_type, record.name) == 0) return true;
  }
  return false;
}

namespace {

// Registers the support functions that read and write a packed vector of `spelling`; returns
// its width, 0 for a spelling that is no packed vector.
int32_t register_packed_access(MslProgram* program, const char* spelling) {
  char storage[32];
  int32_t width = msl_packed_storage_type(spelling, storage, sizeof storage);
  if (width == 0) return 0;
  const char* vector = msl_resolve_type_name(spelling);
  static constexpr const char* kComponents[] = {"a[0]", "a[1]", "a[2]", "a[3]"};
  static constexpr const char* kLanes[] = {"v.x", "v.y", "v.z", "v.w"};
  char reads[64] = "";
  char writes[64] = "";
  for (int32_t i = 0; i < width; ++i) {
    // Each piece is appended at the current end of the text, which is why both buffers start
    // empty. Width 3 gives "a[0], a[1], a[2]" and "v.x, v.y, v.z"; the longest list, 22
    // characters, fits easily.
    std::snprintf(reads + std::strlen(reads), sizeof reads - std::strlen(reads), "%s%s", i ? ", " : "", kComponents[i]);
    std::snprintf(writes + std::strlen(writes), sizeof writes - std::strlen(writes), "%s%s", i ? ", " : "", kLanes[i]);
  }
  char name[64];
  char text[512];
  // Named after the resolved vector type, so spellings that resolve to the same vector share one
  // pair of functions.
  std::snprintf(name, sizeof name, "_msl_unpack_%s", vector);
  std::snprintf(text, sizeof text, "fn %s(a: %s) -> %s { return %s(%s); }", name, storage, vector, vector, reads);
  msl_register_support_function(program, name, text);
  std::snprintf(name, sizeof name, "_msl_pack_%s", vector);
  std::snprintf(text, sizeof text, "fn %s(v: %s) -> %s { return %s(%s); }", name, vector, storage, storage, writes);
  msl_register_support_function(program, name, text);
  return width;
}

}  // namespace

// Marks an expression as a read of packed memory: "packed_float3" leaves the type "float3" and a
// packed width of 3. Any other spelling leaves the expression as it was. The support functions are
// registered first, while the spelling still has its prefix.
void msl_mark_packed(MslProgram* program, MslExpr* expr, const char* spelling) {
  if (!expr) return;
  int32_t width = register_packed_access(program, spelling);
  if (width == 0) return;
  while (std::strncmp(spelling, "packed_", 7) == 0) spelling += 7;
  MSL_SET_TEXT(expr->type, "%s", spelling);
  expr->packed_width = width;
}

// The write side of msl_mark_packed: wraps a value for storing in packed memory. Null, or a
// spelling that is not packed, returns the value unchanged.
MslExpr* msl_pack_value(MslProgram* program, MslExpr* value, const char* spelling) {
  if (!value || register_packed_access(program, spelling) == 0) return value;
  while (std::strncmp(spelling, "packed_", 7) == 0) spelling += 7;
  auto* call = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_BUILTIN));
  if (!call) return value;
  // Must match the name that register_packed_access built, or the call would refer to a function
  // that is not in the support table.
  MSL_SET_TEXT(call->callee, "_msl_pack_%s", msl_resolve_type_name(spelling));
  // The value is converted to the unpacked vector type first, because the pack function takes that
  // vector as its parameter.
  call->args[call->arg_count++] = msl_convert_expr(program, value, spelling);
  return call;
}
