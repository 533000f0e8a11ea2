// Printing of MIR expressions and statements as WGSL.
#pragma once

#include "msl_mir.h"
#include "msl_text_buffer.h"

// Which source line each stretch of the emitted text comes from, so that a report about the
// WGSL can name the Metal line the user wrote.
struct MslLineMark {
  int32_t wgsl_line;  // 1-based
  int32_t msl_line;
};

struct MslLineTable {
  MslLineMark* marks;
  int32_t count;
  int32_t capacity;
  int32_t scanned;  // bytes of the text counted so far
  int32_t lines;    // line breaks among them
};

// Records that the text from the end of `text` on comes from `msl_line` (0 is ignored).
void msl_line_mark(MslLineTable* table, const MslTextBuffer* text, int32_t msl_line);
// The source line of WGSL line `wgsl_line`: that of the last mark at or before it, 0 when none.
int32_t msl_line_lookup(const MslLineTable* table, int32_t wgsl_line);
// Moves every mark down by `lines` (text was inserted before all of them).
void msl_line_shift(MslLineTable* table, int32_t lines);
void msl_line_table_free(MslLineTable* table);

struct MslCodeEmitter {
  const MslProgram* program;
  MslTextBuffer* out;
  // While set, expressions print without the half-precision quantization.
  bool lvalue_context;
  MslLineTable* lines;  // null when nobody asks
};

// The read-only twin of writable buffer binding `name` that vertex functions use instead, when
// the program declares one (see MslBufferBinding::vertex_reads).
bool msl_has_vertex_read_twin(const MslProgram* program, const char* name);

void msl_emit_expression(MslCodeEmitter* emitter, const MslExpr* expr);
void msl_emit_statements(MslCodeEmitter* emitter, const MslStmt* first);
void msl_emit_var_declaration(MslCodeEmitter* emitter, const char* name, const char* type, int32_t is_array,
                              int32_t array_length, const MslExpr* init);
bool msl_is_half_family(const char* type);
void msl_emit_half_quantize_open(MslTextBuffer* buffer, const char* type);
void msl_emit_half_one(MslTextBuffer* buffer, const char* type);
