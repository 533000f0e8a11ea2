// Tables of the call lowering: Metal builtins with their WGSL names, the
// math names typed by argument widening, texture queries and member
// functions, saturating conversions and the half packing forms.
#pragma once

#include <cstdint>

struct MslBuiltinRow {
  const char* metal;
  const char* wgsl;
  int32_t dropped;  // trailing arguments left out; 999 drops all
};

struct MslTextureQueryRow {
  const char* metal;
  const char* wgsl;
  const char* member;  // component of textureDimensions, or null
};

struct MslSaturateRow {
  const char* metal;
  const char* wgsl;
  double lower;
  double upper;
};

struct MslHalfPackRow {
  const char* metal;
  const char* outer;
  const char* inner;
};

const MslBuiltinRow* msl_find_builtin_row(const char* name);
bool msl_is_math_typed_name(const char* name);
const MslTextureQueryRow* msl_find_texture_query(const char* name);
// WGSL builtin of a texture member function, or null.
const char* msl_texture_member_function(const char* name);
const MslSaturateRow* msl_find_saturate_row(const char* name);
const MslHalfPackRow* msl_find_half_pack_row(const char* name);
