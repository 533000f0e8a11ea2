// Registers the provider of the module's validation import before main, so
// that every program linking the module serves it.
#include "validation_provider.h"

#include "aot/host/native_imports.h"
#include "dawn_wgsl_validator.h"
#include "msl_utf8.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarvo::metalmsl {
namespace {

// One per instance: where its memory is, known once its exports are bound.
struct InstanceMemory {
  // Stays null until the check callback has run; validateImport answers 0 until then.
  wasm_rt_memory_t* memory = nullptr;
};

// The sum is taken in 64 bits so that it cannot wrap: 0xFFFFFFF0 plus 0x20 gives 0x100000010 and
// is refused, where 32 bits would give 0x10.
bool inside(uint64_t memorySize, uint32_t at, uint32_t length) {
  return static_cast<uint64_t>(at) + length <= memorySize;
}

uint32_t validateImport(void* binding, uint32_t text, uint32_t length, uint32_t report, uint32_t capacity) {
  // The data pointer and size are read from the memory record on each call, not cached, so a
  // memory that has grown or moved is seen as it is now.
  wasm_rt_memory_t* memory = static_cast<InstanceMemory*>(binding)->memory;
  if (memory == nullptr) return 0;
  return static_cast<uint32_t>(validateInMemory(memory->data, memory->size, text, length, report, capacity));
}

// Built on first use, so it is ready when the registration below runs during static
// initialization.
const tarvo_aot::NativeImportProvider& provider() {
  static const tarvo_aot::NativeImportProvider served = [] {
    tarvo_aot::NativeImportProvider p;
    p.entries.push_back({"_tarvo_validate_wgsl", "iiii:i", reinterpret_cast<wasm_rt_function_ptr_t>(&validateImport)});
    p.claimedPrefixes.push_back("_tarvo_validate_");
    // Ownership passes to the caller as a raw pointer, and the release callback takes it back and
    // deletes it.
    p.bind = [](JSGlobalContextRef) -> void* { return std::make_unique<InstanceMemory>().release(); };
    p.check = [](void* binding, const tarvo_aot::HostExportView& exports) {
      static_cast<InstanceMemory*>(binding)->memory = exports.memory;
    };
    p.release = [](void* binding) { std::unique_ptr<InstanceMemory>(static_cast<InstanceMemory*>(binding)); };
    return p;
  }();
  return served;
}

[[maybe_unused]] const bool kRegistered = [] {
  tarvo_aot::registerNativeImportProvider(provider());
  return true;
}();

}  // namespace

int32_t validateInMemory(uint8_t* memory, uint64_t memorySize, uint32_t text, uint32_t length, uint32_t report,
                         uint32_t capacity) {
  // Without a usable report buffer nothing can be written, so the answer is a bare 0. Refusing a
  // zero capacity also keeps capacity - 1 from wrapping.
  if (capacity == 0 || !inside(memorySize, report, capacity)) return 0;
  char* out = reinterpret_cast<char*>(memory + report);
  std::string message;
  if (!inside(memorySize, text, length)) {
    message = "WGSL text lies outside the module memory";
  } else {
    WgslValidation outcome = validateWgsl(std::string_view(reinterpret_cast<const char*>(memory + text), length));
    // Valid text leaves the report buffer untouched.
    if (outcome.valid) return 1;
    message = outcome.report.empty() ? "WGSL validation failed" : outcome.report;
  }
  msl_copy_utf8_cut(out, static_cast<size_t>(capacity - 1), message.c_str());
  return 0;
}

}  // namespace tarvo::metalmsl
