// WGSL emission: one pass over a lowered MIR program into one module text.
#pragma once

#include "msl_mir.h"
#include "msl_text_buffer.h"

// Fills `out` (a fresh buffer of 4,096 bytes) with the module text. Returns
// 0 only when the buffer cannot be allocated.
// When `lines` is given it receives the source line of each stretch of the text.
struct MslLineTable;
// A `limit` above 0 bounds the text's length in bytes; past it `out->over_limit` is set and the
// text is incomplete.
int msl_emit_wgsl_module(const MslProgram* program, MslTextBuffer* out, MslLineTable* lines = nullptr,
                         int32_t limit = 0);

// Appends "_msl_" + name for a name WGSL keeps or predeclares (see tarvo::wgsl::must_rename),
// else the name.
void msl_wgsl_safe_name(MslTextBuffer* buffer, const char* name);
bool msl_is_wgsl_reserved_word(const char* name);
