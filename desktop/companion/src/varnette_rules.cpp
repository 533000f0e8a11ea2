/*
 * Turns the process environment, the screen size and load failures into plain values for the
 * companion window. The environment is read once into a struct, and the URL and title follow from
 * that struct alone. A load failure goes through two steps: its code selects an error page, then
 * the page's texts travel to the local splash page as query parameters. Nothing here keeps state
 * between calls.
 */
#include "tarvo/desktop/companion/varnette_rules.h"

#include "app/GObjectPtr.h"
#include "tarvo/product/signin/sign_in_record.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tarvo {
namespace {

// An unset variable gives nullopt and a set but empty one gives an empty string; varnetteURL
// treats the two alike.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// With no extra characters allowed, "&", "=" and "#" inside a text are percent-encoded, so a
// failing URL with its own query cannot end the parameter that carries it.
std::string escaped(const std::string& text) {
  app::GUniquePtr<char> value(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return value.get();
}

bool certificateError(int code) { return code >= -1204 && code <= -1201; }

}  // namespace

VarnetteEnvironment VarnetteEnvironment::fromProcess() {
  return {variable("VARNETTE_ENV"), variable("VARNETTE_LOAD_URL"), variable("VARNETTE_DEV_ORIGIN")};
}

std::string applicationShortVersion() { return TARVO_PRODUCT_VERSION; }

std::string varnetteDevelopmentOrigin() { return "https://local." + companionWebDomain() + ":3000"; }

std::string varnetteProductionURL() { return "https://" + companionWebDomain() + "/open"; }

std::string varnetteURL(const VarnetteEnvironment& environment) {
  // The override wins in both modes and is returned as given, without "/open" added.
  if (environment.loadURL && !environment.loadURL->empty()) return *environment.loadURL;
  if (!environment.development()) return varnetteProductionURL();
  std::string origin =
      environment.devOrigin && !environment.devOrigin->empty() ? *environment.devOrigin : varnetteDevelopmentOrigin();
  app::GUniquePtr<char> resolved(g_uri_resolve_relative(origin.c_str(), "/open", G_URI_FLAGS_NONE, nullptr));
  // An origin that does not parse is taken as it is, with the path after it.
  return resolved ? std::string(resolved.get()) : origin + "/open";
}

std::string varnetteWindowTitle(const VarnetteEnvironment& environment) {
  return environment.development() ? "varnette \u2014 DEV" : "varnette";
}

std::pair<int, int> varnetteContentSize(double visibleWidth, double visibleHeight) {
  // The cast drops fractions: a visible width of 1439.5 gives 1399.
  int width = visibleWidth >= 1440 ? 1400 : int(visibleWidth - 40);
  int height = visibleHeight >= 890 ? 850 : int(visibleHeight - 40);
  return {width, height};
}

std::string varnetteSeedScript(const std::optional<std::string>& version, const std::string& companionScript) {
  // The dump quotes and escapes the version, so it stays a valid string literal. The seed is
  // assigned before the companion script, which can therefore read it as it starts.
  nlohmann::json seed{{"version", version.value_or("unknown")}};
  return "globalThis.tarvoVarnetteSeed = " + seed.dump() + ";\n" + companionScript;
}

std::optional<VarnetteErrorPage> varnetteErrorPage(int code, bool development, const std::string& description,
                                                   const std::string& failingURL) {
  bool certificate = certificateError(code);
  // Stays null only for certificate codes, where the detail uses the description instead and never
  // builds a string from it.
  const char* reason = nullptr;
  switch (code) {
    case varnette_error::dnsLookupFailed:
    case varnette_error::cannotFindHost: reason = "Name not resolved"; break;
    case varnette_error::connectionLost: reason = "Address unreachable"; break;
    case varnette_error::cannotConnectToHost: reason = "Connection refused"; break;
    case varnette_error::timedOut: reason = "Connection timed out"; break;
    default:
      // Other codes, such as cancelled (-999), get no page.
      if (!certificate) return std::nullopt;
  }
  VarnetteErrorPage page;
  page.title = certificate ? "Certificate not trusted" : development ? "Dev server not found" : "Varnette unreachable";
  page.detail = (certificate ? description : std::string(reason)) + " \u2014 " + failingURL;
  if (certificate && development)
    page.hint = "Trust the local certificate with mkcert -install, then quit and reopen this window.";
  else if (development) page.hint = "Start it with bun dev, then quit and reopen this window.";
  else page.hint = "Check your connection, then quit and reopen this window.";
  return page;
}

std::string varnetteSplashURL(const std::filesystem::path& resources, const VarnetteErrorPage& page) {
  app::GUniquePtr<char> file(g_filename_to_uri((resources / "splash.html").c_str(), nullptr, nullptr));
  std::string url = file ? file.get() : "file://" + (resources / "splash.html").string();
  return url + "?title=" + escaped(page.title) + "&detail=" + escaped(page.detail) + "&hint=" + escaped(page.hint) +
         "&variant=window";
}

}  // namespace tarvo
