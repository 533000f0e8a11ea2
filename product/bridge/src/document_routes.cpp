#include "tarvo/product/bridge/document_routes.h"

#include "tarvo/product/url_rules.h"

#include <algorithm>

namespace tarvo {
namespace {

using A = RouteAnswer;
using K = RouteKind;

// Answers for trusted, launch-site and other documents.
constexpr std::array<A, 3> ownPageOnly{A::served, A::refused, A::refused};
constexpr std::array<A, 3> launchDocuments{A::served, A::served, A::refused};

constexpr std::array kRoutes{
    // The desktop's private state, other programs, the user's files and screen, and the program
    // itself: the window's own page alone.
    DocumentRoute{"install-update", K::method, ownPageOnly},
    DocumentRoute{"agent", K::method, ownPageOnly},
    DocumentRoute{"scan", K::method, ownPageOnly},
    DocumentRoute{"cli-offer", K::method, ownPageOnly},
    DocumentRoute{"cli-install", K::method, ownPageOnly},
    DocumentRoute{"menus", K::method, ownPageOnly},
    DocumentRoute{"config-write", K::method, ownPageOnly},
    DocumentRoute{"home-app-storage", K::method, ownPageOnly},
    DocumentRoute{"auth-read", K::method, ownPageOnly},
    DocumentRoute{"auth-take-handoff", K::method, ownPageOnly},
    DocumentRoute{"auth-write", K::method, ownPageOnly},
    DocumentRoute{"auth-clear", K::method, ownPageOnly},
    DocumentRoute{"auth-refresh", K::method, ownPageOnly},
    DocumentRoute{"auth-login", K::method, ownPageOnly},
    DocumentRoute{"web-authentication", K::method, ownPageOnly},
    DocumentRoute{"browser-window-open", K::method, {A::afterInput, A::refused, A::refused}},
    DocumentRoute{"browser-window-close", K::method, launchDocuments},
    DocumentRoute{"open-external", K::method, ownPageOnly},
    DocumentRoute{"open-window", K::method, ownPageOnly},
    // Window commands: a site may move its own window out of the way, never over others' or
    // take the focus from them.
    DocumentRoute{"focus", K::method, ownPageOnly},
    DocumentRoute{"minimize", K::method, launchDocuments},
    DocumentRoute{"close", K::method, launchDocuments},
    DocumentRoute{"fullscreen", K::method, {A::served, A::afterInput, A::refused}},
    DocumentRoute{"stay-on-top", K::method, ownPageOnly},
    DocumentRoute{"solid", K::method, launchDocuments},
    DocumentRoute{"appearance", K::method, launchDocuments},
    DocumentRoute{"devtools", K::method, ownPageOnly},
    // The window's picture holds whatever the page frames, of any origin.
    DocumentRoute{"capture", K::method, ownPageOnly},
    // Geometry and device state of the site's own window.
    DocumentRoute{"drag", K::method, launchDocuments},
    DocumentRoute{"resize", K::method, launchDocuments},
    DocumentRoute{"gesture-end", K::method, launchDocuments},
    DocumentRoute{"grid-layout", K::method, launchDocuments},
    DocumentRoute{"window-frame", K::method, launchDocuments},
    DocumentRoute{"device-turn", K::method, launchDocuments},
    // Clicks that fall through the window land in another program's window under it.
    DocumentRoute{"mouse-passthrough", K::method, ownPageOnly},
    DocumentRoute{"simulator-id", K::method, launchDocuments},
    DocumentRoute{"scope-id", K::method, launchDocuments},
    DocumentRoute{"device", K::method, launchDocuments},
    DocumentRoute{"posture", K::method, launchDocuments},
    DocumentRoute{"orientation", K::method, launchDocuments},
    DocumentRoute{"scale", K::method, launchDocuments},
    DocumentRoute{"bezels", K::method, launchDocuments},
    DocumentRoute{"capture-rect", K::method, launchDocuments},
    DocumentRoute{"device-rect", K::method, launchDocuments},
    DocumentRoute{"hit-rects", K::method, launchDocuments},
    // The realms and node sessions of the window serve the page's main document and its origin.
    DocumentRoute{"tarvo-compositor", K::scheme, launchDocuments},
    DocumentRoute{"tarvo-node", K::scheme, launchDocuments},
    // The page's clipboard switches are for the window's own page; every other document reads
    // only as the engine lets a web page: right after its user's input.
    DocumentRoute{clipboardReadRoute, K::clipboard, {A::served, A::afterInput, A::afterInput}},
    // One window per input, and at most maxPopupsPerLoad of them, whoever asks.
    DocumentRoute{windowOpenRoute, K::popup, {A::afterInput, A::afterInput, A::afterInput}},
};

}  // namespace

std::span<const DocumentRoute> documentRoutes() { return kRoutes; }

RouteAnswer routeAnswer(RouteKind kind, std::string_view name, DocumentKind document) {
  auto found = std::find_if(kRoutes.begin(), kRoutes.end(),
                            [&](const DocumentRoute& route) { return route.kind == kind && route.name == name; });
  if (found == kRoutes.end()) return RouteAnswer::refused;
  return found->answers[static_cast<std::size_t>(document)];
}

DocumentKind documentKind(const std::string& documentURL, const std::optional<std::string>& launchURL,
                          bool privilegedLaunch) {
  if (documentURL.empty() || !sameOrigin(documentURL, launchURL)) return DocumentKind::other;
  return privilegedLaunch ? DocumentKind::trusted : DocumentKind::launchSite;
}

}  // namespace tarvo
