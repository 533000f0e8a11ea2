#pragma once

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

namespace tarvo::web {

// A page value as JSON; values JSON cannot express (undefined, functions) read as null.
nlohmann::json toJson(JSCValue* value);

// A JSON value as a page value in `context`. Caller owns the result.
JSCValue* fromJson(JSCContext* context, const nlohmann::json& json);

}  // namespace tarvo::web
