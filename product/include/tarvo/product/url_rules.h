#pragma once
// Origins, query items and the project a launch URL belongs to. The launch URL and profile name
// checks live with the command line (tarvo/desktop/launch_url.h) and are shared from there.

#include "tarvo/desktop/launch_url.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// One query item: a name, and a value unless the item had no "=". Both percent-decoded.
struct QueryItem {
  std::string name;
  std::optional<std::string> value;
};

// The URL's query items in order; empty when the text is not a URL or has no query.
std::vector<QueryItem> queryItems(const std::string& url);

// The URL's port; without one (or with 0), 443 for "https" in any case and 80 for other schemes.
// 80 as well when the text does not parse.
int urlDefaultPort(const std::string& url);

// Both URLs have a non-empty host, equal schemes and hosts ignoring case, and equal default ports.
bool sameOrigin(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The origin of an http or https URL as a document's location.origin spells it (scheme and host
// lower-cased, a default port left out); none for anything else.
std::optional<std::string> documentOriginOf(const std::string& url);

struct ProjectIdentity {
  std::string name;
  std::string key;
  bool operator==(const ProjectIdentity&) const = default;
};

// The "pmkAppName" and "pmkProjectId" of a launch URL, read from its "bundle" URL when it has one.
std::optional<ProjectIdentity> projectIdentity(const std::optional<std::string>& url);

}  // namespace tarvo
