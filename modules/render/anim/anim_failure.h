// Fatal reports of the animation runtime: a broken call contract (an index outside its table, a
// record dropped twice, a block that does not hold what its counts say) ends the call with a
// message naming what was wrong, before anything outside the tables is read or written.
#pragma once

namespace tarvo::render::anim {

[[noreturn]] void animFail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarvo::render::anim
