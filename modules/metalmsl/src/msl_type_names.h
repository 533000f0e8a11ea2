// Metal type spellings: their WGSL spelling, sizes and vertex formats, and
// the readers of scalar, vector and matrix spellings used by the typing rules.
#pragma once

#include <cstddef>
#include <cstdint>

// WGSL spelling of a Metal spelling (leading "packed_" stripped); an unknown
// spelling passes through stripped.
const char* msl_resolve_type_name(const char* spelling);

// Size in bytes (16 for spellings outside the size table).
int32_t msl_type_byte_size(const char* spelling);
// WebGPU vertex format of a spelling, or null when it has none.
const char* msl_vertex_format(const char* spelling);
// Byte size of a spelling that has a vertex format (0 when none).
int32_t msl_vertex_format_size(const char* spelling);

struct MslVectorType {
  char scalar[8];
  int32_t width;  // 1 for a scalar
};

struct MslMatrixType {
  char scalar[8];  // "float" or "half"
  int32_t columns;
  int32_t rows;
};

bool msl_parse_vector_type(const char* spelling, MslVectorType* out);
bool msl_parse_matrix_type(const char* spelling, MslMatrixType* out);
bool msl_is_half_matrix(const char* spelling);
// Common type of two scalar or vector spellings; false when there is none.
bool msl_common_type(const char* a, const char* b, char* out, size_t capacity);
void msl_format_vector_type(const char* scalar, int32_t width, char* out, size_t capacity);

// Memory layout of packed vectors: for a "packed_" spelling of a 2- to
// 4-component vector, writes the WGSL array of scalars that has Metal's size
// and alignment ("array<f32, 3>" for packed_float3) and returns the width;
// returns 0 for any other spelling.
int32_t msl_packed_storage_type(const char* spelling, char* out, size_t capacity);
