/*
 * Makes and checks UUIDs through GLib, whose random ones are in lower case and are raised to upper
 * case here.
 */
#include "tarvo/uuid/uuid.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace tarvo::uuid {

std::string newUpperCase() {
  char* made = g_uuid_string_random();
  std::string text(made);
  g_free(made);
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool isUuid(const std::string& text) { return g_uuid_string_is_valid(text.c_str()); }

}  // namespace tarvo::uuid
