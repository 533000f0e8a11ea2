/*
 * Converts between JavaScriptCore values and nlohmann JSON by way of JSON text in both directions.
 */
#include "web/JscJson.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <memory>
#include <string>
#include "json/BoundedJSON.h"

namespace tarvo::web {

nlohmann::json toJson(JSCValue* value) {
  if (!value) return nullptr;
  app::GUniquePtr<char> text(jsc_value_to_json(value, 0));
  if (!text) return nullptr;
  nlohmann::json parsed = tarvo::parseJSON(text.get());
  // A discarded result means the text did not parse; it becomes null, so callers get an ordinary
  // JSON value.
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

JSCValue* fromJson(JSCContext* context, const nlohmann::json& json) {
  std::string text = json.dump();
  return jsc_value_new_from_json(context, text.c_str());
}

}  // namespace tarvo::web
