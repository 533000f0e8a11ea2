// Printing of MIR expressions and statements as WGSL.
#pragma once

#include "msl_mir.h"
#include "msl_text_buffer.h"

struct MslCodeEmitter {
    const MslProgram* program;
    MslTextBuffer* out;
    // While set, expressions print without the half-precision quantization.
    bool lvalue_context;
};

void msl_emit_expression(MslCodeEmitter* emitter, const MslExpr* expr);
void msl_emit_statements(MslCodeEmitter* emitter, const MslStmt* first);
void msl_emit_var_declaration(MslCodeEmitter* emitter, const char* name, const char* type, int32_t is_array,
                              int32_t array_length, const MslExpr* init);
bool msl_is_half_family(const char* type);
void msl_emit_half_quantize_open(MslTextBuffer* buffer, const char* type);
void msl_emit_half_one(MslTextBuffer* buffer, const char* type);
