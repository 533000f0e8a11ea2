/*
 * Decodes one named function out of an LLVM bitcode module. The parsed element tree is walked
 * twice: first for the string table, then for the module block, where walk_module fills the tables
 * in DecodeState and sets function blocks aside. After that the entry function is matched to its
 * block, its signature and metadata are read, and its body is decoded on request. The state holds
 * pointers into the parsed tree, which must therefore outlive it, and its tables are moved into
 * the result at the very end.
 */
#include "decode_module.h"

#include <cstring>

#include "bitstream_reader.h"
#include "decode_state.h"
#include "entry_metadata.h"
#include "function_body.h"
#include "utf8.h"

namespace metalair {
namespace {

constexpr std::uint32_t kBitcodeMagic = 0xDEC04342;  // "BC" 0xC0DE read little-endian

enum BlockId : std::uint64_t {
  kModuleBlock = 8,
  kConstantsBlock = 11,
  kFunctionBlock = 12,
  kMetadataBlock = 15,
  kTypeBlock = 17,
  kStringTableBlock = 23
};
// Apart from kVersion, each of these records takes one slot in the module's value numbering.
enum ModuleCode : std::uint64_t {
  kVersion = 1,
  kGlobalVar = 7,
  kFunction = 8,
  kAliasOld = 9,
  kAlias = 14,
  kMetadataValuesUnused = 15
};

AirStatus read_function_record(const BitElement& r, DecodeState& state) {
  std::uint32_t offset, length;
  if (auto e = operand_u32(r, 0, offset)) return e;
  if (auto e = operand_u32(r, 1, length)) return e;
  // Added in 64 bits, since in 32 bits an offset of 0xFFFFFFFF and a length of 2 would wrap to 1
  // and pass.
  if (std::uint64_t(offset) + length > state.string_table.size()) {
    return air_error("AIR function name is outside the string table");
  }
  const auto bytes = state.string_table.subspan(offset, length);
  if (!is_valid_utf8(bytes)) return air_error("AIR function name is not UTF-8");
  // The index is the place the declaration gets when it is pushed below: with two functions
  // already stored, this one is Function 2.
  state.module_values.emplace_back(air_value::Function{std::uint32_t(state.functions.size())});
  AirFunctionDecl decl;
  decl.name.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto e = operand_u32(r, 2, decl.ty)) return e;
  std::uint64_t prototype;
  if (auto e = operand_u64(r, 4, prototype)) return e;
  decl.declaration = prototype != 0;
  state.functions.push_back(std::move(decl));
  return std::nullopt;
}

// Handles elements in stream order, which matters twice: constants look up their types in the
// table filled so far, and value ids follow from the order in which values are appended.
AirStatus walk_module(const BitElement& module, DecodeState& state) {
  for (const BitElement& element : module.elements) {
    if (element.is_block) {
      switch (element.id) {
        case kTypeBlock:
          if (auto e = decode_type_block(element, state.types)) return e;
          break;
        case kConstantsBlock:
          if (auto e = decode_constants_block(element, state.types, state.module_values)) return e;
          break;
        case kMetadataBlock:
          if (auto e = decode_metadata_block(element, state)) return e;
          break;
        // Bodies wait until all module values and declarations are known.
        case kFunctionBlock: state.function_blocks.push_back(&element); break;
        default: break;
      }
      continue;
    }
    switch (element.id) {
      case kVersion: {
        std::uint64_t version;
        if (auto e = operand_u64(element, 0, version)) return e;
        // Version 2 is the layout whose function records locate their names by offset and length
        // in the string table.
        if (version != 2) return air_error("AIR bitcode version is unsupported");
        break;
      }
      case kGlobalVar:
      case kAliasOld:
      case kAlias:
      // The contents are not needed, but the slot is: without it the ids of all later values would
      // be off by one.
      case kMetadataValuesUnused: state.module_values.emplace_back(air_value::Global{}); break;
      case kFunction:
        if (auto e = read_function_record(element, state)) return e;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

AirOutcome<AirModule> decode_air_module(std::span<const std::uint8_t> bitcode, std::string_view name,
                                        bool decode_bodies, std::string_view root) {
  auto parsed = parse_bitstream(bitcode);
  if (!parsed.ok()) return air_error("AIR bitcode is malformed: " + parsed.error().message);
  const BitstreamContents& contents = parsed.value();
  if (contents.signature != kBitcodeMagic) return air_error("AIR bitcode is malformed");

  DecodeState state;
  // Done before the module walk, because function records need their names at once and the table
  // may come after the module in the stream. The last record read wins.
  for (const BitElement& block : contents.elements) {
    if (!block.is_block || block.id != kStringTableBlock) continue;
    for (const BitElement& r : block.elements) {
      if (r.is_block) continue;
      state.string_table = r.has_blob ? r.blob : std::span<const std::uint8_t>();
    }
  }
  const BitElement* module_block = nullptr;
  for (const BitElement& element : contents.elements) {
    if (element.is_block && element.id == kModuleBlock) {
      module_block = &element;
      break;
    }
  }
  if (!module_block) return air_error("AIR bitcode has no module");
  if (auto e = walk_module(*module_block, state)) return std::move(*e);

  // The n-th defined function owns the n-th function block.
  std::vector<std::uint32_t> defined;
  // If functions 1 and 3 of four have bodies, defined is {1, 3}, and block 1 belongs to function
  // 3.
  for (std::uint32_t i = 0; i < state.functions.size(); ++i) {
    if (!state.functions[i].declaration) defined.push_back(i);
  }
  // Equal counts make it valid to index function_blocks with a position in defined.
  if (defined.size() != state.function_blocks.size()) {
    return air_error("AIR function bodies do not match their declarations");
  }
  // The size serves as "not found". A mere declaration of that name does not count, and among
  // equal names the first is taken.
  std::size_t entry_position = defined.size();
  for (std::size_t k = 0; k < defined.size(); ++k) {
    if (state.functions[defined[k]].name == name) {
      entry_position = k;
      break;
    }
  }
  if (entry_position == defined.size()) {
    return air_error(format_message("AIR module does not define {}", {name}));
  }
  const std::uint32_t entry_index = defined[entry_position];
  const TypeId entry_type = state.functions[entry_index].ty;
  // The pointer leads into state.types, so params and ret must be copied before that table is
  // moved out below.
  const auto* func = entry_type < state.types.size() ? std::get_if<air_type::Func>(&state.types[entry_type]) : nullptr;
  if (!func) return air_error("AIR function type is malformed");

  AirModule module;
  module.name = std::string(name);
  module.params = func->params;
  module.ret = func->ret;
  if (auto e = read_entry_metadata(state, EntryPoint{root, entry_index, name}, module)) return std::move(*e);
  if (module.args.size() != module.params.size()) {
    return air_error("AIR kernel metadata does not match its parameters");
  }

  if (decode_bodies) {
    const BodyShape shape =
        (root == "air.vertex" || root == "air.fragment") ? BodyShape::RenderStage : BodyShape::StraightLine;
    auto body = decode_function_body(*state.function_blocks[entry_position], state.types, state.module_values,
                                     module.params.size(), shape);
    if (!body.ok()) return body.take_error();
    module.values = std::move(body.value().values);
    module.insts = std::move(body.value().insts);
  } else {
    // In the signature form the instruction list is left untouched and the values are those of the
    // module alone.
    module.values = std::move(state.module_values);
  }
  module.types = std::move(state.types);
  module.functions = std::move(state.functions);
  return module;
}

}  // namespace metalair
