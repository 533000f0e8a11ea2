// Metal type spellings and their WGSL spelling, sizes and vertex formats.
#include "msl_type_names.h"

#include <cstdio>
#include <cstring>

namespace {

struct Spelling {
  const char* msl;
  const char* wgsl;
};

// Lookup is by exact Metal spelling. Several spellings share one WGSL type, for example half and
// float both give f32, and char and short both give i32, so a Metal type cannot be recovered from
// its WGSL name. Code that depends on the original width must keep the Metal spelling.
constexpr Spelling kSpellings[] = {
    {"void", "void"},
    {"bool", "bool"},
    {"float", "f32"},
    {"half", "f32"},
    {"bfloat", "f32"},
    {"int", "i32"},
    {"char", "i32"},
    {"short", "i32"},
    {"int8_t", "i32"},
    {"int16_t", "i32"},
    {"int32_t", "i32"},
    {"ptrdiff_t", "i32"},
    {"uint", "u32"},
    {"uchar", "u32"},
    {"ushort", "u32"},
    {"uint8_t", "u32"},
    {"uint16_t", "u32"},
    {"uint32_t", "u32"},
    {"size_t", "u32"},
    {"long", "i64"},
    {"int64_t", "i64"},
    {"ulong", "u64"},
    {"uint64_t", "u64"},
    {"float2", "vec2f"},
    {"float3", "vec3f"},
    {"float4", "vec4f"},
    {"bfloat2", "vec2f"},
    {"bfloat3", "vec3f"},
    {"bfloat4", "vec4f"},
    {"half2", "vec2f"},
    {"half3", "vec3f"},
    {"half4", "vec4f"},
    {"int2", "vec2i"},
    {"int3", "vec3i"},
    {"int4", "vec4i"},
    {"char2", "vec2i"},
    {"char3", "vec3i"},
    {"char4", "vec4i"},
    {"short2", "vec2i"},
    {"short3", "vec3i"},
    {"short4", "vec4i"},
    {"uint2", "vec2u"},
    {"uint3", "vec3u"},
    {"uint4", "vec4u"},
    {"uchar2", "vec2u"},
    {"uchar3", "vec3u"},
    {"uchar4", "vec4u"},
    {"ushort2", "vec2u"},
    {"ushort3", "vec3u"},
    {"ushort4", "vec4u"},
    {"long2", "vec2<i64>"},
    {"long3", "vec3<i64>"},
    {"long4", "vec4<i64>"},
    {"ulong2", "vec2<u64>"},
    {"ulong3", "vec3<u64>"},
    {"ulong4", "vec4<u64>"},
    {"bool2", "vec2<bool>"},
    {"bool3", "vec3<bool>"},
    {"bool4", "vec4<bool>"},
    {"float2x2", "mat2x2f"},
    {"float2x3", "mat2x3f"},
    {"float2x4", "mat2x4f"},
    {"float3x2", "mat3x2f"},
    {"float3x3", "mat3x3f"},
    {"float3x4", "mat3x4f"},
    {"float4x2", "mat4x2f"},
    {"float4x3", "mat4x3f"},
    {"float4x4", "mat4x4f"},
    {"half2x2", "mat2x2f"},
    {"half2x3", "mat2x3f"},
    {"half2x4", "mat2x4f"},
    {"half3x2", "mat3x2f"},
    {"half3x3", "mat3x3f"},
    {"half3x4", "mat3x4f"},
    {"half4x2", "mat4x2f"},
    {"half4x3", "mat4x3f"},
    {"half4x4", "mat4x4f"},
    {"texture1d", "texture_1d<f32>"},
    {"texture_buffer", "texture_1d<f32>"},
    {"texture2d", "texture_2d<f32>"},
    {"texture3d", "texture_3d<f32>"},
    {"texturecube", "texture_cube<f32>"},
    {"texture2d_ms", "texture_multisampled_2d<f32>"},
    {"texture2d_ms_array", "texture_multisampled_2d_array<f32>"},
    {"texture1d_array", "texture_1d_array<f32>"},
    {"texture2d_array", "texture_2d_array<f32>"},
    {"texturecube_array", "texture_cube_array<f32>"},
    {"depth2d", "texture_depth_2d"},
    {"depth2d_ms", "texture_depth_multisampled_2d"},
    {"depth2d_array", "texture_depth_2d_array"},
    {"depthcube", "texture_depth_cube"},
    {"depthcube_array", "texture_depth_cube_array"},
    {"sampler", "sampler"},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof kSpellings / sizeof kSpellings[0] == 93);

struct SizeRow {
  const char* spelling;
  int32_t bytes;
  const char* format;  // null when the type has no vertex format of this size
};

// Spellings missing here, such as bool, the narrow integers and the matrices, get the fallback of
// 16 bytes and no vertex format.
constexpr SizeRow kSizes[] = {
    {"float", 4, "float32"}, {"float2", 8, "float32x2"}, {"float3", 12, "float32x3"}, {"float4", 16, "float32x4"},
    {"half", 2, nullptr},    {"half2", 4, "float16x2"},  {"half3", 6, nullptr},       {"half4", 8, "float16x4"},
    {"int", 4, "sint32"},    {"int2", 8, "sint32x2"},    {"int3", 12, "sint32x3"},    {"int4", 16, "sint32x4"},
    {"uint", 4, "uint32"},   {"uint2", 8, "uint32x2"},   {"uint3", 12, "uint32x3"},   {"uint4", 16, "uint32x4"},
};

// Compares the whole spelling and strips no "packed_" prefix, unlike msl_resolve_type_name. The
// returned row is static, so callers need not free or copy it.
const SizeRow* size_row(const char* spelling) {
  for (const auto& row : kSizes) {
    if (std::strcmp(row.spelling, spelling) == 0) return &row;
  }
  return nullptr;
}

// No entry is a prefix of another, so at most one can match a spelling and the order is free. A
// new name must fit the 8-byte scalar field with its terminator.
constexpr const char* kScalars[] = {"float", "half", "uint", "int", "ushort", "short", "uchar", "char", "bool"};

}  // namespace

// Returns either a static table string or a pointer into the argument, so the result may live only
// as long as the argument. "packed_float3" gives "vec3f", while "packed_Foo" gives the "Foo"
// inside the caller's own string.
const char* msl_resolve_type_name(const char* spelling) {
  while (std::strncmp(spelling, "packed_", 7) == 0) spelling += 7;
  for (const auto& row : kSpellings) {
    if (std::strcmp(row.msl, spelling) == 0) return row.wgsl;
  }
  return spelling;
}

int32_t msl_type_byte_size(const char* spelling) {
  const SizeRow* row = size_row(spelling);
  return row ? row->bytes : 16;
}

const char* msl_vertex_format(const char* spelling) {
  // A single half has the WebGPU format "float16" even though the size table lists none.
  if (std::strcmp(spelling, "half") == 0) return "float16";
  const SizeRow* row = size_row(spelling);
  return row ? row->format : nullptr;
}

int32_t msl_vertex_format_size(const char* spelling) {
  // Asking for the format first keeps the 16-byte fallback out of the result: half gives 2, while
  // half3 has a size of 6 but no format and gives 0.
  return msl_vertex_format(spelling) ? msl_type_byte_size(spelling) : 0;
}

bool msl_parse_vector_type(const char* spelling, MslVectorType* out) {
  // The sized integer names are Metal's 8- and 16-bit types under another spelling, and wrap
  // as those do.
  static constexpr const char* kSizedAliases[][2] = {
      {"uint8_t", "uchar"}, {"int8_t", "char"}, {"uint16_t", "ushort"}, {"int16_t", "short"}};
  // These need an exact match before the prefix search, where "uint8_t" would match "uint" and
  // then fail on the rest, "8_t".
  for (const auto& alias : kSizedAliases) {
    if (std::strcmp(spelling, alias[0]) == 0) {
      std::snprintf(out->scalar, sizeof out->scalar, "%s", alias[1]);
      out->width = 1;
      return true;
    }
  }
  for (const char* scalar : kScalars) {
    size_t length = std::strlen(scalar);
    if (std::strncmp(spelling, scalar, length) != 0) continue;
    const char* rest = spelling + length;
    // Width 0 marks an unaccepted suffix. Only nothing or a single digit from 2 to 4 may follow
    // the scalar name: "float3" gives float and 3, while "float3x3" and "float5" are turned down.
    int32_t width = 0;
    if (rest[0] == '\0') width = 1;
    else if (rest[0] >= '2' && rest[0] <= '4' && rest[1] == '\0') width = rest[0] - '0';
    if (width == 0) continue;
    std::snprintf(out->scalar, sizeof out->scalar, "%s", scalar);
    out->width = width;
    return true;
  }
  return false;
}

// Writes `out` only on success. "half3x4" leaves the rest "3x4" and gives 3 columns and 4 rows,
// the column count coming first.
bool msl_parse_matrix_type(const char* spelling, MslMatrixType* out) {
  const char* rest = nullptr;
  const char* scalar = nullptr;
  if (std::strncmp(spelling, "float", 5) == 0) {
    rest = spelling + 5;
    scalar = "float";
  } else if (std::strncmp(spelling, "half", 4) == 0) {
    rest = spelling + 4;
    scalar = "half";
  } else {
    return false;
  }
  // The tests run left to right and stop at the first mismatch, so a short spelling such as
  // "float4" ends at its terminator and nothing past it is read.
  if (!(rest[0] >= '2' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '2' && rest[2] <= '4' && rest[3] == '\0'))
    return false;
  std::snprintf(out->scalar, sizeof out->scalar, "%s", scalar);
  out->columns = rest[0] - '0';
  out->rows = rest[2] - '0';
  return true;
}

bool msl_is_half_matrix(const char* spelling) {
  MslMatrixType matrix;
  // The matrix is filled only when parsing succeeds, so the parse must stay on the left of the
  // comparison.
  return msl_parse_matrix_type(spelling, &matrix) && std::strcmp(matrix.scalar, "half") == 0;
}

// The reverse of msl_parse_vector_type: width 1 writes the bare scalar name, since "float1" would
// not parse again. Output longer than capacity is cut.
void msl_format_vector_type(const char* scalar, int32_t width, char* out, size_t capacity) {
  if (width == 1) std::snprintf(out, capacity, "%s", scalar);
  else std::snprintf(out, capacity, "%s%d", scalar, width);
}

bool msl_common_type(const char* a, const char* b, char* out, size_t capacity) {
  MslVectorType left;
  MslVectorType right;
  if (!msl_parse_vector_type(a, &left) || !msl_parse_vector_type(b, &right)) return false;
  // Two vectors must agree in both width and scalar; float3 with half3 has no common type.
  if (left.width > 1 && right.width > 1) {
    if (left.width != right.width || std::strcmp(left.scalar, right.scalar) != 0) return false;
    msl_format_vector_type(left.scalar, left.width, out, capacity);
    return true;
  }
  // With one vector and one scalar, the vector's type wins whatever the scalar is, so int2 with
  // float gives int2.
  if (left.width > 1 || right.width > 1) {
    const MslVectorType& vector = left.width > 1 ? left : right;
    msl_format_vector_type(vector.scalar, vector.width, out, capacity);
    return true;
  }
  auto either = [&](const char* name) {
    return std::strcmp(left.scalar, name) == 0 || std::strcmp(right.scalar, name) == 0;
  };
  // Two scalars follow the ranking float, half, uint, int. Everything else falls to int, so ushort
  // with char gives int, as does bool with bool.
  const char* common = either("float") ? "float" : either("half") ? "half" : either("uint") ? "uint" : "int";
  std::snprintf(out, capacity, "%s", common);
  return true;
}

int32_t msl_packed_storage_type(const char* spelling, char* out, size_t capacity) {
  if (std::strncmp(spelling, "packed_", 7) != 0) return 0;
  while (std::strncmp(spelling, "packed_", 7) == 0) spelling += 7;
  MslVectorType vector;
  // A packed scalar or matrix is refused here, as is an unknown name, and `out` is left unwritten.
  if (!msl_parse_vector_type(spelling, &vector) || vector.width < 2) return 0;
  const char* scalar = msl_resolve_type_name(vector.scalar);
  // Among the scalars the parser yields, only bool resolves to something outside these three, so
  // packed_bool2 returns 0.
  if (std::strcmp(scalar, "f32") != 0 && std::strcmp(scalar, "i32") != 0 && std::strcmp(scalar, "u32") != 0) return 0;
  std::snprintf(out, capacity, "array<%s, %d>", scalar, vector.width);
  return vector.width;
}
