// A native implementation of the database module's file imports over the local file
// system, for tests and benchmarks of the module's own code built natively. Locks
// and shared memory are kept between the connections of this process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bedrock {

class NativeHost {
 public:
  static NativeHost& instance();

  // Import names in the order they were called ("f", "r", "d", ...).
  std::vector<std::string> calls() const;
  void clearCalls();

  // Replaces the clock (milliseconds since the Unix epoch); empty restores the real one.
  void setClock(std::function<double()> clock);
  // The next opens fail with this handle (negative) instead of opening; 0 turns it off.
  void failOpensWith(int handle);

  struct Impl;
  Impl& impl();

 private:
  NativeHost();
  Impl* impl_;
};

}  // namespace bedrock
