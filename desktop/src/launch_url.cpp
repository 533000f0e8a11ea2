#include "tarvo/desktop/launch_url.h"

#include "net/Url.h"

#include <algorithm>
#include <regex>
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
  static const std::regex rule("^[A-Za-z0-9][A-Za-z0-9._-]*$");
  if (std::regex_match(name, rule)) return name;
  return std::nullopt;
}

std::string urlWithItems(const std::string& url, const std::vector<std::string>& removed,
                         const std::vector<std::pair<std::string, std::string>>& appended) {
  auto uri = net::parseURL(url);
  if (!uri) return url;
  std::vector<std::string> kept;
  if (uri->query) {
    std::string_view rest(*uri->query);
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
  uri->query = query;
  return net::urlString(*uri);
}

std::string urlWithDevice(const std::string& url, const std::string& device) {
  if (device.empty()) return url;
  return urlWithItems(url, {"device"}, {{"device", device}});
}

std::string runtimeHomeURL(const std::string& runtimeURL) {
  auto uri = net::parseURL(runtimeURL);
  if (!uri || uri->fragment) return runtimeURL;
  if (uri->path.empty()) uri->path = "/";
  uri->fragment = "home";
  return net::urlString(*uri);
}

}  // namespace tarvo
