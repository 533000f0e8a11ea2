// The keyword table and its index by first byte. The index is computed at
// compile time, so an identifier is only compared with keywords sharing its
// first letter and no state is built at run time.
#include "msl_lexer.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// A keyword's id is its position here plus one, so "vertex" is 1 and "sampler" is 77. The enum
// values and the id ranges in the type and address-space tests of msl_lexer.h rest on this order,
// so an entry inserted in the middle shifts every later id.
constexpr std::array<std::string_view, kMslKeywordCount> kKeywordTexts = {
    "vertex",
    "fragment",
    "kernel",
    "device",
    "constant",
    "thread",
    "threadgroup",
    "ray_data",
    "object_data",
    "void",
    "bool",
    "char",
    "short",
    "int",
    "uint",
    "unsigned",
    "signed",
    "long",
    "ulong",
    "float",
    "half",
    "size_t",
    "uchar",
    "ushort",
    "bool2",
    "bool3",
    "bool4",
    "char2",
    "char3",
    "char4",
    "short2",
    "short3",
    "short4",
    "int2",
    "int3",
    "int4",
    "uint2",
    "uint3",
    "uint4",
    "half2",
    "half3",
    "half4",
    "float2",
    "float3",
    "float4",
    "float2x2",
    "float2x3",
    "float2x4",
    "float3x2",
    "float3x3",
    "float3x4",
    "float4x2",
    "float4x3",
    "float4x4",
    "half2x2",
    "half2x3",
    "half2x4",
    "half3x2",
    "half3x3",
    "half3x4",
    "half4x2",
    "half4x3",
    "half4x4",
    "texture1d",
    "texture2d",
    "texture3d",
    "texturecube",
    "texture2d_ms",
    "texture1d_array",
    "texture2d_array",
    "texturecube_array",
    "depth2d",
    "depth2d_ms",
    "depth2d_array",
    "depthcube",
    "depthcube_array",
    "sampler",
    "if",
    "else",
    "for",
    "while",
    "do",
    "switch",
    "case",
    "default",
    "break",
    "continue",
    "return",
    "discard_fragment",
    "const",
    "static",
    "constexpr",
    "inline",
    "volatile",
    "struct",
    "class",
    "enum",
    "typedef",
    "using",
    "namespace",
    "template",
    "typename",
    "packed",
    "atomic",
    "atomic_int",
    "atomic_uint",
};

// Counting-sort buckets: the ids of keywords starting with byte b occupy ids[start[b]] up to, but
// not including, ids[start[b] + count[b]].
struct KeywordIndex {
  std::array<int32_t, 256> count{};
  std::array<int32_t, 256> start{};
  std::array<int32_t, kMslKeywordCount> ids{};
};

// Counts keywords per first byte, turns the counts into start offsets, then places the ids. The
// bucket for 'v' gets count 3 and holds 1, 10 and 94, for vertex, void and volatile.
constexpr KeywordIndex build_keyword_index() {
  KeywordIndex index;
  for (const auto& text : kKeywordTexts) ++index.count[static_cast<unsigned char>(text[0])];
  int32_t next = 0;
  for (int byte = 0; byte < 256; ++byte) {
    index.start[byte] = next;
    next += index.count[byte];
  }
  std::array<int32_t, 256> filled{};
  for (int32_t i = 0; i < kMslKeywordCount; ++i) {
    auto byte = static_cast<unsigned char>(kKeywordTexts[i][0]);
    // The post-increment moves the bucket's fill mark, so ids within a bucket keep table order.
    index.ids[index.start[byte] + filled[byte]++] = i + 1;
  }
  return index;
}

constexpr KeywordIndex kKeywordIndex = build_keyword_index();

// These spot checks stop the build when the table and the enum drift apart.
static_assert(kKeywordTexts[MSL_KW_VOID - 1] == "void");
static_assert(kKeywordTexts[MSL_KW_SAMPLER - 1] == "sampler");
static_assert(kKeywordTexts[MSL_KW_IF - 1] == "if");
static_assert(kKeywordTexts[MSL_KW_CONST - 1] == "const");
static_assert(kKeywordTexts[MSL_KW_STRUCT - 1] == "struct");
static_assert(kKeywordTexts[MSL_KW_TEMPLATE - 1] == "template");
static_assert(kKeywordTexts[MSL_KW_ATOMIC_UINT - 1] == "atomic_uint");

}  // namespace

int32_t msl_keyword_lookup(const char* text, int32_t length) {
  // Must come before text[0] is read, since an empty text may have no readable byte.
  if (length <= 0) return 0;
  auto byte = static_cast<unsigned char>(text[0]);
  int32_t start = kKeywordIndex.start[byte];
  for (int32_t i = 0; i < kKeywordIndex.count[byte]; ++i) {
    int32_t id = kKeywordIndex.ids[start + i];
    const auto& keyword = kKeywordTexts[id - 1];
    // Comparing lengths first keeps memcmp inside both texts and stops "int" from matching "int2".
    // The input needs no terminating zero.
    if (static_cast<int32_t>(keyword.size()) == length &&
        std::memcmp(keyword.data(), text, static_cast<size_t>(length)) == 0)
      return id;
  }
  return 0;
}

const char* msl_keyword_text(int32_t id) {
  if (id < 1 || id > kMslKeywordCount) return "";
  // The views cover whole string literals, so data() is zero-terminated and can serve as a C
  // string.
  return kKeywordTexts[id - 1].data();
}
