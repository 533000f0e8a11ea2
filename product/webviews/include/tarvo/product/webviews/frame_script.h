#pragma once
// The frame script of embedded web views (js/webview-frame.js) in a context of its own: the
// global object "tarvoWebViewFrame" normalises attach requests and writes the scripts that go
// into documents and placeholder frames. Exceptions print "[webview-host] <text>" and the call
// answers as if the member gave nothing. Main thread only.

#include "js/GlobalContext.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::webviews {

class FrameScript {
 public:
  explicit FrameScript(std::string_view source, std::string_view sourceURL = "webview-frame.js");
  // The resource js/webview-frame.js of the install tree.
  static FrameScript fromFile(const std::filesystem::path& path);

  // The normalised attach request, or none when the script refuses it.
  std::optional<nlohmann::json> readRequest(const nlohmann::json& value) const;
  std::string documentScript(const nlohmann::json& config) const;
  std::string beforeScript(const nlohmann::json& key, const nlohmann::json& content) const;
  std::vector<std::string> evaluationScripts(const nlohmann::json& content) const;
  std::string handshakeScript() const;
  bool isAppScheme(const std::string& url) const;
  std::string loadEvent() const;
  std::string schemeNavigationEvent() const;
  // `script` parses as a function body on its own: put inside a function, nothing of it can
  // reach past that function's end.
  bool isFunctionBody(const std::string& script) const;

 private:
  // The member's result as JSON (functions are called with `arguments`); none on failure or
  // when it gives undefined.
  std::optional<nlohmann::json> call(std::string_view member, const nlohmann::json& arguments) const;
  std::optional<nlohmann::json> property(std::string_view member) const;
  void report(const js::ScriptException& exception) const;

  js::GlobalContext context_;
};

}  // namespace tarvo::webviews
