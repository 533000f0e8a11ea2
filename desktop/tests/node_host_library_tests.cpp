/*
 * Checks that loading the node host library yields one working shared object, and that a failed
 * load ends the process with a message saying why.
 */
#include <gtest/gtest.h>

#include "tarvo/desktop/node_host_library.h"

using namespace tarvo;

TEST(NodeHostLibrary, FindsTheLibraryObjectByName) {
  auto& host = loadNodeHostLibraryAt(TEST_NODE_HOST_LIBRARY);
  bool stopped = false;
  host.stop([&] { stopped = true; });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(&host, &loadNodeHostLibraryAt(TEST_NODE_HOST_LIBRARY)) << "one object per library";
}

TEST(NodeHostLibraryDeathTest, AMissingLibraryAbortsWithTheLoaderError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(loadNodeHostLibraryAt("/nonexistent/libtarvo-node-host.so"),
               "\\[node\\] /nonexistent/libtarvo-node-host.so: cannot open shared object file");
}

TEST(NodeHostLibraryDeathTest, ALibraryWithoutTheEntryAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The C library loads without trouble, so this abort comes from looking up the entry, not from
  // opening the file.
  EXPECT_DEATH(loadNodeHostLibraryAt("libc.so.6"), "\\[node\\] .*TarvoNodeHostLibrary");
}
