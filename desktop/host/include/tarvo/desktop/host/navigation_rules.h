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
// but `allowed`'s; every one when nothing is allowed.
std::string navigationRuleList(const std::optional<std::string>& allowed);

class NavigationRules {
public:
    // Rules of the page web views that use `manager`.
    explicit NavigationRules(WebKitUserContentManager* manager);
    ~NavigationRules();
    NavigationRules(const NavigationRules&) = delete;
    NavigationRules& operator=(const NavigationRules&) = delete;

    // Lets the origin of `launchURL` through (nothing when it has none), then calls `ready`: at
    // once when the rules are in place already, else once the new ones are (or failed to build).
    void follow(const std::optional<std::string>& launchURL, std::function<void()> ready);
    // The origin the rules in place let through.
    const std::optional<std::string>& allowed() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarvo
