#include "tarvo/desktop/launch_url.h"

#include "net/Url.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tarvo {
namespace {

std::string decodedName(std::string_view item) {
  std::string_view name = item.substr(0, item.find('='));
  return net::percentDecoded(name).value_or(std::string(name));
}

// The user name or password of a URL's user information: its text before the first colon,
// and after it.
bool namesUserOrPassword(const std::optional<std::string>& userinfo) {
  return userinfo && !userinfo->empty() && *userinfo != ":";
}

}  // namespace

std::optional<std::string> validLaunchURL(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto uri = net::parseURL(text);
  if (!uri) return std::nullopt;
  // The parser gives the scheme lower-cased.
  if (uri->scheme != "http" && uri->scheme != "https") return std::nullopt;
  if (!uri->host || uri->host->empty()) return std::nullopt;
  if (namesUserOrPassword(uri->userinfo)) return std::nullopt;
  return text;
}

std::optional<std::string> validProfileName(const std::string& name) {
  if (name.empty()) return std::string("default");
  if (name.size() > maxProfileNameLength) return std::nullopt;
  auto alphanumeric = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alphanumeric(name[0])) return std::nullopt;
  for (char c : name)
    if (!alphanumeric(c) && c != '.' && c != '_' && c != '-') return std::nullopt;
  return name;
}

// The items are spliced into the text as written: a URL parsed and written back would come back
// with its host decoded ("user%40host" as "user@host"), a URL that no longer passed its check.
std::string urlWithItems(const std::string& url, const std::vector<std::string>& removed,
                         const std::vector<std::pair<std::string, std::string>>& appended) {
  if (!net::parseURL(url)) return url;
  // In a URL that parses, the first "?" before any "#" starts the query.
  const std::size_t fragment = std::min(url.find('#'), url.size());
  const std::size_t mark = url.find('?');
  const bool hasQuery = mark < fragment;
  const std::size_t queryStart = hasQuery ? mark + 1 : fragment;
  std::vector<std::string> kept;
  if (hasQuery) {
    std::string_view rest = std::string_view(url).substr(queryStart, fragment - queryStart);
    while (true) {
      auto end = rest.find('&');
      auto item = rest.substr(0, end);
      if (!item.empty() && std::find(removed.begin(), removed.end(), decodedName(item)) == removed.end())
        kept.emplace_back(item);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  for (const auto& [name, value] : appended)
    kept.push_back(net::percentEncoded(name) + "=" + net::percentEncoded(value));
  std::string query;
  for (const auto& item : kept) query += (query.empty() ? "" : "&") + item;
  return url.substr(0, hasQuery ? mark : fragment) + "?" + query + url.substr(fragment);
}

std::string urlWithDevice(const std::string& url, const std::string& device) {
  if (device.empty()) return url;
  return urlWithItems(url, {"device"}, {{"device", device}});
}

std::string runtimeHomeURL(const std::string& runtimeURL) {
  auto uri = net::parseURL(runtimeURL);
  if (!uri || uri->fragment) return runtimeURL;
  if (!uri->path.empty()) return runtimeURL + "#home";
  // No path: the authority ends where the query begins, or at the end.
  const std::size_t query = std::min(runtimeURL.find('?'), runtimeURL.size());
  return runtimeURL.substr(0, query) + "/" + runtimeURL.substr(query) + "#home";
}

}  // namespace tarvo
