/*
 * Evaluates a script in a JavaScript context of its own and lets C++ use the functions and values
 * of the object it leaves in the global tarvoWebViewFrame. Arguments and results cross as JSON
 * text, through call for functions and property for plain values. The typed methods sit on those
 * two and turn a missing or mistyped answer into an empty string, an empty list, false or no
 * value, so callers see no script exception. The context lives as long as the object, so state the
 * script keeps is shared by later calls.
 */
#include "tarvo/product/webviews/frame_script.h"

#include "js/String.h"
#include "js/Value.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include "json/BoundedJSON.h"

namespace tarvo::webviews {
namespace {

constexpr const char* frameObject = "tarvoWebViewFrame";

std::string textOf(const std::optional<nlohmann::json>& value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// A script that throws is reported and the object is still constructed. If the throw came before
// tarvoWebViewFrame was set, later lookups find no object and give no value.
FrameScript::FrameScript(std::string_view source, std::string_view sourceURL) : context_("webview-frame") {
  auto completion = context_.evaluate(source, sourceURL);
  if (!completion.ok()) report(*completion.exception);
}

// An unreadable file gives an empty source, so construction goes on without the frame object.
// Reading through the buffer iterators leaves the stream's state alone, so a readable but empty
// file prints nothing.
FrameScript FrameScript::fromFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && text.empty()) std::fprintf(stderr, "[webview-host] cannot read %s\n", path.c_str());
  return FrameScript(text, path.filename().string());
}

void FrameScript::report(const js::ScriptException& exception) const {
  std::fprintf(stderr, "[webview-host] %s\n", exception.text().c_str());
}

// Gives no value for a missing member, undefined, a getter that throws or a value without a JSON
// form. A function reads as JSON null, which tells it apart from a missing member.
std::optional<nlohmann::json> FrameScript::property(std::string_view member) const {
  JSContextRef ctx = context_.get();
  JSValueRef exception = nullptr;
  js::String name(frameObject);
  JSValueRef object = JSObjectGetProperty(ctx, context_.globalObject(), name.get(), &exception);
  if (exception || !object || !JSValueIsObject(ctx, object)) {
    if (exception) report(js::describeException(ctx, exception));
    return std::nullopt;
  }
  js::String key(member);
  JSValueRef value = JSObjectGetProperty(ctx, JSValueToObject(ctx, object, nullptr), key.get(), &exception);
  if (exception) {
    report(js::describeException(ctx, exception));
    return std::nullopt;
  }
  if (!value || JSValueIsUndefined(ctx, value)) return std::nullopt;
  if (JSValueIsObject(ctx, value) && JSObjectIsFunction(ctx, JSValueToObject(ctx, value, nullptr)))
    return nlohmann::json();  // functions are reached through call()
  auto text = js::String::adopt(JSValueCreateJSONString(ctx, value, 0, &exception));
  if (exception || !text.get()) return std::nullopt;
  auto parsed = tarvo::parseJSON(text.utf8());
  return parsed.is_discarded() ? std::nullopt : std::optional(parsed);
}

// Each element of the array `arguments` becomes one argument, and the frame object is passed as
// `this`. A thrown exception and a result of undefined both come back as no value; only the log
// tells them apart.
std::optional<nlohmann::json> FrameScript::call(std::string_view member, const nlohmann::json& arguments) const {
  JSContextRef ctx = context_.get();
  JSValueRef exception = nullptr;
  js::String name(frameObject);
  JSValueRef object = JSObjectGetProperty(ctx, context_.globalObject(), name.get(), &exception);
  if (exception || !object || !JSValueIsObject(ctx, object)) {
    if (exception) report(js::describeException(ctx, exception));
    return std::nullopt;
  }
  JSObjectRef receiver = JSValueToObject(ctx, object, nullptr);
  js::String key(member);
  JSValueRef function = JSObjectGetProperty(ctx, receiver, key.get(), &exception);
  if (exception || !function || !JSValueIsObject(ctx, function) ||
      !JSObjectIsFunction(ctx, JSValueToObject(ctx, function, nullptr))) {
    if (exception) report(js::describeException(ctx, exception));
    else
      std::fprintf(stderr, "[webview-host] TypeError: %s.%.*s is not a function\n", frameObject,
                   static_cast<int>(member.size()), member.data());
    return std::nullopt;
  }
  std::vector<JSValueRef> values;
  // The collector finds values on the stack but not those in a vector's heap storage. Without this
  // protection, making a later argument could free an earlier one.
  std::vector<js::ProtectedValue> keep;
  for (const auto& argument : arguments) {
    // Invalid UTF-8 is replaced here; the default handler of dump would throw.
    js::String json(argument.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    JSValueRef value = JSValueMakeFromJSONString(ctx, json.get());
    // An argument that cannot be made still takes its place as undefined, so the ones after it
    // keep their positions.
    values.push_back(value ? value : JSValueMakeUndefined(ctx));
    keep.emplace_back(ctx, values.back());
  }
  auto completion = context_.call(JSValueToObject(ctx, function, nullptr), receiver, values);
  if (!completion.ok()) {
    report(*completion.exception);
    return std::nullopt;
  }
  if (!completion.value || JSValueIsUndefined(ctx, completion.value)) return std::nullopt;
  auto text = js::String::adopt(JSValueCreateJSONString(ctx, completion.value, 0, &exception));
  if (exception || !text.get()) return std::nullopt;
  auto parsed = tarvo::parseJSON(text.utf8());
  return parsed.is_discarded() ? std::nullopt : std::optional(parsed);
}

// The array around `value` makes it one argument even when it is an array itself. The script
// answers null for a request it does not accept, which callers get as no value.
std::optional<nlohmann::json> FrameScript::readRequest(const nlohmann::json& value) const {
  auto request = call("readRequest", nlohmann::json::array({value}));
  if (!request || request->is_null()) return std::nullopt;
  return request;
}

std::string FrameScript::documentScript(const nlohmann::json& config) const {
  return textOf(call("documentScript", nlohmann::json::array({config})));
}

std::string FrameScript::beforeScript(const nlohmann::json& key, const nlohmann::json& content) const {
  return textOf(call("beforeScript", nlohmann::json::array({key, content})));
}

std::vector<std::string> FrameScript::evaluationScripts(const nlohmann::json& content) const {
  std::vector<std::string> scripts;
  auto list = call("evaluationScripts", nlohmann::json::array({content}));
  // Entries that are not strings are dropped and the rest keep their order, so the list can be
  // shorter than the script's answer.
  if (list && list->is_array())
    for (const auto& script : *list)
      if (script.is_string()) scripts.push_back(script.get<std::string>());
  return scripts;
}

std::string FrameScript::handshakeScript() const { return textOf(call("handshakeScript", nlohmann::json::array())); }

bool FrameScript::isAppScheme(const std::string& url) const {
  auto answer = call("isAppScheme", nlohmann::json::array({url}));
  // Only a real boolean true counts; a truthy string or number, or a failed call, means no.
  return answer && answer->is_boolean() && answer->get<bool>();
}

std::string FrameScript::loadEvent() const { return textOf(property("loadEvent")); }

std::string FrameScript::schemeNavigationEvent() const { return textOf(property("schemeNavigationEvent")); }

bool FrameScript::isFunctionBody(const std::string& script) const {
  // The Function constructor parses its body apart from the text around it.
  JSContextRef ctx = context_.get();
  js::String body(script);
  JSValueRef exception = nullptr;
  // The body is compiled but not run, so checking it has no effects. A script such as "return 1"
  // passes, as it is legal inside a function.
  JSObjectRef made = JSObjectMakeFunction(ctx, nullptr, 0, nullptr, body.get(), nullptr, 1, &exception);
  return made && !exception;
}

}  // namespace tarvo::webviews
