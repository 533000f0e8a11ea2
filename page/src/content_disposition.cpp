/*
 * Decides whether a response asks to be saved rather than shown, by comparing the first part of
 * its Content-Disposition with "attachment", ignoring case and outer blanks.
 */
#include "tarvo/page/content_disposition.h"

#include <algorithm>
#include <cctype>

namespace tarvo::page {
namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool isAttachmentDisposition(std::string_view value) {
  // Without a ";" the whole value is the token, so "ATTACHMENT" and " attachment ; filename=a"
  // both match.
  std::string_view token = value.substr(0, value.find(';'));
  while (!token.empty() && isBlank(token.front())) token.remove_prefix(1);
  while (!token.empty() && isBlank(token.back())) token.remove_suffix(1);
  constexpr std::string_view attachment = "attachment";
  return std::ranges::equal(token, attachment,
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool isAttachmentResponse(bool isHTTP, std::optional<std::string_view> contentDisposition) {
  return isHTTP && contentDisposition && isAttachmentDisposition(*contentDisposition);
}

}  // namespace tarvo::page
