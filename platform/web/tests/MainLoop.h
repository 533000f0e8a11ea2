#pragma once

#include <chrono>
#include <functional>

namespace tarvo::web::testing {

// Runs the default main context until `done` holds; false if `timeout` passed first.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace tarvo::web::testing
