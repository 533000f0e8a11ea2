#pragma once
// The watch on the sign-in record's folder: whenever any program changes the record, every runtime
// page hears "auth-changed". The window models run one for the whole process, from the first window
// to the close of the last.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tarvo {

class SignInWatch {
 public:
  // Sends one event to every window.
  using Broadcast = std::function<void(const std::string& name, const nlohmann::json& value)>;

  // Creates the record's folder (0700), reads the record and starts watching the folder.
  // None when the folder cannot be made or watched.
  static std::unique_ptr<SignInWatch> start(Broadcast broadcast);

  // Stops the watch (its folder descriptor is closed).
  ~SignInWatch();
  SignInWatch(const SignInWatch&) = delete;
  SignInWatch& operator=(const SignInWatch&) = delete;

  // Reads the record again; broadcasts when it differs from the last one seen.
  void check();
  // The record as read at the last check (an empty object when there was none).
  const nlohmann::json& lastSeen() const;

  struct State;

 private:
  explicit SignInWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvo
