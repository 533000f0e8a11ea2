// Resource bindings of buffer, texture and sampler parameters, all in group
// 0, sharing one counter of free binding numbers.
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstring>

namespace {

// Maps a Metal texture spelling to its view dimension and to the WGSL storage type it takes when
// declared with a storage access.
struct TextureRow {
  const char* spelling;
  const char* view_dimension;
  const char* storage_type;  // null when the texture cannot be a storage texture
};

constexpr TextureRow kTextures[] = {
    {"texture1d", "1d", "texture_storage_1d"},
    {"texture1d_array", "1d", "texture_storage_1d_array"},
    {"texture2d", "2d", "texture_storage_2d"},
    {"texture2d_array", "2d-array", "texture_storage_2d_array"},
    {"texture3d", "3d", "texture_storage_3d"},
    {"texturecube", "cube", nullptr},
    {"texturecube_array", "cube-array", nullptr},
    {"texture2d_ms", "2d", nullptr},
    {"texture2d_ms_array", "2d-array", nullptr},
    {"depth2d", "2d", nullptr},
    {"depth2d_ms", "2d", nullptr},
    {"depth2d_array", "2d-array", nullptr},
    {"depthcube", "cube", nullptr},
    {"depthcube_array", "cube-array", nullptr},
    {"texture_buffer", "1d", nullptr},
};

// These equal the keyword ids of "device" and "constant", so they must follow the keyword table if
// it is reordered.
constexpr int32_t kDeviceAddressSpace = 4;
constexpr int32_t kConstantAddressSpace = 5;

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Returns null for a spelling not in the table. Callers then use "2d" as the dimension and treat
// the type as having no storage form.
const TextureRow* texture_row(const char* spelling) {
  for (const auto& row : kTextures) {
    if (same(row.spelling, spelling)) return &row;
  }
  return nullptr;
}

// The resource kind a parameter's type makes it, attributes aside.
const char* resource_kind_of_type(const MslTypeRef& type) {
  // The address space alone is not enough: a buffer parameter must also be a pointer or a
  // reference.
  bool buffer_space = type.address_space == kDeviceAddressSpace || type.address_space == kConstantAddressSpace;
  if (buffer_space && (type.pointer || type.reference)) return "buffer";
  // The prefix test also accepts texture spellings that have no row, whereas depth types count
  // only through the table.
  if (texture_row(type.name) || std::strncmp(type.name, "texture", 7) == 0) return "texture";
  if (same(type.name, "sampler")) return "sampler";
  return nullptr;
}

// Gives a kind only to a parameter without attributes whose parent has a nonzero stage. A non-null
// result therefore guarantees a parent, which msl_implicit_resource relies on.
const char* unwritten_resource_kind(const MslNode* parameter) {
  if (parameter->attributes || !parameter->parent || parameter->parent->stage == 0) return nullptr;
  return resource_kind_of_type(parameter->type);
}

// Sampler records live in texture_bindings too, so these two loops cover all three resource kinds.
bool binding_taken(const MslProgram* program, int32_t number) {
  for (int32_t i = 0; i < program->buffer_binding_count; ++i) {
    if (program->buffer_bindings[i].binding == number) return true;
  }
  for (int32_t i = 0; i < program->texture_binding_count; ++i) {
    if (program->texture_bindings[i].binding == number) return true;
  }
  return false;
}

// Keeps the Metal index as the binding number when it is free. Metal numbers buffers, textures and
// samplers separately, so buffer(0) and texture(0) may both occur: the first keeps 0 and the
// second takes next_binding. The counter's value is not checked against existing bindings, so it
// must already lie above those in use.
int32_t take_binding(MslProgram* program, int32_t source_index) {
  if (!binding_taken(program, source_index)) return source_index;
  return program->next_binding++;
}

// An explicit "read" counts as storage access too, so such a texture gets a storage type if its
// row has one.
bool is_storage_access(const char* access) {
  return same(access, "write") || same(access, "read_write") || same(access, "read");
}

// Formats that WebGPU allows for read-write storage textures without extensions.
bool is_read_write_format(const char* format) {
  return same(format, "r32float") || same(format, "r32uint") || same(format, "r32sint");
}

// Picks the 32-bit format matching the element's signedness. Other elements, such as float and
// half, get r32float.
const char* read_write_format_for(const char* element) {
  if (same(element, "uint") || same(element, "ushort") || same(element, "uchar")) return "r32uint";
  if (same(element, "int") || same(element, "short") || same(element, "char")) return "r32sint";
  return "r32float";
}

// The texel format of a storage texture: the one written, or the default of its access.
const char* storage_format(const MslTypeRef& type) {
  if (type.texel_format[0]) return type.texel_format;
  // A read_write texture of uint without a written format becomes r32uint. With write or read
  // access the default is rgba8unorm whatever the element.
  return same(type.access, "read_write") ? read_write_format_for(type.template_argument) : "rgba8unorm";
}

void fill_texture(MslProgram* program, MslTextureBinding* record, const MslNode* parameter) {
  const MslTypeRef& type = parameter->type;
  const TextureRow* row = texture_row(type.name);
  MSL_SET_TEXT(record->view_dimension, "%s", row ? row->view_dimension : "2d");
  // On success the call has already written wgsl_type. On failure it leaves the buffer alone, so
  // the sampled type's name is filled in here.
  if (!msl_storage_texture_type(type, record->wgsl_type, sizeof record->wgsl_type)) {
    MSL_SET_TEXT(record->wgsl_type, "%s", msl_resolve_type_name(type.name));
    MSL_SET_TEXT(record->kind, "texture");
    return;
  }
  // Only a written format can fail, since the read_write defaults all pass is_read_write_format.
  // The error does not stop the work: the record is still completed below.
  if (same(type.access, "read_write") && type.texel_format[0] && !is_read_write_format(type.texel_format))
    msl_lowering_errorf(program,
                        "read_write storage texture '%s' uses format '%s', which WebGPU cannot read and "
                        "write; use r32float, r32uint or r32sint",
                        parameter->name, type.texel_format);
  MSL_SET_TEXT(record->kind, "storageTexture");
  MSL_SET_TEXT(record->texel_format, "%s", storage_format(type));
  MSL_SET_TEXT(record->access, "%s", type.access);
}

}  // namespace

// Writes to out only when it returns true. A texture2d of float with read_write access and no
// written format gives texture_storage_2d<r32float, read_write>.
bool msl_storage_texture_type(const MslTypeRef& type, char* out, size_t capacity) {
  const TextureRow* row = texture_row(type.name);
  if (!is_storage_access(type.access) || !row || !row->storage_type) return false;
  std::snprintf(out, capacity, "%s<%s, %s>", row->storage_type, storage_format(type), type.access);
  return true;
}

const char* msl_texture_view_dimension(const char* spelling) {
  const TextureRow* row = texture_row(spelling);
  return row ? row->view_dimension : "2d";
}

// Null means either an unknown spelling or a known texture without a storage form, such as a cube.
const char* msl_texture_storage_type(const char* spelling) {
  const TextureRow* row = texture_row(spelling);
  return row ? row->storage_type : nullptr;
}

// Returns a message for types that have table rows but cannot be expressed in WGSL, and null for
// the rest. The rows alone are therefore no proof that a type is supported.
const char* msl_texture_unsupported_message(const MslTypeRef* type) {
  if (same(type->name, "texture1d_array"))
    return "texture1d_array has no WGSL equivalent — WGSL has no 1-D array textures, sampled or storage";
  if (same(type->name, "texture2d_ms_array"))
    return "texture2d_ms_array has no WGSL equivalent — WGSL has no multisampled 2-D array textures";
  return nullptr;
}

void msl_buffer_param_wgsl_type(const MslNode* parameter, char* out, size_t capacity) {
  const MslTypeRef& type = parameter->type;
  // WGSL atomics hold only i32 or u32, so an atomic bool is stored as u32.
  const char* atomic_element = nullptr;
  if (same(type.name, "atomic_int")) atomic_element = "i32";
  else if (same(type.name, "atomic_uint")) atomic_element = "u32";
  else if (same(type.name, "atomic") && type.template_argument[0])
    atomic_element = same(type.template_argument, "bool") ? "u32" : msl_resolve_type_name(type.template_argument);
  if (atomic_element) {
    // A pointer may address many elements and becomes a runtime-sized array, while a reference
    // names a single value.
    if (type.pointer) std::snprintf(out, capacity, "array<atomic<%s>>", atomic_element);
    else std::snprintf(out, capacity, "atomic<%s>", atomic_element);
    return;
  }
  // Packed vectors keep Metal's 4-byte alignment and their size without padding.
  char packed[32];
  // The element name may point into the local packed buffer, so it must be used before this
  // function returns.
  const char* element =
      msl_packed_storage_type(type.name, packed, sizeof packed) ? packed : msl_resolve_type_name(type.name);
  if (type.pointer) std::snprintf(out, capacity, "array<%s>", element);
  else std::snprintf(out, capacity, "%s", element);
}

// Parameters with the same name in different functions share one binding, and the first one seen
// creates the record. Returns the binding number, or -1 when the table is full.
int32_t msl_assign_buffer_binding(MslProgram* program, const MslNode* parameter, int32_t source_index,
                                  const char* stage) {
  const bool vertex = stage && same(stage, "vertex");
  for (int32_t i = 0; i < program->buffer_binding_count; ++i) {
    MslBufferBinding& existing = program->buffer_bindings[i];
    if (!same(existing.name, parameter->name)) continue;
    // A differing index is reported, yet the first binding is still returned so that lowering can
    // continue.
    if (existing.source_index != source_index)
      msl_lowering_error(program, "same-named buffer parameters have different source resource indexes");
    // One function writing the buffer makes the binding writable for every function.
    if (!parameter->type.is_const && parameter->type.address_space != kConstantAddressSpace) existing.read_only = 0;
    // Once any vertex function uses the buffer, the flag stays set.
    existing.vertex_reads = existing.vertex_reads || vertex;
    return existing.binding;
  }
  // Checked after the search, so a name already bound still resolves when the table is full.
  if (program->buffer_binding_count >= kMslMaxBufferBindings) {
    msl_lowering_error(program, "buffer binding limit exceeded");
    return -1;
  }
  const MslTypeRef& type = parameter->type;
  bool constant = type.address_space == kConstantAddressSpace;
  MslBufferBinding& record = program->buffer_bindings[program->buffer_binding_count];
  record = MslBufferBinding{};
  record.group = 0;
  // The number is chosen before the count is raised. Otherwise binding_taken would also examine
  // this unfinished record and could find its index taken by itself.
  record.binding = take_binding(program, source_index);
  ++program->buffer_binding_count;
  record.source_index = source_index;
  // A runtime-sized array cannot live in the uniform space: constant
  // pointers become read-only storage, constant references stay uniform.
  bool uniform = constant && !type.pointer;
  MSL_SET_TEXT(record.address_space, "%s", uniform ? "uniform" : "storage");
  // Data in the constant space is read-only even when the parameter is not declared const.
  record.read_only = type.is_const || constant ? 1 : 0;
  MSL_SET_TEXT(record.name, "%s", parameter->name);
  msl_buffer_param_wgsl_type(parameter, record.wgsl_type, sizeof record.wgsl_type);
  // The record keeps the stage of the function that created it; later functions only update
  // vertex_reads and read_only.
  MSL_SET_TEXT(record.stage, "%s", stage);
  record.vertex_reads = vertex;
  return record.binding;
}

int32_t msl_assign_texture_binding(MslProgram* program, const MslNode* parameter, int32_t source_index) {
  for (int32_t i = 0; i < program->texture_binding_count; ++i) {
    const MslTextureBinding& existing = program->texture_bindings[i];
    // Textures and samplers share this array, so the kind is tested as well as the name. A texture
    // and a sampler with the same name get separate records.
    if (same(existing.kind, "sampler") || !same(existing.name, parameter->name)) continue;
    if (existing.source_index != source_index)
      msl_lowering_error(program, "same-named texture parameters have different source resource indexes");
    return existing.binding;
  }
  if (program->texture_binding_count >= kMslMaxTextureBindings) {
    msl_lowering_error(program, "texture binding limit exceeded");
    return -1;
  }
  MslTextureBinding& record = program->texture_bindings[program->texture_binding_count];
  record = MslTextureBinding{};
  record.binding = take_binding(program, source_index);
  ++program->texture_binding_count;
  record.source_index = source_index;
  MSL_SET_TEXT(record.name, "%s", parameter->name);
  fill_texture(program, &record, parameter);
  return record.binding;
}

// Samplers use up slots of the texture table and count towards the same limit.
int32_t msl_assign_sampler_binding(MslProgram* program, const MslNode* parameter, int32_t source_index) {
  for (int32_t i = 0; i < program->texture_binding_count; ++i) {
    const MslTextureBinding& existing = program->texture_bindings[i];
    if (!same(existing.kind, "sampler") || !same(existing.name, parameter->name)) continue;
    if (existing.source_index != source_index)
      msl_lowering_error(program, "same-named sampler parameters have different source resource indexes");
    return existing.binding;
  }
  if (program->texture_binding_count >= kMslMaxTextureBindings) {
    msl_lowering_error(program, "texture binding limit exceeded");
    return -1;
  }
  MslTextureBinding& record = program->texture_bindings[program->texture_binding_count];
  record = MslTextureBinding{};
  record.binding = take_binding(program, source_index);
  ++program->texture_binding_count;
  record.source_index = source_index;
  MSL_SET_TEXT(record.name, "%s", parameter->name);
  MSL_SET_TEXT(record.view_dimension, "2d");
  MSL_SET_TEXT(record.wgsl_type, "sampler");
  MSL_SET_TEXT(record.kind, "sampler");
  return record.binding;
}

// Gives the nth parameter without attributes the nth index that no attribute of its kind claims.
// If a is buffer(0) and b and c are unmarked buffers, b gets 1 and c gets 2. On null, source_index
// is left untouched.
const char* msl_implicit_resource(const MslNode* parameter, int32_t* source_index) {
  const char* kind = unwritten_resource_kind(parameter);
  if (!kind) return nullptr;
  int32_t before = 0;  // unwritten parameters of this kind ahead of this one
  for (const MslNode* other = parameter->parent->first_child; other && other != parameter;
       other = other->next_sibling) {
    if (other->kind == MSL_NODE_PARAMETER && unwritten_resource_kind(other) &&
        same(unwritten_resource_kind(other), kind))
      ++before;
  }
  // The loop must end, because a finite parameter list can claim only finitely many indexes.
  for (int32_t index = 0;; ++index) {
    bool written = false;
    for (const MslNode* other = parameter->parent->first_child; other && !written; other = other->next_sibling) {
      const MslAttribute* role = other->kind == MSL_NODE_PARAMETER ? other->attributes : nullptr;
      // An attribute without a number claims index 0.
      written = role && same(role->name, kind) && (role->has_integer ? role->integer : 0) == index;
    }
    if (written) continue;
    // The count drops only on free indexes. For c in the example above it starts at 1: index 0 is
    // claimed, index 1 lowers it to 0, and index 2 is returned.
    if (before-- == 0) {
      *source_index = index;
      return kind;
    }
  }
}
