// The realm process's view of the host: the installed factory makes a working host
// behind the realms protocol, and dropping the handle closes it.
#include <gtest/gtest.h>

#include "realm/host/tests/host_fixture.h"

namespace tarvo::realm::testing {
namespace {

TEST(RealmProcessHost, TheInstalledFactoryMakesAHostThatClosesWithItsHandle) {
  installRealmHostFactory();
  ASSERT_TRUE(realmHostFactory());
  auto page = std::make_shared<RecordingPage>();
  auto host = realmHostFactory()(page, std::make_shared<ManualStage>(), TARVO_SOURCE_DIR "/resources/js");
  ASSERT_NE(host, nullptr);

  // The page's routes are served; one nobody serves answers 404.
  int64_t status = 0;
  host->route("frame", 1, {}, {1, 2, 3, 4}, [&](int64_t code, RouteHeaders, std::vector<uint8_t>) { status = code; });
  EXPECT_EQ(status, 204);
  host->route("elsewhere", 1, {}, {}, [&](int64_t code, RouteHeaders, std::vector<uint8_t>) { status = code; });
  EXPECT_EQ(status, 404);
  std::optional<size_t> captured;
  host->captureSurfaces([&](std::vector<CapturedSurface> surfaces) { captured = surfaces.size(); });
  EXPECT_EQ(captured, 0u);
  host->layout("{}");
  host->relink();
  host->close();
  host->close();
  host.reset();
  setRealmHostFactory({});
}

}  // namespace
}  // namespace tarvo::realm::testing
