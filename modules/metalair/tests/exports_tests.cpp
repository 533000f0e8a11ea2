// The export layer as a script drives it: allocate inputs, call a translation export, read the
// result record through the getters, release everything.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "exports.h"
#include "metallib_writer.h"

namespace metalair {
namespace {

using metallib::Bytes;

// EXPECT_TRUE is used because a function that returns a value cannot use ASSERT. If the file
// cannot be opened, the failure is recorded and empty bytes are returned, so later expectations in
// the calling test fail as well.
Bytes shaders() {
  std::ifstream in(std::string(METALAIR_FIXTURE_DIR) + "/shaders.metallib", std::ios::binary);
  EXPECT_TRUE(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An input buffer allocated in module memory, freed with the size it was allocated with.
class Input {
 public:
  // An empty input still calls air_alloc with size 0 and owns the address it gets; only the copy
  // is skipped.
  explicit Input(const std::string& bytes) : size_(std::uint32_t(bytes.size())), address_(air_alloc(size_)) {
    if (!bytes.empty()) std::memcpy(reinterpret_cast<void*>(address_), bytes.data(), bytes.size());
  }
  explicit Input(const Bytes& bytes) : Input(std::string(bytes.begin(), bytes.end())) {}
  // Each object frees its own address, so an Input has to outlive the export call that reads from
  // it. Tests that need to choose between inputs pass pointers to them.
  ~Input() { air_free(address_, size_); }
  AirAddress address() const { return address_; }
  std::uint32_t size() const { return size_; }

 private:
  // Must stay declared before address_: members are initialised in declaration order, and
  // air_alloc in the constructor reads size_.
  std::uint32_t size_;
  AirAddress address_;
};

// Plain copies of what the getters reported, so the values stay usable after the record has been
// freed.
struct Outcome {
  bool ok;
  std::uint32_t code;
  std::string error;
  std::uint32_t wgsl_length;
  std::uint32_t metadata_length;
};

// Consumes a result address: the fields are copied first and the record is freed last, so a given
// address can be passed here only once. The error text is built from address and length, without
// relying on a terminator.
Outcome take(AirAddress result) {
  EXPECT_NE(result, 0u);
  Outcome o{air_result_ok(result) == 1, air_result_code(result),
            std::string(reinterpret_cast<const char*>(air_result_error(result)), air_result_error_len(result)),
            air_result_wgsl_len(result), air_result_metadata_len(result)};
  air_result_free(result);
  return o;
}

// The default dimensions of 1 pass the dimension check, so callers name them only when they
// matter. Both inputs live until take has copied the result.
Outcome compute(const Bytes& library, const std::string& name, std::int32_t x = 1, std::int32_t y = 1,
                std::int32_t z = 1) {
  Input lib(library), fn(name);
  return take(air_compile_compute(lib.address(), lib.size(), fn.address(), fn.size(), x, y, z));
}

// Sizes 0 and 1 are interchangeable when freeing: a one-byte block may be freed as 0, and a block
// requested as 0 may be freed as 1.
TEST(Exports, AllocationSizesZeroAndOneAreOneByte) {
  for (const std::uint32_t size : {0u, 1u}) {
    const AirAddress a = air_alloc(size);
    // ASSERT stops the test here, because the next step writes through the address.
    ASSERT_NE(a, 0u);
    *reinterpret_cast<char*>(a) = 'x';
    air_free(a, 0);
  }
  const AirAddress one = air_alloc(0);
  air_free(one, 1);
}

// The statements run in a child process, so the trap does not end the test run. In the second one
// the allocation is part of the statement, and a block of 16 bytes is released as 15.
TEST(ExportsDeathTest, BadSizesTrap) {
  EXPECT_DEATH(air_alloc(0x80000000u), "");
  EXPECT_DEATH(
      {
        const AirAddress a = air_alloc(16);
        air_free(a, 15);
      },
      "");
}

// Several cases break more than one rule at once, and the expected error shows which check runs
// first. The first row has a bad name, zero dimensions and a bad library, yet only the name is
// reported.
TEST(Exports, ComputeChecksComeInOrder) {
  const Bytes library = shaders();
  const Bytes bad_library{1, 2, 3};
  // The cases ask for k, whose type is accepted, but the error names odd: entry types are checked
  // across the library, not just for the requested function.
  const Bytes odd_type = metallib::library({{"odd", 3, {}}, {"k", 2, {}}});
  const Bytes broken_kernel = metallib::library({{"k", 2, {0x42, 0x43, 0xC0, 0xDE, 0, 0, 0, 0}}});
  struct Case {
    const char* label;
    Bytes library;
    std::string name;
    std::int32_t x, y, z;
    std::uint32_t code;
    std::string error;
  };
  const std::string dims = "Metal compute workgroup dimensions must be positive signed 32-bit integers";
  // Dimensions are signed 32-bit parameters, so a script's 2^31 arrives as INT_MIN and fails the
  // positive check. Code 1 marks a container that cannot be read; the other failures here carry
  // code 0.
  const std::vector<Case> cases{
      {"name before everything", bad_library, "\xFF", 0, 0, 0, 0, "Metal function name is not UTF-8"},
      {"dimensions before the library", bad_library, "k", 0, 1, 1, 0, dims},
      {"negative y", library, "add_arrays", 1, -1, 1, 0, dims},
      {"2^31 in z", library, "add_arrays", 1, 1, INT_MIN, 0, dims},
      {"empty library", {}, "k", 1, 1, 1, 1, "Invalid library file"},
      {"unsupported type anywhere", odd_type, "k", 1, 1, 1, 0, "AIR unknown function odd is unsupported"},
      {"missing function", library, "nothing", 1, 1, 1, 0, "Metal function nothing is missing"},
      {"empty name", library, "", 1, 1, 1, 0, "Metal function  is missing"},
      {"vertex function", library, "vertex_main", 1, 1, 1, 0, "AIR function vertex_main is not a kernel"},
      {"fragment function", library, "fragment_main", 1, 1, 1, 0, "AIR function fragment_main is not a kernel"},
      {"visible function", library, "scale", 1, 1, 1, 0, "AIR function scale is not a kernel"},
      {"undecodable kernel", broken_kernel, "k", 1, 1, 1, 0, "AIR bitcode has no module"},
  };
  for (const auto& c : cases) {
    const Outcome o = compute(c.library, c.name, c.x, c.y, c.z);
    EXPECT_FALSE(o.ok) << c.label;
    EXPECT_EQ(o.code, c.code) << c.label;
    EXPECT_EQ(o.error, c.error) << c.label;
    EXPECT_EQ(o.wgsl_length, 0u) << c.label;
    EXPECT_EQ(o.metadata_length, 0u) << c.label;
  }
}

TEST(Exports, KernelDecodesAndReachesLowering) {
  // The fixture kernel passes every check and its decode; the lowering then stops at the
  // intrinsic it does not translate.
  const Outcome o = compute(shaders(), "add_arrays", 8, 4, 1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.code, 0u);
  EXPECT_EQ(o.error, "AIR intrinsic air.fast_fabs.f32 or its typed signature is unsupported");
}

TEST(Exports, LibraryExportsParseTheContainerFirst) {
  const Bytes empty;
  // The byte C3 opens a two-byte UTF-8 sequence that never continues, so the name is invalid
  // although it is not empty.
  Input lib(empty), good("vertex_main"), bad("\xC3");
  EXPECT_EQ(take(air_compile_library(lib.address(), lib.size())).code, 1u);
  EXPECT_EQ(take(air_describe(lib.address(), lib.size())).error, "Invalid library file");
  EXPECT_EQ(
      take(air_compile_render(lib.address(), lib.size(), good.address(), good.size(), good.address(), good.size()))
          .code,
      1u);
  // Both names are decoded before either failure is reported, and before the library is read.
  for (const auto& [vertex, fragment] : {std::pair{&bad, &good}, std::pair{&good, &bad}}) {
    // The empty library alone would give code 1, as shown above. Code 0 with the name error
    // therefore proves that the names were checked first, whichever of the two is bad.
    const Outcome o = take(air_compile_render(lib.address(), lib.size(), vertex->address(), vertex->size(),
                                              fragment->address(), fragment->size()));
    EXPECT_EQ(o.error, "Metal function name is not UTF-8");
    EXPECT_EQ(o.code, 0u);
  }
}

TEST(Exports, ResultRecordHoldsOwnedTexts) {
  const Bytes empty;
  Input lib(empty);
  const AirAddress result = air_describe(lib.address(), lib.size());
  const auto* record = reinterpret_cast<const AirCompileResult*>(result);
  // A text with no content owns no allocation: its capacity is 0 while its address is the non-null
  // value 1. Test capacity or length, never the address, to see whether there is anything to read.
  EXPECT_EQ(record->wgsl.capacity, 0u);
  EXPECT_EQ(record->wgsl.address, 1u);
  EXPECT_EQ(record->error.capacity, record->error.length);
  // The getter hands out the address stored in the record, not a copy, so the text has to be read
  // before air_result_free.
  EXPECT_EQ(air_result_error(result), record->error.address);
  EXPECT_EQ(air_result_ok(result), 0u);
  air_result_free(result);
}

}  // namespace
}  // namespace metalair
