// The glass shape programs that have native kernels: their uniforms and children in the
// order the effect library joins their pieces (centre header, the family's own header, then
// the body's), so a block the effect library lays out is the block the kernel reads.
#include "effect_programs.h"

namespace tarvo::gfx {

namespace {

constexpr UniformType F1 = UniformType::kFloat, F2 = UniformType::kFloat2, F4 = UniformType::kFloat4,
                      F22 = UniformType::kFloat2x2;

using Uniforms = std::vector<UniformDescriptor>;

// Keeps the parts in the order given and drops no duplicates: join({centre, arrow}) yields center,
// halfSize, radius, px, arrowBase, arrowProfile. Reordering the arguments changes the layout of
// the block.
Uniforms join(std::initializer_list<Uniforms> parts) {
  Uniforms out;
  for (const Uniforms& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace

// Adds 17 entries after whatever the table already holds: four for each of the three families,
// then five single programs. They are grouped by family, not sorted by id.
void appendGlassEffectDescriptors(std::vector<EffectDescriptor>& table) {
  const Uniforms centre{{"center", F2}, {"halfSize", F2}, {"radius", F1}, {"px", F1}};
  const Uniforms arrow{{"arrowBase", F4}, {"arrowProfile", F4}};
  const Uniforms group{
      {"groupCount", F1}, {"groupSpacing", F1}, {"groupOwner", F1}, {"groupRect", F4, 9}, {"groupInfo", F2, 9}};
  const Uniforms fill{{"fillOffset", F1}};
  const Uniforms band{{"dir", F2}, {"heights", F4}, {"spreads", F4}, {"amounts", F4}, {"curvature", F1}};
  const Uniforms coverage{{"opacity", F1}};
  const Uniforms warp{{"toPoints", F22}, {"toPointsB", F2}, {"toDevice", F22},
                      {"toDeviceB", F2}, {"warp", F4},      {"warpRotation", F4}};
  const auto id = [](uint32_t program) { return kEffectGlassProgramBase + program; };
  const auto shader = [&](uint32_t program, const char* name, Uniforms uniforms,
                          std::vector<const char*> children = {}) {
    table.push_back({id(program), name, EffectKind::kShader, std::move(uniforms), std::move(children)});
  };
  // Four programs that share one header. The *At numbers are relative to kEffectGlassProgramBase
  // and follow no pattern between families, so they are spelled out.
  struct Family {
    const char* fill;
    const char* band;
    const char* coverage;
    const char* warp;
    uint32_t fillAt, bandAt, coverageAt, warpAt;
    Uniforms header;
  };
  const Family families[] = {
      {"continuousFillEffect", "continuousBandEffect", "continuousCoverageEffect", "continuousWarpEffect", 3, 4, 23, 8,
       centre},
      {"popoverFillEffect", "popoverBandEffect", "popoverCoverageEffect", "popoverWarpEffect", 20, 21, 24, 22,
       join({centre, arrow})},
      {"groupFillEffect", "groupBandEffect", "groupCoverageEffect", "groupWarpEffect", 29, 30, 32, 31,
       join({centre, group})},
  };
  // Each program's block is the family header followed by its own body. For the popover fill at 20
  // that is the four centre uniforms, the two arrow ones, then fillOffset.
  for (const Family& f : families) {
    shader(f.fillAt, f.fill, join({f.header, fill}));
    shader(f.bandAt, f.band, join({f.header, band}));
    shader(f.coverageAt, f.coverage, join({f.header, coverage}));
    // Of the four programs in a family, the warp alone takes a child.
    shader(f.warpAt, f.warp, join({f.header, warp}), {"src"});
  }
  shader(9, "continuousShapeEffect", centre, {"source"});
  shader(25, "shapePairFieldEffect",
         {{"firstRect", F4},
          {"firstCorner", F4},
          {"secondRect", F4},
          {"secondCorner", F4},
          {"deviceScale", F1},
          {"fieldPadding", F1}});
  // Has the same uniforms as continuousWarpEffect, but takes a second child, field, after src.
  shader(26, "fieldWarpEffect", join({centre, warp}), {"src", "field"});
  shader(27, "fieldBlurEffect", {{"sampling", F4}, {"offsets", F4, 4}, {"weights", F4, 2}}, {"fieldInput"});
  // Written out by hand because px comes last here, while centre puts it straight after radius;
  // joining the shared pieces would give another layout.
  shader(33, "popoverShadowEffect",
         {{"center", F2},
          {"halfSize", F2},
          {"radius", F1},
          {"arrowBase", F4},
          {"arrowProfile", F4},
          {"shadow", F4},
          {"band", F2},
          {"px", F1}});
}

}  // namespace tarvo::gfx
