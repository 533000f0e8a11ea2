#include "realm/host/native_text.h"

#include "realm/host/url_reference.h"
#include "realm/surfaces/strict_base64.h"
#include "tarvo/unicode/utf.h"

#include "tarvo/hash/sha256.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace tarvo::realm {
namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::u16string> utf8Decode(std::span<const uint8_t> bytes, bool fatal) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!fatal) return unicode::utf8ToUtf16(text);
  if (!unicode::validUtf8(text)) return std::nullopt;
  return unicode::utf8ToUtf16(text);
}

std::string base64Encode(std::span<const uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    const uint32_t chunk = uint32_t(bytes[i]) << 16 | (left > 1 ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (left > 2 ? uint32_t(bytes[i + 2]) : 0);
    out.push_back(alphabet[chunk >> 18 & 63]);
    out.push_back(alphabet[chunk >> 12 & 63]);
    out.push_back(left > 1 ? alphabet[chunk >> 6 & 63] : '=');
    out.push_back(left > 2 ? alphabet[chunk & 63] : '=');
  }
  return out;
}

std::vector<uint8_t> base64Decode(std::string_view text) {
  // Characters outside the alphabet (white space, line breaks) are skipped; what is left must be
  // whole groups of four, padded only at the end.
  std::string kept;
  for (char c : text)
    if (c == '=' || base64Value(c) >= 0) kept.push_back(c);
  return decodeStrictBase64(kept).value_or(std::vector<uint8_t>{});
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) { return hash::sha256(bytes); }

std::optional<ParsedURL> parseURL(const std::string& url, const std::optional<std::string>& base) {
  // A base that is not a URL itself leaves only absolute texts resolvable.
  std::optional<UrlReference> baseReference = base ? parseUrlReference(*base) : std::nullopt;
  // The base read as the absolute URL it is, dot segments removed: an empty reference takes its
  // path as it stands ("h:/.." against itself would give "h:/..", which reads back as "h:/").
  if (baseReference) baseReference = resolveUrlReference(*baseReference, std::nullopt);
  std::optional<UrlReference> reference = parseUrlReference(url);
  if (!reference) return std::nullopt;
  std::optional<UrlReference> resolved = resolveUrlReference(*reference, baseReference);
  if (!resolved || !resolved->scheme || resolved->scheme->empty()) return std::nullopt;

  ParsedURL parsed;
  std::string scheme = *resolved->scheme;
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  parsed.protocol = scheme + ":";
  parsed.port = resolved->port ? std::to_string(*resolved->port) : "";
  parsed.hostname = resolved->host;
  parsed.host = parsed.hostname + (parsed.port.empty() ? "" : ":" + parsed.port);
  parsed.pathname = resolved->path;
  if (parsed.pathname.empty() && !parsed.hostname.empty()) parsed.pathname = "/";
  const std::string query = resolved->query.value_or("");
  parsed.search = query.empty() ? "" : "?" + query;
  const std::string fragment = resolved->fragment.value_or("");
  parsed.hash = fragment.empty() ? "" : "#" + fragment;
  const size_t colon = resolved->userinfo.find(':');
  parsed.username = resolved->userinfo.substr(0, colon);
  parsed.password = colon == std::string::npos ? "" : resolved->userinfo.substr(colon + 1);

  parsed.origin = parsed.hostname.empty() ? "null" : parsed.protocol + "//" + parsed.host;
  std::string userinfo;
  if (!parsed.username.empty())
    userinfo = parsed.username + (parsed.password.empty() ? "" : ":" + parsed.password) + "@";
  // "//" whenever there is an authority, even an empty one (user information is written only
  // inside it); without one, a path that starts with "//" would read back as one: "/." goes in front.
  const bool authority = resolved->hasAuthority || parsed.protocol == "file:";
  // After an authority a path is absolute ("file:a/b" is "file:///a/b", never host "a").
  if (authority && !parsed.pathname.empty() && parsed.pathname.front() != '/') parsed.pathname.insert(0, "/");
  const bool hostlessSlashes = !authority && parsed.pathname.rfind("//", 0) == 0;
  parsed.href = parsed.protocol + (authority ? "//" : "") + userinfo + parsed.host + (hostlessSlashes ? "/." : "") +
                parsed.pathname + parsed.search + parsed.hash;
  return parsed;
}

}  // namespace tarvo::realm
