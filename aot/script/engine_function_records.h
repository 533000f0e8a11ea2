#pragma once

// Module functions made as engine function objects (engine_functions.h), and the record each
// stands for.
//
// Such an object has no private slot. Its record lives in a small object of a class of ours
// that the function holds under a fixed property (not enumerable, not configurable) and that
// the collector finalizes with it; calls find the record by the callee's address.

#include <JavaScriptCore/JavaScript.h>

#include "aot/script/aot_objects.h"

namespace tarvo_aot {

// Once per process, with the other classes.
void createEngineFunctionClass();

// A new function object over function that owns record.
JSObjectRef makeEngineFunctionObject(JSContextRef context, FunctionRecord record);

// The record behind an engine function object of ours, or null for any other value.
FunctionRecord* engineFunctionRecord(JSContextRef context, JSValueRef value);

}  // namespace tarvo_aot
