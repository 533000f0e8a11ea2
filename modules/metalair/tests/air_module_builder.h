// Builds small AIR modules (string table, types, functions, constants, metadata and bodies) as
// bitcode, with each part replaceable so a case can change exactly one thing.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bitcode_writer.h"

namespace metalair::testing {

struct Rec {
  std::uint64_t code;
  std::vector<std::uint64_t> ops;
};

// An item of an argument or output node: a string, or an i32 constant.
// A node among the items: the member layout a compiler writes for a struct argument.
struct StructLayout {};
struct Item {
  std::variant<std::string, std::int64_t, StructLayout> value;
};
inline Item S(std::string text) { return Item{std::move(text)}; }
inline Item I(std::int64_t v) { return Item{v}; }
inline Item L() { return Item{StructLayout{}}; }
using Items = std::vector<Item>;

class AirModuleBuilder {
 public:
  // Type ids of the default table.
  static constexpr std::uint32_t kVoid = 0, kI32 = 1, kFloat = 2, kVoidOfI32 = 3, kFloatOfFloat = 4, kFloatPtr = 5,
                                 kVoidOfTwoI32 = 6, kVoidOfNothing = 7;
  static constexpr std::int64_t kFirstInt = -2, kLastInt = 70;

  struct Function {
    std::string name;
    std::uint32_t type;
    bool prototype;
  };

  std::vector<Rec> types{{1, {8}},        {2, {}},     {7, {32}},          {3, {}},     {21, {0, 0, 1}},
                         {21, {0, 2, 2}}, {8, {2, 1}}, {21, {0, 0, 1, 1}}, {21, {0, 0}}};
  std::vector<Function> functions{{"k", kVoidOfI32, false}};
  std::optional<std::uint64_t> version = 2;
  // Writes each defined function's block contents; the default is one block that returns.
  std::function<void(StreamWriter&, std::size_t)> body = [](StreamWriter& s, std::size_t) {
    s.record(1, {1});
    s.record(10, {});
  };

  // Value id of the module constant i32 v (kFirstInt..kLastInt), and of the float constant 1.0.
  std::uint32_t int_value(std::int64_t v) const { return std::uint32_t(functions.size() + (v - kFirstInt)); }
  std::uint32_t float_value() const { return std::uint32_t(functions.size() + (kLastInt - kFirstInt) + 1); }

  // Metadata entries, numbered in the order they are made.
  std::uint32_t md_string(std::string text) { return add(MdString{std::move(text)}); }
  std::uint32_t md_value(std::uint32_t value_id, std::uint32_t type = kI32) { return add(MdValue{type, value_id}); }
  std::uint32_t md_int(std::int64_t v) { return md_value(int_value(v)); }
  std::uint32_t md_node(const std::vector<std::optional<std::uint32_t>>& ops) { return add(MdNode{ops}); }
  std::uint32_t md_items(const std::vector<Item>& items) {
    std::vector<std::optional<std::uint32_t>> ops;
    for (const auto& item : items) {
      if (const auto* s = std::get_if<std::string>(&item.value)) ops.push_back(md_string(*s));
      else if (const auto* v = std::get_if<std::int64_t>(&item.value)) ops.push_back(md_int(*v));
      else ops.push_back(md_node({md_int(0), md_int(16), md_int(0), md_string("float3"), md_string("position")}));
    }
    return md_node(ops);
  }
  void named(std::string name, std::vector<std::uint32_t> ids) { named_.push_back({std::move(name), std::move(ids)}); }
  // Written after the entries above, before the named metadata (for cases the helpers cannot make).
  std::function<void(StreamWriter&)> metadata_tail = [](StreamWriter&) {};
  // Written after the module constants (so the values above keep their ids), before the metadata.
  std::function<void(StreamWriter&)> module_extra = [](StreamWriter&) {};
  // Writes the string table block's records; names holds the function names back to back.
  std::function<void(StreamWriter&, const std::string&)> string_table = [](StreamWriter& s, const std::string& names) {
    s.blob_record(1, {}, names);
  };
  // Number of function blocks; by default one per defined function.
  std::optional<std::size_t> function_blocks;
  std::uint32_t next_md_id() const { return std::uint32_t(metadata_.size()); }

  // The usual entry node: function, outputs node, arguments node.
  std::uint32_t entry_node(std::uint32_t function_index, std::optional<std::uint32_t> outputs,
                           const std::vector<std::uint32_t>& arguments) {
    const std::uint32_t function = md_value(function_index, types_size_hint_);
    std::vector<std::optional<std::uint32_t>> list(arguments.begin(), arguments.end());
    const std::uint32_t args = md_node(list);
    const std::uint32_t outs = outputs ? *outputs : md_node({});
    return md_node({function, outs, args});
  }

  Bytes build() const {
    StreamWriter s;
    std::string names;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& f : functions) {
      ranges.push_back({names.size(), f.name.size()});
      names += f.name;
    }
    s.enter(8, 3);
    if (version) s.record(1, {*version});
    s.enter(17, 4);
    for (const auto& t : types) s.record(t.code, t.ops);
    s.end();
    for (std::size_t i = 0; i < functions.size(); ++i) {
      const auto& f = functions[i];
      s.record(8, {ranges[i].first, ranges[i].second, f.type, 0, f.prototype ? 1u : 0u, 0});
    }
    s.enter(11, 4);
    s.record(1, {kI32});
    for (std::int64_t v = kFirstInt; v <= kLastInt; ++v) {
      s.record(4, {v >= 0 ? std::uint64_t(v) << 1 : (std::uint64_t(-v) << 1) | 1});
    }
    s.record(1, {kFloat});
    s.record(6, {0x3F800000});
    s.end();
    module_extra(s);
    write_metadata(s);
    std::size_t blocks = 0;
    for (const auto& f : functions) blocks += f.prototype ? 0 : 1;
    for (std::size_t i = 0; i < function_blocks.value_or(blocks); ++i) {
      s.enter(12, 4);
      body(s, i);
      s.end();
    }
    s.end();
    s.enter(23, 3);
    string_table(s, names);
    s.end();
    return s.finish();
  }

 private:
  struct MdString {
    std::string text;
  };
  struct MdValue {
    std::uint32_t type;
    std::uint32_t id;
  };
  struct MdNode {
    std::vector<std::optional<std::uint32_t>> ops;
  };
  using Md = std::variant<MdString, MdValue, MdNode>;

  std::uint32_t add(Md md) {
    metadata_.push_back(std::move(md));
    return std::uint32_t(metadata_.size() - 1);
  }

  void write_metadata(StreamWriter& s) const {
    s.enter(15, 16);  // wide enough for one blob abbreviation per string
    for (const auto& md : metadata_) {
      if (const auto* str = std::get_if<MdString>(&md)) {
        BitWriter lengths;
        lengths.vbr(str->text.size(), 6);
        lengths.align32();
        std::string blob(lengths.bytes().begin(), lengths.bytes().end());
        const std::size_t offset = blob.size();
        blob += str->text;
        s.blob_record(35, {1, offset}, blob);
      } else if (const auto* value = std::get_if<MdValue>(&md)) {
        s.record(2, {value->type, value->id});
      } else {
        std::vector<std::uint64_t> ops;
        for (const auto& op : std::get<MdNode>(md).ops) ops.push_back(op ? *op + 1 : 0);
        s.record(3, ops);
      }
    }
    metadata_tail(s);
    for (const auto& [name, ids] : named_) {
      s.text_record(4, name);
      s.record(10, std::vector<std::uint64_t>(ids.begin(), ids.end()));
    }
    s.end();
  }

  std::vector<Md> metadata_;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> named_;
  std::uint32_t types_size_hint_ = kVoidOfI32;
};

}  // namespace metalair::testing
