#pragma once
// What each document of a simulator window's page may reach: every route from the page into the
// desktop (bridge methods, the two URL schemes, the clipboard, new windows) with its answer for
// each of the three kinds of document. Decided here once; a route or document kind this table
// does not name is refused.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo {

enum class DocumentKind {
  // A document of the trusted launch origin when that origin is this machine's loopback or the
  // runtime's: the window's own page.
  trusted,
  // A document of the launch origin when the launch is of another site (a tarvo://dev link to it).
  launchSite,
  // Any other document: another origin than the launch's, an opaque one, a frame a page embeds.
  other,
};

enum class RouteAnswer {
  refused,
  // Answered as the route says.
  served,
  // Only right after the user's own input (a click, a key) in that document; a new window takes
  // one input of its own, and a page opens a few windows at most each time it loads, all routes
  // together (tarvo/page/popup_budget.h).
  afterInput,
};

enum class RouteKind { method, scheme, clipboard, popup };

struct DocumentRoute {
  std::string_view name;
  RouteKind kind;
  // By DocumentKind: trusted, launchSite, other.
  std::array<RouteAnswer, 3> answers;
};

// The whole table.
std::span<const DocumentRoute> documentRoutes();

// The answer of one route to one kind of document; refused for routes the table lacks.
RouteAnswer routeAnswer(RouteKind kind, std::string_view name, DocumentKind document);

// The kind of a document by its URL (empty for an opaque origin), the launch URL and whether
// that launch is privileged (loopback or the runtime's). A document without an origin is other.
DocumentKind documentKind(const std::string& documentURL, const std::optional<std::string>& launchURL,
                          bool privilegedLaunch);

// The pop-up routes.
inline constexpr std::string_view windowOpenRoute = "window.open";
// The clipboard routes.
inline constexpr std::string_view clipboardReadRoute = "clipboard-read";

}  // namespace tarvo
