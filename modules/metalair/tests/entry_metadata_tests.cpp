// Entry-point metadata: the argument descriptors and outputs read from a root's entry node.
#include <gtest/gtest.h>

#include "case_name.h"

#include <functional>

#include "air_module_builder.h"
#include "debug_form.h"
#include "decode_module.h"

namespace metalair {
namespace {

using testing::AirModuleBuilder;
using testing::I;
using testing::Item;
using testing::L;
using testing::S;

using testing::Items;

// One row of a table. The root given to the decoder and the roots written by setup are
// independent, so a row can ask for a root that the module lacks, as "no root" does with a setup
// that writes nothing.
struct Case {
  const char* label;
  const char* root;
  // Held as std::function so that a row can take either the closure made by entry() or a lambda
  // that builds its nodes by hand.
  std::function<void(AirModuleBuilder&)> setup;
  std::string expected;  // the error message, or "ok " and the summary of what was read
};

// Flattens what was decoded into one line, in a fixed order: arguments, then stage outputs, then
// the visible output. Each part brings its own leading space, so a module with none of them would
// give just "ok". A vertex function with one argument and a position output gives "ok AirArg { ...
// } Position { ... }".
std::string summary(const AirModule& m) {
  std::string out = "ok";
  for (const auto& a : m.args) out += " " + debug_form(a);
  for (const auto& o : m.outputs) out += " " + debug_form(o);
  // A visible function's result is kept apart from the stage outputs as an optional type name, so
  // it gets a word of its own in the line, as in: visible "float".
  if (m.visible_output) out += " visible " + debug_text(*m.visible_output);
  return out;
}

// Folds success and failure into one string so that a single equality check serves both. The two
// cannot be confused: a summary starts with "ok", while the messages expected in these tables
// start with "AIR". A row that expects a refusal therefore fails if the decoder accepts the
// module, and its output shows what was read.
std::string run(const Case& c) {
  // A fresh builder for each row, so metadata ids and roots from one case cannot reach another.
  AirModuleBuilder b;
  c.setup(b);
  // The name "k" given here is the one that comes back in messages such as "(function k, argument
  // 0)", so changing it would break the expected texts.
  auto decoded = decode_air_module(b.build(), "k", true, c.root);
  return decoded.ok() ? summary(decoded.value()) : decoded.error().message;
}

// The root lists one entry node for function 0 with these argument nodes.
std::function<void(AirModuleBuilder&)> entry(const char* root, std::vector<Items> arguments,
                                             std::optional<std::vector<Items>> outputs = std::nullopt) {
  // Captures by copy because the closure runs after entry() has returned, when its parameters no
  // longer exist. The root is copied only as a pointer, which holds because the callers pass
  // string literals.
  return [=](AirModuleBuilder& b) {
    // Argument nodes are written first, since the entry node refers to them by the ids that
    // md_items returns. An empty list is allowed and yields an entry without descriptors, which
    // the decoder reports as not matching the parameters.
    std::vector<std::uint32_t> args;
    for (const auto& a : arguments) args.push_back(b.md_items(a));
    // Leaving outputs out and passing an empty list are different inputs. Without outputs this
    // stays empty and the choice is left to entry_node; with an empty list a node with no operands
    // is written, which "no visible outputs" relies on to get its refusal.
    std::optional<std::uint32_t> outs;
    if (outputs) {
      // The elements are optional because md_node also accepts empty slots, a feature the
      // hand-built cases use. The ids put in here are always present.
      std::vector<std::optional<std::uint32_t>> ids;
      for (const auto& o : *outputs) ids.push_back(b.md_items(o));
      outs = b.md_node(ids);
    }
    // Outputs come before arguments, the same order as in the hand-built entries: function,
    // outputs, arguments. The root is written last because it needs the id of the finished entry
    // node.
    b.named(root, {b.entry_node(0, outs, args)});
  };
}

// A complete and valid argument for the rows that test outputs. With nothing wrong in the
// arguments, the message or summary that results depends on the output under test.
const Items kThreadPosition{
    I(0), S("air.thread_position_in_grid"), S("air.arg_type_name"), S("uint"), S("air.arg_name"), S("id")};

// Puts the items under test between a valid start and a valid end, so that a row states only what
// is special about it. Nothing is filled in for location, access or address space: a row that
// leaves one out is testing exactly that, as in "buffer without access".
Items buffer(std::vector<Item> middle) {
  Items items{I(0), S("air.buffer")};
  items.insert(items.end(), middle.begin(), middle.end());
  // The type and the name come after the tested items on purpose. Rows with a bad key in the
  // middle still expect the name "data" in the message, so the decoder has to find the name even
  // when it lies beyond the item it refuses.
  for (auto tail : {S("air.arg_type_name"), S("float"), S("air.arg_name"), S("data")}) items.push_back(tail);
  return items;
}

class ArgumentMetadata : public ::testing::TestWithParam<Case> {};
// Messages quote the argument's name only if the descriptor has a usable one. A bad key inside
// buffer() is reported with argument 0 "data", while a descriptor that has no name, or a number in
// its place, is reported with the position alone.
TEST_P(ArgumentMetadata, DecodesOrReports) { EXPECT_EQ(run(GetParam()), GetParam().expected); }

// A descriptor is its position, its kind, then keys with their values. In "read buffer" the 0
// matches argument 0, air.buffer is the kind, and the location key takes two numbers, index 0 and
// count 1; a count of 2 is refused as an array. The size keys are passed over, whatever item
// follows them. A repeated access or type name replaces the earlier one, so read followed by write
// gives write. Required parts are tested by leaving out one at a time, and an unknown key is
// refused, not ignored.
INSTANTIATE_TEST_SUITE_P(
    Kernel, ArgumentMetadata,
    ::testing::Values(
        Case{"read buffer", "air.kernel",
             entry("air.kernel",
                   {{I(0), S("air.buffer"), S("air.location_index"), I(0), I(1), S("air.read"), S("air.address_space"),
                     I(1), S("air.arg_type_size"), I(4), S("air.arg_type_align_size"), I(4), S("air.arg_type_name"),
                     S("float"), S("air.arg_name"), S("data")}}),
             "ok AirArg { kind: Buffer { location: 0, access: \"read\", size: None }, address_space: 1, type_name: "
             "\"float\", name: \"data\" }"},
        Case{"sized buffer, last access wins", "air.kernel",
             entry("air.kernel", {buffer({S("air.location_index"), I(3), I(1), S("air.read"), S("air.write"),
                                          S("air.address_space"), I(1), S("air.buffer_size"), I(64)})}),
             "ok AirArg { kind: Buffer { location: 3, access: \"write\", size: Some(64) }, address_space: 1, "
             "type_name: \"float\", name: \"data\" }"},
        Case{"second type name kept", "air.kernel",
             entry("air.kernel", {{I(0), S("air.thread_position_in_grid"), S("air.arg_type_name"), S("int"),
                                   S("air.arg_name"), S("id"), S("air.arg_type_name"), S("uint")}}),
             "ok AirArg { kind: ThreadPositionInGrid, address_space: 0, type_name: \"uint\", name: \"id\" }"},
        Case{"size keys skip any item", "air.kernel",
             entry("air.kernel", {{I(0), S("air.vertex_id"), S("air.arg_type_size"), S("x"), S("air.arg_type_name"),
                                   S("uint"), S("air.arg_name"), S("v"), S("air.arg_type_align_size")}}),
             "ok AirArg { kind: VertexId, address_space: 0, type_name: \"uint\", name: \"v\" }"},
        Case{"struct layout and unused marks are passed over", "air.kernel",
             entry("air.kernel", {buffer({S("air.location_index"), I(1), I(1), S("air.read"), S("air.address_space"),
                                          I(1), S("air.struct_type_info"), L(), S("air.arg_unused")})}),
             "ok AirArg { kind: Buffer { location: 1, access: \"read\", size: None }, address_space: 1, type_name: "
             "\"float\", name: \"data\" }"},
        Case{"struct layout without its node", "air.kernel",
             entry("air.kernel", {buffer({S("air.struct_type_info"), S("air.read")})}),
             "AIR kernel argument value is malformed (function k, argument 0 \"data\")"},
        Case{"layout node where a key belongs", "air.kernel", entry("air.kernel", {buffer({L()})}),
             "AIR kernel argument is malformed (function k, argument 0 \"data\")"},
        Case{"layout node where a value belongs", "air.kernel",
             entry("air.kernel", {buffer({S("air.address_space"), L()})}),
             "AIR kernel argument value is malformed (function k, argument 0 \"data\")"},
        Case{"location count 2", "air.kernel",
             entry("air.kernel",
                   {buffer({S("air.location_index"), I(0), I(2), S("air.read"), S("air.address_space"), I(1)})}),
             "AIR buffer arrays are unsupported (function k, argument 0 \"data\")"},
        Case{"texture read, not sampled", "air.kernel",
             entry("air.kernel", {{I(0), S("air.texture"), S("air.location_index"), I(0), I(1), S("air.read"),
                                   S("air.arg_type_name"), S("texture2d<float>"), S("air.arg_name"), S("t")}}),
             "AIR kernel argument air.texture is unsupported (function k, argument 0 \"t\")"},
        Case{"centre mark on a buffer", "air.kernel", entry("air.kernel", {buffer({S("air.center")})}),
             "AIR kernel argument metadata air.center is unsupported (function k, argument 0 \"data\")"},
        Case{"sample mark on a sampler", "air.kernel", entry("air.kernel", {{I(0), S("air.sampler"), S("air.sample")}}),
             "AIR kernel argument metadata air.sample is unsupported (function k, argument 0)"},
        Case{"unknown key", "air.kernel", entry("air.kernel", {buffer({S("air.foo")})}),
             "AIR kernel argument metadata air.foo is unsupported (function k, argument 0 \"data\")"},
        Case{"position with both marks", "air.kernel",
             entry("air.kernel", {{I(0), S("air.position"), S("air.center"), S("air.no_perspective"),
                                   S("air.arg_type_name"), S("float4"), S("air.arg_name"), S("p")}}),
             "ok AirArg { kind: Position, address_space: 0, type_name: \"float4\", name: \"p\" }"},
        Case{"position with one mark", "air.kernel",
             entry("air.kernel", {{I(0), S("air.position"), S("air.center"), S("air.arg_type_name"), S("float4"),
                                   S("air.arg_name"), S("p")}}),
             "AIR kernel argument air.position is unsupported (function k, argument 0 \"p\")"},
        Case{"first argument at position 1", "air.kernel",
             entry("air.kernel",
                   {{I(1), S("air.vertex_id"), S("air.arg_type_name"), S("uint"), S("air.arg_name"), S("v")}}),
             "AIR kernel argument order is malformed (function k, argument 0 \"v\")"},
        Case{"position given as text", "air.kernel", entry("air.kernel", {{S("0"), S("air.vertex_id")}}),
             "AIR kernel argument order is malformed (function k, argument 0)"},
        Case{"no items", "air.kernel", entry("air.kernel", {{}}),
             "AIR kernel argument order is malformed (function k, argument 0)"},
        Case{"kind missing", "air.kernel", entry("air.kernel", {{I(0)}}),
             "AIR kernel argument has no kind (function k, argument 0)"},
        Case{"kind not text", "air.kernel", entry("air.kernel", {{I(0), I(4)}}),
             "AIR kernel argument has no kind (function k, argument 0)"},
        Case{"key not text", "air.kernel", entry("air.kernel", {{I(0), S("air.buffer"), I(3)}}),
             "AIR kernel argument is malformed (function k, argument 0)"},
        Case{"negative value", "air.kernel", entry("air.kernel", {buffer({S("air.address_space"), I(-1)})}),
             "AIR kernel argument value is malformed (function k, argument 0 \"data\")"},
        Case{"missing value", "air.kernel",
             entry("air.kernel", {{I(0), S("air.buffer"), S("air.location_index"), I(0)}}),
             "AIR kernel argument value is malformed (function k, argument 0)"},
        Case{"text where a number belongs", "air.kernel",
             entry("air.kernel", {buffer({S("air.address_space"), S("one")})}),
             "AIR kernel argument value is malformed (function k, argument 0 \"data\")"},
        Case{"number where a name belongs", "air.kernel",
             entry("air.kernel", {{I(0), S("air.vertex_id"), S("air.arg_name"), I(2)}}),
             "AIR kernel argument value is malformed (function k, argument 0)"},
        Case{"no name", "air.kernel",
             entry("air.kernel", {{I(0), S("air.vertex_id"), S("air.arg_type_name"), S("uint")}}),
             "AIR kernel argument has no type or name (function k, argument 0)"},
        Case{"buffer without location", "air.kernel",
             entry("air.kernel", {buffer({S("air.read"), S("air.address_space"), I(1)})}),
             "AIR buffer has no location (function k, argument 0 \"data\")"},
        Case{"buffer without access", "air.kernel",
             entry("air.kernel", {buffer({S("air.location_index"), I(0), I(1), S("air.address_space"), I(1)})}),
             "AIR buffer has no access (function k, argument 0 \"data\")"},
        Case{"buffer without address space", "air.kernel",
             entry("air.kernel", {buffer({S("air.location_index"), I(0), I(1), S("air.read_write")})}),
             "AIR buffer has no address space (function k, argument 0 \"data\")"},
        Case{"sampled texture without location", "air.kernel",
             entry("air.kernel", {{I(0), S("air.texture"), S("air.sample"), S("air.arg_type_name"), S("t"),
                                   S("air.arg_name"), S("t")}}),
             "AIR texture has no location (function k, argument 0 \"t\")"},
        Case{"sampler without location", "air.kernel",
             entry("air.kernel", {{I(0), S("air.sampler"), S("air.arg_type_name"), S("s"), S("air.arg_name"), S("s")}}),
             "AIR sampler has no location (function k, argument 0 \"s\")"},
        Case{"unknown kind", "air.kernel",
             entry("air.kernel",
                   {{I(0), S("air.foo"), S("air.read"), S("air.arg_type_name"), S("s"), S("air.arg_name"), S("s")}}),
             "AIR kernel argument air.foo is unsupported (function k, argument 0 \"s\")"},
        Case{"fewer descriptors than parameters", "air.kernel", entry("air.kernel", {}),
             "AIR kernel metadata does not match its parameters"},
        Case{"visible input with a kernel key", "air.visible",
             entry("air.visible", {{I(0), S("air.visible_input"), S("air.read")}}),
             "AIR visible argument metadata air.read is unsupported (function k, argument 0)"}),
    testing::CaseName());

// Cases whose node shapes the item helpers cannot express.
class EntryNodes : public ::testing::TestWithParam<Case> {};
// The check is the same as for ArgumentMetadata; the separate suite only gives the node-shape rows
// a group of their own in the test names.
TEST_P(EntryNodes, DecodesOrReports) { EXPECT_EQ(run(GetParam()), GetParam().expected); }

// The rows go from the root inwards: the root's list, the entry node, its arguments, then stage
// and visible outputs. Outputs are matched strictly as whole lists. A render target is accepted at
// index 7 and refused at 8, and its third item must be 0. A position output is read under the
// vertex root but refused under the fragment root. Refusals of stage outputs print the items they
// saw, so the expected texts spell out each Str and Int. A visible function needs exactly one
// output when the list is given: none and two are both refused.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EntryNodes,
    ::testing::Values(
        Case{"no root", "air.kernel", [](AirModuleBuilder&) {}, "AIR function k has no air.kernel metadata"},
        Case{"root naming other values", "air.kernel",
             [](AirModuleBuilder& b) {
               // The entry has the right three operands, but its first is an integer constant
               // where the other entries name function 0 through md_value(0). Such an entry is
               // well formed and belongs to something else, so it is passed over instead of being
               // called malformed.
               const auto other = b.md_node({b.md_int(0), b.md_node({}), b.md_node({})});
               // With no further entry to try, the search ends with the same message as a module
               // that has no root at all.
               b.named("air.kernel", {other});
             },
             "AIR function k has no air.kernel metadata"},
        Case{"root id past the table before a match", "air.kernel",
             [](AirModuleBuilder& b) {
               // The first call builds the setup closure and the second pair of parentheses runs
               // it at once on this builder, which writes a valid entry before the root is written
               // again below.
               entry("air.kernel", {kThreadPosition})(b);
               // An empty node made only to learn the newest id, from which the two ids below are
               // worked out.
               const auto good = b.md_node({});  // placeholder id, replaced below
               // No metadata nodes follow good, so good + 100 lies past the end of the table, and
               // good - 1 is the id just before it. The bad id comes first in the list: the
               // decoder must report it as malformed and not skip ahead to look for a match.
               b.named("air.kernel", {good + 100, good - 1});
             },
             "AIR kernel metadata is malformed"},
        Case{"root entry not a node", "air.kernel",
             [](AirModuleBuilder& b) { b.named("air.kernel", {b.md_string("x")}); }, "AIR kernel metadata is malformed"},
        Case{"entry node with two operands", "air.kernel",
             [](AirModuleBuilder& b) { b.named("air.kernel", {b.md_node({b.md_value(0), b.md_node({})})}); },
             "AIR kernel metadata is malformed"},
        Case{"empty function slot", "air.kernel",
             [](AirModuleBuilder& b) { b.named("air.kernel", {b.md_node({std::nullopt, b.md_node({}), b.md_node({})})}); },
             "AIR kernel metadata is malformed"},
        Case{"arguments operand not a node", "air.kernel",
             [](AirModuleBuilder& b) { b.named("air.kernel", {b.md_node({b.md_value(0), b.md_node({}), b.md_string("a")})}); },
             "AIR kernel arguments are malformed"},
        Case{"argument not a node", "air.kernel",
             [](AirModuleBuilder& b) {
               // The argument list is a proper node, but its one operand is text where a
               // descriptor node is required. From this depth on, the message can say which
               // argument is at fault.
               b.named("air.kernel", {b.md_node({b.md_value(0), b.md_node({}), b.md_node({b.md_string("a")})})});
             },
             "AIR kernel argument is malformed (function k, argument 0)"},
        Case{"argument slot empty", "air.kernel",
             [](AirModuleBuilder& b) {
               // An empty slot is told apart from a slot of the wrong type: this message speaks of
               // the metadata, the one above of the argument.
               b.named("air.kernel", {b.md_node({b.md_value(0), b.md_node({}), b.md_node({std::nullopt})})});
             },
             "AIR kernel metadata is malformed (function k, argument 0)"},
        Case{"argument item is a node", "air.kernel",
             [](AirModuleBuilder& b) {
               // The position 0 is right, so the check moves on to the kind and finds a node
               // instead of text. A node is not refused merely for being among the items, since
               // the value of air.struct_type_info is one; here it just does not count as a kind.
               const auto arg = b.md_node({b.md_int(0), b.md_node({})});
               b.named("air.kernel", {b.md_node({b.md_value(0), b.md_node({}), b.md_node({arg})})});
             },
             "AIR kernel argument has no kind (function k, argument 0)"},
        Case{"argument item is a float", "air.kernel",
             [](AirModuleBuilder& b) {
               // The float stands where the position belongs, yet the message is about a
               // non-integer value and not about the order, which is what text in the same place
               // gives. Items are therefore converted before the position is compared.
               const auto arg = b.md_node({b.md_value(b.float_value(), AirModuleBuilder::kFloat)});
               b.named("air.kernel", {b.md_node({b.md_value(0), b.md_node({}), b.md_node({arg})})});
             },
             "AIR kernel argument has a non-integer value (function k, argument 0)"},
        Case{"vertex position output", "air.vertex",
             entry("air.vertex", {{I(0), S("air.vertex_id"), S("air.arg_type_name"), S("uint"), S("air.arg_name"), S("v")}},
                   std::vector<Items>{{S("air.position"), S("air.arg_type_name"), S("float4"), S("air.arg_name"), S("pos")}}),
             "ok AirArg { kind: VertexId, address_space: 0, type_name: \"uint\", name: \"v\" } Position { type_name: "
             "\"float4\", name: \"pos\" }"},
        Case{"render target 7", "air.fragment",
             entry("air.fragment", {kThreadPosition},
                   std::vector<Items>{{S("air.render_target"), I(7), I(0), S("air.arg_type_name"), S("half4")}}),
             "ok AirArg { kind: ThreadPositionInGrid, address_space: 0, type_name: \"uint\", name: \"id\" } "
             "RenderTarget { index: 7, type_name: \"half4\" }"},
        Case{"render target 8", "air.fragment",
             entry("air.fragment", {kThreadPosition},
                   std::vector<Items>{{S("air.render_target"), I(8), I(0), S("air.arg_type_name"), S("float4")}}),
             "AIR stage output [Str(\"air.render_target\"), Int(8), Int(0), Str(\"air.arg_type_name\"), "
             "Str(\"float4\")] is unsupported"},
        Case{"render target third item not 0", "air.fragment",
             entry("air.fragment", {kThreadPosition},
                   std::vector<Items>{{S("air.render_target"), I(0), I(1), S("air.arg_type_name"), S("float4")}}),
             "AIR stage output [Str(\"air.render_target\"), Int(0), Int(1), Str(\"air.arg_type_name\"), "
             "Str(\"float4\")] is unsupported"},
        Case{"vertex output under the fragment root", "air.fragment",
             entry("air.fragment", {kThreadPosition},
                   std::vector<Items>{{S("air.position"), S("air.arg_type_name"), S("float4"), S("air.arg_name"), S("p")}}),
             "AIR stage output [Str(\"air.position\"), Str(\"air.arg_type_name\"), Str(\"float4\"), "
             "Str(\"air.arg_name\"), Str(\"p\")] is unsupported"},
        Case{"short output", "air.vertex",
             entry("air.vertex", {kThreadPosition}, std::vector<Items>{{S("air.position"), I(1)}}),
             "AIR stage output [Str(\"air.position\"), Int(1)] is unsupported"},
        Case{"outputs operand not a node", "air.vertex",
             [](AirModuleBuilder& b) {
               // Text stands in the outputs operand, while the argument list is valid and cannot
               // be the cause of the refusal. The message is in the plural because the list itself
               // is wrong.
               b.named("air.vertex", {b.md_node({b.md_value(0), b.md_string("o"), b.md_node({b.md_items(kThreadPosition)})})});
             },
             "AIR stage outputs are malformed"},
        Case{"output not a node", "air.vertex",
             [](AirModuleBuilder& b) {
               // Here the outputs list is a node and its single operand is not, so the message
               // changes to the singular. Unlike the argument messages, it gives neither the
               // function nor a position.
               b.named("air.vertex", {b.md_node({b.md_value(0), b.md_node({b.md_string("o")}),
                                                 b.md_node({b.md_items(kThreadPosition)})})});
             },
             "AIR stage output is malformed"},
        Case{"output item is a float", "air.vertex",
             [](AirModuleBuilder& b) {
               // A float cannot be turned into one of the items that an output is matched against,
               // so it gets its own message instead of the printed item list.
               const auto out = b.md_node({b.md_value(b.float_value(), AirModuleBuilder::kFloat)});
               b.named("air.vertex", {b.md_node({b.md_value(0), b.md_node({out}), b.md_node({b.md_items(kThreadPosition)})})});
             },
             "AIR stage output value is unsupported"},
        Case{"output item is a node", "air.vertex",
             [](AirModuleBuilder& b) {
               // A nested node is refused outright in an output, whereas in an argument it is read
               // and only fails for not being a kind.
               const auto out = b.md_node({b.md_node({})});
               b.named("air.vertex", {b.md_node({b.md_value(0), b.md_node({out}), b.md_node({b.md_items(kThreadPosition)})})});
             },
             "AIR stage output metadata is unsupported"},
        Case{"visible output", "air.visible",
             entry("air.visible", {{I(0), S("air.visible_input"), S("air.arg_type_name"), S("float"), S("air.arg_name"), S("x")}},
                   std::vector<Items>{{S("air.visible_output"), S("air.arg_type_name"), S("float")}}),
             "ok AirArg { kind: Visible, address_space: 0, type_name: \"float\", name: \"x\" } visible \"float\""},
        Case{"no visible outputs", "air.visible", entry("air.visible", {kThreadPosition}, std::vector<Items>{}),
             "AIR visible outputs are unsupported"},
        Case{"two visible outputs", "air.visible",
             entry("air.visible", {kThreadPosition},
                   std::vector<Items>{{S("air.visible_output"), S("air.arg_type_name"), S("float")},
                                      {S("air.visible_output"), S("air.arg_type_name"), S("float")}}),
             "AIR visible outputs are unsupported"},
        Case{"visible output with other texts", "air.visible",
             entry("air.visible", {kThreadPosition},
                   std::vector<Items>{{S("air.visible_output"), S("air.arg_name"), S("float")}}),
             "AIR visible output metadata is unsupported"},
        Case{"visible output with a number", "air.visible",
             entry("air.visible", {kThreadPosition},
                   std::vector<Items>{{S("air.visible_output"), S("air.arg_type_name"), I(1)}}),
             "AIR visible output metadata is unsupported"},
        Case{"visible outputs operand not a node", "air.visible",
             [](AirModuleBuilder& b) {
               // The same mistake as in the vertex case above, but under the visible root, where
               // outputs have their own messages.
               b.named("air.visible", {b.md_node({b.md_value(0), b.md_string("o"), b.md_node({b.md_items(kThreadPosition)})})});
             },
             "AIR visible output is malformed"}),
    testing::CaseName());

}  // namespace
}  // namespace metalair
