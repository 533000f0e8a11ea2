#include "module/render_module.h"

namespace tarvo::render {

RenderModule& renderModule() {
  static RenderModule state;
  return state;
}

}  // namespace tarvo::render
