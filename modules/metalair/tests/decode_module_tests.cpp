// The module as a whole: stream recognition, the string table, the module records, and the
// type, constant and metadata tables.
#include <gtest/gtest.h>

#include "case_name.h"

#include <functional>

#include "air_module_builder.h"
#include "debug_form.h"
#include "decode_module.h"

namespace metalair {
namespace {

using testing::AirModuleBuilder;
using testing::Bytes;
using testing::I;
using testing::Items;
using testing::S;
using testing::StreamWriter;

// One argument's node: its position, its kind, then keys each followed by their value. Nodes built
// by hand from ids keep the same order.
const Items kThreadPosition{
    I(0), S("air.thread_position_in_grid"), S("air.arg_type_name"), S("uint"), S("air.arg_name"), S("id")};

// A module whose kernel "k" is described with kThreadPosition, after the case's changes.
AirModuleBuilder kernel_module(const std::function<void(AirModuleBuilder&)>& change = {}) {
  AirModuleBuilder b;
  // The change runs before the kernel node is added, so whatever it alters is in place when
  // entry_node refers to function 0. The test is needed because calling an empty std::function
  // throws.
  if (change) change(b);
  b.named("air.kernel", {b.entry_node(0, std::nullopt, {b.md_items(kThreadPosition)})});
  return b;
}

AirOutcome<AirModule> decode(const Bytes& bytes, const char* name = "k", bool bodies = true) {
  return decode_air_module(bytes, name, bodies, "air.kernel");
}

struct Failure {
  const char* label;
  std::function<Bytes()> make;
  // The function asked for; it differs from k where a case renames the kernel or adds a
  // declaration.
  const char* name;
  std::string message;
};

class ModuleFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(ModuleFailure, Reports) {
  auto decoded = decode(GetParam().make(), GetParam().name);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, GetParam().message);
  // Code 0 throughout, unlike the layout errors of the container, which have code 1.
  EXPECT_EQ(decoded.error().code, 0u);
}

Bytes with(const std::function<void(AirModuleBuilder&)>& change) { return kernel_module(change).build(); }

// The records go after the builder's own types, so the ids already used by the kernel do not shift
// and the first added type gets id 8.
Bytes extra_types(std::vector<testing::Rec> records) {
  return with([records](AirModuleBuilder& b) { b.types.insert(b.types.end(), records.begin(), records.end()); });
}

// The callback writes straight into the module, so it can add single records or, between enter and
// end, a nested block.
Bytes extra_module(std::function<void(StreamWriter&)> write) {
  return with([write](AirModuleBuilder& b) { b.module_extra = write; });
}

// The callback's records follow the builder's own metadata, so ids handed out earlier still hold.
Bytes extra_metadata(std::function<void(StreamWriter&)> write) {
  return with([write](AirModuleBuilder& b) { b.metadata_tail = write; });
}

// From the version row on, each case changes the valid module of kernel_module, so the message can
// be traced to that change. The rows run from the stream through the string table, function
// records, types, constants and metadata to the checks that span several tables.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ModuleFailure,
    ::testing::Values(
        Failure{"reader failure",
                [] {
                  Bytes b{0xDE, 0xC0, 0x17, 0x0B, 0, 0, 0, 0, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
                  return b;
                },
                "k", "AIR bitcode is malformed: invalid signature (magic number): 0x0"},
        Failure{"not LLVM bitcode",
                [] {
                  StreamWriter s(0x12345678);
                  s.enter(8, 3);
                  return s.finish();
                },
                "k", "AIR bitcode is malformed"},
        Failure{"no module block",
                [] {
                  // The stream can be read, but its one block has id 13, and the module is block
                  // 8.
                  StreamWriter s;
                  s.enter(13, 3);
                  return s.finish();
                },
                "k", "AIR bitcode has no module"},
        Failure{"version 1", [] { return with([](AirModuleBuilder& b) { b.version = 1; }); }, "k",
                "AIR bitcode version is unsupported"},
        Failure{"string table emptied by a later record",
                [] {
                  // The second record has no blob and still replaces the first, so the table ends
                  // up empty and the name's range no longer fits in it.
                  return with([](AirModuleBuilder& b) {
                    b.string_table = [](StreamWriter& s, const std::string& names) {
                      s.blob_record(1, {}, names);
                      s.record(1, {});
                    };
                  });
                },
                "k", "AIR function name is outside the string table"},
        Failure{"function name not UTF-8",
                [] { return with([](AirModuleBuilder& b) { b.functions[0].name = "\xFF"; }); }, "\xFF",
                "AIR function name is not UTF-8"},
        Failure{"function record cut short",
                [] { return extra_module([](StreamWriter& s) {
                       // Four operands are too few; the next case has five and gets as far as its
                       // type id, the third.
                       s.record(8, {0, 1, 3, 0});
                     }); }, "k",
                "AIR record is truncated"},
        Failure{"function type id above 32 bits",
                [] { return extra_module([](StreamWriter& s) {
                       // Cut to 32 bits this would be type 0. Struct elements and function
                       // parameters are treated differently: TypeRecordsBecomeModelTypes expects
                       // their high half to be dropped.
                       s.record(8, {0, 1, 0x100000000ull, 0, 1});
                     }); }, "k",
                "AIR record index overflows"},
        Failure{"opaque type without name",
                [] {
                  return extra_types({{6, {}}});
                },
                "k", "AIR opaque type has no name"},
        Failure{"second opaque type without a new name",
                [] {
                  // Record 19 sets a pending name and the first opaque type uses it up, so the
                  // second finds none.
                  return extra_types({{19, {'a'}}, {6, {}}, {6, {}}});
                },
                "k", "AIR opaque type has no name"},
        Failure{"struct name byte of 256",
                [] {
                  // Each operand is one byte of the name, so 255 is the largest that fits.
                  return extra_types({{19, {'a', 256}}});
                },
                "k", "AIR string is malformed"},
        Failure{"struct name not UTF-8",
                [] {
                  // 0xC3 opens a two-byte sequence whose second byte never comes.
                  return extra_types({{19, {0xC3}}});
                },
                "k", "AIR string is not UTF-8"},
        Failure{"integer type without width",
                [] {
                  return extra_types({{7, {}}});
                },
                "k", "AIR record is truncated"},
        Failure{"vector without element",
                [] {
                  // The 4 is the width; the element's type id is what is missing.
                  return extra_types({{12, {4}}});
                },
                "k", "AIR record is truncated"},
        Failure{"vector width above 32 bits",
                [] {
                  return extra_types({{12, {0x100000000ull, 2}}});
                },
                "k", "AIR record index overflows"},
        Failure{"function type with one operand",
                [] {
                  // The return type is the second operand, after one that the model does not keep,
                  // so a single operand cannot supply it.
                  return extra_types({{21, {0}}});
                },
                "k", "AIR record is truncated"},
        Failure{"struct without operands",
                [] {
                  // Even a struct with no elements needs its first operand, which says whether it
                  // is packed.
                  return extra_types({{18, {}}});
                },
                "k", "AIR record is truncated"},
        Failure{"pointer without operands",
                [] {
                  return extra_types({{8, {}}});
                },
                "k", "AIR record is truncated"},
        Failure{"constants without type",
                [] {
                  // The integer record comes before any record 1 has set a type, and there is no
                  // default.
                  return extra_module([](StreamWriter& s) {
                    s.enter(11, 4);
                    s.record(4, {2});
                    s.end();
                  });
                },
                "k", "AIR constant has no type"},
        Failure{"integer constant without value",
                [] {
                  return extra_module([](StreamWriter& s) {
                    s.enter(11, 4);
                    s.record(1, {1});
                    s.record(4, {});
                    s.end();
                  });
                },
                "k", "AIR record is truncated"},
        Failure{"metadata strings without blob",
                [] { return extra_metadata([](StreamWriter& s) {
                       // The operands are the number of strings and the offset of their characters
                       // in the blob. One string is promised, but a plain record brings no blob.
                       s.record(35, {1, 0});
                     }); }, "k",
                "AIR metadata strings are missing"},
        Failure{"metadata strings offset past the blob",
                [] { return extra_metadata([](StreamWriter& s) {
                       s.blob_record(35, {1, 9}, "abcd");
                     }); }, "k",
                "AIR metadata strings are truncated"},
        Failure{"metadata string past the characters",
                [] {
                  return extra_metadata([](StreamWriter& s) {
                    // The lengths come first, in six-bit chunks, and the characters start at
                    // offset 1. A length of 5 asks for more than the three characters there. The
                    // literal is split because a, b and c are hex digits and would join the
                    // escape.
                    s.blob_record(35, {1, 1},
                                  std::string("\x05"
                                              "abc"));
                  });
                },
                "k", "AIR metadata strings are truncated"},
        Failure{"metadata string lengths run out",
                [] {
                  return extra_metadata([](StreamWriter& s) {
                    // Two strings need two six-bit lengths, but the characters start after one
                    // byte: the first chunk reads 1 and just two bits are left.
                    s.blob_record(35, {2, 1},
                                  std::string("\x01"
                                              "a"));
                  });
                },
                "k", "AIR metadata strings are malformed"},
        Failure{"metadata string length of 14 chunks",
                [] {
                  // Eleven bytes are 88 bits, enough for fourteen chunks, and each has its
                  // continuation bit set. At five payload bits a chunk, thirteen already make 65
                  // bits, more than a 64-bit length can hold.
                  return extra_metadata([](StreamWriter& s) { s.blob_record(35, {1, 11}, std::string(11, '\xFF')); });
                },
                "k", "AIR metadata strings are malformed"},
        Failure{"metadata value without id", [] { return extra_metadata([](StreamWriter& s) { s.record(2, {1}); }); },
                "k", "AIR record is truncated"},
        Failure{"named node without name", [] { return extra_metadata([](StreamWriter& s) { s.record(10, {0}); }); },
                "k", "AIR named metadata has no name"},
        Failure{"metadata name not UTF-8", [] { return extra_metadata([](StreamWriter& s) { s.record(4, {0xFF}); }); },
                "k", "AIR string is not UTF-8"},
        Failure{"two defined functions, one block",
                [] {
                  return with([](AirModuleBuilder& b) {
                    // As j is a definition, two bodies are due, and the next line holds the writer
                    // to one.
                    b.functions.push_back({"j", AirModuleBuilder::kVoidOfI32, false});
                    b.function_blocks = 1;
                  });
                },
                "k", "AIR function bodies do not match their declarations"},
        Failure{"only a declaration carries the name",
                [] {
                  return with([](AirModuleBuilder& b) {
                    // The name is found, but a declaration has no body, so it cannot serve as the
                    // entry.
                    b.functions.push_back({"p", AirModuleBuilder::kVoidOfI32, true});
                  });
                },
                "p", "AIR module does not define p"},
        Failure{"entry type not a function", [] { return with([](AirModuleBuilder& b) { b.functions[0].type = 1; }); },
                "k", "AIR function type is malformed"},
        Failure{"entry type outside the table",
                [] { return with([](AirModuleBuilder& b) { b.functions[0].type = 99; }); }, "k",
                "AIR function type is malformed"}),
    testing::CaseName());

TEST(ModuleDecode, TypeRecordsBecomeModelTypes) {
  // Eleven records give ten types, because record 19 only sets a name. Element 0x100000001 becomes
  // 1 and parameter 0x100000002 becomes 2, the low 32 bits. The pointer record has no address
  // space operand, which reads as 0.
  const Bytes bytes = extra_types({{12, {4, 500}},                // element beyond the table is kept
                                   {18, {1, 0x100000001ull, 2}},  // high half of an element id dropped
                                   {19, {'s', '.', 'a'}},
                                   {20, {0, 1}},  // a named struct leaves the name pending
                                   {6, {}},
                                   {8, {2}},
                                   {10, {}},
                                   {4, {}},
                                   {21, {1, 0, 1, 0x100000002ull}},
                                   {11, {}},
                                   {25, {1}}});
  auto decoded = decode(bytes, "k", false);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  std::vector<std::string> forms;
  const auto& types = decoded.value().types;
  // The builder's own types take ids 0 to 7; adding one there moves this start.
  for (std::size_t i = 8; i < types.size(); ++i) forms.push_back(debug_form(types[i]));
  EXPECT_EQ(forms, (std::vector<std::string>{
                       "Vector { element: 500, width: 4 }", "Struct { packed: true, elements: [1, 2] }",
                       "Struct { packed: false, elements: [1] }", "Opaque(\"s.a\")", "Ptr { pointee: 2, space: 0 }",
                       "Float(16)", "Float(64)", "Func { ret: 0, params: [1, 2] }", "Other", "Other"}));
}

TEST(ModuleDecode, ConstantRecordsBecomeModelValues) {
  const Bytes bytes = extra_module([](StreamWriter& s) {
    s.enter(11, 4);
    // Sets the type for the records after it, until the next record 1, and makes no value itself.
    s.record(1, {AirModuleBuilder::kI32});
    s.record(2, {});  // null of i32
    // The lowest bit is the sign and the rest the magnitude: 3 gives -1 and 4 gives 2. A bare 1
    // would be minus zero and is read as the smallest 64-bit integer, -9223372036854775808.
    s.record(4, {3});
    s.record(4, {4});
    s.record(4, {1});
    // A record that does not suit the current type becomes a plain Constant, not an error, so the
    // values after it keep their numbers.
    s.record(6, {5});     // float record under an integer type
    s.record(5, {2, 4});  // wide integer
    s.record(1, {AirModuleBuilder::kFloat});
    s.record(2, {});
    s.record(6, {0x40000000});
    s.record(4, {2});  // integer record under a float type
    s.record(3, {});
    s.record(26, {});
    // The type id is not checked against the table here: 999 is kept as it stands, and a null
    // under it is Zero, not Int.
    s.record(1, {999});
    s.record(2, {});
    // Aggregate elements are ids cut to 32 bits, so 0x100000002 becomes 2. The data elements in
    // the next record are kept whole: 0xFFFFFFFFFF stays 1099511627775.
    s.record(7, {1, 0x100000002ull});
    s.record(22, {5, 0xFFFFFFFFFFull});
    s.record(20, {1, 2, 3});  // a constant expression
    s.end();
    s.enter(11, 4);  // an empty constants block is accepted
    s.end();
    // This record and the three after it each take one value number, whatever operands they have;
    // skipping one would shift every later id.
    s.record(7, {0, 0, 0});  // a global variable
    s.record(14, {});
    s.record(15, {});
    s.record(9, {});
  });
  auto decoded = decode(bytes, "k", false);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  const auto& values = decoded.value().values;
  // The float constant is the builder's last value before the added ones. Asking a fresh builder
  // for it keeps the start right if its constants change.
  const std::size_t first = AirModuleBuilder().float_value() + 1;
  std::vector<std::string> forms;
  for (std::size_t i = first; i < values.size(); ++i) forms.push_back(debug_form(values[i]));
  EXPECT_EQ(forms,
            (std::vector<std::string>{
                "Int { ty: 1, value: 0 }", "Int { ty: 1, value: -1 }", "Int { ty: 1, value: 2 }",
                "Int { ty: 1, value: -9223372036854775808 }", "Constant", "Constant", "Zero { ty: 2 }",
                "Float { ty: 2, bits: 1073741824 }", "Constant", "Undefined { ty: 2 }", "Undefined { ty: 2 }",
                "Zero { ty: 999 }", "Aggregate { ty: 999, elements: [1, 2] }",
                "Data { ty: 999, elements: [5, 1099511627775] }", "Constant", "Global", "Global", "Global", "Global"}));
}

// The argument's name is taken from the strings record written after every other entry.
std::string name_from_tail_string(std::uint32_t which) {
  AirModuleBuilder b;
  b.metadata_tail = [](StreamWriter& s) {
    s.blob_record(35, {0, 0}, "");  // count 0 and an empty blob add nothing
    // Two strings, with characters from offset 4. The low six bits of 0x42 give length 2 and the
    // next six give 1, so the strings are a with 0xFF, and b. The total of 7 is passed because the
    // zero bytes would end the literal early.
    s.blob_record(35, {2, 4},
                  std::string("\x42\x00\x00\x00"
                              "a\xFF"
                              "b",
                              7));
  };
  const std::uint32_t position = b.md_int(0), kind = b.md_string("air.vertex_id"),
                      type_key = b.md_string("air.arg_type_name"), type = b.md_string("uint"),
                      name_key = b.md_string("air.arg_name");
  // Five more entries follow the argument node: it, the function value and three nodes.
  const std::uint32_t tail = b.next_md_id() + 5;
  // Points ahead to a string that is not written yet: 0 and 1 select the two tail strings, and 2
  // lies past the last metadata entry.
  const std::uint32_t arg = b.md_node({position, kind, type_key, type, name_key, tail + which});
  b.named("air.kernel", {b.md_node({b.md_value(0), b.md_node({}), b.md_node({arg})})});
  // Guards the five counted above. If the builder added one entry more, the tail ids would point
  // to the wrong strings.
  EXPECT_EQ(b.next_md_id(), tail);
  auto decoded = decode(b.build(), "k", false);
  // The error text stands in for the name, so one comparison covers both outcomes.
  return decoded.ok() ? decoded.value().args.at(0).name : decoded.error().message;
}

TEST(ModuleDecode, MetadataStringsAreReadLossily) {
  // The stray 0xFF becomes U+FFFD, the bytes EF BF BD. Struct, function and metadata node names
  // with such a byte are errors instead.
  EXPECT_EQ(name_from_tail_string(0), "a\xEF\xBF\xBD");
  EXPECT_EQ(name_from_tail_string(1), "b");
  EXPECT_EQ(name_from_tail_string(2), "AIR kernel metadata is malformed (function k, argument 0)");
}

TEST(ModuleDecode, ModuleWithoutVersionAndLaterNamedNodeWin) {
  AirModuleBuilder b;
  // A missing version is accepted, although version 1 is refused.
  b.version.reset();
  b.named("air.kernel", {12345});  // replaced by the list below
  b.named("air.kernel", {b.entry_node(0, std::nullopt, {b.md_items(kThreadPosition)})});
  // The bytes are a temporary and the module is read after they are gone, so it must hold its own
  // data, unlike the entries of parse_metal_library.
  auto decoded = decode(b.build());
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(debug_form(decoded.value().args.at(0).kind), "ThreadPositionInGrid");
}

TEST(ModuleDecode, LastStringTableRecordIsUsed) {
  const Bytes bytes = with([](AirModuleBuilder& b) {
    b.string_table = [](StreamWriter& s, const std::string& names) {
      // The name k cannot be read from zz, so the check below shows which record was used.
      s.blob_record(1, {}, "zz");
      s.blob_record(1, {}, names);
    };
  });
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded.value().functions.at(0).name, "k");
}

TEST(ModuleDecode, DefinedFunctionsOwnBlocksInOrder) {
  // The second defined function owns the second block; declarations own none.
  AirModuleBuilder b;
  b.functions = {{"first", AirModuleBuilder::kVoidOfI32, false},
                 {"proto", AirModuleBuilder::kVoidOfI32, true},
                 {"second", AirModuleBuilder::kVoidOfI32, false}};
  // The index counts bodies, not functions: proto has none, so 1 is the body of second, while
  // entry_node takes its place in the full list, 2.
  b.body = [](StreamWriter& s, std::size_t index) {
    s.record(1, {1});
    // Operands count back from the next value number, 78 here, so 1 means value 77 on both sides;
    // 11 is the opcode.
    if (index == 1) s.record(2, {1, 1, 11});
    s.record(10, {});
  };
  b.named("air.kernel", {b.entry_node(2, std::nullopt, {b.md_items(kThreadPosition)})});
  auto decoded = decode_air_module(b.build(), "second", true, "air.kernel");
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  // The binary and the return. The body of first has only a return, so a count of 1 would mean
  // that the wrong block was taken.
  ASSERT_EQ(decoded.value().insts.size(), 2u);
  // The number 77 follows from how many values the builder puts before the body, so a further
  // constant or function there changes it.
  EXPECT_EQ(debug_form(decoded.value().insts[0]), "Binary { opcode: 11, lhs: 77, rhs: 77 }");
  EXPECT_EQ(debug_form(decoded.value().functions[1]), "AirFunctionDecl { name: \"proto\", ty: 3, declaration: true }");
}

}  // namespace
}  // namespace metalair
