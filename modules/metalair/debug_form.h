// One-line renderings of model values, embedded in messages such as
// "AIR stage output [Str(\"air.position\"), Int(1)] is unsupported".
#pragma once

#include <string>
#include <string_view>

#include "air_model.h"

namespace metalair {

std::string debug_text(std::string_view text);  // quoted and escaped
std::string debug_form(const AirType& type);
std::string debug_form(const AirValue& value);
std::string debug_form(const AirInst& inst);
std::string debug_form(const AirArgKind& kind);
std::string debug_form(const AirArg& arg);
std::string debug_form(const AirStageOutput& output);
std::string debug_form(const AirFunctionDecl& decl);

}  // namespace metalair
