/*
 * Runs a script that holds the window-size rules in its own JavaScript context and offers its
 * globals as C++ calls. Arguments travel in as JSON through invoke; results come back through
 * toJSON, or as a plain truth value for the yes-or-no questions. A call that throws or finds no
 * function is written to the crash log and reaches the caller as no value or false. The free
 * functions at the end share one instance loaded from the app's resources.
 */
#include "tarvo/product/window_size_script.h"

#include "js/String.h"
#include "js/Value.h"
#include "tarvo/desktop/resources.h"
#include "tarvo/product/crash_log.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>
#include "json/BoundedJSON.h"

namespace tarvo {

namespace {

// Turns a result of the wrong JSON type into no value, so callers need not check the type of what
// the script returned.
std::optional<nlohmann::json> ofKind(std::optional<nlohmann::json> value,
                                     bool (nlohmann::json::*kind)() const noexcept) {
  if (value && ((*value).*kind)()) return value;
  return std::nullopt;
}

}  // namespace

// Evaluating the source is what defines the globals the other methods look up. A script that
// throws is logged and the object still exists; a function it did not get to define is then
// reported at each call.
WindowSizeScript::WindowSizeScript(std::string_view source, std::string_view sourceURL) : context_("window-size") {
  auto completion = context_.evaluate(source, sourceURL);
  if (!completion.ok()) logException(*completion.exception);
}

// A file that cannot be opened reads as empty text, which evaluates without an error; the failure
// shows only when a function is first called.
WindowSizeScript WindowSizeScript::fromFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return WindowSizeScript(text);
}

void WindowSizeScript::logException(const js::ScriptException& exception) const {
  // The string conversion of the thrown value, as script's String() gives it.
  std::string text = exception.message;
  // Converting a thrown value can run script of its own and throw again; the exception's message
  // then stays as the text.
  if (exception.value) {
    try {
      text = js::toUtf8(context_.get(), exception.value.get());
    } catch (const js::Error&) {
    }
  }
  appendCrashLog(text);
}

// `arguments` is an array with one element for each parameter. Null means the call failed and the
// reason has been logged.
JSValueRef WindowSizeScript::invoke(std::string_view global, const nlohmann::json& arguments) const {
  JSContextRef ctx = context_.get();
  std::vector<JSValueRef> values;
  // The collector does not look inside a vector's heap storage, so each argument is protected
  // until the call is over.
  std::vector<js::ProtectedValue> keep;
  for (const auto& argument : arguments) {
    // JSON text has no NaN or infinity: such a number is written as null, and the script receives
    // null.
    js::String text(argument.dump());
    JSValueRef value = JSValueMakeFromJSONString(ctx, text.get());
    // An argument that does not convert becomes undefined, which keeps those after it in their
    // positions.
    values.push_back(value ? value : JSValueMakeUndefined(ctx));
    keep.emplace_back(ctx, values.back());
  }

  JSValueRef function = nullptr;
  try {
    function = js::getProperty(ctx, context_.globalObject(), global);
  } catch (const js::Error& error) {
    if (error.scriptException()) logException(*error.scriptException());
    return nullptr;
  }
  // A missing global reads as undefined, so the value is tested for being an object before it is
  // treated as one.
  if (!JSValueIsObject(ctx, function) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, function, nullptr))) {
    appendCrashLog("TypeError: " + std::string(global) + " is not a function");
    return nullptr;
  }
  auto completion = context_.call(JSValueToObject(ctx, function, nullptr), nullptr, values);
  if (!completion.ok()) {
    logException(*completion.exception);
    return nullptr;
  }
  return completion.value;
}

// Undefined, and values JSON cannot express such as a function, give no value. A script null is
// different: it comes back as a JSON null.
std::optional<nlohmann::json> WindowSizeScript::toJSON(JSValueRef value) const {
  if (!value || JSValueIsUndefined(context_.get(), value)) return std::nullopt;
  JSValueRef exception = nullptr;
  JSStringRef text = JSValueCreateJSONString(context_.get(), value, 0, &exception);
  // Conversion can throw, for example on an object that contains itself.
  if (exception) {
    logException(js::describeException(context_.get(), exception));
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  // The string was created for this caller, so adopting it hands over the duty to release it.
  auto parsed = tarvo::parseJSON(js::String::adopt(text).utf8());
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<nlohmann::json> WindowSizeScript::call(std::string_view global, const nlohmann::json& arguments) const {
  return toJSON(invoke(global, arguments));
}

std::optional<nlohmann::json> WindowSizeScript::size(const nlohmann::json& state, const nlohmann::json& screen) const {
  return ofKind(call("tarvoDesktopSize", nlohmann::json::array({state, screen})), &nlohmann::json::is_object);
}

// The script gets one object, not five arguments. Its answer is taken by truthiness, so undefined,
// 0 and a failed call all read as false.
bool WindowSizeScript::postureResize(double currentWidth, double currentHeight, double targetWidth, double targetHeight,
                                     bool foldActive) const {
  nlohmann::json change = {
      {"currentWidth", currentWidth}, {"currentHeight", currentHeight}, {"targetWidth", targetWidth},
      {"targetHeight", targetHeight}, {"foldActive", foldActive},
  };
  JSValueRef result = invoke("tarvoDesktopPostureResize", nlohmann::json::array({change}));
  return result && JSValueToBoolean(context_.get(), result);
}

std::optional<nlohmann::json> WindowSizeScript::deviceChoices() const {
  return ofKind(call("tarvoDesktopDeviceChoices", nlohmann::json::array()), &nlohmann::json::is_array);
}

// Reads a global value instead of calling a function. If the script does not define it the result
// is the text "undefined", and a failed conversion gives the same, so callers see one form for
// both.
std::string WindowSizeScript::defaultDevice() const {
  JSValueRef value = js::getProperty(context_.get(), context_.globalObject(), "tarvoDesktopDefaultDevice");
  try {
    return js::toUtf8(context_.get(), value);
  } catch (const js::Error& error) {
    if (error.scriptException()) logException(*error.scriptException());
    return "undefined";
  }
}

std::optional<nlohmann::json> WindowSizeScript::gridLayout(const std::optional<nlohmann::json>& cells,
                                                           const std::optional<nlohmann::json>& options, double width,
                                                           double height) const {
  // The script's order differs from this method's: options come last, after width and height.
  // Missing cells become an empty array and missing options an empty object, so the script never
  // receives null in their place.
  nlohmann::json arguments = nlohmann::json::array({
      cells.value_or(nlohmann::json::array()),
      width,
      height,
      options.value_or(nlohmann::json::object()),
  });
  return ofKind(call("tarvoDesktopGridLayout", arguments), &nlohmann::json::is_array);
}

bool WindowSizeScript::validDevice(const std::string& device) const {
  JSValueRef result = invoke("tarvoDesktopValidDevice", nlohmann::json::array({device}));
  return result && JSValueToBoolean(context_.get(), result);
}

std::optional<nlohmann::json> WindowSizeScript::deviceSettingDefaults() const {
  return ofKind(call("tarvoDesktopDeviceSettingDefaults", nlohmann::json::array()), &nlohmann::json::is_object);
}

// The script is loaded at the first call and kept for the rest of the run, so later changes to the
// resource are not seen and all callers share one context with its globals.
const WindowSizeScript& windowSizeContext() {
  static const auto script =
      std::make_unique<WindowSizeScript>(WindowSizeScript::fromFile(resourcePath("js/window-size.js")));
  return *script;
}

std::optional<nlohmann::json> deviceChoices() { return windowSizeContext().deviceChoices(); }

std::string defaultDevice() { return windowSizeContext().defaultDevice(); }

std::optional<nlohmann::json> gridLayout(const std::optional<nlohmann::json>& cells,
                                         const std::optional<nlohmann::json>& options, double width, double height) {
  return windowSizeContext().gridLayout(cells, options, width, height);
}

}  // namespace tarvo
