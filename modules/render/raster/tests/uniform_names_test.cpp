// Kernels find their uniforms by name in the one declaration: the offsets are the declared
// layout's, and a name or program the table lacks stops the process with a message instead
// of reading some other value.
#include "raster/effects/glass_kernels.h"
#include "raster/effects/uniform_names.h"

#include <gtest/gtest.h>

namespace tarvo::raster::effects {
namespace {

TEST(UniformNamesTest, OffsetsAreTheDeclaredLayouts) {
  const struct {
    uint32_t program;
    const char* name;
    uint32_t offset;
  } cases[] = {
      {kGlassProgramIdBase + 7, "iSize", 0},
      {kGlassProgramIdBase + 7, "iRadius", 8},
      {kGlassProgramIdBase + 7, "iCornerRadii", 12},
      {kGlassProgramIdBase + 7, "iMergeContour", 996 - 48},
      {kGlassProgramIdBase + 7, "iArrowProfile", 1028 - 16},
      {kGlassProgramIdBase + 16, "iMergeCount", 996 - 48 - 256 - 8},
      {kGlassProgramIdBase + 15, "iDevicePixelsPerPoint", 8 + 4 + 8 + 4 + 4 + 4},
      {kGlassProgramIdBase + 18, "iRimFold", 8 + 4 + 4 + 16 + 4 + 8 + 4 + 16},
  };
  for (const auto& c : cases) EXPECT_EQ(UniformNames(c.program)[c.name], c.offset) << c.program << " " << c.name;
}

TEST(UniformNamesDeathTest, AMissingNameOrProgramStopsWithItsName) {
  EXPECT_DEATH(UniformNames(kGlassProgramIdBase + 7)["iNoSuchUniform"],
               "effect program 263 declares no uniform iNoSuchUniform");
  EXPECT_DEATH(UniformNames(0xfffff), "effect program 1048575 has a kernel but no declared uniforms");
}

}  // namespace
}  // namespace tarvo::raster::effects
