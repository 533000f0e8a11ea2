/*
 * Turns a fixed set of engine features on or off in the given settings, finding each by name in
 * WebKit's feature list. A feature this engine lacks is reported and skipped.
 */
#include "tarvo/page/page_dialogs.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace tarvo::page {
namespace {

// A once_flag can be neither copied nor moved, so the table is built in place and handed out by
// reference.
struct PageSwitch {
  const char* key;
  bool enabled;
  std::once_flag missingReported;
};

// In this order. The engine names its features without the "Enabled" ending the keys carry
// elsewhere, so both spellings are looked up.
std::array<PageSwitch, 4>& pageSwitches() {
  static std::array<PageSwitch, 4> switches{{
      {"ScreenCaptureEnabled", true, {}},
      {"JavaScriptCanAccessClipboardEnabled", true, {}},
      {"DOMPasteAllowed", true, {}},
      {"PreferPageRenderingUpdatesNear60FPSEnabled", false, {}},
  }};
  return switches;
}

WebKitFeature* findFeature(WebKitFeatureList* features, std::string_view key) {
  constexpr std::string_view suffix = "Enabled";
  // "ScreenCaptureEnabled" also matches "ScreenCapture"; "DOMPasteAllowed" lacks the ending and is
  // looked up only as it stands.
  const std::string_view shortKey = key.ends_with(suffix) ? key.substr(0, key.size() - suffix.size()) : key;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    if (identifier == key || identifier == shortKey) return feature;
  }
  return nullptr;
}

}  // namespace

void TarvoPagePreferences(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (PageSwitch& pageSwitch : pageSwitches()) {
    if (WebKitFeature* feature = findFeature(features, pageSwitch.key)) {
      webkit_settings_set_feature_enabled(settings, feature, pageSwitch.enabled);
    } else {
      // Reported once per key in the process, however many settings are prepared.
      std::call_once(pageSwitch.missingReported, [&] {
        std::fprintf(stderr, "[page] this WebKit has no %s switch; pages run without it\n", pageSwitch.key);
      });
    }
  }
  // The features belong to the list, so it is released only after the loop.
  webkit_feature_list_unref(features);
}

}  // namespace tarvo::page
