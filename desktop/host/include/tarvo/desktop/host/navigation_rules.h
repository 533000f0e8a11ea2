#pragma once
// A window's page may show documents of its launch origin only; others are refused. The engine
// names the frame of a navigation only at its response, when the request (a form's body
// included) has reached the other server already. These content rules stop top-level document
// requests to any other http or https origin before they leave; the refusal itself (the
// browser, the message) is then made when the load fails.

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

// "scheme://host[:port]" of an http or https URL (scheme and host in lower case, the port only
// when the URL names one); nothing for other URLs.
std::optional<std::string> httpOrigin(const std::string& url);

// The content rule list (JSON) that blocks top-frame documents of every http and https origin
// but `allowed`'s (every one when nothing is allowed; none unless `stopTopDocuments`), and every
// load of the desktop's own schemes but those asked for by a frame showing `allowed`'s documents.
std::string navigationRuleList(const std::optional<std::string>& allowed, bool stopTopDocuments = true);

class NavigationRules {
 public:
  // Rules of the page web views that use `manager`.
  explicit NavigationRules(WebKitUserContentManager* manager);
  ~NavigationRules();
  NavigationRules(const NavigationRules&) = delete;
  NavigationRules& operator=(const NavigationRules&) = delete;

  // Stops top documents of every http and https origin but `origin` (all of them when it is
  // unset), or none when `anyOrigin`, and loads of the desktop's schemes from frames of any
  // other origin than `origin` in either case; then calls `ready`: at once when the rules are
  // in place already, else once the new ones are (or failed to build).
  void follow(bool anyOrigin, const std::optional<std::string>& origin, std::function<void()> ready);
  // Whether the rules in place (or being built) are the ones for this scope.
  bool follows(bool anyOrigin, const std::optional<std::string>& origin) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvo
