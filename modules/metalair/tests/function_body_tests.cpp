// Function bodies: block structure, relative and phi value ids, call flags and the records
// each body shape accepts. Bodies start with 76 values: the function, 73 integer constants,
// one float constant (value 74) and the parameter (value 75).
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
using testing::S;
using testing::StreamWriter;

using Body = std::function<void(StreamWriter&)>;

// A relative id is the number of the next value minus the id it refers to. With 76 values in place
// the first instruction sees 76 - 75 = 1 for the parameter. Each instruction that yields a value
// raises the distance by one, which is why a store after a load uses kArg + 1 for the same
// pointer.
constexpr std::uint64_t kArg = 1;      // relative id of the parameter at the first instruction
// Again 76 - 74 = 2, valid only while no instruction has yielded a value.
constexpr std::uint64_t kFloat = 2;    // relative id of the float constant there
// In a call record this follows the attribute operand, the flags and the function type. Flag
// 0x8000 says that the type is given explicitly. 0x28001 also sets the bit for fast-math flags,
// which inserts one more operand (31 in that case) before the type. 0x8002 selects another calling
// convention and is refused.
constexpr std::uint64_t kCallee = 76;  // relative id of function 0 there

// The root matters as much as the records: kernels accept at most one block and decode without
// labels, while vertex and fragment bodies need a block count and print a Label for each block.
struct Case {
  const char* label;
  const char* root;
  Body body;
  std::string expected;  // the error message, or "ok " and the instructions' debug forms
};

// Builds a module around one body, decodes it and folds the outcome into a single string, so a
// case can expect a failure or a success in the same way. A success looks like "ok Ret;", with
// each instruction's form followed by a semicolon.
std::string run(const std::string& root, const Body& body) {
  AirModuleBuilder b;
  // Captures the body by reference, which holds because build is called before this function
  // returns.
  b.body = [&](StreamWriter& s, std::size_t) { body(s); };
  // The single parameter is described as a vertex id whatever the root is; the kernel cases decode
  // with it as well.
  const testing::Items arg{I(0), S("air.vertex_id"), S("air.arg_type_name"), S("uint"), S("air.arg_name"), S("v")};
  b.named(root, {b.entry_node(0, std::nullopt, {b.md_items(arg)})});
  auto decoded = decode_air_module(b.build(), "k", true, root);
  if (!decoded.ok()) return decoded.error().message;
  std::string out = "ok";
  for (const auto& inst : decoded.value().insts) out += " " + debug_form(inst) + ";";
  return out;
}

// The list is captured by value because the returned body is stored in a Case and runs long after
// this call has ended.
Body records(std::vector<testing::Rec> list) {
  return [list](StreamWriter& s) {
    for (const auto& r : list) s.record(r.code, r.ops);
  };
}

class FunctionBody : public ::testing::TestWithParam<Case> {};
// Compares complete text, so an instruction too many, a wrong value id or a different error
// message all fail the case.
TEST_P(FunctionBody, DecodesOrReports) { EXPECT_EQ(run(GetParam().root, GetParam().body), GetParam().expected); }

// Declares the block count, then lets each block branch to the next and the last one return. For a
// count of 3 that is a branch to 1, a branch to 2 and a return: three terminators for three
// blocks. A terminator ends its block, and whatever follows belongs to the next one.
Body blocks_ending_in_branches(std::uint64_t count) {
  return [count](StreamWriter& s) {
    s.record(1, {count});
    for (std::uint64_t i = 1; i < count; ++i) s.record(11, {i});
    s.record(10, {});
  };
}

// Phi operands are signed distances with the sign in the lowest bit, since a phi may name a later
// value. At value 76, operand 3 means -1 and gives 76 + 1 = 77, while 2 means 1 and gives 75.
// Operand 1 would be minus zero, which stands for the smallest 64-bit number and overflows. 2 * 77
// lands at -1, below the first value. A void call takes no value id, so relative id 1 after it is
// still the parameter; after the call with type 999 it is the call's result, 76.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FunctionBody,
    ::testing::Values(
        Case{"debug location after the return", "air.kernel", records({{1, {1}}, {10, {}}, {35, {1, 2, 3, 0, 0}}, {33, {}}}),
             "ok Ret;"},
        Case{"instruction after the return", "air.kernel", records({{1, {1}}, {10, {}}, {2, {kArg, kArg, 0}}}),
             "AIR control flow is unsupported"},
        Case{"kernel with two blocks", "air.kernel", records({{1, {2}}, {10, {}}}), "AIR control flow is unsupported"},
        Case{"vertex with 65 blocks", "air.vertex", records({{1, {65}}, {10, {}}}), "AIR control flow is unsupported"},
        Case{"vertex with 0 blocks", "air.vertex", records({{1, {0}}, {10, {}}}), "AIR control flow is unsupported"},
        Case{"kernel without block count", "air.kernel", records({{2, {kArg, kArg, 0}}, {10, {}}}),
             "ok Binary { opcode: 0, lhs: 75, rhs: 75 }; Ret;"},
        Case{"vertex without block count", "air.vertex", records({{10, {}}}), "AIR basic block count is malformed"},
        Case{"more blocks started than declared", "air.vertex", records({{1, {1}}, {10, {}}, {10, {}}}),
             "AIR basic block count is malformed"},
        Case{"return starts the next block", "air.vertex",
             records({{1, {2}}, {10, {}}, {2, {kArg, kArg, 1}}, {10, {1}}}),
             "ok Label(0); Ret; Label(1); Binary { opcode: 1, lhs: 75, rhs: 75 }; Return { value: 76 };"},
        Case{"declared block never started", "air.fragment", records({{1, {3}}, {10, {}}, {11, {2}}}),
             "AIR basic blocks are unterminated or missing"},
        Case{"last block unterminated", "air.fragment", records({{1, {1}}, {10, {}}, {2, {kArg, kArg, 0}}}),
             "AIR basic block count is malformed"},
        Case{"no return", "air.kernel", records({{1, {1}}, {2, {kArg, kArg, 0}}}), "AIR function has no return"},
        Case{"render body without return", "air.vertex", records({{1, {1}}, {11, {0}}}), "AIR function has no return"},
        Case{"relative id 0", "air.kernel", records({{2, {kArg, 0, 0}}, {10, {}}}), "AIR forward references are unsupported"},
        Case{"relative id past the first value", "air.kernel", records({{2, {77, kArg, 0}}, {10, {}}}),
             "AIR forward references are unsupported"},
        Case{"relative id above 32 bits", "air.kernel", records({{2, {0x100000000ull, kArg, 0}}, {10, {}}}),
             "AIR record index overflows"},
        Case{"binop without opcode", "air.kernel", records({{2, {kArg, kArg}}, {10, {}}}), "AIR record is truncated"},
        Case{"phi naming a later value", "air.vertex", records({{1, {1}}, {16, {AirModuleBuilder::kI32, 3, 0}}, {10, {}}}),
             "ok Label(0); Phi { ty: 1, incoming: [(77, 0)] }; Ret;"},
        Case{"phi naming an earlier value", "air.vertex",
             records({{1, {1}}, {16, {AirModuleBuilder::kI32, 2, 0, 4, 0}}, {10, {}}}),
             "ok Label(0); Phi { ty: 1, incoming: [(75, 0), (74, 0)] }; Ret;"},
        Case{"phi distance overflows", "air.vertex", records({{1, {1}}, {16, {AirModuleBuilder::kI32, 1, 0}}, {10, {}}}),
             "AIR phi index overflows"},
        Case{"phi index below 0", "air.vertex", records({{1, {1}}, {16, {AirModuleBuilder::kI32, 2 * 77, 0}}, {10, {}}}),
             "AIR phi index is out of range"},
        Case{"phi index above 32 bits", "air.vertex",
             records({{1, {1}}, {16, {AirModuleBuilder::kI32, 0x200000001ull, 0}}, {10, {}}}),
             "AIR phi index is out of range"},
        Case{"phi with even operand count", "air.vertex", records({{1, {1}}, {16, {AirModuleBuilder::kI32, 2}}, {10, {}}}),
             "AIR phi (code 16) is unsupported"},
        Case{"switch with cases", "air.vertex", records({{1, {3}}, {12, {AirModuleBuilder::kI32, kArg, 2, 3, 1}}, {10, {}}, {10, {}}}),
             "ok Label(0); Switch { ty: 1, value: 75, default: 2, cases: [(3, 1)] }; Label(1); Ret; Label(2); Ret;"},
        Case{"switch with even operand count", "air.vertex", records({{1, {1}}, {12, {AirModuleBuilder::kI32, kArg, 0, 3}}}),
             "AIR switch (code 12) is unsupported"},
        Case{"conditional branch", "air.fragment", records({{1, {2}}, {11, {1, 0, kArg}}}), "AIR branch (code 11) is unsupported"},
        Case{"branch in a kernel", "air.kernel", records({{11, {0}}}), "AIR branch (code 11) is unsupported"},
        Case{"switch in a kernel", "air.kernel", records({{12, {1, kArg, 0}}}), "AIR switch (code 12) is unsupported"},
        Case{"insertvalue in a kernel", "air.kernel", records({{27, {kArg, kArg, 0}}}), "AIR instruction (code 27) is unsupported"},
        Case{"insertvalue in a vertex function", "air.vertex", records({{1, {1}}, {27, {kArg, kFloat, 1, 0x100000002ull}}, {10, {1}}}),
             "ok Label(0); InsertValue { aggregate: 75, value: 74, indices: [1, 2] }; Return { value: 76 };"},
        Case{"return with two operands", "air.kernel", records({{10, {1, 2}}}), "AIR return record is unsupported"},
        Case{"volatile load", "air.kernel", records({{20, {kArg, 1, 4, 1}}, {10, {}}}), "AIR volatile memory access is unsupported"},
        Case{"load without volatile operand", "air.kernel", records({{20, {kArg, 1, 4}}, {10, {}}}), "AIR record is truncated"},
        Case{"volatile store", "air.kernel", records({{44, {kArg, kArg, 4, 1}}, {10, {}}}), "AIR volatile memory access is unsupported"},
        Case{"memory access", "air.kernel", records({{20, {kArg, 2, 4, 0}}, {44, {kArg + 1, 1, 4, 0}}, {10, {}}}),
             "ok Load { ty: 2, ptr: 75 }; Store { ptr: 75, value: 76 }; Ret;"},
        Case{"call with explicit type", "air.kernel",
             records({{34, {0, 0x8000, AirModuleBuilder::kFloatOfFloat, kCallee, kFloat}}, {10, {}}}),
             "ok Call { callee: 0, ty: 4, args: [74] }; Ret;"},
        Case{"call with fast-math flags", "air.kernel",
             records({{34, {0, 0x28001, 31, AirModuleBuilder::kFloatOfFloat, kCallee, kFloat}}, {10, {1}}}),
             "ok Call { callee: 0, ty: 4, args: [74] }; Return { value: 76 };"},
        Case{"void call yields no value", "air.kernel",
             records({{34, {0, 0x8000, AirModuleBuilder::kVoidOfI32, kCallee, kArg}}, {2, {1, 1, 0}}, {10, {}}}),
             "ok Call { callee: 0, ty: 3, args: [75] }; Binary { opcode: 0, lhs: 75, rhs: 75 }; Ret;"},
        Case{"call of an unresolved type yields a value", "air.kernel",
             records({{34, {0, 0x8000, 999, kCallee}}, {2, {1, 1, 0}}, {10, {}}}),
             "ok Call { callee: 0, ty: 999, args: [] }; Binary { opcode: 0, lhs: 76, rhs: 76 }; Ret;"},
        Case{"call with another calling convention", "air.kernel", records({{34, {0, 0x8002, 4, kCallee}}, {10, {}}}),
             "AIR call flags or implicit function type are unsupported"},
        Case{"call without explicit type", "air.kernel", records({{34, {0, 0, 4, kCallee}}, {10, {}}}),
             "AIR call flags or implicit function type are unsupported"},
        Case{"in-bounds element address", "air.kernel", records({{43, {1, 2, kArg, kFloat + 0}}, {10, {}}}),
             "ok Gep { elem: 2, base: 75, indices: [74] }; Ret;"},
        Case{"element address with other flags", "air.kernel", records({{43, {2, 2, kArg}}, {10, {}}}),
             "AIR pointer arithmetic flags are unsupported"},
        Case{"casts and vector operations", "air.kernel",
             records({{3, {kArg, 2, 6}}, {6, {1, kArg + 1}}, {7, {2, 1, kArg + 2}}, {8, {1, 2, 3}}, {26, {1, 0, 3}}, {10, {}}}),
             "ok Cast { op: 75, to: 2, opcode: 6 }; Extract { vector: 76, index: 75 }; "
             "Insert { vector: 76, element: 77, index: 75 }; Shuffle { left: 78, right: 77, mask: 76 }; "
             "ExtractValue { aggregate: 79, indices: [0, 3] }; Ret;"},
        Case{"function constants extend the values", "air.kernel",
             [](StreamWriter& s) {
               // Opens a constants block inside the function body. Its entries are numbered after
               // the parameter and before the first instruction.
               s.enter(11, 4);
               s.record(1, {AirModuleBuilder::kI32});
               // Becomes value 76. Integer constants keep their sign in the lowest bit, so 14
               // stores the number 7.
               s.record(4, {14});
               s.end();
               // The next value number is now 77, so relative id 1 resolves to 77 - 1 = 76, the
               // new constant. Had the block not been counted, the same operand would have named
               // the parameter, 75.
               s.record(10, {1});
             },
             "ok Return { value: 76 };"},
        Case{"nested type block", "air.kernel",
             [](StreamWriter& s) {
               // Types belong at module level. Even an empty type block inside a function is
               // refused, and the message gives the block's number.
               s.enter(17, 4);
               s.end();
               s.record(10, {});
             },
             "AIR function block 17 is unsupported"},
        Case{"symbol table and metadata blocks are skipped", "air.kernel",
             [](StreamWriter& s) {
               // The return comes first, so these blocks also show that nested blocks may follow
               // the last terminator without counting as code after the return.
               s.record(10, {});
               for (const std::uint64_t id : {14, 15, 16, 18, 22}) {
                 s.enter(id, 4);
                 // At function level this record would declare a block count. Inside a skipped
                 // block it must leave no trace in the decoded body.
                 s.record(1, {1});
                 s.end();
               }
             },
             "ok Ret;"}),
    testing::CaseName());

// Accepts the highest permitted count; the table above has the rejected neighbour, 65.
TEST(FunctionBody, SixtyFourBlocksAreAccepted) {
  const std::string decoded = run("air.vertex", blocks_ending_in_branches(64));
  // rfind with position 0 can match only at the very start, so this is a prefix check. The next
  // line checks that the last block, number 63, was reached and holds the return.
  EXPECT_EQ(decoded.rfind("ok Label(0); Branch { target: 1 }; Label(1);", 0), 0u) << decoded;
  EXPECT_NE(decoded.find("Label(63); Ret;"), std::string::npos);
}

// Several codes share one description, such as 9 and 28 for comparisons, so the message carries
// the code as well. Codes 4 and 57 stand for records without a name of their own, which fall back
// to "instruction".
TEST(FunctionBody, UnsupportedRecordsAreNamed) {
  const std::vector<std::pair<std::uint64_t, std::string>> names{{5, "select"},
                                                                 {9, "comparison"},
                                                                 {28, "comparison"},
                                                                 {15, "unreachable"},
                                                                 {19, "alloca"},
                                                                 {36, "fence"},
                                                                 {37, "compare-exchange"},
                                                                 {46, "compare-exchange"},
                                                                 {38, "atomic read-modify-write"},
                                                                 {59, "atomic read-modify-write"},
                                                                 {41, "atomic access"},
                                                                 {45, "atomic access"},
                                                                 {56, "unary operation"},
                                                                 {4, "instruction"},
                                                                 {57, "instruction"}};
  // The record under test comes first and its operands of 1 would resolve to the parameter, so the
  // expected error is about the code itself and not about a bad reference. For code 5 it reads
  // "AIR select (code 5) is unsupported".
  for (const auto& [code, name] : names) {
    EXPECT_EQ(run("air.kernel", records({{code, {1, 1, 1}}, {10, {}}})),
              "AIR " + name + " (code " + std::to_string(code) + ") is unsupported");
  }
}

}  // namespace
}  // namespace metalair
