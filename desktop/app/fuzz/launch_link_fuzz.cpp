// libFuzzer entry: a link or launch URL as any program may hand it to the application. Its
// problem is said or it is acted on, never more; a request's target is a launch URL that passes
// the check as it will be loaded (after the device item went in), and the home-screen and
// device rewrites of a checked URL still pass it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarvo/desktop/app/launch_request.h"
#include "tarvo/desktop/launch_url.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  (void)tarvoURLHost(url);
  const auto problem = launchURLProblem(url, [](const std::string& device) { return device == "phone"; });
  const LaunchRequest request = launchRequest(url, "work", 7);
  if (request.target && !validLaunchURL(*request.target)) std::abort();
  if (request.profile && !validProfileName(*request.profile)) std::abort();
  if (!problem && request.profile && request.profile->size() > maxProfileNameLength) std::abort();

  if (auto checked = validLaunchURL(url)) {
    for (const char* device : {"phone", "a&b=c#d"})
      if (!validLaunchURL(urlWithDevice(*checked, device))) std::abort();
    if (!validLaunchURL(runtimeHomeURL(*checked))) std::abort();
  }
  (void)urlWithItems(url, {"device", "x"}, {{"x", "1"}});
  return 0;
}
