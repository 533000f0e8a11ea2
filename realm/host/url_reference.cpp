/*
 * Splits text into the components of a URI reference and resolves such a reference against a base.
 * Parsing checks the characters first, then cuts off scheme, fragment, query and authority in that
 * order, so that what remains is the path. Resolution works on the parsed structs alone, filling
 * absent parts from the base and removing dot segments. Failure comes back as an empty optional,
 * and calls share no mutable state.
 */
#include "realm/host/url_reference.h"

#include <cctype>
#include <charconv>

namespace tarvo::realm {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unreserved, reserved and "%" characters; anything else is not part of a URI.
bool isUriCharacter(char c) {
  // The ctype functions are undefined for negative values other than EOF, and a plain char above
  // 0x7F may be negative.
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
  return allowed.find(c) != std::string_view::npos;
}

bool validCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isUriCharacter(text[i])) return false;
    // Two characters must follow the percent sign: for "%4" at i = 0 the test 2 >= 2 rejects it
    // before any read past the end.
    if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
  }
  return true;
}

bool validScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Fills `out` as it goes, so after a false return the struct may be half written and must be
// dropped, as parseUrlReference does.
bool parseAuthority(std::string_view authority, UrlReference& out) {
  const size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    // User information holds no "@": a second one is no URI (and would leave a host of "").
    if (authority.find('@', at + 1) != std::string_view::npos) return false;
    out.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay, so a host rebuilt into a URL or origin still parses.
    out.host = std::string(authority.substr(0, close + 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
  } else {
    // Splitting at the last colon turns "a:b:80" into host "a:b", which the check below then
    // rejects.
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
    }
    // A registered name holds no colon (nor brackets): only an IPv6 literal does.
    if (authority.find_first_of("[]:") != std::string_view::npos) return false;
    out.host = std::string(authority);
  }
  // A bare trailing colon is accepted: "host:" leaves the port unset, just like "host".
  if (!portText.empty()) {
    unsigned port = 0;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first non-digit, so comparing `end` rejects "80a"; the error code
    // covers missing digits and overflow.
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) return false;
    out.port = port;
  }
  return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      // Going up drops the last segment written: for "/a/b/../c" the output "/a/b" shrinks to
      // "/a", and the remaining "/c" makes "/a/c". At the top there is nothing to drop, so "/../x"
      // gives "/x".
      const size_t slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const size_t next = input.find('/', input.front() == '/' ? 1 : 0);
      const size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

// RFC 3986 section 5.2.3.
std::string mergePaths(const UrlReference& base, const std::string& path) {
  if (base.hasAuthority && base.path.empty()) return "/" + path;
  const size_t slash = base.path.rfind('/');
  return slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
}

}  // namespace

std::optional<UrlReference> parseUrlReference(std::string_view text) {
  if (!validCharacters(text)) return std::nullopt;
  UrlReference out;
  // A scheme is what comes before the first ":" when no "/", "?" or "#" comes earlier.
  const size_t colon = text.find(':');
  // With no delimiter the search yields npos, which is above any colon position. In "a/b:c" the
  // slash comes first, so the colon stays in the path.
  if (colon != std::string_view::npos && colon < text.find_first_of("/?#")) {
    if (!validScheme(text.substr(0, colon))) return std::nullopt;
    out.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  // The fragment goes before the query because it may itself contain "?": "a#b?c" has fragment
  // "b?c" and no query.
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    out.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const size_t question = text.find('?'); question != std::string_view::npos) {
    out.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const size_t end = text.find('/');
    out.hasAuthority = true;
    if (!parseAuthority(text.substr(0, end), out)) return std::nullopt;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  out.path = std::string(text);
  return out;
}

std::optional<UrlReference> resolveUrlReference(const UrlReference& reference,
                                                const std::optional<UrlReference>& base) {
  if (reference.scheme) {
    UrlReference target = reference;
    target.path = removeDotSegments(reference.path);
    return target;
  }
  if (!base || !base->scheme) return std::nullopt;
  UrlReference target;
  target.scheme = base->scheme;
  target.fragment = reference.fragment;
  if (reference.hasAuthority) {
    target.hasAuthority = true;
    target.userinfo = reference.userinfo;
    target.host = reference.host;
    target.port = reference.port;
    target.path = removeDotSegments(reference.path);
    target.query = reference.query;
    return target;
  }
  target.hasAuthority = base->hasAuthority;
  target.userinfo = base->userinfo;
  target.host = base->host;
  target.port = base->port;
  // An empty path keeps the base path, and the base query too unless the reference has its own.
  // "#f" keeps both, while "?" replaces the query with an empty one, since present but empty
  // differs from absent.
  if (reference.path.empty()) {
    target.path = base->path;
    target.query = reference.query ? reference.query : base->query;
  } else {
    target.path = removeDotSegments(reference.path.front() == '/' ? reference.path : mergePaths(*base, reference.path));
    target.query = reference.query;
  }
  return target;
}

}  // namespace tarvo::realm
