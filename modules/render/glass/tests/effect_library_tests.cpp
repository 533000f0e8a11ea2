// The effect library: declarations and block sizes, which request compiles what, shared set
// members, and failures that are written once and stay null.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "glass/effect_library.h"
#include "glass/tests/glass_test_support.h"

namespace tarvo::render::glass {
namespace {

using testing::trapOf;

// Compiles every program into a fresh effect, except the ones told to fail; counts attempts.
class CountingCompiler final : public EffectCompiler {
 public:
  gfx::RuntimeEffect::Result compile(const ComposedProgram& program) override {
    // Counted before the failure check, so a failed attempt shows up too, and a test can tell a
    // remembered failure from a repeated one.
    ++attempts[program.program];
    order.push_back(program.program);
    if (failing.count(program.program)) return {nullptr, "error: broken " + std::string(program.descriptor.name)};
    // Effects come from one and the same kernel whatever the program, so the tests tell them apart
    // by address and not by what they draw.
    return gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard);
  }
  std::size_t total() const { return order.size(); }
  std::map<EffectProgram, int> attempts;
  std::vector<EffectProgram> order;
  std::set<EffectProgram> failing;
};

class EffectLibraryTest : public ::testing::Test {
 protected:
  CountingCompiler compiler;
  std::vector<std::string> messages;
  // Declared last because members are built in order: the library takes the compiler, and its
  // writer appends to messages. Tests set compiler.failing after this, which works as long as
  // programs are compiled on request and not in the constructor.
  EffectLibrary library{compiler, [this](const std::string& line) { messages.push_back(line); }};
};

TEST(EffectDeclarations, EveryBlockSizeFollowsFromItsDeclarations) {
  // Indexed by script kind, so the order must follow the program values: entry 5 is 72, the color
  // matrix blender's size in the table below. A missing entry would read as 0 and fail for a
  // program that has uniforms.
  const std::uint32_t kindBytes[kScriptKindCount] = {16,  16, 556, 28, 84,  72,  344, 1028, 104, 24,  60,
                                                     76,  4,  36,  76, 36,  996, 996, 76,   588, 60,  116,
                                                     136, 28, 60,  72, 104, 112, 784, 256,  312, 332, 256};
  for (std::int32_t kind = 0; kind < kScriptKindCount; ++kind) {
    const ComposedProgram& p = composedProgram(static_cast<EffectProgram>(kind));
    EXPECT_EQ(gfx::uniformBlockSize(p.descriptor), kindBytes[kind]) << p.descriptor.name;
  }
  // Programs checked for effect kind and child names as well as size. Some also have a script
  // kind, such as the color matrix blender. A size of 0 means the program takes no uniforms.
  const struct {
    EffectProgram program;
    std::uint32_t bytes;
    gfx::EffectKind kind;
    std::vector<std::string> children;
  } extras[] = {
      {EffectProgram::kPopoverShadow, 80, gfx::EffectKind::kShader, {}},
      {EffectProgram::kAdaptiveInk, 0, gfx::EffectKind::kColorFilter, {"ink"}},
      {EffectProgram::kLegacyVibrancyDark, 0, gfx::EffectKind::kBlender, {}},
      {EffectProgram::kLegacyVibrancyLight, 0, gfx::EffectKind::kBlender, {}},
      {EffectProgram::kFalloffCorrection, 20, gfx::EffectKind::kShader, {"falloff"}},
      {EffectProgram::kCoverageAccumulate, 8, gfx::EffectKind::kShader, {"coverage", "prior"}},
      {EffectProgram::kColorMatrixBlender, 72, gfx::EffectKind::kBlender, {}},
      {EffectProgram::kGlassBody, 1028, gfx::EffectKind::kShader, {"bg", "sharpBg", "materialProbeBg", "narrowBg"}},
      {EffectProgram::kVariableBlur, 344, gfx::EffectKind::kShader, {"level0", "atlas", "maskImage"}},
      {EffectProgram::kFieldWarp, 104, gfx::EffectKind::kShader, {"src", "field"}},
      {EffectProgram::kMaterialState, 76, gfx::EffectKind::kShader, {"sharpBg", "materialProbeBg", "previousState"}},
  };
  for (const auto& e : extras) {
    const gfx::EffectDescriptor& d = composedProgram(e.program).descriptor;
    SCOPED_TRACE(d.name);
    EXPECT_EQ(gfx::uniformBlockSize(d), e.bytes);
    EXPECT_EQ(d.kind, e.kind);
    // Compared as a sequence, since callers hand over children by position, as the symbol coverage
    // code does with coverage first and prior second.
    EXPECT_EQ(std::vector<std::string>(d.children.begin(), d.children.end()), e.children);
  }
}

TEST(EffectDeclarations, TheGroupFamilyRewritesItsFirstShapeSample) {
  const ComposedProgram& material = composedProgram(EffectProgram::kGroupMaterial);
  EXPECT_TRUE(material.groupSample);
  EXPECT_EQ(material.pieces.back(), "group sample, material body");
  EXPECT_EQ(material.pieces.front(), "level header");
  // Neither trait is enough alone: the warp is of the group family but has no rewritten sample,
  // and the continuous material has a material body outside that family.
  EXPECT_FALSE(composedProgram(EffectProgram::kGroupWarp).groupSample);
  EXPECT_FALSE(composedProgram(EffectProgram::kContinuousMaterial).groupSample);
  // A body whose sample was already rewritten (or never had one) stops the module.
  EXPECT_EQ(trapOf([] { groupShapeSample(groupShapeSample(pieces::fillBody())); }),
            "group material body has no shape sample");
  // Uniforms are in piece order: level header, centre header, group header, material header.
  const auto layout = gfx::uniformLayout(material.descriptor);
  // The names mark where each later piece begins: center at index 4 follows four level uniforms,
  // groupCount at 8 follows four centre ones, and refr at 13 follows five group ones.
  EXPECT_EQ(layout[4].name, "center");
  EXPECT_EQ(layout[8].name, "groupCount");
  EXPECT_EQ(layout[13].name, "refr");
  // The sum of the blocks in front: 220 for the level header, 24 for the centre and 228 for the
  // group, so 472. Adding a uniform to an earlier piece moves this offset.
  EXPECT_EQ(layout[13].offset, 220u + 24 + 228);
}

TEST_F(EffectLibraryTest, UnknownKindsAreNullAfterBuildingTheCommonPrograms) {
  // 33 is the first value past the last kind, 32; the others lie below the range and far above it.
  for (std::int32_t kind : {33, -1, 1000}) EXPECT_FALSE(library.materialEffect(kind)) << kind;
  // The first of them built the nine of the continuous set, the glass body, the continuous
  // shape and the four appearance programs; the others nothing more.
  EXPECT_EQ(compiler.total(), 15u);
  const std::vector<EffectProgram> setOrder{
      EffectProgram::kLevelDownsample,    EffectProgram::kContinuousWarp, EffectProgram::kLevelResample,
      EffectProgram::kContinuousMaterial, EffectProgram::kContinuousFill, EffectProgram::kContinuousBand,
      EffectProgram::kColorMatrixBlender, EffectProgram::kVariableBlur,   EffectProgram::kContinuousCoverage};
  // The order is pinned for the nine set members; the six programs after them are checked by count
  // alone.
  EXPECT_EQ(std::vector<EffectProgram>(compiler.order.begin(), compiler.order.begin() + 9), setOrder);
  // These 14 kinds are answered from programs already built, so the total below must still be 15.
  for (std::int32_t kind = 0; kind < 14; ++kind) EXPECT_TRUE(library.materialEffect(kind)) << kind;
  EXPECT_EQ(compiler.total(), 15u);
}

TEST_F(EffectLibraryTest, SetsShareTheContinuousMembers) {
  auto popoverMaterial = library.materialEffect(19);
  ASSERT_TRUE(popoverMaterial);
  EXPECT_EQ(compiler.total(), 9u + 5);  // the continuous set first, then the popover's own five
  // Kind 0 brings in the remaining six common programs: the glass body, the continuous shape and
  // the four appearance programs. The nine of the continuous set are there already.
  library.materialEffect(0);
  EXPECT_EQ(compiler.attempts[EffectProgram::kLevelDownsample], 1);
  library.materialEffect(30);
  // Kind 30 adds the group's own five and takes the shared four from the continuous set, giving 25
  // in total.
  EXPECT_EQ(compiler.total(), 9u + 5 + 6 + 5);
  const ShapeEffectSet& c = library.set(ShapeFamily::kContinuous);
  for (ShapeFamily family : {ShapeFamily::kPopover, ShapeFamily::kGroup}) {
    const ShapeEffectSet& s = library.set(family);
    // Equal addresses prove the member is shared and not compiled again for each family; the
    // material and the warp must differ, as they depend on the shape.
    EXPECT_EQ(s.downsample.get(), c.downsample.get());
    EXPECT_EQ(s.resample.get(), c.resample.get());
    EXPECT_EQ(s.colorMatrix.get(), c.colorMatrix.get());
    EXPECT_EQ(s.variableBlur.get(), c.variableBlur.get());
    EXPECT_NE(s.material.get(), c.material.get());
    EXPECT_NE(s.warp.get(), c.warp.get());
  }
  // Kind by kind, the accessor hands out the set's members.
  EXPECT_EQ(library.materialEffect(23).get(), c.coverage.get());
  EXPECT_EQ(library.materialEffect(24).get(), library.set(ShapeFamily::kPopover).coverage.get());
  EXPECT_EQ(library.materialEffect(31).get(), library.set(ShapeFamily::kGroup).warp.get());
  EXPECT_EQ(library.materialEffect(5).get(), c.colorMatrix.get());
  // Each caller gets a reference of its own.
  const std::int32_t before = c.material->refCount();
  {
    auto held = library.materialEffect(2);
    // The handle adds one reference and the end of the block drops it. A count left higher would
    // be a leak, and a lower one would mean the library had given away its own reference.
    EXPECT_EQ(c.material->refCount(), before + 1);
  }
  EXPECT_EQ(c.material->refCount(), before);
}

TEST_F(EffectLibraryTest, AFailedCompilationIsWrittenOnceAndStaysNull) {
  compiler.failing = {EffectProgram::kMaterialTint, EffectProgram::kContinuousMaterial, EffectProgram::kShapePairField,
                      EffectProgram::kContinuousShape};
  EXPECT_FALSE(library.materialEffect(13));
  // The repeat must give null without another attempt or message, which the counts and the message
  // list below confirm.
  EXPECT_FALSE(library.materialEffect(13));
  EXPECT_FALSE(library.materialEffect(2));
  EXPECT_FALSE(library.materialEffect(9));
  EXPECT_FALSE(library.materialEffect(25));
  EXPECT_FALSE(library.materialEffect(25));
  // Kinds 9 and 25 fail silently.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "tarvo: a glass material effect did not compile: error: broken continuousMaterialEffect\n",
                          "tarvo: the material tint did not compile: error: broken materialTintEffect\n"}));
  EXPECT_EQ(compiler.attempts[EffectProgram::kMaterialTint], 1);
  // Kind 25 was requested twice, so one attempt shows that a null effect is not mistaken for one
  // that has yet to be compiled.
  EXPECT_EQ(compiler.attempts[EffectProgram::kShapePairField], 1);
  EXPECT_TRUE(library.materialEffect(3));  // the rest of the set stands
}

TEST_F(EffectLibraryTest, SlotsSharedWithTheRendererAndTheScriptFunctions) {
  compiler.failing = {EffectProgram::kRefractionEnds, EffectProgram::kFalloffCorrection};
  // The renderer's accessor and the script kind must give the same object: false pairs with kind
  // 16, and true with kind 17 below.
  EXPECT_EQ(library.refractionEffect(false).get(), library.materialEffect(16).get());
  EXPECT_FALSE(library.materialEffect(17));
  // Kind 17 has already failed, so this null comes from the shared slot, with one attempt and one
  // message for the two calls.
  EXPECT_FALSE(library.refractionEffect(true));
  EXPECT_EQ(library.fieldBlurEffect().get(), library.materialEffect(27).get());
  EXPECT_FALSE(library.falloffCorrection());
  EXPECT_TRUE(library.coverageAccumulate());
  // The falloff correction failed as well but leaves no line here, so its failure is silent.
  EXPECT_EQ(messages, std::vector<std::string>{
                          "tarvo: refractionEndsEffect did not compile: error: broken refractionEndsEffect\n"});
  EXPECT_EQ(compiler.attempts[EffectProgram::kRefractionEnds], 1);
  // Ink drawing and its script function share one slot: the filter is compiled once, and the
  // slot is what both read.
  const auto ink = library.adaptiveInkFilter();
  EXPECT_EQ(ink.get(), library.adaptiveInkFilter().get());
  EXPECT_EQ(ink.get(), library.adaptiveInkSlot().effect.get());
  EXPECT_EQ(compiler.attempts[EffectProgram::kAdaptiveInk], 1);
}

TEST_F(EffectLibraryTest, LegacyVibrancyBuildsBothVariantsAndStopsWhenEitherFails) {
  // Asking for dark compiles light first and then dark, so the later request for light finds its
  // effect ready and the total stays at 2.
  auto dark = library.legacyVibrancy(true);
  EXPECT_EQ(compiler.order,
            (std::vector<EffectProgram>{EffectProgram::kLegacyVibrancyLight, EffectProgram::kLegacyVibrancyDark}));
  auto light = library.legacyVibrancy(false);
  ASSERT_TRUE(dark && light);
  EXPECT_NE(dark.get(), light.get());
  EXPECT_EQ(compiler.total(), 2u);

  CountingCompiler failing;
  failing.failing = {EffectProgram::kLegacyVibrancyDark};
  EffectLibrary broken(failing, [](const std::string&) {});
  // The light variant is requested and could compile, yet the call still stops, because the pair
  // is built together and dark fails. The writer discards its lines, so the trap's text is what is
  // checked.
  EXPECT_EQ(trapOf([&] { broken.legacyVibrancy(false); }), "the legacy vibrancy blend effect did not compile");
}

TEST(RegistryCompilerTest, AProgramWithoutItsNativeKernelDoesNotCompile) {
  RegistryCompiler compiler;
  ComposedProgram orphan = composedProgram(EffectProgram::kMaterialTint);
  // The program is a copy, so the shared declaration stays intact; only the id changes, to one
  // with no kernel registered.
  orphan.descriptor.id = kEffectProgramIdBase + 0xfff;
  const auto result = compiler.compile(orphan);
  EXPECT_FALSE(result.effect);
  EXPECT_EQ(result.error, "materialTintEffect has no native kernel");
  // A kernel that takes another block is refused too.
  ComposedProgram shrunk = composedProgram(EffectProgram::kMaterialTint);
  // The id still finds its kernel here, so the refusal comes from comparing the shortened uniform
  // block with the one the kernel takes.
  shrunk.descriptor.uniforms.pop_back();
  EXPECT_EQ(compiler.compile(shrunk).error,
            "materialTintEffect's native kernel takes another uniform block or other children");
}

}  // namespace
}  // namespace tarvo::render::glass
