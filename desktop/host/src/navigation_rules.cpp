#include "tarvo/desktop/host/navigation_rules.h"

#include <glib/gstdio.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/GObjectPtr.h"

namespace tarvo {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return text;
}

// The rules' URL filters are regular expressions: every character of an origin stands for itself.
std::string literal(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (std::string_view(".*+?^$()[]{}|\\/").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The rules' expressions have no alternatives: one filter per scheme.
constexpr std::array desktopSchemes{"^tarvo-node:", "^tarvo-compositor:"};

nlohmann::json topDocuments(const std::string& urlFilter) {
  return {{"url-filter", urlFilter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}};
}

std::filesystem::path storeDirectory() {
  auto directory = std::filesystem::path(g_get_user_cache_dir()) / "tarvo" / "navigation-rules";
  g_mkdir_with_parents(directory.c_str(), 0700);
  return directory;
}

}  // namespace

std::optional<std::string> httpOrigin(const std::string& url) {
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return std::nullopt;
  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string host = lower(g_uri_get_host(uri.get()));
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string origin = scheme + "://" + host;
  if (g_uri_get_port(uri.get()) >= 0) origin += ":" + std::to_string(g_uri_get_port(uri.get()));
  return origin;
}

std::string navigationRuleList(const std::optional<std::string>& allowed, bool stopTopDocuments) {
  nlohmann::json rules = nlohmann::json::array();
  if (stopTopDocuments) {
    rules.push_back({{"trigger", topDocuments("^https?:")}, {"action", {{"type", "block"}}}});
    if (allowed)
      rules.push_back({{"trigger", topDocuments("^" + literal(*allowed) + "[/?#]")},
                       {"action", {{"type", "ignore-previous-rules"}}}});
  }
  // The desktop's own schemes answer only the launch origin's documents, whatever element or
  // call asks (a fetch, an image, a script, a frame): decided by the frame whose document asks.
  for (const char* scheme : desktopSchemes) {
    rules.push_back({{"trigger", {{"url-filter", scheme}}}, {"action", {{"type", "block"}}}});
    if (allowed)
      rules.push_back({{"trigger", {{"url-filter", scheme}, {"if-frame-url", {"^" + literal(*allowed) + "[/?#]"}}}},
                       {"action", {{"type", "ignore-previous-rules"}}}});
  }
  return rules.dump();
}

struct NavigationRules::State {
  WebKitUserContentManager* manager = nullptr;  // outlives the rules (the window owns both)
  app::GObjectPtr<WebKitUserContentFilterStore> store;
  WebKitUserContentFilter* installed = nullptr;
  // The scope of the rules in place (none before the first are built), and of the ones being built.
  bool inPlace = false;
  bool anyOrigin = true;
  std::optional<std::string> allowed;
  bool building = false;
  bool buildingAnyOrigin = true;
  std::optional<std::string> buildingAllowed;
  unsigned generation = 0;
  std::vector<std::function<void()>> waiting;

  void install(WebKitUserContentFilter* filter) {
    if (installed) {
      webkit_user_content_manager_remove_filter(manager, installed);
      webkit_user_content_filter_unref(installed);
    }
    installed = filter;
    if (filter) webkit_user_content_manager_add_filter(manager, filter);
  }

  void finished(WebKitUserContentFilter* filter, const std::string& identifier) {
    install(filter);
    inPlace = true;
    anyOrigin = buildingAnyOrigin;
    allowed = buildingAllowed;
    building = false;
    // The compiled rules stay mapped while in use; the store keeps no file for them.
    webkit_user_content_filter_store_remove(
        store.get(), identifier.c_str(), nullptr,
        +[](GObject* store, GAsyncResult* result, gpointer) {
          webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
        },
        nullptr);
    for (auto& ready : std::exchange(waiting, {})) ready();
  }
};

NavigationRules::NavigationRules(WebKitUserContentManager* manager) : state_(std::make_shared<State>()) {
  state_->manager = manager;
  state_->store = app::GObjectPtr<WebKitUserContentFilterStore>::adopt(
      webkit_user_content_filter_store_new(storeDirectory().c_str()));
}

NavigationRules::~NavigationRules() {
  ++state_->generation;  // a build still under way finds nothing to install into
  state_->install(nullptr);
}

bool NavigationRules::follows(bool anyOrigin, const std::optional<std::string>& origin) const {
  const auto& state = *state_;
  if (state.building) return state.buildingAnyOrigin == anyOrigin && state.buildingAllowed == origin;
  return state.inPlace && state.anyOrigin == anyOrigin && state.allowed == origin;
}

void NavigationRules::follow(bool anyOrigin, const std::optional<std::string>& origin, std::function<void()> ready) {
  auto& state = *state_;
  if (follows(anyOrigin, origin)) {
    if (state.building) state.waiting.push_back(std::move(ready));
    else ready();
    return;
  }
  state.waiting.push_back(std::move(ready));
  state.buildingAnyOrigin = anyOrigin;
  ++state.generation;
  // Even with every top document let through, the desktop's schemes stay the launch origin's.
  state.buildingAllowed = origin;
  state.building = true;
  static unsigned serial = 0;
  const std::string identifier = "launch-origin-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  std::string source = navigationRuleList(origin, !anyOrigin);
  GBytes* bytes = g_bytes_new(source.data(), source.size());
  struct Build {
    std::weak_ptr<State> state;
    unsigned generation;
    std::string identifier;
  };
  auto* build = new Build{state_, state.generation, identifier};
  webkit_user_content_filter_store_save(
      state.store.get(), identifier.c_str(), bytes, nullptr,
      +[](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Build> build(static_cast<Build*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (error) {
          // The checks at the response still hold; only the early stop is missing.
          std::fprintf(stderr, "[host] navigation rules not built: %s\n", error->message);
          g_error_free(error);
        }
        auto state = build->state.lock();
        if (!state || state->generation != build->generation) {
          if (filter) webkit_user_content_filter_unref(filter);
          return;
        }
        state->finished(filter, build->identifier);
      },
      build);
  g_bytes_unref(bytes);
}

}  // namespace tarvo
