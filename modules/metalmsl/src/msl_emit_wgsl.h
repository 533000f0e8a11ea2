// WGSL emission: one pass over a lowered MIR program into one module text.
#pragma once

#include "msl_mir.h"
#include "msl_text_buffer.h"

// Fills `out` (a fresh buffer of 4,096 bytes) with the module text. Returns
// 0 only when the buffer cannot be allocated.
// When `lines` is given it receives the source line of each stretch of the text.
struct MslLineTable;
int msl_emit_wgsl_module(const MslProgram* program, MslTextBuffer* out, MslLineTable* lines = nullptr);

// Appends "_msl_" + name for a WGSL reserved word, else the name.
void msl_wgsl_safe_name(MslTextBuffer* buffer, const char* name);
bool msl_is_wgsl_reserved_word(const char* name);
