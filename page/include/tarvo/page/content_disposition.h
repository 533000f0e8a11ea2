#pragma once
// Whether a response asks to be saved rather than shown.

#include <optional>
#include <string_view>

namespace tarvo::page {

inline constexpr const char* contentDispositionHeader = "Content-Disposition";

// The header value, cut at the first ";" and trimmed of white space, is "attachment" in any case.
bool isAttachmentDisposition(std::string_view value);

// An HTTP response whose "Content-Disposition" header is an attachment. A response that is not
// HTTP, or has no such header, is never an attachment.
bool isAttachmentResponse(bool isHTTP, std::optional<std::string_view> contentDisposition);

}  // namespace tarvo::page
