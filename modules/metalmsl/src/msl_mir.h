// The MIR program of one compile: a fixed-capacity record that the lowering
// fills from the syntax tree and that WGSL emission and the metadata writer
// read, with the expression and statement records carved from its arena.
#pragma once

#include "msl_syntax_tree.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// ---- Expressions -----------------------------------------------------------

enum MslExprKind : uint32_t {
  MSL_EXPR_INT = 0,
  MSL_EXPR_FLOAT = 1,
  MSL_EXPR_BOOL = 2,
  MSL_EXPR_NAME = 3,
  MSL_EXPR_INFIX = 4,
  MSL_EXPR_PREFIX = 5,
  MSL_EXPR_POSTFIX = 6,
  MSL_EXPR_MEMBER = 7,
  MSL_EXPR_SWIZZLE = 8,
  MSL_EXPR_INDEX = 9,
  MSL_EXPR_CALL = 10,
  MSL_EXPR_CONSTRUCT = 11,
  MSL_EXPR_BUILTIN = 12,
  MSL_EXPR_TEXTURE = 13,
  MSL_EXPR_SELECT = 14,
  MSL_EXPR_ARRAY = 15,
};

constexpr int32_t kMslMaxCallArguments = 16;
constexpr int32_t kMslMaxArrayElements = 64;

// Every record begins with its kind and the Metal spelling of its type
// (empty when untyped); the payload follows in a record of the kind's own size.
struct MslExpr {
  uint32_t kind;
  char type[64];
  // A packed vector read from memory (width 2-4): its WGSL storage is an
  // array of that many scalars and its value is the vector of its type.
  int32_t packed_width;
};

struct MslIntExpr : MslExpr {
  int64_t value;
};

struct MslFloatExpr : MslExpr {
  double value;
};

struct MslBoolExpr : MslExpr {
  uint32_t value;
};

struct MslNameExpr : MslExpr {
  char text[128];
  // A vertex function's buffer parameter whose binding another stage writes: it prints as the
  // binding's read-only twin (see MslBufferBinding::vertex_reads).
  int32_t reads_vertex_twin;
};

struct MslInfixExpr : MslExpr {  // infix operations and assignments
  char op[4];
  MslExpr* left;
  MslExpr* right;
};

struct MslUnaryExpr : MslExpr {  // prefix and postfix operations
  char op[4];
  MslExpr* operand;
};

struct MslMemberExpr : MslExpr {  // member access and swizzle
  MslExpr* base;
  char name[64];
};

struct MslIndexExpr : MslExpr {
  MslExpr* base;
  MslExpr* index;
};

struct MslCallExpr : MslExpr {  // user calls, conversions/constructors, builtin calls
  char callee[128];
  MslExpr* args[kMslMaxCallArguments];
  int32_t arg_count;
  uint8_t arg_flags[kMslMaxCallArguments];
};

struct MslTextureCallExpr : MslExpr {
  char function[32];
  MslExpr* args[kMslMaxCallArguments];
  int32_t arg_count;
  int32_t linear_sampling;  // 0 none, else inline sampler index + 1
};

struct MslSelectExpr : MslExpr {
  MslExpr* condition;
  MslExpr* if_true;
  MslExpr* if_false;
};

struct MslArrayExpr : MslExpr {
  MslExpr* elements[kMslMaxArrayElements];
  int32_t count;
};

// ---- Statements ------------------------------------------------------------

enum MslStmtKind : uint32_t {
  MSL_STMT_EXPR = 0,
  MSL_STMT_VAR = 1,
  MSL_STMT_RETURN = 2,
  MSL_STMT_IF = 3,
  MSL_STMT_FOR = 4,
  MSL_STMT_WHILE = 5,
  MSL_STMT_DO_WHILE = 6,
  MSL_STMT_SWITCH = 7,
  MSL_STMT_BREAK = 8,
  MSL_STMT_CONTINUE = 9,
  MSL_STMT_DISCARD = 10,
};

struct MslStmt {
  uint32_t kind;
  MslStmt* next;
  int32_t line;  // source line of the statement, 0 when unknown
};

struct MslStmtList {
  MslStmt* first;
  MslStmt* last;
  uint32_t count;
};

struct MslExprStmt : MslStmt {
  MslExpr* expr;
};

struct MslVarStmt : MslStmt {
  char name[128];
  char wgsl_type[64];
  int32_t is_array;
  int32_t array_length;
  MslExpr* init;
};

struct MslReturnStmt : MslStmt {
  MslExpr* value;
  char return_type[64];
};

struct MslIfStmt : MslStmt {
  MslExpr* condition;
  MslStmtList then_list;
  MslStmtList else_list;
};

struct MslForStmt : MslStmt {
  MslStmt* init;
  MslExpr* condition;
  MslExpr* step;
  MslStmtList body;
};

struct MslLoopStmt : MslStmt {  // while and do-while
  MslExpr* condition;
  MslStmtList body;
};

constexpr int32_t kMslMaxSwitchClauses = 32;

struct MslSwitchClause {
  MslExpr* value;  // none for default
  int32_t is_default;
  MslStmtList body;
};

struct MslSwitchStmt : MslStmt {
  MslExpr* selector;
  MslSwitchClause clauses[kMslMaxSwitchClauses];
  int32_t clause_count;
};

// ---- Arena -----------------------------------------------------------------

constexpr uint32_t kMslMirBlockCapacity = 65536;

struct MslMirBlock {
  MslMirBlock* previous;
  uint32_t used;
  uint32_t capacity;
  alignas(16) unsigned char bytes[kMslMirBlockCapacity];
};

// ---- Program records -------------------------------------------------------

struct MslMember {
  char name[128];
  int32_t location;  // -1 for a builtin member
  char builtin[64];
  char msl_type[64];
  char wgsl_type[64];
  char interpolation[48];
  int32_t invariant;
  // Array suffix of the member ("float w[8]"); the WGSL type then spells the array.
  int32_t array_length;
};

constexpr int32_t kMslMaxStructs = 64;
constexpr int32_t kMslMaxMembers = 64;

struct MslStruct {
  int32_t line;  // source line of the declaration
  char name[128];
  MslMember members[kMslMaxMembers];
  int32_t member_count;
};

struct MslGlobal {
  int32_t line;  // source line of the declaration, 0 for an enumerator
  char name[128];
  char msl_type[64];  // the Metal type a use of it has ("float", "uint[4]")
  char wgsl_type[64];
  int32_t is_constant;
  int32_t is_threadgroup;
  int32_t is_array;
  int32_t array_length;
  int32_t has_function_constant;
  int32_t function_constant_index;
  MslExpr* initializer;
};

struct MslAlias {
  char name[64];
  char msl_type[64];
  char wgsl_type[64];
};

struct MslTemplate {
  char name[128];
  int32_t parameter_count;
  char parameter_names[kMslMaxTemplateParameters][32];
  int32_t value_flags[kMslMaxTemplateParameters];
  const MslNode* declaration;
};

struct MslParam {
  int32_t line;  // source line of the parameter
  char name[128];
  char declaration[256];
  char msl_type[64];
  char wgsl_type[128];
  MslAttribute* attributes;
  int32_t attribute_count;
  char resource_kind[16];  // "buffer", "texture", "sampler" or empty
  int32_t source_index;
  int32_t group;
  int32_t binding;
  int32_t needs_format_identity;
  int32_t format_binding;
  int32_t is_pointer_formal;
  int32_t is_layer_formal;
  int32_t element_stride;
  int32_t source_element_stride;
  char binding_name[128];
};

struct MslHelperParam {
  char name[64];
  char msl_type[64];
  char wgsl_type[64];
  MslExpr* default_value;
};

struct MslBufferParam {
  int32_t source_index;
  char name[128];
  char msl_type[64];
  char address_space[16];
};

struct MslTextureParam {
  int32_t source_index;
  char name[128];
  char msl_type[64];
};

struct MslBuiltinInput {
  char param_name[64];
  char wgsl_builtin[32];
  char wgsl_type[16];
  char msl_type[16];
};

struct MslAnnotation {
  char name[64];
  char argument[256];
};

constexpr int32_t kMslMaxFunctions = 128;
constexpr int32_t kMslMaxFunctionBuffers = 8;
constexpr int32_t kMslMaxFunctionTextures = 8;
constexpr int32_t kMslMaxHelperParams = 16;
constexpr int32_t kMslMaxParams = 16;
constexpr int32_t kMslMaxFunctionAttributes = 64;
constexpr int32_t kMslMaxBuiltinInputs = 8;
constexpr int32_t kMslMaxAnnotations = 8;

struct MslFunction {
  int32_t line;  // source line of the declaration
  char wgsl_name[128];
  char msl_name[128];
  char stage[16];  // "vertex", "fragment", "kernel" or empty for a helper
  char return_wgsl_type[64];
  char return_msl_type[64];
  int32_t uses_vertex_index;
  int32_t uses_instance_index;
  int32_t early_fragment_tests;
  int32_t has_stage_input;
  char stage_input_name[128];
  char stage_input_type[64];
  MslBufferParam buffers[kMslMaxFunctionBuffers];
  int32_t buffer_count;
  MslTextureParam textures[kMslMaxFunctionTextures];
  int32_t texture_count;
  MslHelperParam helper_params[kMslMaxHelperParams];
  int32_t helper_param_count;
  MslParam params[kMslMaxParams];
  int32_t param_count;
  int32_t has_layer_formal;
  uint8_t uses_inline_sampler[64];
  uint8_t calls_function[128];
  int32_t uses_subgroup_operations;  // its own body calls a simd_/quad_ operation
  MslAttribute* attributes;
  int32_t attribute_count;
  MslBuiltinInput builtin_inputs[kMslMaxBuiltinInputs];
  int32_t builtin_input_count;
  int32_t workgroup_size[3];
  MslAnnotation annotations[kMslMaxAnnotations];
  int32_t annotation_count;
  MslStmtList body;
  int32_t body_lowered;
};

struct MslBufferBinding {
  int32_t group;
  int32_t binding;
  int32_t source_index;
  char address_space[16];  // "uniform" or "storage"
  int32_t read_only;
  char name[128];
  char wgsl_type[64];
  char stage[16];  // stage text of the declaring function, "all" for pointer formals
  // A vertex function declares it too: WGSL's vertex stage cannot use a read_write buffer, so a
  // writable binding is declared a second time, read-only, for the vertex functions.
  int32_t vertex_reads;
};

struct MslTextureBinding {
  int32_t group;
  int32_t binding;
  int32_t source_index;
  char name[128];
  char view_dimension[16];
  char wgsl_type[48];
  char kind[16];  // "texture", "storageTexture" or "sampler"
  char texel_format[24];
  char access[16];
};

struct MslVertexAttribute {
  int32_t location;
  int32_t offset;
  char format[32];
};

struct MslPassEntry {
  char function_name[128];
  char label[32];
  int32_t pass_number;
};

struct MslLoweringError {
  char text[256];
  int32_t line;
  int32_t column;
};

struct MslSupportFunction {
  char name[64];
  char text[512];
};

// A call of a user function inside a body, kept for the texture-format forwarding.
struct MslCallRecord {
  int32_t caller;
  MslCallExpr* call;
};

constexpr int32_t kMslMaxCallRecords = 4096;
constexpr int32_t kMslMaxInlineSamplers = 64;

// One inline Metal sampler with its state written as a WebGPU sampler description.
struct MslInlineSampler {
  const MslNode* declaration;
  const MslNode* constructor;
  int32_t handle_index;
  char mag_filter[8];
  char min_filter[8];
  char mipmap_filter[8];
  char address_u[16];
  char address_v[16];
  char address_w[16];
  char coord[16];
  char compare[16];
  int32_t mip_none;
  int32_t max_anisotropy;
};

// Names and Metal types of the parameters and locals in scope of the body
// being lowered; newest entries hide older ones.
constexpr int32_t kMslMaxLocalNames = 128;

struct MslLocalName {
  char name[64];
  char type[64];
  char wgsl_name[64];  // the name the WGSL gives it when that differs, else empty
};

struct MslLocalNames {
  int32_t count;
  MslLocalName entries[kMslMaxLocalNames];
};

constexpr int32_t kMslMaxBufferBindings = 64;
constexpr int32_t kMslMaxTextureBindings = 64;
constexpr int32_t kMslMaxGlobals = 128;
constexpr int32_t kMslMaxAliases = 16;
constexpr int32_t kMslMaxLoweringErrors = 8;
constexpr int32_t kMslMaxSupportFunctions = 16;
constexpr int32_t kMslMaxTemplates = 8;
constexpr int32_t kMslMaxVertexAttributes = 16;
constexpr int32_t kMslMaxPassEntries = 8;

struct MslProgram {
  MslStruct structs[kMslMaxStructs];
  int32_t struct_count;
  MslFunction functions[kMslMaxFunctions];
  int32_t function_count;
  MslBufferBinding buffer_bindings[kMslMaxBufferBindings];
  int32_t buffer_binding_count;
  MslTextureBinding texture_bindings[kMslMaxTextureBindings];
  int32_t texture_binding_count;
  MslInlineSampler inline_samplers[kMslMaxInlineSamplers];
  int32_t inline_sampler_count;
  MslCallRecord call_records[kMslMaxCallRecords];
  int32_t call_record_count;
  MslGlobal globals[kMslMaxGlobals];
  int32_t global_count;
  MslAlias aliases[kMslMaxAliases];
  int32_t alias_count;
  MslLoweringError errors[kMslMaxLoweringErrors];
  int32_t error_count;

  // Current-function context: set only while a body is lowered.
  MslFunction* current_function;
  const char* current_stage;
  const char* current_return_type;

  int32_t next_binding;
  MslSupportFunction support_functions[kMslMaxSupportFunctions];
  int32_t support_function_count;
  MslTemplate templates[kMslMaxTemplates];
  int32_t template_count;
  MslArenas* parser_arenas;
  int32_t uses_subgroups;
  char vertex_entry[128];
  char fragment_entry[128];
  char compute_entry[128];
  int32_t vertex_index_only;
  int32_t compute_only;

  // Pipeline fields.
  char topology[32];
  int32_t vertex_count;
  int32_t instance_count;
  int32_t uses_vertex_buffer;
  int32_t depth_stencil_enabled;
  char blend_mode[16];
  char cull_mode[16];
  float clear_color[4];

  // Vertex layout of the vertex stage input.
  int32_t vertex_layout_present;
  int32_t vertex_stride;
  MslVertexAttribute vertex_attributes[kMslMaxVertexAttributes];
  int32_t vertex_attribute_count;

  MslPassEntry passes[kMslMaxPassEntries];
  int32_t pass_count;

  // Lowering state of the compile (kept here rather than module-wide).
  MslLocalNames local_names;
  int32_t current_line;         // source line of the statement being lowered, 0 outside statements
  int32_t lowering_depth;       // recursion depth of expression/statement lowering
  int32_t lowering_depth_peak;  // deepest level reached in this compile
  // The syntax expression being lowered as a statement of its own (an expression statement or
  // a for clause), whose value nobody reads; WGSL has assignments and increments only there.
  const struct MslNode* statement_expression;
  // Where the statement being lowered collects the temporaries it needs evaluated before it
  // (see msl_shared_operand); null where none may go, such as a loop condition that runs again
  // on every iteration.
  MslStmtList* temporaries;
  int32_t temporary_count;

  MslMirBlock* arena;  // current expression arena block; 0 at the start
};

// ---- Text fields -----------------------------------------------------------

// Bounded formatted copy into a fixed text field (cut, always NUL-terminated).
__attribute__((format(printf, 3, 4))) inline void msl_format_text(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, capacity, format, args);
  va_end(args);
}

#define MSL_SET_TEXT(field, ...) msl_format_text((field), sizeof(field), __VA_ARGS__)
