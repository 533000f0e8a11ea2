/*
 * Moves text between script values and std::string as UTF-8 through JavaScriptCore string handles,
 * releasing each handle before returning.
 */
#include "aot/script/script_call.h"

#include <vector>

namespace tarvo_aot {

bool scriptString(const ScriptCall& call, JSValueRef value, std::string& text) {
  JSValueRef thrown = nullptr;
  JSStringRef string = JSValueToStringCopy(call.context, value, &thrown);
  if (string == nullptr) {
    if (call.exception != nullptr) *call.exception = thrown;
    return false;
  }
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string));
  const std::size_t written = JSStringGetUTF8CString(string, buffer.data(), buffer.size());
  JSStringRelease(string);
  // The written count includes the terminating null, so "abc" reports 4 and keeps 3 bytes.
  text.assign(buffer.data(), written > 0 ? written - 1 : 0);
  return true;
}

JSValueRef makeScriptString(JSContextRef context, std::string_view text) {
  // The std::string copy supplies the terminator that a string_view need not have.
  JSStringRef string = JSStringCreateWithUTF8CString(std::string(text).c_str());
  const JSValueRef value = JSValueMakeString(context, string);
  JSStringRelease(string);
  return value;
}

}  // namespace tarvo_aot
