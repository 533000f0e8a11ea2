// Types of a function's expressions, with the typing rules of each expression checked.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "wgsl/wgsl_module.h"

namespace metalair::wgsl {

struct Resolved {
  Type type;             // the value's type, or the pointee of a pointer
  bool pointer = false;  // a reference into a global variable
  AddressSpace space = AddressSpace::Handle;
  StorageAccess access = StorageAccess::Read;
  GlobalHandle root = 0;  // the global variable a pointer points into
};

struct ResolveFailure {
  std::string message;
};

// Resolves every expression in order; an expression may use only earlier ones.
std::variant<std::vector<Resolved>, ResolveFailure> resolve_function(const Module& module, const Function& function);

std::string type_text(const Module& module, const Type& type);
std::string scalar_text(Scalar kind);

}  // namespace metalair::wgsl
