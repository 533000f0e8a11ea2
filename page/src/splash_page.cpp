/*
 * Builds the address of the splash page in the resource folder and passes its texts as
 * percent-encoded query values.
 */
#include "tarvo/page/splash_page.h"

#include "app/GObjectPtr.h"

#include <glib.h>

namespace tarvo {
namespace {

// Escapes reserved characters too, so "a&b" becomes "a%26b" and cannot end its query value early.
std::string encoded(const std::string& text) {
  app::GUniquePtr<char> escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return escaped.get();
}

}  // namespace

std::string splashURL(const std::filesystem::path& resources, const std::optional<std::string>& title,
                      const std::optional<std::string>& detail, const std::string& hint) {
  app::GUniquePtr<char> file(g_filename_to_uri((resources / "splash.html").c_str(), nullptr, nullptr));
  std::string url = file ? file.get() : "file://" + (resources / "splash.html").string();
  // Without a title, detail and hint are dropped as well.
  if (title) url += "?title=" + encoded(*title) + "&detail=" + encoded(detail.value_or("")) + "&hint=" + encoded(hint);
  return url;
}

}  // namespace tarvo
