// How each bound C++ type crosses the boundary: the wasm value it travels as, and the
// conversions on the module side. The script side (render-bindings.js) mirrors these.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "bind/ref_counted.h"
#include "bind/registration_imports.h"
#include "gfx/ref_counted.h"

namespace tarvo::render::bind {

// A script value, held by handle in the script's value table; copies keep it alive.
class Value {
 public:
  Value() = default;
  static Value share(std::uint32_t handle) {
    if (handle) tarvo_bind_value_incref(handle);
    return Value(handle);
  }
  Value(const Value& other) : Value(share(other.handle_)) {}
  Value(Value&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  Value& operator=(Value other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Value() {
    if (handle_) tarvo_bind_value_decref(handle_);
  }
  std::uint32_t handle() const { return handle_; }
  std::uint32_t release() { return std::exchange(handle_, 0); }

 private:
  explicit Value(std::uint32_t handle) : handle_(handle) {}
  std::uint32_t handle_ = 0;
};

// A typed view of module memory handed to the script without a copy.
template <typename T>
struct MemoryView {
  std::uint32_t length = 0;
  const T* data = nullptr;
};

// Per-type tags: their addresses name the types in registrations.
template <typename T>
struct TypeTag {
  static constexpr char tag = 0;
};
template <typename T>
struct Strip {
  using type = std::remove_cvref_t<T>;
};
template <typename T>
struct Strip<T*> {
  using type = std::remove_cv_t<T>;
};
template <typename T>
struct Strip<Ref<T>> {
  using type = std::remove_cv_t<T>;
};
template <typename T>
struct Strip<gfx::Ref<T>> {
  using type = std::remove_cv_t<T>;
};
template <typename T>
constexpr tarvo_bind_type typeId() {
  return &TypeTag<typename Strip<std::remove_cvref_t<T>>::type>::tag;
}

// Strings travel as a block the receiver frees: a u32 length in characters, then the characters.
struct StringBlock {
  std::uint32_t length;
};

template <typename S>
inline S stringFromBlock(StringBlock* block) {
  using Char = typename S::value_type;
  S text(reinterpret_cast<const Char*>(block + 1), block->length);
  std::free(block);
  return text;
}
template <typename S>
inline StringBlock* blockFromString(const S& text) {
  using Char = typename S::value_type;
  auto* block = static_cast<StringBlock*>(std::malloc(sizeof(StringBlock) + text.size() * sizeof(Char)));
  block->length = static_cast<std::uint32_t>(text.size());
  std::memcpy(block + 1, text.data(), text.size() * sizeof(Char));
  return block;
}

template <typename T>
struct IsString : std::false_type {};
template <>
struct IsString<std::string> : std::true_type {};
template <>
struct IsString<std::u16string> : std::true_type {};
template <>
struct IsString<std::wstring> : std::true_type {};
template <typename T>
struct IsRef : std::false_type {};
template <typename T>
struct IsRef<Ref<T>> : std::true_type {};
template <typename T>
struct IsRef<gfx::Ref<T>> : std::true_type {};
template <typename T>
struct IsMemoryView : std::false_type {};
template <typename T>
struct IsMemoryView<MemoryView<T>> : std::true_type {};

// Wire<T>: type (the wasm value) and the two conversions.
template <typename T, typename = void>
struct Wire;

template <typename T>
struct Wire<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
  using type = T;
  static T from(T value) { return value; }
  static T to(T value) { return value; }
};
template <typename T>
struct Wire<T, std::enable_if_t<std::is_enum_v<T>>> {
  using type = std::int32_t;
  static T from(std::int32_t value) { return static_cast<T>(value); }
  static std::int32_t to(T value) { return static_cast<std::int32_t>(value); }
};
template <typename T>
struct Wire<T, std::enable_if_t<IsString<T>::value>> {
  using type = StringBlock*;
  static T from(StringBlock* block) { return stringFromBlock<T>(block); }
  static StringBlock* to(const T& text) { return blockFromString(text); }
};
template <>
struct Wire<Value> {
  using type = std::uint32_t;
  static Value from(std::uint32_t handle) { return Value::share(handle); }
  static std::uint32_t to(Value value) { return value.release(); }
};
template <typename T>
struct Wire<MemoryView<T>> {
  using type = std::uint32_t*;
  // [length, address], freed by the script once it made its view.
  static std::uint32_t* to(const MemoryView<T>& view) {
    auto* block = static_cast<std::uint32_t*>(std::malloc(2 * sizeof(std::uint32_t)));
    block[0] = view.length;
    block[1] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(view.data));
    return block;
  }
};
template <typename T>
struct Wire<T*, std::enable_if_t<std::is_class_v<T>>> {
  using type = T*;
  static T* from(T* object) { return object; }
  static T* to(T* object) { return object; }
};
template <typename T>
struct Wire<Ref<T>> {
  using type = T*;
  // The script keeps its reference; the callee takes one of its own.
  static Ref<T> from(T* object) { return Ref<T>::share(object); }
  static T* to(Ref<T> object) { return object.release(); }
};
// Drawing-layer references cross the same way.
template <typename T>
struct Wire<gfx::Ref<T>> {
  using type = T*;
  static gfx::Ref<T> from(T* object) { return gfx::Ref<T>::retain(object); }
  static T* to(gfx::Ref<T> object) { return object.release(); }
};
// Records: by value, through a native copy that the script makes and destroys.
template <typename T>
struct Wire<T, std::enable_if_t<std::is_class_v<T> && !IsString<T>::value && !IsRef<T>::value &&
                                !IsMemoryView<T>::value && !std::is_same_v<T, Value>>> {
  using type = T*;
  static const T& from(T* record) { return *record; }
  static T* to(const T& record) { return std::make_unique<T>(record).release(); }
};

// References to bound classes and const references to anything travel as their base type.
template <typename T>
struct WireOf {
  using base = std::remove_cvref_t<T>;
  using type = std::conditional_t<std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>> &&
                                      std::is_class_v<base>,
                                  base*, typename Wire<base>::type>;
};
template <typename T>
using WireType = typename WireOf<T>::type;

template <typename T>
decltype(auto) fromWire(WireType<T> value) {
  using base = std::remove_cvref_t<T>;
  if constexpr (std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>> &&
                std::is_class_v<base>) {
    // A script passing null where an object is required gets an error, never a null object.
    if (value == nullptr) tarvo_bind_throw_error(1, "null where an object is required");
    return *value;
  } else {
    return Wire<base>::from(value);
  }
}
template <typename T>
WireType<T> toWire(T&& value) {
  return Wire<std::remove_cvref_t<T>>::to(std::forward<T>(value));
}

}  // namespace tarvo::render::bind
