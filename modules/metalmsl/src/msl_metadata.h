// The shader metadata document written after a successful compile.
#pragma once

#include "msl_mir.h"
#include "msl_text_buffer.h"

// Runs the vertex-count inference and writes the document into `out`.
// Returns 0 only when the buffer cannot be allocated.
int msl_write_metadata(MslProgram* program, const char* wgsl, MslTextBuffer* out);
void msl_infer_vertex_count(MslProgram* program, const char* wgsl);
void msl_json_string(MslTextBuffer* buffer, const char* text);
