// Where the paint walk stops deepening the module stack, and how much stack above that point the
// module's build must give it.
#pragma once

#include <cstdint>

namespace tarvo::render::scene {

// Module stack addresses grow downwards; at or below this the script is told. The floor is an
// absolute address, so the module's stack must start well above it.
constexpr std::uintptr_t kWalkStackFloor = 1671727;

// Stack the module keeps between its resting stack pointer and the floor for nested walks,
// node paint and the script calls they make; the module's link flags give it the stack size
// that leaves at least this much.
constexpr std::uintptr_t kWalkStackRoom = 3 * 1024 * 1024;

}  // namespace tarvo::render::scene
