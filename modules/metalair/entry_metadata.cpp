/*
 * Finds the metadata node of one function under its named root and turns the node's operands into
 * argument and output descriptors. Operand 0 identifies the function, operand 1 holds the outputs
 * and operand 2 the arguments. Arguments and stage outputs are first flattened into typed items by
 * read_items and then matched against the accepted shapes; a shape that is not recognised is
 * refused with a message. The module is written only after all steps have succeeded, so a refusal
 * leaves its fields as they were.
 */
#include "entry_metadata.h"

#include <type_traits>

#include "debug_form.h"

namespace metalair {
namespace {

namespace item {
// Holds its own copy of the text, so an item does not depend on the metadata table it was read
// from.
struct Str {
  std::string text;
};
struct Int {
  std::int64_t value;
};
// A metadata node among an argument's items: only the value of a descriptive key.
struct Node {};
}  // namespace item
using AirMetadataItem = std::variant<item::Str, item::Int, item::Node>;

// Reported when the references themselves are broken: an empty slot, an id outside the table, a
// missing operand, or a root entry that is not a node. Most content of the wrong shape gets a
// message of its own.
constexpr std::string_view kMalformed = "AIR kernel metadata is malformed";

// Renders items in operand order for the refusal text of a stage output; an integer 8 shows as
// Int(8) and an empty list as [].
std::string debug_form(const std::vector<AirMetadataItem>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    if (const auto* s = std::get_if<item::Str>(&items[i])) out += "Str(" + debug_text(s->text) + ")";
    else if (const auto* v = std::get_if<item::Int>(&items[i])) out += "Int(" + std::to_string(v->value) + ")";
    else out += "Node";
  }
  return out + "]";
}

// Bounds-checked lookups over the decoded tables. A bad id comes back as nullptr, nullopt or
// false, so the caller chooses the message. The view keeps a reference to the state, and the
// pointers it returns point into the state's metadata table, so the state must outlive both.
class MetadataView {
 public:
  MetadataView(const DecodeState& state) : state_(state) {}

  // The entry an operand slot gives; nullptr when the slot is empty or outside the table.
  const AirMetadata* slot(const std::optional<std::uint32_t>& id) const {
    if (!id || *id >= state_.metadata.size()) return nullptr;
    return &state_.metadata[*id];
  }
  // An index past the operands gives the same nullptr as an empty slot, so callers can ask for a
  // fixed operand without checking the size first.
  const AirMetadata* operand(const air_metadata::Node& node, std::size_t i) const {
    return i < node.ops.size() ? slot(node.ops[i]) : nullptr;
  }
  // The integer constant a metadata value names, when it names one.
  std::optional<std::int64_t> integer(const air_metadata::Value& value) const {
    if (value.id >= state_.module_values.size()) return std::nullopt;
    const auto* constant = std::get_if<air_value::Int>(&state_.module_values[value.id]);
    // A value that is in range but is not an integer constant, such as a function, also gives
    // nullopt.
    if (!constant) return std::nullopt;
    return constant->value;
  }
  // Two numberings meet here: the value id is a position in module_values, while index is compared
  // with the number stored inside the function value. A function at value id 5 that stores index 2
  // matches 2, not 5.
  bool names_function(const AirMetadata& entry, std::uint32_t index) const {
    const auto* value = std::get_if<air_metadata::Value>(&entry);
    if (!value || value->id >= state_.module_values.size()) return false;
    const auto* function = std::get_if<air_value::Function>(&state_.module_values[value->id]);
    return function && function->index == index;
  }

 private:
  const DecodeState& state_;
};

// Reads a node's operands as items; the two messages differ between arguments and outputs. Nodes
// among the operands are kept as placeholders when `nodes` is set (argument keys may take one).
AirStatus read_items(const MetadataView& view, const air_metadata::Node& node, std::string_view non_integer,
                     std::string_view not_plain, std::vector<AirMetadataItem>& items, bool nodes = false) {
  // Adds one item per operand or fails, so with an empty list to start from, items[i] stands for
  // node.ops[i]. After a failure the list may hold the operands read so far and must not be used.
  for (std::size_t i = 0; i < node.ops.size(); ++i) {
    const AirMetadata* entry = view.operand(node, i);
    if (!entry) return air_error(std::string(kMalformed));
    if (const auto* s = std::get_if<air_metadata::String>(entry)) {
      items.emplace_back(item::Str{s->text});
    } else if (const auto* v = std::get_if<air_metadata::Value>(entry)) {
      const auto value = view.integer(*v);
      if (!value) return air_error(std::string(non_integer));
      items.emplace_back(item::Int{*value});
    } else if (nodes && std::holds_alternative<air_metadata::Node>(*entry)) {
      items.emplace_back(item::Node{});
    } else {
      return air_error(std::string(not_plain));
    }
  }
  return std::nullopt;
}

// What the keys of one argument set, before its kind is resolved.
struct ArgumentFields {
  // Optionals keep an absent key apart from one that gave 0, which is a valid location;
  // resolve_kind needs this to report what is missing. A repeated key overwrites the earlier
  // value.
  std::optional<std::uint64_t> location;
  std::optional<std::string> access;
  std::optional<std::uint64_t> address_space;
  std::optional<std::uint64_t> buffer_size;
  std::optional<std::string> type_name;
  std::optional<std::string> name;
  // This flag and the next are accepted for "air.position" only, and resolve_kind refuses a
  // position that lacks either.
  bool center = false;
  bool no_perspective = false;
};

// A cursor over the keys of one argument. pos_ is the next unread item: read_keys takes a key,
// then the value helpers take what belongs to it. A key must consume exactly its own values, or
// the next value would be read as a key. The reader refers to the items and the kind text without
// copying, so it must not outlive them.
class ArgumentReader {
 public:
  ArgumentReader(const std::vector<AirMetadataItem>& items, std::string_view kind) : items_(items), kind_(kind) {}

  AirStatus read_keys(ArgumentFields& f) {
    const bool visible = kind_ == "air.visible_input";
    // Items 0 and 1 are the order and the kind, checked by read_argument. With [0, "air.buffer",
    // "air.location_index", 3, 1, "air.read", ...] the first round takes the key at 2 and the
    // integers at 3 and 4, leaving pos_ at 5 on "air.read".
    for (pos_ = 2; pos_ < items_.size();) {
      const auto* key_item = std::get_if<item::Str>(&items_[pos_++]);
      if (!key_item) return air_error("AIR kernel argument is malformed");
      const std::string& key = key_item->text;
      if (key == "air.arg_type_size" || key == "air.arg_type_align_size") {
        // The value is stepped over whatever its type, and a key that ends the list is accepted
        // without one.
        if (pos_ < items_.size()) ++pos_;
        continue;
      }
      // What the compiler always writes beside an argument without changing what it means: the
      // member layout of a struct argument (a node) and the mark of an argument the body never uses.
      if (key == "air.struct_type_info") {
        // Unlike the sizes above, this value must be present and must be a node; stepping over a
        // string here could swallow the next key.
        if (pos_ >= items_.size() || !std::holds_alternative<item::Node>(items_[pos_])) {
          return air_error("AIR kernel argument value is malformed");
        }
        ++pos_;
        continue;
      }
      // This key stands alone, so nothing after it is consumed.
      if (key == "air.arg_unused") continue;
      if (key == "air.arg_type_name" || key == "air.arg_name") {
        std::string text;
        if (auto e = text_value(text)) return e;
        (key == "air.arg_type_name" ? f.type_name : f.name) = std::move(text);
        continue;
      }
      // Arguments of a visible function may use only the keys handled above; binding keys such as
      // "air.location_index" end here.
      if (visible) return air_error(format_message("AIR visible argument metadata {} is unsupported", {key}));
      if (auto e = kernel_key(key, f)) return e;
    }
    return std::nullopt;
  }

 private:
  AirError unsupported_key(const std::string& key) const {
    return air_error(format_message("AIR kernel argument metadata {} is unsupported", {key}));
  }

  // Entered with pos_ just past the key. Access and flag keys carry their meaning in the name and
  // consume nothing, "air.location_index" takes two integers, and "air.address_space" and
  // "air.buffer_size" take one.
  AirStatus kernel_key(const std::string& key, ArgumentFields& f) {
    if (key == "air.location_index") {
      std::uint64_t location, count;
      if (auto e = int_value(location)) return e;
      // The count has to be consumed even though 1 is the only accepted value, because it sits
      // between the location and the next key.
      if (auto e = int_value(count)) return e;
      if (count != 1) return air_error("AIR buffer arrays are unsupported");
      f.location = location;
    } else if (key == "air.read" || key == "air.write" || key == "air.read_write") {
      // Cuts off the four characters of "air.", so "air.read_write" is stored as "read_write".
      f.access = key.substr(4);
    } else if (key == "air.sample") {
      if (kind_ != "air.texture") return unsupported_key(key);
      f.access = "sample";
    } else if (key == "air.center" || key == "air.no_perspective") {
      if (kind_ != "air.position") return unsupported_key(key);
      (key == "air.center" ? f.center : f.no_perspective) = true;
    } else if (key == "air.address_space" || key == "air.buffer_size") {
      std::uint64_t value;
      if (auto e = int_value(value)) return e;
      (key == "air.address_space" ? f.address_space : f.buffer_size) = value;
    } else {
      // An unknown key cannot be skipped: the number of values after it is not known, so the
      // cursor could not find the next key.
      return unsupported_key(key);
    }
    return std::nullopt;
  }

  // The end of the list, a wrong type and a negative number all give the same error and leave pos_
  // and out untouched. The sign is checked before the cast, which would turn -1 into
  // 18446744073709551615.
  AirStatus int_value(std::uint64_t& out) {
    const auto* v = pos_ < items_.size() ? std::get_if<item::Int>(&items_[pos_]) : nullptr;
    if (!v || v->value < 0) return air_error("AIR kernel argument value is malformed");
    ++pos_;
    out = std::uint64_t(v->value);
    return std::nullopt;
  }

  // Follows the same rules as int_value; an empty string is accepted.
  AirStatus text_value(std::string& out) {
    const auto* s = pos_ < items_.size() ? std::get_if<item::Str>(&items_[pos_]) : nullptr;
    if (!s) return air_error("AIR kernel argument value is malformed");
    ++pos_;
    out = s->text;
    return std::nullopt;
  }

  const std::vector<AirMetadataItem>& items_;
  std::string_view kind_;
  std::size_t pos_ = 2;
};

// Checks only the fields the kind needs. Others are ignored, so a location on "air.vertex_id" is
// not an error.
AirOutcome<AirArgKind> resolve_kind(const std::string& kind, const ArgumentFields& f) {
  using namespace air_arg_kind;
  const auto unsupported = [&] { return air_error(format_message("AIR kernel argument {} is unsupported", {kind})); };
  if (kind == "air.buffer") {
    if (!f.location) return air_error("AIR buffer has no location");
    if (!f.access) return air_error("AIR buffer has no access");
    // Required here but not part of Buffer; read_argument stores it in the AirArg.
    if (!f.address_space) return air_error("AIR buffer has no address space");
    return AirArgKind(Buffer{*f.location, *f.access, f.buffer_size});
  }
  if (kind == "air.texture") {
    // An empty optional compares unequal to the text, so a missing access is refused just like
    // "read" or "write".
    if (f.access != "sample") return unsupported();
    if (!f.location) return air_error("AIR texture has no location");
    return AirArgKind(Texture{*f.location});
  }
  if (kind == "air.sampler") {
    if (!f.location) return air_error("AIR sampler has no location");
    return AirArgKind(Sampler{*f.location});
  }
  if (kind == "air.thread_position_in_grid") return AirArgKind(ThreadPositionInGrid{});
  if (kind == "air.vertex_id") return AirArgKind(VertexId{});
  if (kind == "air.position") {
    if (!f.center || !f.no_perspective) return unsupported();
    return AirArgKind(Position{});
  }
  if (kind == "air.visible_input") return AirArgKind(Visible{});
  return unsupported();
}

// Appends one AirArg on success and none on failure. The entry may be null, which is how the
// caller passes on a bad operand.
AirStatus read_argument(const MetadataView& view, const AirMetadata* entry, std::int64_t position,
                        std::vector<AirArg>& args) {
  if (!entry) return air_error(std::string(kMalformed));
  const auto* node = std::get_if<air_metadata::Node>(entry);
  if (!node) return air_error("AIR kernel argument is malformed");
  std::vector<AirMetadataItem> items;
  if (auto e = read_items(view, *node, "AIR kernel argument has a non-integer value",
                          "AIR kernel argument is malformed", items, true)) {
    return e;
  }
  const auto* order = items.size() > 0 ? std::get_if<item::Int>(&items[0]) : nullptr;
  // Item 0 must repeat the argument's place in the list, so the third argument has to start with
  // 2. This keeps an index into args equal to the order given in the metadata.
  if (!order || order->value != position) return air_error("AIR kernel argument order is malformed");
  const auto* kind = items.size() > 1 ? std::get_if<item::Str>(&items[1]) : nullptr;
  if (!kind) return air_error("AIR kernel argument has no kind");

  ArgumentFields fields;
  if (auto e = ArgumentReader(items, kind->text).read_keys(fields)) return e;
  // Demanded of all kinds, and it is what allows both optionals to be dereferenced below.
  if (!fields.type_name || !fields.name) return air_error("AIR kernel argument has no type or name");
  auto resolved = resolve_kind(kind->text, fields);
  if (!resolved.ok()) return resolved.take_error();
  // Kinds that gave no address space get 0; a buffer without one has already been refused by
  // resolve_kind.
  args.push_back(AirArg{std::move(resolved.value()), fields.address_space.value_or(0), std::move(*fields.type_name),
                        std::move(*fields.name)});
  return std::nullopt;
}

// Accepts a single output made of exactly three strings: "air.visible_output", "air.arg_type_name"
// and the type name, which becomes out.
AirStatus read_visible_output(const MetadataView& view, const air_metadata::Node& entry_node,
                              std::optional<std::string>& out) {
  const AirMetadata* outputs = view.operand(entry_node, 1);
  if (!outputs) return air_error(std::string(kMalformed));
  const auto* list = std::get_if<air_metadata::Node>(outputs);
  if (!list) return air_error("AIR visible output is malformed");
  if (list->ops.size() != 1) return air_error("AIR visible outputs are unsupported");
  const AirMetadata* output = view.operand(*list, 0);
  if (!output) return air_error(std::string(kMalformed));
  const auto* node = std::get_if<air_metadata::Node>(output);
  if (!node) return air_error("AIR visible output is malformed");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < node->ops.size(); ++i) {
    const AirMetadata* entry = view.operand(*node, i);
    if (!entry) return air_error(std::string(kMalformed));
    const auto* s = std::get_if<air_metadata::String>(entry);
    if (!s) return air_error("AIR visible output metadata is unsupported");
    texts.push_back(s->text);
  }
  if (texts.size() != 3 || texts[0] != "air.visible_output" || texts[1] != "air.arg_type_name") {
    return air_error("AIR visible output metadata is unsupported");
  }
  out = std::move(texts[2]);
  return std::nullopt;
}

std::optional<AirStageOutput> match_stage_output(std::string_view root, const std::vector<AirMetadataItem>& items) {
  // The exact size also keeps the indices 0 to 4 used below inside the vector.
  if (items.size() != 5) return std::nullopt;
  const auto text = [&](std::size_t i) -> const std::string* {
    const auto* s = std::get_if<item::Str>(&items[i]);
    return s ? &s->text : nullptr;
  };
  const auto integer = [&](std::size_t i) -> std::optional<std::int64_t> {
    const auto* v = std::get_if<item::Int>(&items[i]);
    return v ? std::optional<std::int64_t>(v->value) : std::nullopt;
  };
  if (root == "air.vertex") {
    if (text(0) && *text(0) == "air.position" && text(1) && *text(1) == "air.arg_type_name" && text(2) && text(3) &&
        *text(3) == "air.arg_name" && text(4)) {
      return AirStageOutput(air_stage_output::Position{*text(2), *text(4)});
    }
    return std::nullopt;
  }
  const auto index = integer(1);
  const auto zero = integer(2);
  // Targets 0 to 7 pass and 8 is refused; the range check also makes the cast to 32 bits lossless.
  if (text(0) && *text(0) == "air.render_target" && index && *index >= 0 && *index <= 7 && zero && *zero == 0 &&
      text(3) && *text(3) == "air.arg_type_name" && text(4)) {
    return AirStageOutput(air_stage_output::RenderTarget{std::uint32_t(*index), *text(4)});
  }
  return std::nullopt;
}

AirStatus read_stage_outputs(const MetadataView& view, std::string_view root, const air_metadata::Node& entry_node,
                             std::vector<AirStageOutput>& outputs) {
  const AirMetadata* entry = view.operand(entry_node, 1);
  if (!entry) return air_error(std::string(kMalformed));
  const auto* list = std::get_if<air_metadata::Node>(entry);
  if (!list) return air_error("AIR stage outputs are malformed");
  // An empty list is accepted and leaves outputs empty; otherwise outputs keep the order of the
  // list.
  for (std::size_t i = 0; i < list->ops.size(); ++i) {
    const AirMetadata* output = view.operand(*list, i);
    if (!output) return air_error(std::string(kMalformed));
    const auto* node = std::get_if<air_metadata::Node>(output);
    if (!node) return air_error("AIR stage output is malformed");
    std::vector<AirMetadataItem> items;
    if (auto e = read_items(view, *node, "AIR stage output value is unsupported",
                            "AIR stage output metadata is unsupported", items)) {
      return e;
    }
    auto matched = match_stage_output(root, items);
    if (!matched) return air_error(format_message("AIR stage output {} is unsupported", {debug_form(items)}));
    outputs.push_back(std::move(*matched));
  }
  return std::nullopt;
}

// " (function F, argument N "name")": where an argument refusal was met, the name when the
// argument's metadata gives one.
std::string argument_place(const MetadataView& view, const AirMetadata* argument, std::string_view function,
                           std::size_t position) {
  std::string name;
  if (const auto* node = argument ? std::get_if<air_metadata::Node>(argument) : nullptr) {
    // Tests each neighbouring pair instead of following the keys, since this must also work on an
    // argument that read_keys gave up on. Writing i + 1 < size avoids the wrap of size - 1 on an
    // empty node. If several pairs match, the last one gives the name.
    for (std::size_t i = 0; i + 1 < node->ops.size(); ++i) {
      const auto* key = view.operand(*node, i) ? std::get_if<air_metadata::String>(view.operand(*node, i)) : nullptr;
      const auto* value =
          view.operand(*node, i + 1) ? std::get_if<air_metadata::String>(view.operand(*node, i + 1)) : nullptr;
      if (key && value && key->text == "air.arg_name") name = " " + debug_text(value->text);
    }
  }
  return " (function " + std::string(function) + ", argument " + std::to_string(position) + name + ")";
}

}  // namespace

AirStatus read_entry_metadata(const DecodeState& state, const EntryPoint& entry, AirModule& module) {
  const MetadataView view(state);
  const air_metadata::Node* entry_node = nullptr;
  if (const auto root = state.named_metadata.find(std::string(entry.root)); root != state.named_metadata.end()) {
    // Nodes before the match must be well formed even though they belong to other functions; those
    // after it are not looked at.
    for (const std::uint32_t id : root->second) {
      const AirMetadata* candidate = view.slot(id);
      const auto* node = candidate ? std::get_if<air_metadata::Node>(candidate) : nullptr;
      if (!node) return air_error(std::string(kMalformed));
      const AirMetadata* function = view.operand(*node, 0);
      if (!function) return air_error(std::string(kMalformed));
      if (view.names_function(*function, entry.function_index)) {
        entry_node = node;
        break;
      }
    }
  }
  // Covers both a root that is absent and a root where no node names the function.
  if (!entry_node) {
    return air_error(format_message("AIR function {} has no {} metadata", {entry.name, entry.root}));
  }

  const AirMetadata* arguments = view.operand(*entry_node, 2);
  if (!arguments) return air_error(std::string(kMalformed));
  const auto* argument_list = std::get_if<air_metadata::Node>(arguments);
  if (!argument_list) return air_error("AIR kernel arguments are malformed");
  std::vector<AirArg> args;
  for (std::size_t i = 0; i < argument_list->ops.size(); ++i) {
    const AirMetadata* argument = view.operand(*argument_list, i);
    if (auto e = read_argument(view, argument, std::int64_t(i), args)) {
      // Added here because read_argument does not know the function's name.
      e->message += argument_place(view, argument, entry.name, i);
      return e;
    }
  }

  std::optional<std::string> visible_output;
  // For "air.kernel" neither this branch nor the next runs, so operand 1 is not read and both
  // kinds of output stay empty.
  if (entry.root == "air.visible") {
    if (auto e = read_visible_output(view, *entry_node, visible_output)) return e;
  }
  std::vector<AirStageOutput> outputs;
  if (entry.root == "air.vertex" || entry.root == "air.fragment") {
    if (auto e = read_stage_outputs(view, entry.root, *entry_node, outputs)) return e;
  }
  // Assigned together once nothing can fail any more. Earlier contents are replaced, even by empty
  // values.
  module.args = std::move(args);
  module.outputs = std::move(outputs);
  module.visible_output = std::move(visible_output);
  return std::nullopt;
}

}  // namespace metalair
