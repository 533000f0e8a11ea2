// The syntax tree that the parser builds and the lowering stages read in
// place, with its two block arenas and the parser state.
#pragma once

#include "msl_lexer.h"

#include <cstdint>

enum MslNodeKind : int32_t {
  MSL_NODE_TRANSLATION_UNIT = 0,
  MSL_NODE_DIRECTIVE = 1,
  MSL_NODE_USING = 2,
  MSL_NODE_STRUCT = 3,
  MSL_NODE_MEMBER = 4,
  MSL_NODE_FUNCTION = 5,
  MSL_NODE_PARAMETER = 6,
  MSL_NODE_VARIABLE = 7,
  MSL_NODE_DECLARATION_GROUP = 8,
  MSL_NODE_TYPEDEF = 9,
  MSL_NODE_ENUM = 10,
  MSL_NODE_BLOCK = 11,
  MSL_NODE_RETURN = 12,
  MSL_NODE_IF = 13,
  MSL_NODE_FOR = 14,
  MSL_NODE_WHILE = 15,
  MSL_NODE_EXPRESSION_STATEMENT = 16,
  MSL_NODE_BREAK = 17,
  MSL_NODE_CONTINUE = 18,
  MSL_NODE_DISCARD = 19,
  MSL_NODE_DO_WHILE = 20,
  MSL_NODE_SWITCH = 21,
  MSL_NODE_CASE = 22,
  MSL_NODE_BINARY = 23,
  MSL_NODE_PREFIX = 24,
  MSL_NODE_POSTFIX = 25,
  MSL_NODE_CALL = 26,
  MSL_NODE_CONSTRUCT = 27,
  MSL_NODE_MEMBER_ACCESS = 28,
  MSL_NODE_SUBSCRIPT = 29,
  MSL_NODE_SWIZZLE = 30,
  MSL_NODE_CONDITIONAL = 31,
  MSL_NODE_IDENTIFIER = 33,
  MSL_NODE_INT_LITERAL = 34,
  MSL_NODE_FLOAT_LITERAL = 35,
  MSL_NODE_INIT_LIST = 37,
};

enum MslStage : int32_t {
  MSL_STAGE_NONE = 0,
  MSL_STAGE_VERTEX = 1,
  MSL_STAGE_FRAGMENT = 2,
  MSL_STAGE_KERNEL = 3,
};

struct MslTypeRef {
  char name[64];    // as spelled, after the template rewrites; "?" when missing
  int32_t keyword;  // keyword id of a type keyword base, else 0
  int32_t is_constexpr;
  int32_t is_const;
  int32_t pointer;
  int32_t reference;
  int32_t array;
  int32_t array_length;  // 0 when the size is not a literal
  char array_size_name[32];
  int32_t address_space;  // keyword id 4-9, or 0
  char template_argument[32];
  char access[16];
  char texel_format[32];
};

struct MslAttribute {
  char name[64];
  int32_t has_integer;
  int32_t integer;
  int32_t has_string;
  char string[256];  // string arguments without quotes, joined by '|'
  MslAttribute* next;
};

constexpr int32_t kMslMaxTemplateParameters = 4;

struct MslNode {
  int32_t kind;
  MslNode* first_child;
  MslNode* last_child;
  MslNode* next_sibling;
  MslNode* parent;
  int32_t line;

  // Payload; each kind uses the fields its comment names.
  char name[128];            // declarations, callee, type of a construction, member, swizzle, identifier
  char text[256];            // directive
  MslTypeRef type;           // member, function return, parameter, variable, typedef, enum base
  MslAttribute* attributes;  // member, function, parameter, variable
  int32_t count;             // struct members, function parameters, call and construction arguments
  int32_t stage;             // function
  int32_t template_flag;     // function
  int32_t template_count;    // function parameters or call arguments of a template
  char template_names[kMslMaxTemplateParameters][32];       // function
  int32_t template_value_flags[kMslMaxTemplateParameters];  // function: 1 for `int N`
  char template_arguments[kMslMaxTemplateParameters][64];   // call
  MslNode* default_value;                                   // parameter (not a child)
  int32_t op;                                               // binary, prefix, postfix
  int64_t int_value;                                        // integer literal; case clause: -1 for default
  int32_t is_unsigned;                                      // integer literal
  double float_value;                                       // float literal
  int32_t is_half;                                          // float literal

  // Levels below this node (0 for a leaf); the parser keeps every tree
  // within kMslMaxTreeHeight so that recursive readers stay bounded.
  int32_t height;
};

struct MslArenaBlock {
  void* data;
  int32_t used;
  MslArenaBlock* next;
};

struct MslArena {
  MslArenaBlock* current;
  MslArenaBlock* first;
};

struct MslArenas {
  MslArena nodes;
  MslArena attributes;
};

constexpr int32_t kMslNodesPerBlock = 1024;
constexpr int32_t kMslAttributesPerBlock = 256;

// Returns 1, or 0 when a first block could not be allocated (the record is
// then cleared and holds nothing).
int msl_arena_init(MslArenas* arenas);
void msl_arena_free(MslArenas* arenas);
// A zeroed node, or null when no block can be allocated.
MslNode* msl_alloc_node(MslArenas* arenas);
MslAttribute* msl_alloc_attribute(MslArenas* arenas);

constexpr int32_t kMslMaxParseErrors = 32;
// Nesting deeper than this (in parser recursion or in tree height) records
// an error instead of growing further.
constexpr int32_t kMslMaxNestingDepth = 256;
// Height of a syntax tree: flat chains of operators (a + b + c ...) grow it without nesting.
constexpr int32_t kMslMaxTreeHeight = 1024;

struct MslParser {
  const MslSource* source;
  const MslTokenVector* tokens;
  int32_t cursor;
  MslArenas* arenas;
  int32_t error_count;
  char errors[kMslMaxParseErrors][256];
  int32_t error_lines[kMslMaxParseErrors];
  int32_t error_columns[kMslMaxParseErrors];
  int32_t pending_template;
  int32_t pending_template_count;
  char pending_template_names[kMslMaxTemplateParameters][32];
  int32_t pending_template_value_flags[kMslMaxTemplateParameters];

  // Recursion depth of statements and expressions, bounded by kMslMaxNestingDepth.
  int32_t depth;
  // Set once an arena block could not be allocated; parsing then winds down.
  int32_t out_of_memory;
  // Stands in for nodes that could not be allocated; never linked into the tree.
  MslNode spare;
};

// Owns the arenas for the length of a scope.
class MslArenasOwner {
 public:
  MslArenasOwner() : arenas_{} { ok_ = msl_arena_init(&arenas_) != 0; }
  ~MslArenasOwner() { msl_arena_free(&arenas_); }
  MslArenasOwner(const MslArenasOwner&) = delete;
  MslArenasOwner& operator=(const MslArenasOwner&) = delete;
  bool ok() const { return ok_; }
  MslArenas* get() { return &arenas_; }

 private:
  MslArenas arenas_;
  bool ok_;
};

// Parses the whole token vector; errors stay in the parser record.
MslNode* msl_parse_top_level(MslParser* parser);

// Appends `child` as the last child of `parent`.
void msl_node_append(MslNode* parent, MslNode* child);
