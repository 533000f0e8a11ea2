// Metadata entries of visible functions and the type rules they rest on.
#include <gtest/gtest.h>

#include "stitch/stitch_types.h"

namespace metalair {
namespace {

// Types: 0 void, 1 half, 2 half4, 3 float, 4 float4, 5 i32, 6 i32 x 4.
AirModule visible(TypeId ret, std::vector<TypeId> params, std::vector<std::string> type_names, std::string output) {
  // Type ids and type names come in separately, so a test can make the declared name disagree with
  // the real type. type_names needs at least as many entries as params, because the loop indexes
  // it by parameter.
  AirModule m;
  m.name = "f";
  m.types = {air_type::Void{},       air_type::Float{16}, air_type::Vector{1, 4}, air_type::Float{32},
             air_type::Vector{3, 4}, air_type::Int{32},   air_type::Vector{5, 4}};
  m.ret = ret;
  m.params = std::move(params);
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    // The generated names p0, p1 and so on appear in the metadata and in the error texts that the
    // tests expect.
    m.args.push_back(AirArg{air_arg_kind::Visible{}, 0, type_names[i], "p" + std::to_string(i)});
  }
  m.visible_output = std::move(output);
  return m;
}

TEST(StitchableMetadata, HalfAndFloatTypesAreSpelledForBothLanguages) {
  // Covers a scalar and a vector of both widths' families: half is reported as f32 and half4 as
  // vec4f, while the MSL names keep the half spelling.
  auto entry = stitchable_function_metadata(visible(2, {1, 4}, {"half", "float4"}, "half4"));
  ASSERT_TRUE(entry.ok()) << entry.error().message;
  EXPECT_EQ(
      entry.value(),
      "{\"name\":\"f\",\"qualifier\":\"\",\"returnType\":\"vec4f\",\"mslReturnType\":\"half4\",\"attributes\":"
      "[{\"name\":\"stitchable\",\"index\":null,\"value\":null}],\"parameters\":[{\"name\":\"p0\",\"mslType\":"
      "\"half\",\"wgslType\":\"f32\",\"attributes\":[],\"resource\":null},{\"name\":\"p1\",\"mslType\":\"float4\","
      "\"wgslType\":\"vec4f\",\"attributes\":[],\"resource\":null}]}");
}

// The module is built while the table is set up, so each row carries its finished input and the
// test body only runs the metadata call.
struct MetadataFailure {
  const char* label;
  AirModule module;
  const char* message;
};

class StitchableMetadataFailures : public ::testing::TestWithParam<MetadataFailure> {};

TEST_P(StitchableMetadataFailures, StopWithTheirMessage) {
  auto entry = stitchable_function_metadata(GetParam().module);
  // Must stop the test on success, since there is no error to read in that case.
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(entry.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StitchableMetadataFailures,
    ::testing::Values(MetadataFailure{"void return", visible(0, {}, {}, "void"),
                                      "AIR stitchable type Void is unsupported"},
                      MetadataFailure{"return metadata float for float4", visible(4, {}, {}, "float"),
                                      "AIR visible return metadata does not match its LLVM type"},
                      MetadataFailure{"missing return metadata",
                                      [] {
                                        // visible() sets the return metadata each time, so it is
                                        // cleared afterwards to model a function without any. The
                                        // expected text is the same as for metadata that names the
                                        // wrong type.
                                        auto m = visible(3, {}, {}, "float");
                                        m.visible_output.reset();
                                        return m;
                                      }(),
                                      "AIR visible return metadata does not match its LLVM type"},
                      MetadataFailure{"parameter named half for a float", visible(3, {3}, {"half"}, "float"),
                                      "AIR visible parameter p0 metadata does not match its LLVM type"},
                      MetadataFailure{"integer parameter", visible(3, {5}, {"int"}, "float"),
                                      "AIR stitchable type Int(32) is unsupported"},
                      MetadataFailure{"integer vector", visible(6, {}, {}, "int4"),
                                      "AIR stitchable vector element type is unsupported"}),
    [](const auto& info) {
      std::string name = info.param.label;
      // googletest allows only letters, digits and underscores here, so "void return" becomes
      // "void_return". Labels must stay distinct after the replacement. The cast is needed because
      // std::isalnum is undefined for negative char values.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace metalair
