/*
 * Sets two different names and reads each back through GLib, so swapping them would fail.
 */
#include "app/ProgramName.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace {

TEST(ProgramName, SetsTheNameWindowsAreMatchedByAndTheShownOne) {
  tarvo::app::setProgramNames("tarvo-name-test", "Tarvo Name Test");
  EXPECT_STREQ(g_get_prgname(), "tarvo-name-test");
  EXPECT_STREQ(g_get_application_name(), "Tarvo Name Test");
}

}  // namespace
