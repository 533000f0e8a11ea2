// The page's permission state of each platform authorisation status.
#include "tarvo/services/authorization.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::services {
namespace {

// Runs permissionState over a table of capture statuses and one of location statuses, comparing
// the results as std::string so that the text is compared and not the pointer.
TEST(Authorization, EachStatusHasItsPermissionState) {
  const struct {
    CaptureAuthorization status;
    const char* state;
  } captures[] = {
      {CaptureAuthorization::authorized, "granted"},
      {CaptureAuthorization::notDetermined, "prompt"},
      {CaptureAuthorization::restricted, "denied"},
      {CaptureAuthorization::denied, "denied"},
  };
  for (const auto& c : captures) EXPECT_EQ(std::string(permissionState(c.status)), c.state) << c.state;
  // Location access granted only while the app is in use counts as denied, so of these five
  // statuses authorizedAlways alone gives "granted".
  const struct {
    LocationAuthorization status;
    const char* state;
  } locations[] = {
      {LocationAuthorization::authorizedAlways, "granted"},   {LocationAuthorization::notDetermined, "prompt"},
      {LocationAuthorization::restricted, "denied"},          {LocationAuthorization::denied, "denied"},
      {LocationAuthorization::authorizedWhenInUse, "denied"},  // only while in use
  };
  // The status number labels a failure, since three rows share the state "denied".
  for (const auto& c : locations) EXPECT_EQ(std::string(permissionState(c.status)), c.state) << int(c.status);
}

}  // namespace
}  // namespace tarvo::services
