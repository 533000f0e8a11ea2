// Values that a binary property list carries between our processes: dictionaries
// with string keys, arrays, strings, data, integers, reals and booleans. `Null`
// exists only so that a value built from parsed JSON can say "nothing here"; the
// encoder refuses it, as property lists have no null.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::plist {

struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
struct Null {
  bool operator==(const Null&) const = default;
};
struct Data {
  std::vector<uint8_t> bytes;
  bool operator==(const Data&) const = default;
};

struct Value {
  std::variant<Null, bool, int64_t, double, std::string, Data, Array, Dictionary> v;

  Value() = default;
  Value(Null n) : v(n) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(int64_t{i}) {}
  Value(int64_t i) : v(i) {}
  Value(uint32_t i) : v(int64_t{i}) {}
  Value(double d) : v(d) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(Data d) : v(std::move(d)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Dictionary d) : v(std::move(d)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&v);
  }

  bool operator==(const Value&) const = default;
};

// Looks up `key` in a dictionary value; nullptr when absent or of another type.
template <class T>
const T* find(const Dictionary& dict, const std::string& key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : it->second.as<T>();
}

}  // namespace tarvo::plist
