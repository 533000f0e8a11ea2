// Builds a script value in the byte form the script side decodes (tarvo_bind_value_decode): a
// u32 payload length, then per value a tag byte — 0 undefined, 1 number (f64), 2 string (u32
// length + UTF-8), 3 array (u32 count + values), 4 object (u32 count + (string key, value)),
// 5 boolean (one byte), 6 Float32Array (u32 count + f32 values), 7 an object of a bound class
// (u32 type, u32 pointer; the script object owns the pointer) — little-endian. Containers are
// written as a count followed by their members in order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "bind/registration_imports.h"
#include "bind/wire.h"

namespace tarvo::render::bind {

class ValueBlock {
 public:
  ValueBlock& undefined() {
    tag(0);
    return *this;
  }
  ValueBlock& number(double v) {
    tag(1);
    put(&v, sizeof v);
    return *this;
  }
  ValueBlock& string(std::string_view v) {
    tag(2);
    text(v);
    return *this;
  }
  ValueBlock& boolean(bool v) {
    tag(5);
    bytes_.push_back(v ? 1 : 0);
    return *this;
  }
  ValueBlock& float32Array(std::initializer_list<float> values) {
    tag(6);
    u32(static_cast<std::uint32_t>(values.size()));
    for (float v : values) put(&v, sizeof v);
    return *this;
  }
  ValueBlock& array(std::uint32_t count) {
    tag(3);
    u32(count);
    return *this;
  }
  ValueBlock& object(std::uint32_t count) {
    tag(4);
    u32(count);
    return *this;
  }
  // An object of a bound class, owned by the script object made of it from then on (a
  // reference-counted object gives it one reference).
  template <typename T>
  ValueBlock& instance(T* object) {
    tag(7);
    u32(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(typeId<T>())));
    u32(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(object)));
    return *this;
  }
  // The key of the next object member.
  ValueBlock& key(std::string_view k) {
    text(k);
    return *this;
  }

  // The bytes after the length word.
  const std::vector<std::uint8_t>& payload() const { return bytes_; }

  // The script value, held once for the caller.
  Value take() {
    const auto size = static_cast<std::uint32_t>(bytes_.size());
    auto* block = static_cast<std::uint8_t*>(std::malloc(size + 4u));
    std::memcpy(block, &size, 4);
    if (size != 0) std::memcpy(block + 4, bytes_.data(), size);
    bytes_.clear();
    const std::uint32_t handle = tarvo_bind_value_decode(block);
    Value value = Value::share(handle);
    tarvo_bind_value_decref(handle);
    return value;
  }

 private:
  void tag(std::uint8_t t) { bytes_.push_back(t); }
  void put(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void u32(std::uint32_t v) { put(&v, sizeof v); }
  void text(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    put(v.data(), v.size());
  }
  std::vector<std::uint8_t> bytes_;
};

// Calls a script function with the arguments of an array value (see tarvo_bind_value_call).
inline void call(const Value& function, const Value& arguments) {
  tarvo_bind_value_call(function.handle(), arguments.handle());
}

}  // namespace tarvo::render::bind
