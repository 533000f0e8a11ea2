/*
 * Parses the text of page records and decides whether the posting frame may drive the host.
 * routePageRecord in the header calls these helpers in turn: the origin check first, then the
 * record's kind, then the session-open text if needed. They keep no state.
 */
#include "nodehost/page_records.h"

#include <climits>

#include <nlohmann/json.hpp>

namespace tarvo::nodehost {
namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int32_t lenientInt32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps the sum far from overflowing: "99999999999" stops at 9999999999 and is
    // then held at INT32_MAX.
    if (value > (1LL << 32)) break;  // already beyond either limit
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

std::optional<PageRecord> readPageRecord(const std::string& record) {
  PageRecord read;
  // "c|" is the form sessionOpenRecord makes; routing drops it from pages, so a page cannot name
  // its own profile.
  if (startsWith(record, "c|") || startsWith(record, "z|")) {
    read.kind = PageRecord::Kind::hostOnly;
    return read;
  }
  if (startsWith(record, "l|") || startsWith(record, "i|") || startsWith(record, "d|")) {
    size_t second = record.find('|', 2);
    if (second == std::string::npos) return std::nullopt;
    read.kind = record[0] == 'l'   ? PageRecord::Kind::layout
                : record[0] == 'i' ? PageRecord::Kind::picture
                                   : PageRecord::Kind::drop;
    // In "i|12|abc" the second bar is at 4, giving id 12 and payload "abc"; later bars stay in the
    // payload.
    read.id = lenientInt32(record.substr(2, second - 2));
    read.payload = record.substr(second + 1);
    return read;
  }
  read.kind = startsWith(record, "session-close|") ? PageRecord::Kind::sessionClose : PageRecord::Kind::other;
  return read;
}

std::string sessionOpenRecord(const std::string& profile, bool ephemeral) {
  return "c|0|" + nlohmann::json{{"profile", profile}, {"ephemeral", ephemeral}}.dump();
}

std::string urlOrigin(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return {};
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end == std::string::npos ? url.size() : end);
}

bool fromRuntimePage(const PageFrameInfo& frame, const std::string& shownUrl) {
  std::string origin = urlOrigin(frame.url);
  // Without the empty check, two URLs lacking an origin, such as "about:blank", would compare as
  // equal.
  return frame.mainFrame && !origin.empty() && origin == urlOrigin(shownUrl);
}

bool quitsNode(const std::string& session, const std::string& text, int64_t requestId) {
  return text == "q" && session.empty() && requestId == 0;
}

}  // namespace tarvo::nodehost
