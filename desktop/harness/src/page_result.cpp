/*
 * Turns a JavaScript value into JSON, or into nullopt when it has no JSON form here. Conversion
 * goes down recursively through arrays and plain objects, and one part that fails makes the whole
 * result fail, so a caller never gets a partly converted value.
 */
#include "tarvo/desktop/harness/host_harness_target.h"

#include "app/GObjectPtr.h"
#include "json/BoundedJSON.h"

#include <cmath>

namespace tarvo::harness {
namespace {

// Deeper than any result a client means to read; a cyclic object gets there too.
constexpr int maxDepth = static_cast<int>(maxJSONDepth);

// Runs a small function in the value's own context, so that Object.prototype there is the one its
// object literals have; class instances give false.
bool isPlainObject(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  auto test = app::GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(
      context, "(value) => { const p = Object.getPrototypeOf(value); return p === Object.prototype || p === null; }",
      -1));
  if (!test || !jsc_value_is_function(test.get())) return false;
  auto answer =
      app::GObjectPtr<JSCValue>::adopt(jsc_value_function_call(test.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  // Reading the prototype can throw, as with a proxy; the exception is cleared so that it does not
  // stay on the context.
  jsc_context_clear_exception(context);
  return answer && jsc_value_to_boolean(answer.get());
}

std::optional<nlohmann::json> convert(JSCValue* value, int depth) {
  if (depth > maxDepth) return std::nullopt;
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nlohmann::json(nullptr);
  if (jsc_value_is_boolean(value)) return nlohmann::json(bool(jsc_value_to_boolean(value)));
  if (jsc_value_is_number(value)) {
    double number = jsc_value_to_double(value);
    if (!std::isfinite(number)) return std::nullopt;
    // Whole numbers become JSON integers, so 3.0 gives 3 while 2.5 stays a double. The bound keeps
    // the cast within long long; 1e300 stays a double.
    if (number == std::trunc(number) && std::fabs(number) <= 9007199254740992.0)
      return nlohmann::json(static_cast<long long>(number));
    return nlohmann::json(number);
  }
  if (jsc_value_is_string(value)) {
    app::GUniquePtr<char> text(jsc_value_to_string(value));
    return nlohmann::json(std::string(text ? text.get() : ""));
  }
  // Functions are objects too, so they are refused before the object branches.
  if (jsc_value_is_function(value) || !jsc_value_is_object(value)) return std::nullopt;
  if (jsc_value_is_array(value)) {
    auto length = app::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
    int count = length ? jsc_value_to_int32(length.get()) : 0;
    nlohmann::json array = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
      auto item = app::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, unsigned(i)));
      // A hole reads as undefined, so [1,,3] becomes [1,null,3].
      auto converted = item ? convert(item.get(), depth + 1) : std::optional(nlohmann::json(nullptr));
      if (!converted) return std::nullopt;
      array.push_back(std::move(*converted));
    }
    return array;
  }
  // Only plain objects: a date, a map, a typed array and the like have no JSON form of their own.
  if (!isPlainObject(value)) return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  char** names = jsc_value_object_enumerate_properties(value);
  bool ok = true;
  for (char** name = names; ok && name && *name; ++name) {
    auto member = app::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, *name));
    // An undefined member is kept as null, where JSON.stringify would leave it out.
    auto converted = member ? convert(member.get(), depth + 1) : std::optional(nlohmann::json(nullptr));
    if (converted) object[*name] = std::move(*converted);
    else ok = false;
  }
  // A failed member only ends the loop, so the name list is freed either way.
  g_strfreev(names);
  if (!ok) return std::nullopt;
  return object;
}

}  // namespace

std::optional<nlohmann::json> pageResultJson(JSCValue* value) {
  if (!value) return nlohmann::json(nullptr);
  return convert(value, 0);
}

}  // namespace tarvo::harness
