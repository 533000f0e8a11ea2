/*
 * Runs parse_metal_library on files put together byte by byte with metallib_writer.h. Small
 * builders give a good library, the tables then change fields, tags or sizes in it, and two
 * parameterised suites go through the refused and the accepted layouts. A refused layout must give
 * error code 1 and one fixed message, while a well-formed list with an unsupported function type
 * gives code 0 and names the function. The last tests pin that the returned entries view the
 * caller's buffer and that layout errors outrank type errors.
 */
#include <gtest/gtest.h>

#include "case_name.h"

#include <functional>

#include "container.h"
#include "metallib_writer.h"

namespace metalair {
namespace {

using metallib::Bytes;

// Eight bytes. Some accepted cases write that length as a literal 8, so a shorter array would make
// their bitcode run past the section. The contents do not matter to the parser: library_of_size
// passes zeros.
const Bytes kCode{0x42, 0x43, 0xC0, 0xDE, 1, 2, 3, 4};

Bytes one_function(std::string name = "k", std::uint8_t type = 2) { return metallib::library({{name, type, kCode}}); }

// A library whose single entry carries exactly these tags, bitcode kCode at offset 0.
Bytes with_tags(const std::vector<Bytes>& tags) { return metallib::assemble(1, {metallib::entry(tags)}, kCode); }

// Offset 0 lets several entries share the one copy of kCode, so a list of two needs no second
// bitcode.
Bytes usual_tags_entry(std::string name) {
  return metallib::entry({metallib::name_tag(name), metallib::type_tag(2), metallib::offset_tag(0),
                          metallib::size_tag(kCode.size()), metallib::end_tag()});
}

// Works on its own copy, so a case can pass b and compute the value from b.size() in the same
// call. The header fields changed here are eight bytes wide, hence the default; the entry count
// and an entry's size need width 4.
Bytes patched(Bytes bytes, std::size_t offset, std::uint64_t value, int width = 8) {
  metallib::patch_le(bytes, offset, value, width);
  return bytes;
}

// The 88-byte file whose list is the last four header bytes and holds the count 0.
Bytes smallest_library() {
  Bytes b{'M', 'T', 'L', 'B'};
  b.resize(88, 0);
  metallib::patch_le(b, metallib::kFileSizeField, 88, 8);
  metallib::patch_le(b, metallib::kListOffsetField, 84, 8);
  // The list size leaves out the four-byte count: 84 + 4 + 0 = 88, the end of the file.
  metallib::patch_le(b, metallib::kListSizeField, 0, 8);
  // An empty section may start exactly where the file ends.
  metallib::patch_le(b, metallib::kBitcodeOffsetField, 88, 8);
  // These eight bytes, 80 to 87, overlap the count at 84, so a size of 2^32 or more would also
  // change the number of entries.
  metallib::patch_le(b, metallib::kBitcodeSizeField, 0, 8);
  return b;
}

// A valid library of exactly n bytes: the bitcode section takes up the rest.
Bytes library_of_size(std::size_t n) {
  // The size with empty bitcode is everything outside the section. n must not be smaller, or the
  // unsigned subtraction wraps round.
  const std::size_t fixed = metallib::library({{"k", 2, {}}}).size();
  return metallib::library({{"k", 2, Bytes(n - fixed, 0)}});
}

struct Rejected {
  // Becomes the test name through CaseName, so labels in one table must still differ once spaces
  // and punctuation are underscores; GoogleTest refuses duplicate names.
  const char* label;
  // Called inside the test body, so the 16 MiB file is built only when its own case runs.
  std::function<Bytes()> make;
};

class RejectedContainer : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedContainer, FailsWithTheContainerError) {
  const Bytes bytes = GetParam().make();
  auto parsed = parse_metal_library(bytes);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message, "Invalid library file");
  // Code 1 tells a broken layout from an unsupported function type, which has code 0.
  EXPECT_EQ(parsed.error().code, 1u);
}

// The size counts its own four bytes. Sizes 0 and 3 do not even cover that field, so the entry
// still takes four bytes in the file; size 7 leaves three zero bytes, too few for a four-character
// tag name.
Bytes entry_of_size(std::uint32_t size) {
  Bytes e;
  metallib::put_le(e, size, 4);
  e.resize(std::max<std::size_t>(size, 4), 0);
  return metallib::assemble(1, {e}, kCode);
}

// The rows with 2^32 catch arithmetic done in 32 bits: a list size of 0xFFFFFFFC plus the
// four-byte count is 2^32 and would wrap to 0, and an offset of 2^32 would be cut to 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RejectedContainer,
    ::testing::Values(
        Rejected{"empty", [] { return Bytes{}; }},
        Rejected{"87 bytes",
                 [] {
                   // Only the buffer is cut; the file size stored in it stays 88.
                   auto b = smallest_library();
                   b.resize(87);
                   return b;
                 }},
        Rejected{"16 MiB plus one", [] { return library_of_size(16 * 1024 * 1024 + 1); }},
        Rejected{"wrong magic",
                 [] {
                   auto b = one_function();
                   b[3] = 'C';
                   return b;
                 }},
        Rejected{"file size one less",
                 [] {
                   auto b = one_function();
                   return patched(b, 16, b.size() - 1);
                 }},
        Rejected{"file size one more",
                 [] {
                   auto b = one_function();
                   return patched(b, 16, b.size() + 1);
                 }},
        Rejected{"list size 2^32-4", [] { return patched(one_function(), 32, 0xFFFFFFFCull); }},
        Rejected{"list offset 2^32", [] { return patched(one_function(), 24, 0x100000000ull); }},
        Rejected{"bitcode offset 2^32", [] { return patched(one_function(), 72, 0x100000000ull); }},
        Rejected{"bitcode section past the file",
                 [] {
                   // The section does not start at 0, so a size equal to the whole file must run
                   // past the end.
                   auto b = one_function();
                   return patched(b, 80, b.size());
                 }},
        Rejected{"list past the file",
                 [] {
                   auto b = one_function();
                   return patched(b, 32, b.size());
                 }},
        Rejected{"more entries than the list holds", [] { return patched(one_function(), 88, 2, 4); }},
        Rejected{"entry size 0", [] { return entry_of_size(0); }},
        Rejected{"entry size 3", [] { return entry_of_size(3); }},
        Rejected{"entry size 7", [] { return entry_of_size(7); }},
        Rejected{"entry size past the list",
                 [] {
                   // Byte 88 holds the entry count and byte 92 the size of the first entry; 0x1000
                   // is 4096, far more than this one small entry.
                   auto b = one_function();
                   return patched(b, 92, 0x1000, 4);
                 }},
        Rejected{"no end tag",
                 [] {
                   // Running out of bytes after a complete tag does not count as the end of an
                   // entry.
                   return with_tags({metallib::name_tag("k"), metallib::type_tag(2), metallib::offset_tag(0),
                                     metallib::size_tag(kCode.size())});
                 }},
        Rejected{"tag header cut short",
                 [] {
                   return with_tags({metallib::name_tag("k"), metallib::type_tag(2), metallib::offset_tag(0),
                                     metallib::size_tag(kCode.size()), Bytes{'E', 'N', 'D'}});
                 }},
        Rejected{"name without NUL",
                 [] {
                   return with_tags({metallib::tag("NAME", Bytes{'k'}), metallib::type_tag(2), metallib::offset_tag(0),
                                     metallib::size_tag(kCode.size()), metallib::end_tag()});
                 }},
        Rejected{"empty name data",
                 [] {
                   // No data at all is refused, whereas a lone NUL is accepted as the empty name.
                   return with_tags({metallib::tag("NAME", Bytes{}), metallib::type_tag(2), metallib::offset_tag(0),
                                     metallib::size_tag(kCode.size()), metallib::end_tag()});
                 }},
        Rejected{"name not UTF-8",
                 [] {
                   // The NUL is in place, so the encoding is the one thing wrong: 0xFF cannot
                   // occur in UTF-8.
                   return with_tags({metallib::tag("NAME", Bytes{0xFF, 0}), metallib::type_tag(2),
                                     metallib::offset_tag(0), metallib::size_tag(kCode.size()), metallib::end_tag()});
                 }},
        Rejected{"TYPE of size 2",
                 [] {
                   // The first byte is the accepted type 2, so just the length is wrong.
                   return with_tags({metallib::name_tag("k"), metallib::tag("TYPE", Bytes{2, 0}),
                                     metallib::offset_tag(0), metallib::size_tag(kCode.size()), metallib::end_tag()});
                 }},
        Rejected{"OFFT of size 16",
                 [] {
                   return with_tags({metallib::name_tag("k"), metallib::type_tag(2),
                                     metallib::tag("OFFT", Bytes(16, 0)), metallib::size_tag(kCode.size()),
                                     metallib::end_tag()});
                 }},
        Rejected{"MDSZ of size 4",
                 [] {
                   // The bytes give the right size, 8, in little-endian order, but the field is
                   // only four bytes wide.
                   return with_tags({metallib::name_tag("k"), metallib::type_tag(2), metallib::offset_tag(0),
                                     metallib::tag("MDSZ", Bytes{8, 0, 0, 0}), metallib::end_tag()});
                 }},
        Rejected{"no TYPE",
                 [] {
                   // This case and the next three leave out one tag each: none of the four has a
                   // default.
                   return with_tags({metallib::name_tag("k"), metallib::offset_tag(0), metallib::size_tag(kCode.size()),
                                     metallib::end_tag()});
                 }},
        Rejected{"no NAME",
                 [] {
                   return with_tags({metallib::type_tag(2), metallib::offset_tag(0), metallib::size_tag(kCode.size()),
                                     metallib::end_tag()});
                 }},
        Rejected{"no OFFT",
                 [] {
                   return with_tags(
                       {metallib::name_tag("k"), metallib::type_tag(2), metallib::size_tag(8), metallib::end_tag()});
                 }},
        Rejected{"no MDSZ",
                 [] {
                   return with_tags(
                       {metallib::name_tag("k"), metallib::type_tag(2), metallib::offset_tag(0), metallib::end_tag()});
                 }},
        Rejected{"bitcode one byte past its section",
                 [] {
                   // The byte after the section is still inside the file.
                   auto b = metallib::assemble(1, {usual_tags_entry("k")}, kCode);
                   // The extra byte lands after the section, and the stored file size is raised
                   // with it so that the whole-file check still passes.
                   b.push_back(0);
                   metallib::patch_le(b, 16, b.size(), 8);
                   // The section is now 7 bytes while the entry asks for 8 from offset 0. A check
                   // against the end of the file alone would let that through.
                   metallib::patch_le(b, 80, kCode.size() - 1, 8);
                   return b;
                 }},
        Rejected{"bitcode size 2^32",
                 [] {
                   // Cut to 32 bits this size would be 0 and would fit the section.
                   return with_tags({metallib::name_tag("k"), metallib::type_tag(2), metallib::offset_tag(0),
                                     metallib::size_tag(0x100000000ull), metallib::end_tag()});
                 }},
        Rejected{"duplicate names",
                 [] {
                   return metallib::assemble(2, {usual_tags_entry("k"), usual_tags_entry("k")}, kCode);
                 }}),
    testing::CaseName());

struct Accepted {
  const char* label;
  std::function<Bytes()> make;
  std::vector<std::string> names;
};

class AcceptedContainer : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedContainer, ListsTheFunctions) {
  // Kept in a local because the parsed entries point into these bytes.
  const Bytes bytes = GetParam().make();
  auto parsed = parse_metal_library(bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  std::vector<std::string> names;
  for (const auto& entry : parsed.value()) names.push_back(entry.name);
  EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AcceptedContainer,
    ::testing::Values(
        Accepted{"smallest file, no functions", smallest_library, {}},
        Accepted{"exactly 16 MiB", [] { return library_of_size(16 * 1024 * 1024); }, {"k"}},
        Accepted{"name of one NUL is empty", [] { return one_function(""); }, {""}},
        Accepted{"inner NUL stays in the name",
                 [] { return one_function(std::string("a\0b", 3)); },
                 {std::string("a\0b", 3)}},
        Accepted{"second name wins",
                 [] {
                   // Only the second name takes part in the duplicate check.
                   auto first =
                       metallib::entry({metallib::name_tag("k"), metallib::name_tag("y"), metallib::type_tag(2),
                                        metallib::offset_tag(0), metallib::size_tag(8), metallib::end_tag()});
                   // The first entry ends up as y, so the k of the second is no duplicate.
                   // Comparing names as each tag is read would refuse this file.
                   return metallib::assemble(2, {first, usual_tags_entry("k")}, kCode);
                 },
                 {"y", "k"}},
        Accepted{"unknown tags of any size are skipped",
                 [] {
                   // Unknown tags of 32, 7 and 0 bytes stand between the known ones, so each has
                   // to be stepped over by its stated length.
                   return with_tags({metallib::tag("HASH", Bytes(32, 1)), metallib::name_tag("k"),
                                     metallib::tag("VERS", Bytes(7, 2)), metallib::type_tag(2),
                                     metallib::tag("EMPT", Bytes{}), metallib::offset_tag(0), metallib::size_tag(8),
                                     metallib::end_tag()});
                 },
                 {"k"}},
        Accepted{"every supported type",
                 [] {
                   // Type 3 is missing from 0, 1, 2, 4 because it is reported as unsupported.
                   return metallib::library({{"v", 0, kCode}, {"f", 1, kCode}, {"k", 2, kCode}, {"s", 4, kCode}});
                 },
                 {"v", "f", "k", "s"}}),
    testing::CaseName());

TEST(Container, EntriesPointIntoTheCallersBytes) {
  const Bytes second{9, 8, 7, 6};
  const Bytes bytes = metallib::library({{"a", 0, kCode}, {"b", 4, second}});
  auto parsed = parse_metal_library(bytes);
  ASSERT_TRUE(parsed.ok());
  const auto& b = parsed.value()[1];
  EXPECT_EQ(b.type, 4);
  ASSERT_EQ(b.bitcode.size(), second.size());
  // The second function's bitcode closes the file, so its view starts four bytes before the end.
  // Comparing addresses instead of contents shows that nothing was copied.
  EXPECT_EQ(b.bitcode.data(), bytes.data() + bytes.size() - second.size());
}

TEST(Container, UnsupportedTypeIsReportedAfterTheWholeList) {
  struct Case {
    std::vector<metallib::Function> functions;
    std::string message;
  };
  // The first row holds two unsupported types, 3 and 9, and the message must name the earlier one.
  const std::vector<Case> cases{
      {{{"a", 2, kCode}, {"odd", 3, kCode}, {"later", 9, kCode}}, "AIR unknown function odd is unsupported"},
      {{{"high", 5, kCode}}, "AIR unknown function high is unsupported"},
      {{{"max", 255, kCode}}, "AIR unknown function max is unsupported"},
  };
  for (const auto& c : cases) {
    // The library is a temporary that is gone after this line, so only the error may be read from
    // the result, not a bitcode view.
    auto parsed = parse_metal_library(metallib::library(c.functions));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, c.message);
    EXPECT_EQ(parsed.error().code, 0u);
  }
  // A malformed entry after the unsupported one still rejects the container first.
  auto bytes =
      metallib::assemble(2,
                         {metallib::entry({metallib::name_tag("odd"), metallib::type_tag(3), metallib::offset_tag(0),
                                           metallib::size_tag(8), metallib::end_tag()}),
                          Bytes{0, 0, 0, 0}},
                         kCode);
  // The second entry is four zero bytes, a size of 0. Stopping at odd would give code 0, so code 1
  // shows that the list is walked to its end before a type is reported.
  auto parsed = parse_metal_library(bytes);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().code, 1u);
}

}  // namespace
}  // namespace metalair
