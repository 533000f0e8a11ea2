// ShaderMetadata, version 4: entry points, structs, functions with their
// parameters and bindings, the default pipeline, compute dispatch, passes,
// vertex layout, bindings and textures.
#include "msl_metadata.h"
#include "msl_emit_code.h"
#include "msl_lowering.h"
#include "msl_type_names.h"
#include "tarvo/unicode/utf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Writes a lowered program out as one JSON metadata document, appended piece by piece to a text
// buffer with no tree in between. msl_write_metadata drives it: it settles the vertex count from
// the WGSL text first, because the pipeline section prints it, then sets up the buffer and appends
// the sections in a fixed order. The small helpers share that buffer and place their own commas
// and braces, so the order of calls is what keeps the JSON well formed. Text taken from the
// program goes through msl_json_string, which escapes it; keys and fixed values are written as
// literals.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void lit(MslTextBuffer* b, const char* text) { msl_buffer_append(b, text); }

// The comma comes first, so this may only follow an earlier member of the same object: key "type"
// with text "f32" appends ,"type":"f32". An object's first member has to be written by hand.
void member_string(MslTextBuffer* b, const char* key, const char* text) {
  lit(b, ",");
  msl_json_string(b, key);
  lit(b, ":");
  msl_json_string(b, text);
}

// Null and empty text both give an unquoted null. The program holds an absent entry point as an
// empty name, so a reader can tell "none" from a name.
void member_string_or_null(MslTextBuffer* b, const char* key, const char* text) {
  lit(b, ",");
  msl_json_string(b, key);
  lit(b, ":");
  if (text && text[0]) msl_json_string(b, text);
  else lit(b, "null");
}

void member_bool(MslTextBuffer* b, const char* key, int flag) {
  lit(b, ",");
  msl_json_string(b, key);
  lit(b, flag ? ":true" : ":false");
}

void top_line(MslTextBuffer* b) { lit(b, "  "); }

// Matches the whole name exactly. A name outside the table, the empty one included, gives null,
// and write_struct then leaves the "builtin" key out.
const char* field_builtin(const char* name) {
  constexpr const char* kNames[] = {"position",
                                    "vertex_id",
                                    "instance_id",
                                    "front_facing",
                                    "sample_id",
                                    "thread_position_in_grid",
                                    "thread_position_in_threadgroup",
                                    "threadgroup_position_in_grid",
                                    "threads_per_threadgroup",
                                    "depth",
                                    "sample_mask",
                                    "clip_distance"};
  for (const char* entry : kNames) {
    if (same(entry, name)) return entry;
  }
  return nullptr;
}

// Name, index and value are written for each attribute, with null for what it lacks, so the shape
// of the object does not vary.
void write_attribute(MslTextBuffer* b, const MslAttribute* attribute) {
  lit(b, "{\"name\":");
  msl_json_string(b, attribute->name);
  // The flag decides, not the number: an attribute written with 0 gives "index":0, while one
  // without a number gives null.
  if (attribute->has_integer) msl_buffer_appendf(b, ",\"%s\":%d", "index", attribute->integer);
  else lit(b, ",\"index\":null");
  member_string_or_null(b, "value", attribute->has_string ? attribute->string : nullptr);
  lit(b, "}");
}

void write_attributes(MslTextBuffer* b, const MslAttribute* first, int32_t count) {
  lit(b, "[");
  int32_t written = 0;
  // Ends at whichever comes first, the end of the chain or `count`: a chain of three with a count
  // of 2 writes two attributes.
  for (const MslAttribute* attribute = first; attribute && written < count; attribute = attribute->next, ++written) {
    if (written) lit(b, ",");
    write_attribute(b, attribute);
  }
  lit(b, "]");
}

void write_struct(MslTextBuffer* b, const MslProgram* program, const MslStruct& record) {
  lit(b, "{\"name\":");
  msl_json_string(b, record.name);
  lit(b, ",\"fields\":[");
  // A struct passed between stages is not laid out in memory, so its packed members keep their
  // ordinary WGSL type.
  bool laid_out = !msl_struct_is_stage_io(program, record);
  for (int32_t m = 0; m < record.member_count; ++m) {
    const MslMember& member = record.members[m];
    if (m) lit(b, ",");
    lit(b, "{\"name\":");
    msl_json_string(b, member.name);
    // The type the WGSL declares: a packed member is held as its array of scalars.
    char packed[32];
    // The order of the tests matters: `packed` is filled by the last call, which runs only for a
    // laid-out member that is no array. The buffer is therefore read below only when this is true.
    bool packed_member =
        laid_out && member.array_length == 0 && msl_packed_storage_type(member.msl_type, packed, sizeof packed) > 0;
    member_string(b, "type", packed_member ? packed : member.wgsl_type);
    member_string(b, "mslType", member.msl_type);
    if (const char* builtin = field_builtin(member.builtin)) member_string(b, "builtin", builtin);
    // Location 0 is a real location and a negative one means none; in that case the key is left
    // out rather than written as null.
    if (member.location >= 0) msl_buffer_appendf(b, ",\"%s\":%d", "location", member.location);
    lit(b, "}");
  }
  lit(b, "]}");
}

// A vertex function reads the read-only twin of a buffer that another stage writes: its access
// differs from the binding's, so it is told with its parameter.
bool reads_vertex_twin(const MslProgram* program, const MslFunction& function, const MslParam& param) {
  if (!same(function.stage, "vertex")) return false;
  for (int32_t i = 0; i < program->buffer_binding_count; ++i) {
    const MslBufferBinding& binding = program->buffer_bindings[i];
    // Both number and name must agree, and the first binding that matches settles the answer.
    if (binding.binding == param.binding && same(binding.name, param.name))
      return msl_has_vertex_read_twin(program, binding.name);
  }
  return false;
}

// The stage the binding itself serves: a written buffer first declared by a vertex function is
// the writing stage's, since the vertex functions use its read-only twin.
const char* binding_visibility(const MslProgram* program, const MslBufferBinding& binding) {
  // A binding declared by another stage, or one without a twin, keeps its own stage; the search
  // below is for the remaining case.
  if (!same(binding.stage, "vertex") || !msl_has_vertex_read_twin(program, binding.name)) return binding.stage;
  for (int32_t f = 0; f < program->function_count; ++f) {
    const MslFunction& function = program->functions[f];
    // An empty stage marks a function that is no entry point. Vertex functions are passed over
    // because they read the twin. If a fragment function is the first one left that lists the
    // buffer, the result is "fragment".
    if (!function.stage[0] || same(function.stage, "vertex")) continue;
    for (int32_t k = 0; k < function.buffer_count; ++k) {
      if (same(function.buffers[k].name, binding.name)) return function.stage;
    }
  }
  // No other entry point lists the buffer, so the declaring stage stands.
  return binding.stage;
}

// Writes one parameter with its resource as a nested object, or null when it has none. The flags
// "layer", "textureFormatArgument" and "pointer" appear only when they hold, so a missing key
// means false.
void write_parameter(MslTextBuffer* b, const MslProgram* program, const MslFunction& function, const MslParam& param) {
  lit(b, "{\"name\":");
  msl_json_string(b, param.name);
  member_string(b, "mslType", param.declaration);
  member_string(b, "wgslType", param.wgsl_type);
  if (param.is_layer_formal) lit(b, ",\"layer\":true");
  bool entry = function.stage[0] != '\0';
  // A function that is no entry point gets the texture's format as an argument, so it is flagged
  // here. An entry point gets a binding for it instead, written inside the resource below.
  if (!entry && param.needs_format_identity) lit(b, ",\"textureFormatArgument\":true");
  lit(b, ",\"attributes\":");
  write_attributes(b, param.attributes, param.attribute_count);
  lit(b, ",\"resource\":");
  // Without a kind or a binding number there is nothing to bind. This path closes the parameter
  // itself and returns, so it needs one brace where the end of the function needs two.
  if (!param.resource_kind[0] || param.binding < 0) {
    lit(b, "null}");
    return;
  }
  lit(b, "{\"kind\":");
  msl_json_string(b, param.resource_kind);
  // An unknown (negative) source index is written as 0, so the index in the document is never
  // below zero here.
  msl_buffer_appendf(b, ",\"%s\":%d", "index", param.source_index < 0 ? 0 : param.source_index);
  msl_buffer_appendf(b, ",\"%s\":%d", "group", 0);
  msl_buffer_appendf(b, ",\"%s\":%d", "binding", param.binding);
  if (same(param.resource_kind, "buffer") && reads_vertex_twin(program, function, param))
    member_string(b, "access", "read");
  if (entry && param.needs_format_identity)
    msl_buffer_appendf(b, ",\"%s\":%d", "textureFormatBinding", param.format_binding);
  // For a pointer formal the resource has an "mslType" of its own, taken from `msl_type`, while
  // the key of the same name outside it holds the declaration. The two strides may differ, so both
  // are written.
  if (param.is_pointer_formal) {
    lit(b, ",\"pointer\":true");
    member_string(b, "mslType", param.msl_type);
    msl_buffer_appendf(b, ",\"%s\":%d", "elementStride", param.element_stride);
    msl_buffer_appendf(b, ",\"%s\":%d", "sourceElementStride", param.source_element_stride);
  }
  lit(b, "}}");
}

// An inline sampler has no binding number of its own: `handle_index` must name its entry in the
// program's texture bindings, which supplies group and binding. "compare" and "maxAnisotropy" are
// left out when unset (empty or 0).
void write_sampler_resource(MslTextBuffer* b, const MslProgram* program, const MslInlineSampler& sampler) {
  const MslTextureBinding& handle = program->texture_bindings[sampler.handle_index];
  lit(b, "{\"kind\":\"sampler\"");
  msl_buffer_appendf(b, ",\"%s\":%d", "group", handle.group);
  msl_buffer_appendf(b, ",\"%s\":%d", "binding", handle.binding);
  lit(b, ",\"sampler\":{\"magFilter\":");
  msl_json_string(b, sampler.mag_filter);
  member_string(b, "minFilter", sampler.min_filter);
  member_string(b, "mipmapFilter", sampler.mipmap_filter);
  member_string(b, "addressModeU", sampler.address_u);
  member_string(b, "addressModeV", sampler.address_v);
  member_string(b, "addressModeW", sampler.address_w);
  member_string(b, "coord", sampler.coord);
  if (sampler.compare[0]) member_string(b, "compare", sampler.compare);
  if (sampler.max_anisotropy != 0) msl_buffer_appendf(b, ",\"%s\":%d", "maxAnisotropy", sampler.max_anisotropy);
  lit(b, "}}");
}

void write_function(MslTextBuffer* b, const MslProgram* program, const MslFunction& function) {
  lit(b, "{\"name\":");
  msl_json_string(b, function.wgsl_name);
  member_string(b, "qualifier", function.stage);
  member_string(b, "returnType", function.return_wgsl_type);
  member_string(b, "mslReturnType", function.return_msl_type);
  member_bool(b, "usesVertexIndex", function.uses_vertex_index);
  member_bool(b, "usesInstanceIndex", function.uses_instance_index);
  member_bool(b, "hasStageIn", function.has_stage_input);
  if (function.has_layer_formal) lit(b, ",\"takesLayer\":true");
  if (same(function.stage, "kernel"))
    msl_buffer_appendf(b, ",\"workgroupSize\":[%d,%d,%d]", function.workgroup_size[0], function.workgroup_size[1],
                       function.workgroup_size[2]);
  if (function.annotation_count > 0) {
    // The first host_name annotation is raised to a member of its own. The break keeps a second
    // one from writing the key twice; the list below still holds all the annotations.
    for (int32_t i = 0; i < function.annotation_count; ++i) {
      if (same(function.annotations[i].name, "host_name")) {
        member_string(b, "hostName", function.annotations[i].argument);
        break;
      }
    }
    lit(b, ",\"annotations\":[");
    for (int32_t i = 0; i < function.annotation_count; ++i) {
      if (i) lit(b, ",");
      lit(b, "{\"key\":");
      msl_json_string(b, function.annotations[i].name);
      member_string(b, "value", function.annotations[i].argument);
      lit(b, "}");
    }
    lit(b, "]");
  }
  lit(b, ",\"attributes\":");
  write_attributes(b, function.attributes, function.attribute_count);
  lit(b, ",\"parameters\":[");
  for (int32_t i = 0; i < function.param_count; ++i) {
    if (i) lit(b, ",");
    write_parameter(b, program, function, function.params[i]);
  }
  lit(b, "]");
  // A first pass finds out whether any inline sampler is used, so that the "resources" key is left
  // out altogether when there is none.
  bool uses_sampler = false;
  for (int32_t s = 0; s < program->inline_sampler_count; ++s)
    uses_sampler = uses_sampler || function.uses_inline_sampler[s];
  if (uses_sampler) {
    lit(b, ",\"resources\":[");
    // The loop index cannot place the commas because unused samplers are skipped: with samplers 1
    // and 3 in use, 1 is the first one written and must have no comma before it.
    bool first = true;
    for (int32_t s = 0; s < program->inline_sampler_count; ++s) {
      if (!function.uses_inline_sampler[s]) continue;
      if (!first) lit(b, ",");
      first = false;
      write_sampler_resource(b, program, program->inline_samplers[s]);
    }
    lit(b, "]");
  }
  lit(b, ",\"bufferBindings\":[");
  for (int32_t i = 0; i < function.buffer_count; ++i) {
    const MslBufferParam& buffer = function.buffers[i];
    if (i) lit(b, ",");
    // The source index goes out as stored, without the change of negative values to 0 that
    // write_parameter makes.
    msl_buffer_appendf(b, "{\"index\":%d", buffer.source_index);
    member_string(b, "name", buffer.name);
    member_string(b, "type", buffer.msl_type);
    member_string(b, "addrSpace", buffer.address_space);
    lit(b, "}");
  }
  lit(b, "],\"textureBindings\":[");
  for (int32_t i = 0; i < function.texture_count; ++i) {
    const MslTextureParam& texture = function.textures[i];
    if (i) lit(b, ",");
    msl_buffer_appendf(b, "{\"index\":%d", texture.source_index);
    member_string(b, "name", texture.name);
    member_string(b, "type", texture.msl_type);
    lit(b, "}");
  }
  lit(b, "]}");
}

// Arrays of one element per line: "structs" and "functions".
template <typename Writer>
void write_line_array(MslTextBuffer* b, const char* key, int32_t count, Writer write) {
  // Both paths end with a comma and a line break, so another top-level member has to follow the
  // array. `write` gets a position from 0 to count - 1 and appends one element without a comma.
  top_line(b);
  msl_json_string(b, key);
  if (count == 0) {
    lit(b, ":[],\n");
    return;
  }
  lit(b, ":[");
  // The indent goes to 2 for the elements and is then set to 1, not restored to its former value,
  // so this is meant for calls at the document's top level.
  b->indent = 2;
  for (int32_t i = 0; i < count; ++i) {
    lit(b, "\n    ");
    write(i);
    if (i + 1 < count) lit(b, ",");
  }
  lit(b, "\n    ],\n");
  b->indent = 1;
}

}  // namespace

// Appends `text` as a quoted JSON string; null counts as empty and gives "". It reads bytes, not
// characters: ASCII is copied or escaped one byte at a time, and valid UTF-8 sequences are copied
// whole and unescaped.
void msl_json_string(MslTextBuffer* b, const char* text) {
  lit(b, "\"");
  const auto* s = reinterpret_cast<const unsigned char*>(text ? text : "");
  size_t remaining = std::strlen(reinterpret_cast<const char*>(s));
  while (remaining > 0) {
    // The type is unsigned so that bytes from 0x80 up compare as large values and reach the UTF-8
    // branch instead of looking like control characters.
    unsigned char c = *s;
    if (c == '"') {
      lit(b, "\\\"");
    } else if (c == '\\') {
      lit(b, "\\\\");
    } else if (c == '\n') {
      lit(b, "\\n");
    } else if (c == '\r') {
      lit(b, "\\r");
    } else if (c == '\t') {
      lit(b, "\\t");
    } else if (c < 0x20 || c == 0x7F) {
      // JSON forbids raw control characters.
      msl_buffer_appendf(b, "\\u%04x", c);
    } else if (c >= 0x80) {
      const tarvo::unicode::Utf8Step step =
          tarvo::unicode::decodeUtf8At(std::string_view(reinterpret_cast<const char*>(s), remaining), 0);
      const int32_t length = step.valid ? static_cast<int32_t>(step.length) : 0;
      if (length == 0) {
        lit(b, "\\ufffd");  // a byte that is no whole UTF-8 sequence
      } else {
        msl_buffer_append_bytes(b, reinterpret_cast<const char*>(s), length);
        // The whole sequence is consumed here, two bytes for C3 A9, so `continue` must skip the
        // one-byte step at the end of the loop.
        s += length;
        remaining -= static_cast<size_t>(length);
        continue;
      }
    } else {
      msl_buffer_append_bytes(b, reinterpret_cast<const char*>(s), 1);
    }
    ++s;
    --remaining;
  }
  lit(b, "\"");
}

// Sets `vertex_count` from a default and, where it can, from the size of the first array in the
// WGSL text. This is a text search, not a parse: "array<vec2f, 6>" gives 6, and whatever does not
// fit that form leaves the default.
void msl_infer_vertex_count(MslProgram* program, const char* wgsl) {
  // For the triangle list the pipeline states, 6 vertices are two triangles and 3 are one.
  program->vertex_count = program->compute_only ? 6 : 3;
  for (int32_t i = 0; i < program->function_count; ++i) {
    const MslFunction& function = program->functions[i];
    // A vertex function with stage input takes its vertices from outside, so an array in the text
    // says nothing about their number and the default stays.
    if (same(function.stage, "vertex") && function.has_stage_input) return;
  }
  const char* array = wgsl ? std::strstr(wgsl, "array<") : nullptr;
  const char* comma = array ? std::strchr(array, ',') : nullptr;
  if (!comma) return;
  const char* p = comma + 1;
  while (*p == ' ' || *p == '\t') ++p;
  // Looks past a sign to check that a number follows. A named size such as "array<vec2f, N>" ends
  // here and keeps the default.
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return;
  long value = std::strtol(p, nullptr, 10);
  // Zero, negative and too large sizes are refused, which keeps the cast to int32_t in range.
  // strtol stops at the first character that is no digit, so "6u" gives 6.
  if (value > 0 && value <= 2147483647L) program->vertex_count = static_cast<int32_t>(value);
}

// Returns 0 when the buffer cannot be set up and 1 once the document is complete. `vertex_count`
// in the program is overwritten in both cases.
int msl_write_metadata(MslProgram* program, const char* wgsl, MslTextBuffer* b) {
  msl_infer_vertex_count(program, wgsl);
  if (!msl_buffer_init(b, 4096)) return 0;
  lit(b, "{\n");
  b->indent = 1;
  top_line(b);
  msl_buffer_appendf(b, "\"version\":%d,", 4);
  lit(b, "\n");
  top_line(b);
  lit(b, "\"shader\":{\"vertexEntry\":");
  // The first member is written by hand because member_string_or_null would put a comma right
  // after the opening brace.
  if (program->vertex_entry[0]) msl_json_string(b, program->vertex_entry);
  else lit(b, "null");
  member_string_or_null(b, "fragmentEntry", program->fragment_entry);
  member_string_or_null(b, "computeEntry", program->compute_entry);
  lit(b, "},\n");
  write_line_array(b, "structs", program->struct_count,
                   [&](int32_t i) { write_struct(b, program, program->structs[i]); });
  // A prototype never defined has no WGSL function, so it is no function of the shader either.
  std::vector<int32_t> emitted;
  // Collects indexes first, so that the count and the commas in write_line_array fit what is
  // written. If function 1 of three is a bare prototype, `emitted` is {0, 2} and position 1 writes
  // function 2.
  for (int32_t i = 0; i < program->function_count; ++i) {
    if (msl_function_is_emitted(program->functions[i])) emitted.push_back(i);
  }
  write_line_array(b, "functions", static_cast<int32_t>(emitted.size()),
                   [&](int32_t i) { write_function(b, program, program->functions[emitted[i]]); });

  top_line(b);
  msl_buffer_appendf(b, "\"pipeline\":{\"topology\":\"%s\"", "triangle-list");
  msl_buffer_appendf(b, ",\"%s\":%d", "vertexCount", program->vertex_count);
  msl_buffer_appendf(b, ",\"%s\":%d", "instanceCount", 1);
  // A vertex buffer is announced only if the program uses one and is neither compute-only nor
  // driven by the vertex index alone.
  bool use_vertex_buffer = program->uses_vertex_buffer && !program->compute_only && !program->vertex_index_only;
  member_bool(b, "useVertexBuffer", use_vertex_buffer);
  msl_buffer_appendf(b, ",\"clearColor\":[%g,%g,%g,%g]", 0.0, 0.0, 0.0, 1.0);
  member_bool(b, "depthStencilEnabled", 0);
  msl_buffer_appendf(b, ",\"blendMode\":\"%s\"", "none");
  msl_buffer_appendf(b, ",\"cullMode\":\"%s\"", "none");
  lit(b, "},\n");

  top_line(b);
  lit(b, "\"compute\":");
  if (!program->compute_entry[0]) {
    lit(b, "null");
  } else {
    // These sizes stand if no kernel function is found. Otherwise the first kernel in program
    // order replaces all three, whichever name `compute_entry` holds.
    int32_t size[3] = {64, 1, 1};
    for (int32_t i = 0; i < program->function_count; ++i) {
      if (same(program->functions[i].stage, "kernel")) {
        std::memcpy(size, program->functions[i].workgroup_size, sizeof size);
        break;
      }
    }
    msl_buffer_appendf(b, "{\"workgroupSize\":[%d,%d,%d]", size[0], size[1], size[2]);
    lit(b, ",\"dispatchSize\":null,\"storageBuffers\":[");
    // Uniform buffers are skipped, so a flag rather than the index tells whether a comma is due:
    // with a uniform at 0 and storage at 1 and 2, the comma goes before the entry for 2.
    bool first = true;
    for (int32_t i = 0; i < program->buffer_binding_count; ++i) {
      const MslBufferBinding& binding = program->buffer_bindings[i];
      if (!same(binding.address_space, "storage")) continue;
      if (!first) lit(b, ",");
      first = false;
      msl_buffer_appendf(b, "{\"binding\":%d", binding.binding);
      member_string(b, "name", binding.name);
      member_string(b, "dataType", binding.wgsl_type);
      lit(b, "}");
    }
    lit(b, "]");
    member_bool(b, "outputToCanvas", program->compute_only);
    lit(b, "}");
  }
  lit(b, ",\n");

  top_line(b);
  lit(b, "\"postProcess\":[");
  for (int32_t i = 0; i < program->pass_count; ++i) {
    const MslPassEntry& pass = program->passes[i];
    if (i) lit(b, ",");
    lit(b, "{\"fragmentEntry\":");
    msl_json_string(b, pass.function_name);
    member_string(b, "label", pass.label);
    msl_buffer_appendf(b, ",\"%s\":%d", "index", pass.pass_number);
    msl_buffer_appendf(b, ",\"blendMode\":\"%s\"", "none");
    lit(b, "}");
  }
  lit(b, "],\n");

  top_line(b);
  lit(b, "\"vertexLayout\":");
  // The layout the lowering derived (aligned offsets, padded stride) is the
  // one the vertex function reads; the document repeats it rather than
  // computing its own.
  if (!program->vertex_layout_present) {
    lit(b, "null");
  } else {
    msl_buffer_appendf(b, "{\"arrayStride\":%d,\"stepMode\":\"vertex\",\"attributes\":[", program->vertex_stride);
    for (int32_t a = 0; a < program->vertex_attribute_count; ++a) {
      const MslVertexAttribute& attribute = program->vertex_attributes[a];
      if (a) lit(b, ",");
      msl_buffer_appendf(b, "{\"shaderLocation\":%d,\"offset\":%d", attribute.location, attribute.offset);
      member_string(b, "format", attribute.format);
      lit(b, "}");
    }
    lit(b, "]}");
  }
  lit(b, ",\n");

  top_line(b);
  lit(b, "\"bindings\":[");
  for (int32_t i = 0; i < program->buffer_binding_count; ++i) {
    const MslBufferBinding& binding = program->buffer_bindings[i];
    if (i) lit(b, ",");
    // An address space other than "storage" is told as "uniform". Access is written for storage
    // alone, since a uniform buffer can only be read.
    bool storage = same(binding.address_space, "storage");
    msl_buffer_appendf(b, "{\"group\":%d,\"binding\":%d", 0, binding.binding);
    member_string(b, "type", storage ? "storage" : "uniform");
    if (storage) member_string(b, "access", binding.read_only ? "read" : "read_write");
    member_string(b, "name", binding.name);
    member_string(b, "dataType", binding.wgsl_type);
    // The visibility can differ from the stage stored in the binding: a buffer with a read-only
    // twin for the vertex stage is told with the stage that writes it.
    member_string(b, "visibility", binding_visibility(program, binding));
    lit(b, "}");
  }
  lit(b, "],\n");
  top_line(b);
  lit(b, "\"uniforms\":[],\n");

  top_line(b);
  lit(b, "\"textures\":[");
  for (int32_t i = 0; i < program->texture_binding_count; ++i) {
    const MslTextureBinding& texture = program->texture_bindings[i];
    if (i) lit(b, ",");
    lit(b, "{\"name\":");
    msl_json_string(b, texture.name);
    msl_buffer_appendf(b, ",\"%s\":%d", "binding", texture.binding);
    // A sampler without a source index does not come from a numbered parameter; its dimension is
    // written as an empty string so that the key is still there.
    bool inline_sampler = texture.source_index < 0 && same(texture.kind, "sampler");
    member_string(b, "dimension", inline_sampler ? "" : texture.view_dimension);
    member_string(b, "type", texture.kind);
    if (texture.texel_format[0]) member_string(b, "format", texture.texel_format);
    if (texture.access[0]) member_string(b, "access", texture.access);
    lit(b, "}");
  }
  lit(b, "],\n");
  top_line(b);
  lit(b, "\"samplers\":[],\n");
  top_line(b);
  // A fixed render pass ends the document. It has no comma after it, and the last brace closes the
  // one opened at the start.
  lit(b,
      "\"renderPasses\":[{\"colorAttachments\":[{\"clearColor\":[0,0,0,1],\"loadOp\":\"clear\",\"storeOp\":\"store\"}],"
      "\"depthAttachment\":null}]\n}");
  return 1;
}
