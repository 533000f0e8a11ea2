// Failure values of the translator: every fallible step returns its result or an AirError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace metalair {

// Code 1 marks a rejected library container; every other failure carries code 0.
inline constexpr std::uint32_t kContainerRejected = 1;

struct AirError {
  std::string message;
  std::uint32_t code = 0;
};

// A step that fills its outputs in place reports failure through this.
using AirStatus = std::optional<AirError>;

inline AirError air_error(std::string message) { return AirError{std::move(message), 0}; }

// A value or the error that stopped its computation.
template <class T>
class AirOutcome {
 public:
  AirOutcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  AirOutcome(AirError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() { return *std::get_if<0>(&state_); }
  const T& value() const { return *std::get_if<0>(&state_); }
  const AirError& error() const { return *std::get_if<1>(&state_); }
  AirError take_error() { return std::move(*std::get_if<1>(&state_)); }

 private:
  std::variant<T, AirError> state_;
};

// Replaces the single "{}" placeholders of a message, left to right.
std::string format_message(std::string_view pattern, std::initializer_list<std::string_view> parts);

// Lower-case hexadecimal digits of v, without prefix ("0" for 0).
std::string lower_hex(std::uint64_t v);

}  // namespace metalair
