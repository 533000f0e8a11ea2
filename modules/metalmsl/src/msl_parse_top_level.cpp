// Everything outside function bodies: using, struct, enum, typedef, template
// headers, functions and global variables.
#include "msl_parser_internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Pairs an attribute name with the message parse_general records when a declaration carries it.
struct StageAttribute {
  const char* name;
  const char* message;
};

// Searched with strcmp, so a name has to match the attribute exactly. A match only records its
// message; parsing of the declaration goes on. Refusing another attribute takes one more row and
// no other change.
constexpr StageAttribute kUnsupportedStages[] = {
    {"mesh",
     "[[mesh]] shaders have no WGSL equivalent — emit geometry from a compute pass that writes a vertex buffer"},
    {"object", "[[object]] shaders have no WGSL equivalent — there is no mesh-shader pipeline in WebGPU"},
    {"tile", "[[tile]] shaders have no WGSL equivalent — tile memory is a Metal-only feature"},
    {"intersection", "[[intersection]] functions have no WGSL equivalent — WebGPU has no ray-tracing pipeline yet"},
    {"patch", "[[patch]] tessellation has no WGSL equivalent — WebGPU has no tessellation pipeline"},
};

constexpr const char* kTemplateMessage =
    "template<...> must be a comma-separated list of `typename T` / `class T` / `int N` parameters";

// Takes a fixed run of tokens: `using`, an optional `namespace`, one name and the `;`. In `using
// namespace metal;` that is all four tokens. The node gets a kind and a line; the name is passed
// over without being stored.
MslNode* parse_using(MslParser* parser, MslNode* root) {
  MslNode* node = msl_new_node(parser, MSL_NODE_USING, msl_current_line(parser));
  msl_advance(parser);
  if (msl_is_keyword(parser, MSL_KW_NAMESPACE)) msl_advance(parser);
  msl_advance(parser);
  msl_accept_punct(parser, ';');
  msl_append(parser, root, node);
  return node;
}

// A member named like its struct and followed by a parameter list (`S(float x) : a(x) {}`) is a
// constructor: refused at its first token and skipped to its `;` or over its body.
bool refuse_constructor(MslParser* parser, const MslNode* node) {
  // Two tokens of lookahead are enough, because an ordinary member starts with a type followed by
  // its name, not by `(`. Nothing is consumed before a false return, so parse_struct can still
  // read the same tokens as a member.
  if (!msl_is_kind(parser, MSL_LEX_IDENTIFIER) || !msl_is_punct(parser, '(', 1)) return false;
  char name[128];
  msl_token_text(parser, msl_token_at(parser), name, sizeof name);
  if (std::strcmp(name, node->name) != 0) return false;
  char message[512];  // cut to 255 where it is recorded
  std::snprintf(message, sizeof message,
                "a constructor in struct '%s' is not supported; initialize its members where it is used, or write "
                "a function that returns a %s",
                node->name, node->name);
  // Recorded before the skipping below, while the cursor is still on the constructor's name.
  msl_record_error_at(parser, message);
  // Parenthesised groups are jumped as a whole, so only a `;` or `{` outside them ends the loop.
  // For `S(float x) : a(x) {}` it passes `S`, `(float x)`, `:`, `a` and `(x)`, and stops at `{`.
  while (!msl_at_end(parser) && !msl_is_punct(parser, ';') && !msl_is_punct(parser, '{')) {
    if (msl_is_punct(parser, '(')) msl_skip_balanced(parser, '(', ')');
    else msl_advance(parser);
  }
  if (msl_is_punct(parser, '{')) msl_skip_balanced(parser, '{', '}');
  else msl_accept_punct(parser, ';');
  // True makes parse_struct go straight to its next member, so a refused constructor adds no node
  // and does not raise the struct's count.
  return true;
}

// Members become children of the struct node in source order. The node joins the tree before its
// body is read, so it stays there even when the body is refused.
void parse_struct(MslParser* parser, MslNode* root) {
  MslNode* node = msl_new_node(parser, MSL_NODE_STRUCT, msl_current_line(parser));
  msl_append(parser, root, node);
  msl_advance(parser);
  msl_token_text(parser, msl_token_at(parser), node->name, sizeof node->name);
  msl_advance(parser);
  if (!msl_is_punct(parser, '{')) {
    // Nothing after the name is consumed here; the top-level loop resumes at the token that stood
    // in place of `{`.
    msl_record_error_at(parser, "expected '{' in struct declaration");
    return;
  }
  msl_advance(parser);
  while (!msl_at_end(parser)) {
    // Tested before a member is read, so an empty struct ends here with a count of 0.
    if (msl_accept_punct(parser, '}')) break;
    if (refuse_constructor(parser, node)) continue;
    MslNode* member = msl_new_node(parser, MSL_NODE_MEMBER, msl_current_line(parser));
    // The order follows the declaration, as in `float4 pos [[position]];`: type, name, array
    // suffix, attributes. The suffix is written into the same type reference, so it has to come
    // after msl_parse_type, which clears that reference first.
    msl_parse_type(parser, &member->type);
    msl_token_text(parser, msl_token_at(parser), member->name, sizeof member->name);
    // Also what keeps the loop moving: after a failed type msl_parse_type puts the cursor back
    // where it was, and without this step the same token would be read forever.
    msl_advance(parser);
    msl_parse_array_suffix(parser, &member->type);
    member->attributes = msl_parse_attributes(parser);
    if (msl_is_op(parser, MSL_OP_ASSIGN) || msl_is_punct(parser, '{')) {
      // WGSL structs have no member defaults, and every declaration of the struct would have
      // to write them.
      msl_record_error_at(parser, kMslErrorMemberDefault);
      while (!msl_at_end(parser) && !msl_is_punct(parser, ';') && !msl_is_punct(parser, '}')) msl_advance(parser);
    }
    msl_accept_punct(parser, ';');
    msl_append(parser, node, member);
    ++node->count;
  }
  msl_accept_punct(parser, ';');
}

// `enum E`, `enum class E` and `enum struct E` all produce the same node; whether the enum was
// scoped is not kept.
void parse_enum(MslParser* parser, MslNode* root) {
  MslNode* node = msl_new_node(parser, MSL_NODE_ENUM, msl_current_line(parser));
  msl_append(parser, root, node);
  msl_advance(parser);
  if (msl_is_keyword(parser, MSL_KW_STRUCT) || msl_is_keyword(parser, MSL_KW_CLASS)) msl_advance(parser);
  // The underlying type is `int` unless a `: type` follows. Name and keyword are both filled in,
  // and msl_parse_type clears both before it writes a type given explicitly.
  msl_copy_text(node->type.name, sizeof node->type.name, "int");
  node->type.keyword = MSL_KW_INT;
  msl_token_text(parser, msl_token_at(parser), node->name, sizeof node->name);
  msl_advance(parser);
  if (msl_accept_op(parser, MSL_OP_COLON)) msl_parse_type(parser, &node->type);
  bool first = true;
  while (!msl_at_end(parser)) {
    // Each pass eats the separator in front of an enumerator: `{` the first time, `,` afterwards.
    // In `{A, B,}` the third pass takes the last comma and then meets `}`, so a trailing comma
    // adds no enumerator, and `{}` ends on the first pass.
    msl_accept_punct(parser, first ? '{' : ',');
    first = false;
    // Input can end right after a separator; leaving here avoids an enumerator made from no token.
    if (msl_at_end(parser)) break;
    if (msl_accept_punct(parser, '}')) break;
    MslNode* enumerator = msl_new_node(parser, MSL_NODE_MEMBER, msl_current_line(parser));
    msl_token_text(parser, msl_token_at(parser), enumerator->name, sizeof enumerator->name);
    msl_advance(parser);
    // An explicit value becomes the enumerator's child expression. An enumerator without a child
    // has an implicit value, which is not worked out here.
    if (msl_accept_op(parser, MSL_OP_ASSIGN)) msl_append(parser, enumerator, msl_parse_assignment(parser));
    msl_append(parser, node, enumerator);
  }
  msl_accept_punct(parser, ';');
}

// `typedef struct { ... } Name;` declares the struct under a second name, which the rest of the
// compiler does not model: refused at the `typedef`, the whole declaration skipped.
bool refuse_typedef_of_struct(MslParser* parser) {
  // The cursor is still on `typedef`, so offset 1 is the word after it. On false nothing has been
  // consumed and parse_typedef reads the declaration from its start.
  if (!msl_is_keyword(parser, MSL_KW_STRUCT, 1)) return false;
  const MslLexToken* first = msl_token_at(parser);
  // The position is saved now because the message needs the new name, which comes after the body,
  // while the error should point at `typedef`.
  int32_t line = first->line;
  int32_t column = first->column;
  msl_advance(parser);
  msl_advance(parser);
  // Zeroed so that an empty first character means no tag was written; `name` below works the same
  // way.
  char tag[128] = {};
  if (msl_is_kind(parser, MSL_LEX_IDENTIFIER)) {
    msl_token_text(parser, msl_token_at(parser), tag, sizeof tag);
    msl_advance(parser);
  }
  if (msl_is_punct(parser, '{')) msl_skip_balanced(parser, '{', '}');
  char name[128] = {};
  if (msl_is_kind(parser, MSL_LEX_IDENTIFIER)) {
    msl_token_text(parser, msl_token_at(parser), name, sizeof name);
    msl_advance(parser);
  }
  while (!msl_at_end(parser) && !msl_is_punct(parser, ';')) msl_advance(parser);
  msl_accept_punct(parser, ';');
  char message[512];  // cut to 255 where it is recorded
  // The new name is preferred, then the tag, then a placeholder. `typedef struct Q { float x; }
  // P;` suggests `struct P`; without the `P` it suggests `struct Q`.
  std::snprintf(message, sizeof message, "typedef of a struct is not supported: write struct %s { … }",
                name[0]  ? name
                : tag[0] ? tag
                         : "Name");
  msl_record_error(parser, message, line, column);
  return true;
}

// The node's type is the aliased type and its name is the new one: `typedef float4 Color;` stores
// float4 as the type and `Color` as the name.
void parse_typedef(MslParser* parser, MslNode* root) {
  if (refuse_typedef_of_struct(parser)) return;
  MslNode* node = msl_new_node(parser, MSL_NODE_TYPEDEF, msl_current_line(parser));
  msl_append(parser, root, node);
  msl_advance(parser);
  msl_parse_type(parser, &node->type);
  msl_token_text(parser, msl_token_at(parser), node->name, sizeof node->name);
  msl_advance(parser);
  msl_accept_punct(parser, ';');
}

// Skips a `<...>` group counting only `<` and `>` tokens.
void skip_angle_group(MslParser* parser) {
  // Returning at once when there is no `<` lets parse_template_header call this after any failure,
  // even a `template` with no parameter list.
  if (!msl_is_op(parser, MSL_OP_LESS)) return;
  int32_t depth = 0;
  while (!msl_at_end(parser)) {
    if (msl_is_op(parser, MSL_OP_LESS)) ++depth;
    else if (msl_is_op(parser, MSL_OP_GREATER)) --depth;
    msl_advance(parser);
    // Tested after the advance, so the closing `>` is consumed too. In `<vec<T> V>` the depth goes
    // 1, 2, 1, 0 and the cursor ends behind the last `>`.
    if (depth == 0) return;
  }
}

// After a refused template header: skip to a `;` (consumed) or over a `{...}` group.
void skip_declaration(MslParser* parser) {
  while (!msl_at_end(parser)) {
    if (msl_accept_punct(parser, ';')) return;
    // Whichever comes first decides. In `void f() { a(); }` the `{` is met before the inner `;`,
    // so the body is skipped whole. A `;` after the closing brace is left, and parse_general takes
    // it as an empty declaration.
    if (msl_is_punct(parser, '{')) {
      msl_skip_balanced(parser, '{', '}');
      return;
    }
    msl_advance(parser);
  }
}

// Returns true when a valid header became the pending template.
bool parse_template_header(MslParser* parser) {
  msl_advance(parser);  // template
  // Remembered so that a header failing part way can be skipped again from its `<`.
  int32_t open = parser->cursor;
  bool valid = false;
  if (msl_accept_op(parser, MSL_OP_LESS)) {
    int32_t count = 0;
    // Filled locally and copied to the parser only once the whole header is valid, so a refused
    // header never leaves half a parameter list pending.
    char names[kMslMaxTemplateParameters][32] = {};
    int32_t value_flags[kMslMaxTemplateParameters] = {};
    for (;;) {
      const MslLexToken* token = msl_token_at(parser);
      // The count test makes `template<>` invalid: with no parameter read, `>` falls through to
      // the kind check and fails there.
      if (count > 0 && msl_is_op(parser, MSL_OP_GREATER)) {
        msl_advance(parser);
        valid = true;
        break;
      }
      bool kind_ok =
          token && token->kind == MSL_LEX_KEYWORD &&
          (token->keyword == MSL_KW_TYPENAME || token->keyword == MSL_KW_CLASS || token->keyword == MSL_KW_INT);
      // The limit is checked before names[count] is written, so the arrays cannot be overrun. With
      // the list full, only a closing `>` is still accepted.
      if (!kind_ok || count == kMslMaxTemplateParameters || !msl_is_kind(parser, MSL_LEX_IDENTIFIER, 1)) break;
      // 1 marks a value parameter and 0 a type parameter. `<typename T, int N>` gives a count of
      // 2, names `T` and `N`, and flags 0 and 1.
      value_flags[count] = token->keyword == MSL_KW_INT;
      msl_token_text(parser, msl_token_at(parser, 1), names[count], sizeof names[count]);
      ++count;
      msl_advance(parser);
      msl_advance(parser);
      msl_accept_punct(parser, ',');
    }
    if (valid) {
      // The pending fields are the hand-over to parse_function, which copies them into its node
      // and clears them. Whole arrays are copied, so slots from count onwards are zero.
      parser->pending_template = 1;
      parser->pending_template_count = count;
      std::memcpy(parser->pending_template_names, names, sizeof names);
      std::memcpy(parser->pending_template_value_flags, value_flags, sizeof value_flags);
      return true;
    }
  }
  // Recovery has an order: rewind, step over the `<...>` group, record the error, then drop the
  // declaration the header belonged to. The caller must not parse that declaration after a false
  // return.
  parser->cursor = open;
  skip_angle_group(parser);
  msl_record_error_at(parser, kTemplateMessage);
  skip_declaration(parser);
  return false;
}

// Pure lookahead that tells whether the coming tokens can begin a variable or function, so
// parse_general can report anything else instead of forcing it through the type parser.
bool starts_typed_declaration(const MslParser* parser) {
  const MslLexToken* token = msl_token_at(parser);
  if (!token) return false;
  if (token->kind == MSL_LEX_KEYWORD) {
    int32_t id = token->keyword;
    // The ranges compare raw keyword ids, so they depend on the order in which the ids are
    // declared. Adding or moving a keyword there means checking these numbers again.
    return (id >= 4 && id <= 77) || id == MSL_KW_CONST || id == MSL_KW_STATIC || id == MSL_KW_CONSTEXPR ||
           id == MSL_KW_INLINE || id == MSL_KW_PACKED || (id >= 104 && id <= 106);
  }
  if (token->kind != MSL_LEX_IDENTIFIER) return false;
  // A user type is just an identifier, so the next token has to confirm it: `Light sun`, `Light&
  // sun` or `Light* sun`.
  if (msl_is_kind(parser, MSL_LEX_IDENTIFIER, 1) || msl_is_op(parser, MSL_OP_BIT_AND, 1) ||
      msl_is_op(parser, MSL_OP_MUL, 1))
    return true;
  if (msl_is_op(parser, MSL_OP_LESS, 1)) {
    // The result is a token offset from the cursor, negative when there is no match. An identifier
    // must stand at that offset, as `table` does in `array<float, 4> table`.
    int32_t after = msl_match_angle_group(parser, 1);
    return after >= 0 && msl_is_kind(parser, MSL_LEX_IDENTIFIER, after);
  }
  return false;
}

// Expects the cursor on the return type; parse_general has already consumed the attributes and the
// stage keyword and passes them in.
void parse_function(MslParser* parser, MslNode* root, int32_t stage, MslAttribute* attributes) {
  MslNode* node = msl_new_node(parser, MSL_NODE_FUNCTION, msl_current_line(parser));
  msl_append(parser, root, node);
  node->stage = stage;
  node->attributes = attributes;
  // A pending header is used once. It is cleared after the copy, or the next function would be
  // marked as a template as well.
  if (parser->pending_template) {
    node->template_flag = 1;
    node->template_count = parser->pending_template_count;
    std::memcpy(node->template_names, parser->pending_template_names, sizeof node->template_names);
    std::memcpy(node->template_value_flags, parser->pending_template_value_flags, sizeof node->template_value_flags);
    parser->pending_template = 0;
    parser->pending_template_count = 0;
    std::memset(parser->pending_template_names, 0, sizeof parser->pending_template_names);
    std::memset(parser->pending_template_value_flags, 0, sizeof parser->pending_template_value_flags);
  }
  msl_parse_type(parser, &node->type);
  msl_token_text(parser, msl_token_at(parser), node->name, sizeof node->name);
  msl_advance(parser);
  msl_accept_punct(parser, '(');
  while (!msl_at_end(parser) && !msl_is_punct(parser, ')')) {
    MslNode* parameter = msl_new_node(parser, MSL_NODE_PARAMETER, msl_current_line(parser));
    msl_parse_type(parser, &parameter->type);
    // The name is optional: in `void f(float)` the token here is `)` and no name is stored.
    // Keywords are accepted because a parameter may be named with a word the lexer reserves.
    if (msl_is_kind(parser, MSL_LEX_IDENTIFIER) || msl_is_kind(parser, MSL_LEX_KEYWORD)) {
      msl_token_text(parser, msl_token_at(parser), parameter->name, sizeof parameter->name);
      msl_advance(parser);
    }
    msl_parse_array_suffix(parser, &parameter->type);
    parameter->attributes = msl_parse_attributes(parser);
    if (msl_accept_op(parser, MSL_OP_ASSIGN)) parameter->default_value = msl_parse_assignment(parser);
    msl_append(parser, node, parameter);
    // Counts parameters only. The body is appended later as one more child and is not included.
    ++node->count;
    if (!msl_accept_punct(parser, ',')) break;
  }
  msl_accept_punct(parser, ')');
  if (msl_is_keyword(parser, MSL_KW_CONST)) msl_advance(parser);
  // The body, if there is one, is the last child, after the parameters. A prototype ends at its
  // `;` and gets no block.
  if (msl_is_punct(parser, '{')) msl_append(parser, node, msl_parse_block(parser));
  else msl_accept_punct(parser, ';');
}

// Handles what has no case in the top-level switch. It settles the stage, turns away constructs
// that cannot be declarations, and then chooses between a function and a variable.
void parse_general(MslParser* parser, MslNode* root) {
  MslAttribute* attributes = nullptr;
  if (msl_is_kind(parser, MSL_LEX_ATTRIBUTE_OPEN)) {
    attributes = msl_parse_attributes(parser);
    for (const MslAttribute* attribute = attributes; attribute; attribute = attribute->next) {
      for (const auto& stage : kUnsupportedStages) {
        if (std::strcmp(attribute->name, stage.name) == 0) msl_record_error_at(parser, stage.message);
      }
    }
  }
  int32_t stage = MSL_STAGE_NONE;
  // The stage may also be written as an attribute: [[kernel]] void k(...).
  for (const MslAttribute* attribute = attributes; attribute; attribute = attribute->next) {
    // Each match overwrites the one before, so the last stage attribute wins. A stage keyword,
    // checked next, overrides them all: `[[kernel]] fragment` gives the fragment stage.
    if (std::strcmp(attribute->name, "kernel") == 0) stage = MSL_STAGE_KERNEL;
    else if (std::strcmp(attribute->name, "vertex") == 0) stage = MSL_STAGE_VERTEX;
    else if (std::strcmp(attribute->name, "fragment") == 0) stage = MSL_STAGE_FRAGMENT;
  }
  if (msl_is_keyword(parser, MSL_KW_VERTEX)) stage = MSL_STAGE_VERTEX;
  else if (msl_is_keyword(parser, MSL_KW_FRAGMENT)) stage = MSL_STAGE_FRAGMENT;
  else if (msl_is_keyword(parser, MSL_KW_KERNEL)) stage = MSL_STAGE_KERNEL;
  if (msl_is_keyword(parser, MSL_KW_VERTEX) || msl_is_keyword(parser, MSL_KW_FRAGMENT) ||
      msl_is_keyword(parser, MSL_KW_KERNEL))
    msl_advance(parser);

  if (msl_accept_punct(parser, ';')) return;
  const MslLexToken* token = msl_token_at(parser);
  // The token is compared in place in the source text, which has no terminator after it. Checking
  // the length first keeps a longer identifier that merely begins with `__attribute__` from
  // matching.
  if (token && token->kind == MSL_LEX_IDENTIFIER && token->length == 13 &&
      std::strncmp(parser->source->text + token->offset, "__attribute__", 13) == 0) {
    // GNU attributes, before a declaration or after a struct: the declaration goes on without them.
    msl_record_error_at(parser, kMslErrorGnuAttribute);
    msl_advance(parser);
    // Only the parenthesised part is skipped. The declaration behind it is picked up by the next
    // round of the top-level loop.
    msl_skip_balanced(parser, '(', ')');
    return;
  }
  if (token && token->length == 9 && std::strncmp(parser->source->text + token->offset, "namespace", 9) == 0) {
    // Nothing below knows qualified names of the program's own; the whole block is refused.
    msl_record_error_at(parser, kMslErrorNamespace);
    msl_advance(parser);
    while (!msl_at_end(parser) && !msl_is_punct(parser, '{')) msl_advance(parser);
    // Balanced skipping covers nested blocks, so a namespace inside this one is dropped with it
    // and not reported separately.
    msl_skip_balanced(parser, '{', '}');
    return;
  }
  if (!starts_typed_declaration(parser)) {
    msl_record_error_at(parser, "unsupported top-level construct");
    // One token has to go, or the top-level loop would come back to the same place without end.
    msl_advance(parser);
    return;
  }
  // The type is read once as a trial, just to see what follows it. The cursor is then put back,
  // and the chosen parser reads the type again into its own node.
  int32_t start = parser->cursor;
  MslTypeRef type;
  msl_parse_type(parser, &type);
  // A name followed by `(` means a function, except for samplers: `sampler s(filter::linear)` has
  // the same shape but declares a variable with constructor arguments.
  bool is_function =
      msl_is_kind(parser, MSL_LEX_IDENTIFIER) && msl_is_punct(parser, '(', 1) && std::strcmp(type.name, "sampler") != 0;
  parser->cursor = start;
  if (is_function) parse_function(parser, root, stage, attributes);
  else msl_append(parser, root, msl_parse_declaration(parser));
}

}  // namespace

// Returns a root whose children stand in source order. Each branch has to consume at least one
// token or leave the loop. The out_of_memory flag, set for instance by msl_parse_attributes, ends
// the parse with the tree built so far.
MslNode* msl_parse_top_level(MslParser* parser) {
  MslNode* root = msl_new_node(parser, MSL_NODE_TRANSLATION_UNIT, 0);
  while (!parser->out_of_memory && !msl_no_token(parser)) {
    const MslLexToken* token = msl_token_at(parser);
    if (token->kind == MSL_LEX_END) break;
    // A directive is a single token; its text is kept in a node so that its place among the
    // declarations is preserved.
    if (token->kind == MSL_LEX_DIRECTIVE) {
      MslNode* node = msl_new_node(parser, MSL_NODE_DIRECTIVE, token->line);
      msl_token_text(parser, token, node->text, sizeof node->text);
      msl_append(parser, root, node);
      msl_advance(parser);
      continue;
    }
    if (token->kind == MSL_LEX_KEYWORD) {
      switch (token->keyword) {
        case MSL_KW_USING: parse_using(parser, root); continue;
        case MSL_KW_STRUCT: parse_struct(parser, root); continue;
        case MSL_KW_ENUM: parse_enum(parser, root); continue;
        case MSL_KW_TYPEDEF: parse_typedef(parser, root); continue;
        case MSL_KW_TEMPLATE:
          // On false the header and its declaration have already been skipped, so there is nothing
          // left to parse.
          if (parse_template_header(parser)) parse_general(parser, root);
          continue;
        default: break;
      }
    }
    parse_general(parser, root);
  }
  return root;
}
