/*
 * Reads a page's request body to its end in pieces of up to 64 KiB, blocking the caller while the
 * stream delivers them.
 */
#include "web/SchemeRequestBody.h"

namespace tarvo::web {

std::vector<uint8_t> schemeRequestBody(WebKitURISchemeRequest* request) {
  std::vector<uint8_t> bytes;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return bytes;
  uint8_t chunk[65536];
  gssize got;
  while ((got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  g_object_unref(stream);
  return bytes;
}

}  // namespace tarvo::web
