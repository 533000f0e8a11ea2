#pragma once

#include <string>

#include "aot/script/script_call.h"

// The functions of the `aot` object, one file per family.
namespace tarvo_aot::aot_functions {

JSValueRef prototypes(const ScriptCall& call);
JSValueRef compile(const ScriptCall& call);
JSValueRef module(const ScriptCall& call);
JSValueRef imports(const ScriptCall& call);
JSValueRef exports(const ScriptCall& call);
JSValueRef customSections(const ScriptCall& call);
JSValueRef instantiate(const ScriptCall& call);
JSValueRef memoryNew(const ScriptCall& call);
JSValueRef memoryBuffer(const ScriptCall& call);
JSValueRef memoryGrow(const ScriptCall& call);
JSValueRef tableLength(const ScriptCall& call);
JSValueRef tableGet(const ScriptCall& call);
JSValueRef tableSet(const ScriptCall& call);
JSValueRef tableGrow(const ScriptCall& call);
JSValueRef globalNew(const ScriptCall& call);
JSValueRef globalGet(const ScriptCall& call);
JSValueRef globalSet(const ScriptCall& call);

}  // namespace tarvo_aot::aot_functions

namespace tarvo_aot {

// A JSON string of the bytes of text: bytes 0 to 31 as \u00XX, quote and
// backslash escaped, all other bytes (also those of multi-byte characters) as is.
std::string escapeJsonString(const char* text);

}  // namespace tarvo_aot
