/*
 * Exercises checkSurfaceLayoutCommit, which turns a JSON message body into a checked commit or a
 * refusal, and the revision marker functions, which carry a revision number in two components of a
 * transform. Most commit tests start from one valid body and change a single member, so a refusal
 * can be traced to that member. The two halves meet in the revision range: a commit accepts 1 to
 * 2^48 - 1, and the marker tests show that the largest of these survives encoding and decoding.
 */
#include "tarvo/desktop/host/revision_marker.h"
#include "tarvo/desktop/host/surface_layout_commit.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

nlohmann::json validBody() {
  return nlohmann::json::parse(R"({"surfaces":[{"id":"a","frame":[0,0,10,20]}],"revision":7,)"
                               R"("marker":"tarvo-surface-commit-main","at":1234.5,"viewport":[390,844]})");
}

TEST(SurfaceLayoutCommitCheck, AcceptsAWellFormedCommit) {
  auto check = checkSurfaceLayoutCommit(validBody());
  ASSERT_TRUE(check.commit);
  // nlohmann::json keeps object keys sorted, so "frame" comes before "id" here although the body
  // has them the other way round.
  EXPECT_EQ(check.commit->surfacesJSON, R"([{"frame":[0,0,10,20],"id":"a"}])");
  EXPECT_EQ(check.commit->marker, "tarvo-surface-commit-main");
  EXPECT_EQ(check.commit->revision, 7u);
  EXPECT_EQ(check.commit->at, 1234.5);
  EXPECT_EQ(check.commit->viewportWidth, 390);
  EXPECT_EQ(check.commit->viewportHeight, 844);
}

struct Refusal {
  const char* name;
  const char* key;
  nlohmann::json value;
  bool logged;  // refusals of the revision, marker and viewport are reported
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class SurfaceLayoutCommitRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SurfaceLayoutCommitRefusal, DropsTheCommit) {
  auto body = validBody();
  body[GetParam().key] = GetParam().value;
  auto check = checkSurfaceLayoutCommit(body);
  EXPECT_FALSE(check.commit);
  // A refusal with an empty problem is a silent one; among the cases below only the surfaces and
  // at rows expect that.
  EXPECT_EQ(!check.problem.empty(), GetParam().logged) << check.problem;
}

// The prefix "tarvo-surface-commit-" has 21 characters, so 80 more make 101, one over the limit.
// 2^48 is tried as an integer and as a double because both forms must meet the same bound.
INSTANTIATE_TEST_SUITE_P(
    Rules, SurfaceLayoutCommitRefusal,
    testing::Values(Refusal{"RevisionZero", "revision", 0, true}, Refusal{"RevisionNegative", "revision", -3, true},
                    Refusal{"RevisionFraction", "revision", 1.5, true},
                    Refusal{"RevisionTwoToThe48", "revision", 281474976710656ull, true},
                    Refusal{"RevisionTwoToThe48AsDouble", "revision", 281474976710656.0, true},
                    Refusal{"RevisionText", "revision", "7", true},
                    Refusal{"MarkerWithoutPrefix", "marker", "surface-commit-main", true},
                    Refusal{"Marker101Units", "marker", "tarvo-surface-commit-" + std::string(80, 'x'), true},
                    Refusal{"MarkerNotText", "marker", 5, true},
                    Refusal{"ViewportThreeNumbers", "viewport", nlohmann::json::array({1, 2, 3}), true},
                    Refusal{"ViewportOneNumber", "viewport", nlohmann::json::array({1}), true},
                    Refusal{"ViewportWithText", "viewport", nlohmann::json::array({1, "2"}), true},
                    Refusal{"SurfacesNotAList", "surfaces", nlohmann::json::object(), false},
                    Refusal{"AtNotANumber", "at", "now", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SurfaceLayoutCommitCheck, AcceptsTheEdgesOfTheRanges) {
  auto body = validBody();
  // The double 16777216.0 passes because it is whole, unlike the 1.5 refused above.
  for (auto revision : {nlohmann::json(1), nlohmann::json(281474976710655ull), nlohmann::json(16777216.0)}) {
    body["revision"] = revision;
    EXPECT_TRUE(checkSurfaceLayoutCommit(body).commit) << revision;
  }
  // 100 UTF-16 code units, two of them one astral character (four UTF-8 bytes).
  body["revision"] = 1;
  body["marker"] = "tarvo-surface-commit-" + std::string(77, 'x') + "\xF0\x9F\x98\x80";
  EXPECT_TRUE(checkSurfaceLayoutCommit(body).commit);
  // 21 + 78 + 2 = 101 units, one too many.
  body["marker"] = "tarvo-surface-commit-" + std::string(78, 'x') + "\xF0\x9F\x98\x80";
  EXPECT_FALSE(checkSurfaceLayoutCommit(body).commit);
  // Three-byte characters are one unit each.
  body["marker"] = "tarvo-surface-commit-" + std::string(78, 'x') + "\xE2\x82\xAC";
  // 21 + 78 + 1 = 100 units, although the text is 102 bytes long: a limit counted in bytes would
  // refuse it.
  EXPECT_TRUE(checkSurfaceLayoutCommit(body).commit);
}

TEST(SurfaceLayoutCommitCheck, RefusesBodiesThatAreNotDictionaries) {
  EXPECT_FALSE(checkSurfaceLayoutCommit(nlohmann::json::array()).commit);
  EXPECT_FALSE(checkSurfaceLayoutCommit("text").commit);
  auto body = validBody();
  // A missing member is refused just as a malformed one is.
  body.erase("viewport");
  EXPECT_FALSE(checkSurfaceLayoutCommit(body).commit);
}

// A revision and the components expected for it: m33 - 1 is the revision divided by 2^24, m43 - 1
// the remainder. For 16777217 both are 1, so both components are 2.
struct MarkerCase {
  std::uint64_t revision;
  double m33;
  double m43;
};

TEST(RevisionMarker, EncodesIntoM33AndM43AndDecodesBack) {
  const MarkerCase cases[] = {
      {1, 1, 2}, {16777215, 1, 16777216}, {16777216, 2, 1}, {16777217, 2, 2}, {281474976710655ull, 16777216, 16777216},
  };
  for (const auto& c : cases) {
    auto transform = encodeRevisionMarker(c.revision);
    EXPECT_EQ(transform.m33, c.m33) << c.revision;
    EXPECT_EQ(transform.m43, c.m43) << c.revision;
    EXPECT_EQ(decodeRevisionMarker(transform.m33, transform.m43), c.revision);
    EXPECT_TRUE(isRevisionTransform(transform.m43));
  }
}

TEST(RevisionMarker, DecodingRoundsPresentedComponents) {
  // Components come back through floating-point matrices: round halves away from zero.
  EXPECT_EQ(decodeRevisionMarker(1.0000001, 1.9999998), 1u);
  // 2.4999 and 1.5 both round to 2, which gives (2 - 1) * 16777216 + (2 - 1).
  EXPECT_EQ(decodeRevisionMarker(2.4999, 1.5), 16777217u);
  // Zero is never a commit's revision, so it can stand for "no revision", as it does for NaN
  // below.
  EXPECT_EQ(decodeRevisionMarker(1, 1), 0u);
  EXPECT_EQ(decodeRevisionMarker(std::nan(""), 2), 0u);
  // The test for a marker does not round: 0.999 would otherwise become 1 and pass.
  EXPECT_FALSE(isRevisionTransform(0.999));
}

}  // namespace
}  // namespace tarvo
