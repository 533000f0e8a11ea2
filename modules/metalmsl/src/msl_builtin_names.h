// Names of the Metal builtin functions that editors colour as builtins and
// that the call lowering recognises. The table ends with an empty entry.
#pragma once

struct MslBuiltinFunction {
  const char* name;
};

extern const MslBuiltinFunction msl_builtin_function_names[];

// 1 when the name (cut to 63 bytes) is in the builtin table.
int msl_is_builtin_function_name(const char* text, int length);
// 1 when the name (cut to 63 bytes) is one of the fixed-width integer type names.
int msl_is_type_like_identifier(const char* text, int length);
