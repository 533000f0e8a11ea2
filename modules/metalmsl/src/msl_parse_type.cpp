// Types, array suffixes and attribute groups.
#include "msl_parser_internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Pairs a type name with the message parse_base_type records when the name is used as a type.
struct UnsupportedType {
  const char* name;
  const char* message;
};

// Names are compared whole, so `ray` does not catch a user type called `ray_data`. The lookup is
// made for identifier tokens only; a name that the lexer turns into a keyword would never reach
// this table.
constexpr UnsupportedType kUnsupportedTypes[] = {
    {"tensor",
     "Metal 4 tensor types have no WGSL equivalent — rewrite as an explicit compute kernel over a device buffer"},
    {"cooperative_tensor",
     "Metal 4 tensor types have no WGSL equivalent — rewrite as an explicit compute kernel over a device buffer"},
    {"interpolant",
     "interpolant<T> (pull-model interpolation) is not supported — WGSL only allows declaration-level interpolation modes; declare the field as `T` with `[[centroid_perspective]]` / `[[sample_perspective]]` etc. and use `in.field` directly instead of `in.field.interpolate_at_*()`"},
    {"ray",
     "ray: Metal ray tracing has no WGSL equivalent — use a compute shader with a custom BVH structure or wait for the WebGPU ray-tracing extension"},
    {"intersector",
     "intersector<>: Metal ray tracing has no WGSL equivalent — use a compute shader with a custom BVH structure"},
    {"intersection_query",
     "intersection_query<>: Metal ray tracing has no WGSL equivalent — use a compute shader with a custom BVH structure"},
    {"intersection_function_table",
     "intersection_function_table<>: WGSL has no function tables; restructure as branched compute"},
    {"intersection_result", "intersection_result: Metal ray tracing has no WGSL equivalent"},
    {"intersection_result_ref", "intersection_result_ref: Metal ray tracing has no WGSL equivalent"},
    {"acceleration_structure",
     "acceleration_structure: no WGSL equivalent — build your own BVH in a device buffer for compute traversal"},
    {"primitive_acceleration_structure", "primitive_acceleration_structure: no WGSL equivalent"},
    {"instance_acceleration_structure", "instance_acceleration_structure: no WGSL equivalent"},
    {"visible_function_table",
     "visible_function_table<>: WGSL has no function pointers; restructure as branched dispatch"},
    {"mesh", "mesh<>: no WGSL equivalent — emit geometry from a compute pass that writes a vertex buffer instead"},
    {"mesh_grid_properties", "mesh_grid_properties: no WGSL equivalent (Metal mesh-shader type)"},
    {"imageblock",
     "Metal imageblocks (tile memory) have no WGSL equivalent — use a storage buffer or storage texture for cross-fragment communication"},
    {"simdgroup_matrix",
     "simdgroup_matrix has no WGSL equivalent yet — manually tile the matmul into subgroup-scope reductions"},
    {"simdgroup_half8x8", "simdgroup matrix types have no WGSL equivalent"},
    {"simdgroup_bfloat8x8", "simdgroup matrix types have no WGSL equivalent"},
    {"matmul2d",
     "MetalPerformancePrimitives matmul2d has no WGSL equivalent — write the matmul as an explicit compute kernel"},
    {"convolution2d",
     "MetalPerformancePrimitives convolution2d has no WGSL equivalent — write the convolution as an explicit compute kernel"},
};

constexpr const char* kArraySizeRequired =
    "array size required — `T arr[]` is not supported; use a literal `[N]` or a non-type template parameter";

// Null means the name is not in the table and raises no error. Otherwise the result points at a
// string literal, so it stays valid and needs no freeing.
const char* unsupported_type_message(const char* name) {
  for (const auto& entry : kUnsupportedTypes) {
    if (std::strcmp(entry.name, name) == 0) return entry.message;
  }
  return nullptr;
}

// The source text has no terminator after the token, so the length goes along with the pointer.
// The result is 64 bits wide; the callers here narrow it to int32_t.
int64_t token_integer(const MslParser* parser, const MslLexToken* token) {
  return msl_integer_literal_value(parser->source->text + token->offset, token->length);
}

// Guesses from spelling alone: a first letter from the set and a digit somewhere after it.
// `rgba8unorm` passes at the 8, while `read` starts with an accepted letter but has no digit and
// fails.
bool looks_like_texel_format(const char* name) {
  // The test for an empty name is needed because strchr also finds the terminating zero, so an
  // empty name would pass the first condition.
  if (!std::strchr("abdgrs", name[0]) || name[0] == '\0') return false;
  for (const char* c = name + 1; *c; ++c) {
    if (*c >= '0' && *c <= '9') return true;
  }
  return false;
}

// Reads the base type after the qualifiers. Returns false on "expected type name".
bool parse_base_type(MslParser* parser, MslTypeRef* type) {
  // Used without a null check: msl_parse_type calls this only after making sure a token is left.
  const MslLexToken* token = msl_token_at(parser);
  if (token->kind == MSL_LEX_KEYWORD && (token->keyword == MSL_KW_UNSIGNED || token->keyword == MSL_KW_SIGNED)) {
    bool is_unsigned = token->keyword == MSL_KW_UNSIGNED;
    msl_advance(parser);
    // The bare form is written first and replaced if a width follows. `unsigned char` becomes
    // `uchar`, while in `unsigned n` the next token is an identifier, so the type stays `uint` and
    // `n` is left for the caller.
    msl_copy_text(type->name, sizeof type->name, is_unsigned ? "uint" : "int");
    const MslLexToken* next = msl_token_at(parser);
    if (next && next->kind == MSL_LEX_KEYWORD) {
      const char* pair = nullptr;
      switch (next->keyword) {
        case MSL_KW_CHAR: pair = is_unsigned ? "uchar" : "char"; break;
        case MSL_KW_SHORT: pair = is_unsigned ? "ushort" : "short"; break;
        case MSL_KW_INT: pair = is_unsigned ? "uint" : "int"; break;
        case MSL_KW_LONG: pair = is_unsigned ? "ulong" : "long"; break;
        default: break;
      }
      // A keyword other than the four widths is not consumed; it belongs to whatever follows the
      // type.
      if (pair) {
        msl_advance(parser);
        msl_copy_text(type->name, sizeof type->name, pair);
      }
    }
    return true;
  }
  if (token->kind == MSL_LEX_IDENTIFIER) {
    msl_token_text(parser, token, type->name, sizeof type->name);
    msl_advance(parser);
    // The type still counts as read. Its name is kept and true is returned, so the rest of the
    // declaration is parsed normally after the message.
    if (const char* message = unsupported_type_message(type->name)) msl_record_error_at(parser, message);
    return true;
  }
  if (token->kind == MSL_LEX_KEYWORD && msl_keyword_is_type(token->keyword)) {
    msl_token_text(parser, token, type->name, sizeof type->name);
    type->keyword = token->keyword;
    msl_advance(parser);
    return true;
  }
  msl_record_error_at(parser, kMslErrorExpectedTypeName);
  // Gives the type a visible placeholder name. The offending token is not consumed, and
  // msl_parse_type also rewinds over the qualifiers.
  msl_copy_text(type->name, sizeof type->name, "?");
  return false;
}

// Keeps the first token of the list as template_argument, sorts later arguments into access, texel
// format and integers, and finally rewrites `array`, `vec` and `matrix` to their plain forms.
// `texture2d<float, access::write>` yields the argument `float` and the access `write`.
void parse_template_arguments(MslParser* parser, MslTypeRef* type) {
  msl_advance(parser);  // '<'
  bool has_argument = false;
  const MslLexToken* first = msl_token_at(parser);
  // An empty list `<>` starts with its own closing bracket, which must not be stored as an
  // argument.
  if (first && first->kind != MSL_LEX_END &&
      !(first->kind == MSL_LEX_OPERATOR && (first->op == MSL_OP_GREATER || first->op == MSL_OP_SHIFT_RIGHT))) {
    msl_token_text(parser, first, type->template_argument, sizeof type->template_argument);
    has_argument = true;
  }
  int32_t numbers[2] = {0, 0};
  int32_t number_count = 0;
  // Starts at 1 because the opening `<` is already consumed.
  int32_t depth = 1;
  while (!msl_at_end(parser)) {
    const MslLexToken* token = msl_token_at(parser);
    if (token->kind == MSL_LEX_OPERATOR && token->op == MSL_OP_LESS) {
      ++depth;
    } else if (token->kind == MSL_LEX_OPERATOR && token->op == MSL_OP_GREATER) {
      msl_advance(parser);
      if (--depth == 0) break;
      continue;
    } else if (token->kind == MSL_LEX_OPERATOR && token->op == MSL_OP_SHIFT_RIGHT) {
      msl_advance(parser);
      // `>>` is one token that closes two levels. At depth 2 it ends the whole list; at depth 3 it
      // leaves depth 1, and the outer list goes on.
      if (depth <= 2) break;
      depth -= 2;
      continue;
    } else if (depth == 1 && msl_is_punct(parser, ',')) {
      // Only commas at depth 1 separate this type's own arguments. The 3 in a nested `vec<float,
      // 3>` comes after a comma at depth 2 and is not counted.
      msl_advance(parser);
      const MslLexToken* next = msl_token_at(parser);
      if (!next) break;
      char text[64];
      msl_token_text(parser, next, text, sizeof text);
      // `access::write` is three tokens: the word, the `::` and the mode. Only the mode is stored,
      // and all three are stepped over.
      if (next->kind == MSL_LEX_IDENTIFIER && std::strcmp(text, "access") == 0 && msl_is_op(parser, MSL_OP_SCOPE, 1) &&
          msl_is_kind(parser, MSL_LEX_IDENTIFIER, 2)) {
        msl_token_text(parser, msl_token_at(parser, 2), type->access, sizeof type->access);
        msl_advance(parser);
        msl_advance(parser);
        msl_advance(parser);
      } else if (next->kind == MSL_LEX_IDENTIFIER && looks_like_texel_format(text)) {
        msl_token_text(parser, next, type->texel_format, sizeof type->texel_format);
        msl_advance(parser);
      } else if (next->kind == MSL_LEX_INTEGER) {
        // Only two values are stored, but the count keeps rising. Three integers give a count of
        // 3, which matches none of the rewrites below.
        if (number_count < 2) numbers[number_count] = static_cast<int32_t>(token_integer(parser, next));
        ++number_count;
        msl_advance(parser);
      }
      // An argument that was not recognised has not been consumed. The next pass looks at it
      // again, so a `<` or `>` standing there still changes the depth.
      continue;
    }
    msl_advance(parser);
  }
  if (!has_argument) return;
  // `array<float, 4>` becomes the type `float` with array set and length 4, the same form
  // msl_parse_array_suffix gives `float x[4]`. The argument is cleared last because the name is
  // copied from it.
  if (number_count == 1 && std::strcmp(type->name, "array") == 0) {
    msl_copy_text(type->name, sizeof type->name, type->template_argument);
    type->array = 1;
    type->array_length = numbers[0];
    type->template_argument[0] = '\0';
  } else if (number_count == 1 && numbers[0] >= 2 && numbers[0] <= 4 && std::strcmp(type->name, "vec") == 0) {
    // `vec<float, 3>` turns into `float3`, the name it would have if written directly. A size
    // outside 2 to 4 leaves the type as `vec` with its argument.
    char name[64];
    std::snprintf(name, sizeof name, "%s%d", type->template_argument, numbers[0]);
    msl_copy_text(type->name, sizeof type->name, name);
    type->template_argument[0] = '\0';
  } else if (number_count == 2 && numbers[0] >= 2 && numbers[0] <= 4 && numbers[1] >= 2 && numbers[1] <= 4 &&
             std::strcmp(type->name, "matrix") == 0) {
    // The two sizes are joined in the order written: `matrix<float, 4, 3>` becomes `float4x3`.
    char name[80];
    std::snprintf(name, sizeof name, "%s%dx%d", type->template_argument, numbers[0], numbers[1]);
    msl_copy_text(type->name, sizeof type->name, name);
    type->template_argument[0] = '\0';
  }
}

}  // namespace

// Reads qualifiers, base name, an optional `::` part, template arguments, then `*` and `&`. The
// whole reference is reset first, so callers must set fields of their own, such as an array
// length, afterwards.
void msl_parse_type(MslParser* parser, MslTypeRef* type) {
  *type = MslTypeRef{};
  int32_t start = parser->cursor;
  // Qualifiers may come in any order and may repeat. The address space keeps the last one seen;
  // static, inline, volatile and packed are accepted but leave no trace in the type. The first
  // other keyword ends the loop and is taken as the base type.
  for (const MslLexToken* token = msl_token_at(parser); token && token->kind == MSL_LEX_KEYWORD;
       token = msl_token_at(parser)) {
    if (token->keyword == MSL_KW_CONST) type->is_const = 1;
    else if (token->keyword == MSL_KW_CONSTEXPR) type->is_constexpr = 1;
    else if (msl_keyword_is_address_space(token->keyword)) type->address_space = token->keyword;
    else if (token->keyword != MSL_KW_STATIC && token->keyword != MSL_KW_INLINE && token->keyword != MSL_KW_VOLATILE &&
             token->keyword != MSL_KW_PACKED)
      break;
    msl_advance(parser);
  }
  // With no token left there is no position to report, so the error is recorded at 0, 0.
  if (msl_no_token(parser) || parser->out_of_memory) {
    msl_record_error(parser, kMslErrorExpectedTypeName, 0, 0);
    msl_copy_text(type->name, sizeof type->name, "?");
    return;
  }
  if (!parse_base_type(parser, type)) {
    // Goes back to before the qualifiers, not just the failing token. Callers that loop have to
    // advance by themselves after a failure.
    parser->cursor = start;
    return;
  }
  if (msl_is_op(parser, MSL_OP_SCOPE)) {
    msl_advance(parser);
    char second[64];
    msl_token_text(parser, msl_token_at(parser), second, sizeof second);
    msl_advance(parser);
    // The one qualified type that is accepted; both parts are merged into a single name. With any
    // other pair, type->name keeps the first part and parsing goes on after the error.
    if (std::strcmp(type->name, "SwiftUI") == 0 && std::strcmp(second, "Layer") == 0)
      msl_copy_text(type->name, sizeof type->name, "SwiftUI::Layer");
    else msl_record_error_at(parser, "unsupported qualified type");
  }
  if (msl_is_op(parser, MSL_OP_LESS)) parse_template_arguments(parser, type);
  // At most one `*` and then one `&` is taken, so `device float*& p` sets both flags.
  if (msl_accept_op(parser, MSL_OP_MUL)) type->pointer = 1;
  if (msl_accept_op(parser, MSL_OP_BIT_AND)) type->reference = 1;
}

// Callers can use this after every name: without a `[` the type is left untouched. An attribute's
// `[[` has a token kind of its own and is not mistaken for an array.
void msl_parse_array_suffix(MslParser* parser, MslTypeRef* type) {
  if (!msl_is_punct(parser, '[')) return;
  msl_advance(parser);
  if (msl_is_punct(parser, ']')) {
    // The brackets are still consumed, so the caller continues behind them. The array flag stays
    // unset, and the type reads as a single element.
    msl_record_error_at(parser, kArraySizeRequired);
    msl_advance(parser);
    return;
  }
  type->array = 1;
  const MslLexToken* size = msl_token_at(parser);
  if (!size) return;
  // The size is a single token. `a[4]` stores the length 4, while `a[N]` stores the name `N` in
  // array_size_name, to be resolved after parsing.
  if (size->kind == MSL_LEX_INTEGER) type->array_length = static_cast<int32_t>(token_integer(parser, size));
  else msl_token_text(parser, size, type->array_size_name, sizeof type->array_size_name);
  msl_advance(parser);
  msl_accept_punct(parser, ']');
  msl_refuse_extra_dimensions(parser);
}

namespace {

// Appends string-literal pieces joined by '|'; stops at the 255-byte limit.
void parse_attribute_strings(MslParser* parser, MslAttribute* attribute) {
  // Set even for an empty literal, so `("")` can be told apart from an attribute without a string.
  attribute->has_string = 1;
  size_t length = 0;
  bool first = true;
  while (msl_is_kind(parser, MSL_LEX_STRING)) {
    const MslLexToken* token = msl_token_at(parser);
    // The token includes its quotes. For `"ab"` the token length is 4: starting one byte in leaves
    // 3, and dropping the closing quote leaves 2. The quote is checked before it is dropped, so a
    // literal without one keeps its last character.
    const char* text = parser->source->text + token->offset + 1;
    int32_t piece = token->length - 1;
    if (piece > 0 && text[piece - 1] == '"') --piece;
    // Counts the separator for each piece but the first. After `ab`, adding `cd` needs 2 + 1 + 2 =
    // 5 bytes and gives `ab|cd`. With 255 as the limit, the terminator is written at index 255 at
    // the latest.
    size_t needed = length + (first ? 0 : 1) + static_cast<size_t>(piece);
    msl_advance(parser);
    if (needed > 255) {
      msl_record_error_at(parser, "attribute string exceeds the compiler metadata limit");
      return;
    }
    if (!first) attribute->string[length++] = '|';
    std::memcpy(attribute->string + length, text, static_cast<size_t>(piece));
    length += static_cast<size_t>(piece);
    attribute->string[length] = '\0';
    first = false;
    // The comma is taken only when another string follows it; any other comma is left to the
    // caller. Literals that follow each other without a comma are joined the same way.
    if (msl_is_punct(parser, ',') && msl_is_kind(parser, MSL_LEX_STRING, 1)) msl_advance(parser);
  }
}

}  // namespace

// Reads one `[[...]]` group into a linked list in source order. Null means there was no group, it
// was empty, or the first allocation failed. The entries come from the parser's arenas and are not
// freed individually here.
MslAttribute* msl_parse_attributes(MslParser* parser) {
  if (!msl_is_kind(parser, MSL_LEX_ATTRIBUTE_OPEN)) return nullptr;
  msl_advance(parser);
  MslAttribute* first = nullptr;
  MslAttribute* last = nullptr;
  while (!msl_at_end(parser)) {
    if (msl_is_kind(parser, MSL_LEX_ATTRIBUTE_CLOSE)) {
      msl_advance(parser);
      break;
    }
    MslAttribute* attribute = msl_alloc_attribute(parser->arenas);
    if (!attribute) {
      msl_record_error_at(parser, kMslErrorOutOfMemory);
      // The flag makes msl_parse_top_level stop at its next round; the attributes read so far are
      // still returned.
      parser->out_of_memory = 1;
      break;
    }
    const MslLexToken* name = msl_token_at(parser);
    msl_token_text(parser, name, attribute->name, sizeof attribute->name);
    msl_advance(parser);
    // Tests the length of the source token, because the copy in attribute->name is bounded by its
    // buffer and could not show that the name was too long.
    if (name->length >= 64) msl_record_error_at(parser, "attribute name exceeds the compiler metadata limit");
    if (msl_accept_punct(parser, '(')) {
      if (msl_is_kind(parser, MSL_LEX_STRING)) {
        parse_attribute_strings(parser, attribute);
      } else if (msl_is_kind(parser, MSL_LEX_INTEGER)) {
        // The flag is needed because 0 is a valid argument: `[[buffer(0)]]` sets has_integer to 1
        // and integer to 0, while a plain `[[position]]` leaves the flag unset.
        attribute->has_integer = 1;
        attribute->integer = static_cast<int32_t>(token_integer(parser, msl_token_at(parser)));
        msl_advance(parser);
      }
      msl_accept_punct(parser, ')');
    }
    // Linked at the tail so that the list keeps the written order, which parse_general relies on
    // when it lets the last stage attribute win.
    if (last) last->next = attribute;
    else first = attribute;
    last = attribute;
    msl_accept_punct(parser, ',');
  }
  return first;
}
