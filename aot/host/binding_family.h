#pragma once

// The members of a linked module's binding family that depend only on a signature
// (and, for imports, on the import's index within its kind). The module generator
// instantiates them for each module: import bridges and cell accessors under the
// symbol names the translated code calls, call adapters for every function type.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <JavaScriptCore/JavaScript.h>
#include <wasm-rt.h>

#include "aot/host/crossing_lock.h"
#include "aot/host/descriptor.h"
#include "aot/host/engine_functions.h"
#include "aot/host/engine_values.h"
#include "aot/host/trap_guard.h"
#include "js/EngineLock.h"

namespace tarvo_aot {

// Conversions between script values and one module value type. Conversions pass
// no exception slot: a conversion that throws yields the engine's failure value.
// read and write convert without an engine call where the value's encoding allows
// (engine_values.h) and give nothing otherwise; fromJs and toJs are the engine's own.
template <class T>
struct WasmValue;

template <>
struct WasmValue<std::uint32_t> {
  [[gnu::always_inline]] static std::optional<std::uint32_t> read(const EngineValueLayout& layout, JSValueRef value) {
    return engine_value::int32(layout, value);
  }
  [[gnu::always_inline]] static std::optional<JSValueRef> write(const EngineValueLayout& layout, std::uint32_t value) {
    return engine_value::fromInt32(layout, static_cast<std::int32_t>(value));
  }
  static std::uint32_t fromJs(JSContextRef context, JSValueRef value) {
    return static_cast<std::uint32_t>(JSValueToInt32(context, value, nullptr));
  }
  static JSValueRef toJs(JSContextRef context, std::uint32_t value) {
    return JSValueMakeNumber(context, static_cast<std::int32_t>(value));
  }
};

template <>
struct WasmValue<std::uint64_t> {
  // A number converts through the engine: only a BigInt is read directly.
  [[gnu::always_inline]] static std::optional<std::uint64_t> read(const EngineValueLayout& layout, JSValueRef value) {
    return engine_value::bigInt64(layout, value);
  }
  // A BigInt is a new heap value: made by the engine.
  [[gnu::always_inline]] static std::optional<JSValueRef> write(const EngineValueLayout&, std::uint64_t) {
    return std::nullopt;
  }
  static std::uint64_t fromJs(JSContextRef context, JSValueRef value) {
    return static_cast<std::uint64_t>(JSValueToInt64(context, value, nullptr));
  }
  static JSValueRef toJs(JSContextRef context, std::uint64_t value) {
    return JSBigIntCreateWithInt64(context, static_cast<std::int64_t>(value), nullptr);
  }
};

template <>
struct WasmValue<float> {
  [[gnu::always_inline]] static std::optional<float> read(const EngineValueLayout& layout, JSValueRef value) {
    const std::optional<double> number = engine_value::number(layout, value);
    return number ? std::optional<float>(static_cast<float>(*number)) : std::nullopt;
  }
  [[gnu::always_inline]] static std::optional<JSValueRef> write(const EngineValueLayout& layout, float value) {
    return engine_value::fromNumber(layout, static_cast<double>(value));
  }
  static float fromJs(JSContextRef context, JSValueRef value) {
    return static_cast<float>(JSValueToNumber(context, value, nullptr));
  }
  static JSValueRef toJs(JSContextRef context, float value) {
    return JSValueMakeNumber(context, static_cast<double>(value));
  }
};

template <>
struct WasmValue<double> {
  [[gnu::always_inline]] static std::optional<double> read(const EngineValueLayout& layout, JSValueRef value) {
    return engine_value::number(layout, value);
  }
  [[gnu::always_inline]] static std::optional<JSValueRef> write(const EngineValueLayout& layout, double value) {
    return engine_value::fromNumber(layout, value);
  }
  static double fromJs(JSContextRef context, JSValueRef value) { return JSValueToNumber(context, value, nullptr); }
  static JSValueRef toJs(JSContextRef context, double value) { return JSValueMakeNumber(context, value); }
};

inline JSValueRef argumentOrUndefined(JSContextRef context, std::size_t index, std::size_t count,
                                      const JSValueRef arguments[]) {
  return index < count ? arguments[index] : JSValueMakeUndefined(context);
}

// Takes the lock of the crossing in progress, if any, before an engine call.
inline void holdCrossingLock(JSContextRef context) {
  if (CrossingLock* crossing = currentCrossingLock()) crossing->hold(context);
}

// A module value as a script value: written directly where it can be, else made by the
// engine under the crossing's lock.
template <class T>
[[gnu::always_inline]] inline JSValueRef scriptValueOf(JSContextRef context, const EngineValueLayout& layout, T value) {
  if (const std::optional<JSValueRef> written = WasmValue<T>::write(layout, value)) return *written;
  holdCrossingLock(context);
  return WasmValue<T>::toJs(context, value);
}

// JsCallAdapter of one function type: converts the arguments left to right (missing
// ones are undefined, extra ones are never touched), calls the function with its
// instance first, and converts the result (null for a type without one). Arguments
// that are all plain numbers (or BigInts, for i64) are read without the engine;
// otherwise all of them convert through it, in order, under the crossing's lock (a
// direct read has no effect a script could see, so reading again is the same).
template <class Signature>
struct CallAdapter;

template <class Result, class... Params>
struct CallAdapter<Result(Params...)> {
  static constexpr bool kConvertsValues = sizeof...(Params) != 0 || !std::is_void_v<Result>;

  static JSValueRef call(JSContextRef context, const FuncRef& function, std::size_t count,
                         const JSValueRef arguments[]) {
    return callWith(context, function, count, arguments, std::index_sequence_for<Params...>{});
  }

 private:
  template <std::size_t... Index>
  static JSValueRef callWith(JSContextRef context, const FuncRef& function, [[maybe_unused]] std::size_t count,
                             [[maybe_unused]] const JSValueRef arguments[], std::index_sequence<Index...>) {
    [[maybe_unused]] const EngineValueLayout& layout = engineValueLayout();
    std::optional<std::tuple<Params...>> values;
    if constexpr (sizeof...(Params) != 0) {
      if (count >= sizeof...(Params)) {
        const std::tuple<std::optional<Params>...> read{WasmValue<Params>::read(layout, arguments[Index])...};
        if ((std::get<Index>(read).has_value() && ...)) values.emplace(*std::get<Index>(read)...);
      }
      if (!values) {
        holdCrossingLock(context);
        // A braced list evaluates its elements in order: conversions run left to right.
        values.emplace(std::tuple<Params...>{
            WasmValue<Params>::fromJs(context, argumentOrUndefined(context, Index, count, arguments))...});
      }
    } else {
      values.emplace();
    }
    const auto native = reinterpret_cast<Result (*)(void*, Params...)>(function.func);
    if constexpr (std::is_void_v<Result>) {
      native(function.module_instance, std::get<Index>(*values)...);
      return nullptr;
    } else {
      return scriptValueOf<Result>(context, layout, native(function.module_instance, std::get<Index>(*values)...));
    }
  }
};

// The script path of an import bridge: arguments become script values on the
// stack, the slot's script function is called and its result is converted back.
// Inside a script's call into the module all of it happens under the crossing's
// lock, taken here if not yet; elsewhere (an instantiation) under one hold of its
// own for a type with values to convert or where the call goes through the engine's
// own call path (nested when the caller holds it already); a call of ":" through the
// C API is the engine's one call and its own lock. A throw leaves
// through the guard once any lock of its own is let go: the unwind skips
// destructors.
template <class Result, class... Params>
[[gnu::noinline]] Result callScriptImport(const ImportSlot& slot, Params... arguments) {
  const JSContextRef context = slot.context;
  const EngineValueLayout& layout = engineValueLayout();
  CrossingLock* const crossing = currentCrossingLock();
  if (crossing != nullptr) crossing->hold(context);
  JSValueRef thrown = nullptr;
  [[maybe_unused]] std::conditional_t<std::is_void_v<Result>, int, Result> converted{};
  {
    [[maybe_unused]] const std::optional<tarvo::js::EngineLock> lock =
        crossing == nullptr && (CallAdapter<Result(Params...)>::kConvertsValues || engineFunctionsAvailable())
            ? std::optional<tarvo::js::EngineLock>(std::in_place, context)
            : std::nullopt;
    JSValueRef result;
    if constexpr (sizeof...(Params) == 0) {
      result = callScriptFunction(slot, 0, nullptr, &thrown);
    } else {
      const JSValueRef values[] = {scriptValueOf<Params>(context, layout, arguments)...};
      result = callScriptFunction(slot, sizeof...(Params), values, &thrown);
    }
    if constexpr (!std::is_void_v<Result>) {
      if (thrown == nullptr) {
        const std::optional<Result> read = WasmValue<Result>::read(layout, result);
        converted = read ? *read : WasmValue<Result>::fromJs(context, result);
      }
    }
  }
  if (thrown != nullptr) throwIntoWasm(context, thrown);
  if constexpr (!std::is_void_v<Result>) return converted;
}

inline const ImportModuleRecord& importRecordOf(const void* translatedRecord) {
  return *static_cast<const ImportModuleRecord*>(translatedRecord)->self;
}

// ImportBridge of the function import at index Index within its import module:
// the bound native function with the slot's instance word (a tail call that
// converts nothing, under the crossing's lock where the crossing converts values),
// else the script function.
template <std::size_t Index, class Signature>
struct ImportBridge;

template <std::size_t Index, class Result, class... Params>
struct ImportBridge<Index, Result(Params...)> {
  [[gnu::always_inline]] static inline Result call(const void* record, Params... arguments) {
    const ImportSlot& slot = importRecordOf(record).functions[Index];
    if (slot.function.func != nullptr) {
      if (CrossingLock* crossing = currentCrossingLock(); crossing != nullptr && crossing->coversNativeImports())
        crossing->hold(slot.context);
      return reinterpret_cast<Result (*)(void*, Params...)>(slot.function.func)(slot.function.module_instance,
                                                                                arguments...);
    }
    return callScriptImport<Result, Params...>(slot, arguments...);
  }
};

// Cell accessors: what the translated module keeps for each memory, table and
// global import, read once while it instantiates.
inline wasm_rt_memory_t* importedMemory(const void* record, std::size_t index) {
  return importRecordOf(record).memories[index];
}
inline wasm_rt_funcref_table_t* importedTable(const void* record, std::size_t index) {
  return importRecordOf(record).tables[index];
}
inline std::uint32_t* importedGlobal(const void* record, std::size_t index) {
  return reinterpret_cast<std::uint32_t*>(importRecordOf(record).globals[index]);
}

}  // namespace tarvo_aot
