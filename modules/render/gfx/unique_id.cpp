#include "ref_counted.h"

namespace tarvo::gfx {

uint32_t nextUniqueId() {
  // The one process-wide counter of the drawing layer: ids must be unique across
  // every recorder, picture and drawable, so it cannot live in any one of them.
  static uint32_t counter = 0;
  return ++counter;
}

}  // namespace tarvo::gfx
