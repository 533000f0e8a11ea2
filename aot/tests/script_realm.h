#pragma once

#include <string>
#include <vector>

#include <JavaScriptCore/JavaScript.h>

#include "js/GlobalContext.h"

namespace tarvo_aot::testing {

// A realm as the module host sees one: a global context of its own with a
// `__native` object carrying `aot`, and the test modules' .wasm bytes as
// Uint8Arrays under `wasm.<module name>`.
class ScriptRealm {
 public:
  ScriptRealm();
  ~ScriptRealm();
  ScriptRealm(const ScriptRealm&) = delete;
  ScriptRealm& operator=(const ScriptRealm&) = delete;

  JSGlobalContextRef context() const { return js_.get(); }

  // String(result) of the script, or "threw " + String(exception).
  std::string run(const std::string& script) const;
  // The script's result value, or the thrown value.
  JSValueRef value(const std::string& script) const;

  // Ends the realm's module host as a stopping realm does.
  void drop();

 private:
  tarvo::js::GlobalContext js_;
  bool dropped_ = false;
};

// The bytes of a test module as installed under share/tarvo/modules.
std::vector<unsigned char> moduleBytes(const std::string& name);

}  // namespace tarvo_aot::testing
